// The board world's frame step at 120 frames per second.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_WorldFrameStepIdle(benchmark::State& state) {
    VellamoorWorld world(0xC0FFEE);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    for (auto _ : state) {
        world.step(1.0f / 120.0f);
        benchmark::DoNotOptimize(world.elapsedSeconds);
    }
}
BENCHMARK(BM_WorldFrameStepIdle);

}  // namespace
