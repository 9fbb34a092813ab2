// The arena stepped through its shared library's C functions, as a host in another language calls it:
// one step, and one step followed by the 20-float snapshot a host reads every frame.
#include "DrumveilSimCore/DVGloamfallSim.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CArenaStep(benchmark::State& state) {
    void* arena = dv_gloamfall_sim_create();
    (void)dv_gloamfall_sim_fire(arena, 0);
    float turn = 0.01f;
    for (auto _ : state) {
        dv_gloamfall_sim_step(arena, 1.0f / 120.0f, 0.7f, -0.2f, turn);
        turn = -turn;
    }
    dv_gloamfall_sim_destroy(arena);
}
BENCHMARK(BM_CArenaStep);

void BM_CArenaStepAndSnapshot(benchmark::State& state) {
    void* arena = dv_gloamfall_sim_create();
    float out[DV_GLOAMFALL_SNAPSHOT_FLOATS];
    float turn = 0.01f;
    for (auto _ : state) {
        dv_gloamfall_sim_step(arena, 1.0f / 120.0f, 0.7f, -0.2f, turn);
        turn = -turn;
        benchmark::DoNotOptimize(dv_gloamfall_sim_snapshot(arena, out));
        benchmark::ClobberMemory();
    }
    dv_gloamfall_sim_destroy(arena);
}
BENCHMARK(BM_CArenaStepAndSnapshot);

}  // namespace
