# The creator studio's media paths: the highlight clip export and the facecam compositing.
vellam_add_benchmark(HighlightClipBenchmark DrumveilCreatorStudio)
vellam_add_benchmark(FacecamBenchmark DrumveilCreatorStudio)
vellam_add_benchmark(ProximityVoiceBenchmark DrumveilCreatorStudio)
