# The asset streamer: file ranges into private GPU buffers from a warm file (target: above 1 GB/s).
vellam_add_benchmark(AssetStreamerBenchmark SMOKE "/1048576(/|$)" DrumveilSiliconRuntime plat_core plat_gpu)
