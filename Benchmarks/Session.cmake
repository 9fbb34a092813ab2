# The game session: from creating it to its first frame, which must stay well under 1.5 s.
# The live-device check runs whole in its own tests, so the smoke run leaves out its minute of renders.
vellam_add_benchmark(SessionBenchmark SMOKE "BM_SessionLaunchToFirstFrame|BM_SessionStartUpHeadless|BM_SessionFrameStep" VellamoorSession VellamoorCore plat_core plat_gpu)
