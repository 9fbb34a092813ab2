# PNG writing: writePNG's time per megapixel beside one zlib level-6 deflate of the same pixels, on a
# generated frame and on a still the board renderer draws when a Vulkan device is at hand; PNG reading:
# decodePNG's time on the generated frame written in four kinds (libpng writes the kinds of others).
# The smoke run takes the small sides and the rendered still.
vellam_add_benchmark(PNGBenchmark SMOKE "/256$|RenderedStill" plat_core VellamoorCore plat_gpu)
if(TARGET PNGBenchmark)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
  target_link_libraries(PNGBenchmark PRIVATE ZLIB::ZLIB PkgConfig::LIBPNG)
  add_dependencies(PNGBenchmark VellamBundleMeshes)
endif()
