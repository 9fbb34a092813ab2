# The board world: its frame step and whole headless matches.
vellam_add_benchmark(WorldBenchmark VellamoorCore)
