# Taking the hardware manifest (target: under 50 ms with the GPU block).
vellam_add_benchmark(HardwareManifestBenchmark DrumveilSiliconRuntime plat_gpu plat_system)
# The suite's seven measurements at full size, one run each.
vellam_add_benchmark(SuiteMeasurementsBenchmark DrumveilSiliconRuntime plat_gpu)
