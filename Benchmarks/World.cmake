# The board world: its frame step, the win odds and whole headless matches.
vellam_add_benchmark(WorldBenchmark VellamoorCore vellam_allocation_hook)
