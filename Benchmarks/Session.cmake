# The game session: from creating it to its first frame, which must stay well under 1.5 s.
vellam_add_benchmark(SessionBenchmark VellamoorSession)
