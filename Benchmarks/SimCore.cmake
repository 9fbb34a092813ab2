# The portable simulation kernels, and the arena stepped through its C library as a host would.
vellam_add_benchmark(SimCoreBenchmark DrumveilSimCore vellam_allocation_hook)
vellam_add_benchmark(GloamfallSimCBenchmark drumveil_gloamfall_sim)
if(TARGET GloamfallSimCBenchmark)
  target_include_directories(GloamfallSimCBenchmark PRIVATE ${CMAKE_SOURCE_DIR}/Packages/DrumveilSimCore/Sources)
endif()
