# The store media pack: the trailer's frame split into render, colour conversion and encode, and one screenshot.
vellam_add_benchmark(StoreMediaBenchmark VellamoorCore plat_draw2d plat_gpu plat_video)
if(TARGET StoreMediaBenchmark)
  add_dependencies(StoreMediaBenchmark VellamBundleMeshes)
endif()
