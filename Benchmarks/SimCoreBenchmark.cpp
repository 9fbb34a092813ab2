// The portable kernels at their worst cases: a carried cargo body's step, a ball flight that runs to
// the 2800-step limit, a 200-chip board, and the arena's step. The steps and the flight must allocate
// nothing (counted by the replaced operator new and reported as a counter).
#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"
#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"
#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include "CountedAllocations.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

void reportAllocations(benchmark::State& state, int64_t before, bool mustBeNone) {
    const int64_t allocations = vellambench::allocationCount.load() - before;
    state.counters["allocationsPerIteration"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (mustBeNone && allocations != 0) state.SkipWithError("allocated inside the measured loop");
}

// Two hands swinging the body up and down through the floor: spring, damping, drag and a contact
// with damage in most steps.
void BM_CargoStepCarriedWithContacts(benchmark::State& state) {
    SimCargoBody body("Grand Piano", {0, 0.2, 0}, 320, 250000, 0);
    SimVec3 hands[] = {{-0.6, -0.5, 0}, {0.6, -0.5, 0}};
    int64_t steps = 0;
    const int64_t before = vellambench::allocationCount.load();
    for (auto _ : state) {
        const double dy = (steps++ & 64) ? 0.02 : -0.02;
        hands[0].y += dy;
        hands[1].y += dy;
        benchmark::DoNotOptimize(body.step(1.0 / 60.0, 9.81, hands, 0));
        if (body.integrity == 0) body.integrity = 1;
    }
    reportAllocations(state, before, true);
}
BENCHMARK(BM_CargoStepCarriedWithContacts);

// Without gravity the ball never lands: the full 2800 steps.
void BM_BallFlightWorstCase(benchmark::State& state) {
    const int64_t before = vellambench::allocationCount.load();
    for (auto _ : state) {
        const SimGolfShotResult r = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 0, 1.225, SimVec3{1.5, 0, -3});
        benchmark::DoNotOptimize(r);
    }
    reportAllocations(state, before, true);
}
BENCHMARK(BM_BallFlightWorstCase)->Unit(benchmark::kMicrosecond);

// 200 chips of every kind packed on a 20 × 10 grid, in reverse board order, every chip with neighbours.
void BM_BoardEvaluation200Chips(benchmark::State& state) {
    std::vector<SimPlacedChip> chips;
    const auto kinds = kSimChipModuleKindText.allCases();
    for (int64_t i = 199; i >= 0; --i) {
        chips.emplace_back("chip-" + std::to_string(i), kinds[static_cast<size_t>((i * 5 + i / 20) % 8)], i / 10, i % 10,
                           1 + i % 3);
    }
    const int64_t before = vellambench::allocationCount.load();
    for (auto _ : state) {
        const SimCascadeEvaluation e = SimCircuitCascadeKernel::evaluateBoard(chips, 24, 1.5);
        benchmark::DoNotOptimize(e.totalGFLOPS);
    }
    reportAllocations(state, before, false);
}
BENCHMARK(BM_BoardEvaluation200Chips)->Unit(benchmark::kMicrosecond);

// The arena with the alarm sounding: the player walks and turns, five zombies chase the cab.
void BM_ArenaStep(benchmark::State& state) {
    SimGloamfallArenaKernel arena;
    arena.playerYaw = 3.1f;
    (void)arena.triggerFire(true);
    float turn = 0.01f;
    const int64_t before = vellambench::allocationCount.load();
    for (auto _ : state) {
        arena.carAlarmTimerSec = 14;
        arena.step(1.0f / 120.0f, 0.7f, -0.2f, turn);
        turn = -turn;
        benchmark::DoNotOptimize(arena.playerPos);
    }
    reportAllocations(state, before, true);
}
BENCHMARK(BM_ArenaStep);

}  // namespace
