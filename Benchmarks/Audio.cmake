# The audio thread's mixing pass and the music loop's synthesis.
vellam_add_benchmark(AudioMixerBenchmark plat_audio)
vellam_add_benchmark(AdaptiveMusicBenchmark DrumveilCreatorStudio)
