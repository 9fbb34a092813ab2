# The default physical benchmark suite end to end (target: under 2 minutes on 8 lavapipe cores).
vellam_add_benchmark(PhysicalSuiteBenchmark DrumveilSiliconRuntime plat_gpu)
