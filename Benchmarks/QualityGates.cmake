# The quality gates: the photometric gates and the OCR critic over a 2266 × 1488 frame with the HUD.
vellam_add_benchmark(QualityGatesBenchmark VellamoorCore DrumveilAssetIO)
