vellam_add_benchmark(GPUBenchmark SMOKE "BM_DeviceCreation|BM_PBRSynthesis/128(/|$)|BM_VaultLoad" plat_gpu VellamoorCore VellamBundleMeshForge plat_core)
