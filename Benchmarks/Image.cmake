# PNG writing: writePNG's time per megapixel beside one zlib level-6 deflate of the same pixels, on a
# generated frame and on a still the board renderer draws when a Vulkan device is at hand.
vellam_add_benchmark(PNGBenchmark plat_core VellamoorCore plat_gpu)
if(TARGET PNGBenchmark)
  find_package(ZLIB REQUIRED)
  target_link_libraries(PNGBenchmark PRIVATE ZLIB::ZLIB)
  add_dependencies(PNGBenchmark VellamBundleMeshes)
endif()
