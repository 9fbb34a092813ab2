// The board world: its frame step (idle and worst case), the win odds and whole headless matches.
// The worst case is a twin throw in flight with 160 live particles and four seats at the longest frame
// time (12 dice sub-steps); it must take well under 1 % of a 120-fps frame and allocate nothing.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "CountedAllocations.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

void BM_WorldFrameStepWorstCase(benchmark::State& state) {
    VellamoorWorld world(0xC0FFEE);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    world.players[0].fateSparks = 9;
    if (!world.throw3DDice(plat::float2{2.0f, -3.0f}, VellamTacticalDieKind::twinRoyalSurge)) {
        state.SkipWithError("the twin throw was refused");
        return;
    }
    world.step(0.05f);  // airborne, tumbling
    const std::vector<VellamDieBody> inFlight = world.diceBodies;
    // Particles that outlive the run keep the list full without re-spawning inside the loop.
    world.spawnCelebrationBurst(VellamoorWorld::tileTopSurfacePosition(50), {1.0f, 0.9f, 0.36f}, 160);
    for (auto& p : world.celebrationParticles) p.lifetime = 1e9f;

    const int64_t allocationsBefore = vellambench::allocationCount.load();
    for (auto _ : state) {
        world.diceBodies = inFlight;  // same size: no allocation, and the throw never lands
        world.step(0.05f);
        benchmark::DoNotOptimize(world.diceBodies.data());
    }
    const int64_t allocations = vellambench::allocationCount.load() - allocationsBefore;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the worst-case frame step allocated");
    if (!world.turnPhase.is<VellamTurnPhase::RollingDice>()) state.SkipWithError("the throw landed");
}
BENCHMARK(BM_WorldFrameStepWorstCase);

// The odds run between frames on every turn: the worst case is four seats under the living ruleset
// with every seat still far from the summit, so most playouts spend their whole roll budget.
void BM_WinOddsWorstCase(benchmark::State& state) {
    VellamoorWorld world(0xC0FFEE);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    for (auto& seat : world.players) {
        seat.currentTile = 1;
        seat.hasAegisShield = true;
    }
    const uint64_t rngBefore = world.rngState;
    const int64_t allocationsBefore = vellambench::allocationCount.load();
    for (auto _ : state) {
        world.recomputeAllWinOddsAndNextRollTelemetry();
        benchmark::DoNotOptimize(world.players.data());
    }
    state.counters["allocationsPerCall"] = benchmark::Counter(
        static_cast<double>(vellambench::allocationCount.load() - allocationsBefore), benchmark::Counter::kAvgIterations);
    if (world.rngState != rngBefore) state.SkipWithError("the odds advanced the match generator");
}
BENCHMARK(BM_WinOddsWorstCase)->Unit(benchmark::kMicrosecond);

void BM_HeadlessMatch(benchmark::State& state) {
    uint64_t seed = 1;
    int64_t frames = 0;
    for (auto _ : state) {
        VellamoorWorld world(seed++);
        world.configureMatch(1, 3, seed % 2 ? VellamRulesetMode::elementalVellam : VellamRulesetMode::classicPure);
        while (!world.turnPhase.is<VellamTurnPhase::MatchVictory>()) {
            if (world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) world.throw3DDice();
            world.step(1.0f / 120.0f);
            ++frames;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["framesPerMatch"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HeadlessMatch)->Unit(benchmark::kMillisecond);

}  // namespace
