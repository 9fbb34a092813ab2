# The screen recorder: a minute of a recording, its CPU time and the file it makes.
vellam_add_benchmark(ScreenRecorderBenchmark plat_video plat_audio)
# The look for leftovers: its walk over a leftover of 100,000 fragments, through a descriptor and in memory.
vellam_add_benchmark(RecordingLeftoverBenchmark plat_video)
