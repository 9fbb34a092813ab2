# The audio thread's mixing pass and the music loop's synthesis.
vellam_add_benchmark(AudioMixerBenchmark SMOKE "/256(/|$)" plat_audio)
vellam_add_benchmark(AdaptiveMusicBenchmark SMOKE "/1(/|$)" DrumveilCreatorStudio plat_audio)
