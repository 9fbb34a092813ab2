# The screen recorder: a minute of a recording, its CPU time and the file it makes.
vellam_add_benchmark(ScreenRecorderBenchmark plat_video plat_audio)
