# The creator studio's hot paths: the highlight clip export, the facecam compositing, proximity voice, the
# co-op transport, browsing the published raid maps and the render budget.
vellam_add_benchmark(HighlightClipBenchmark DrumveilCreatorStudio)
vellam_add_benchmark(FacecamBenchmark DrumveilCreatorStudio)
vellam_add_benchmark(ProximityVoiceBenchmark SMOKE "/1024(/|$)|BM_CaptureCallback/16000(/|$)" DrumveilCreatorStudio)
vellam_add_benchmark(CoopTransportBenchmark DrumveilCreatorStudio plat_core plat_groupsession)
vellam_add_benchmark(RenderBudgetBenchmark SMOKE "RenderProfileDecision|/64(/|$)" DrumveilCreatorStudio)
vellam_add_benchmark(RaidMapStoreBenchmark DrumveilCreatorStudio PkgConfig::LIBPQ plat_core)
# A won match's score submitted while the record server is frozen: the main thread's longest frame.
vellam_add_benchmark(FrozenScoreServerBenchmark DrumveilCreatorStudio PkgConfig::LIBPQ plat_core plat_services)
