# The policy network per batch of agents: the CPU pass on OpenBLAS and the fused GPU kernel.
vellam_add_benchmark(AdaptiveInferenceBenchmark SMOKE "/64(/|$)" DrumveilSiliconRuntime plat_gpu)
