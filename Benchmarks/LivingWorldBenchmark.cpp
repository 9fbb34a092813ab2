// The living world's integrated frame and its autonomous 24-hour history. The frame's neural and district
// parts run on one core; the counters report the engine's own per-part timings of the last frame.
#include "DrumveilSiliconRuntime/DSRLivingWorldEngine.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_IntegratedFrameWithoutDevice(benchmark::State& state) {
    DSRLivingWorldEngine engine(nullptr, 0xC0FFEE);
    DSRLivingWorldStepTelemetry t;
    for (auto _ : state) {
        t = engine.stepIntegratedFrame({12.0f, -8.0f}, 1.0f / 60.0f, 1.0 / 60.0);
        benchmark::DoNotOptimize(t);
    }
    state.counters["neuralMs"] = t.neural256StepMs;
    state.counters["districtMs"] = t.districtEcologyMs;
}
BENCHMARK(BM_IntegratedFrameWithoutDevice);

void BM_AutonomousHistory24h(benchmark::State& state) {
    for (auto _ : state) {
        DSRLivingWorldEngine engine(nullptr, 0xD15C0);
        engine.simulateAutonomousWorldHistory(24.0);
        benchmark::DoNotOptimize(engine.totalMigrations());
    }
}
BENCHMARK(BM_AutonomousHistory24h)->Unit(benchmark::kMillisecond);

}  // namespace
