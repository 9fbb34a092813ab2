# The runtime's resources: transient-pool slices, pipeline-cache hits against cold builds, and the
# memory-traffic proofs at full size.
vellam_add_benchmark(RuntimeResourcesBenchmark DrumveilSiliconRuntime plat_gpu)
