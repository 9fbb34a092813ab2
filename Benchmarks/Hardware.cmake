# Taking the hardware manifest (target: under 50 ms with the GPU block).
vellam_add_benchmark(HardwareManifestBenchmark DrumveilSiliconRuntime)
