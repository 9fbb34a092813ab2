# The board renderer: offscreen frames at two sizes, the CPU side of a frame, frames in a window.
# The smoke run draws the window frames on both ways of showing them (one with a recording) on a
# private X server.
vellam_add_benchmark(RenderBenchmark SMOKE "BM_OffscreenFrame/64/64/0(/|$)|BM_ViewPictureDifference|BM_FrameCPUSide|BM_WindowFrames/(0/1|1/0)(/|$)" VellamoorCore plat_gpu plat_video)
if(TARGET RenderBenchmark)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  target_link_libraries(RenderBenchmark PRIVATE PkgConfig::SDL2)
  add_dependencies(RenderBenchmark VellamBundleMeshes)
endif()
