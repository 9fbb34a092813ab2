# The living world: the integrated frame (with its GPU crowd when a device is at hand) and a day of history.
vellam_add_benchmark(LivingWorldBenchmark DrumveilSiliconRuntime plat_gpu)
