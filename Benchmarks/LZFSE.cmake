# Its smoke run takes every case, each kind at a small size (LZFSEBenchmark.cpp says which).
vellam_add_benchmark(LZFSEBenchmark plat_lzfse DrumveilAssetIO)
if(TARGET LZFSEBenchmark)
  # The standard encoder's vectors, measured too when present, the bundle's mesh files the build
  # writes (also packed into the pack archive the game makes of them), and this project's sources among
  # the real text.
  target_compile_definitions(LZFSEBenchmark PRIVATE VELLAM_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
    VELLAM_RESOURCES_DIR="${CMAKE_BINARY_DIR}/Resources" VELLAM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Gzipped documentation is part of the real text it measures.
  find_package(ZLIB REQUIRED)
  target_link_libraries(LZFSEBenchmark PRIVATE ZLIB::ZLIB)
  if(TARGET VellamBundleMeshes)
    add_dependencies(LZFSEBenchmark VellamBundleMeshes)
  endif()
  vellam_link_lzfse_reference(LZFSEBenchmark)
endif()
