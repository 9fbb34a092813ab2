vellam_add_benchmark(LZFSEBenchmark plat_lzfse)
if(TARGET LZFSEBenchmark)
  # The standard encoder's vectors, measured too when present.
  target_compile_definitions(LZFSEBenchmark PRIVATE VELLAM_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
  vellam_link_lzfse_reference(LZFSEBenchmark)
endif()
