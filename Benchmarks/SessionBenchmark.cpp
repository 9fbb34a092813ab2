// Start-up of the game: creating the session (world, odds, components, telemetry, the music loop's
// synthesis, the first HUD) and running its first frame step, as the application does between launch
// and the first drawn frame. The budget is 1.5 s; the first iteration also pays for the process-wide
// services made on first use (audio output, haptics, telemetry, leaderboard).
#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include <benchmark/benchmark.h>

#include <memory>

static void BM_SessionLaunchToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto session = std::make_unique<VellamoorSessionController>();
        if (auto* clock = session->headlessFrameClock()) {
            clock->tick();
        } else if (auto* renderer = session->renderer(); renderer && renderer->onFrameStep) {
            renderer->onFrameStep(1.0f / 120.0f);
        }
        plat::MainQueue::shared().runPending();
        benchmark::DoNotOptimize(session->hudState().canRollNow);

        state.PauseTiming();
        session.reset();
        plat::MainQueue::shared().runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SessionLaunchToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame step of a running two-seat match, the session's share of every drawn frame.
static void BM_SessionFrameStep(benchmark::State& state) {
    VellamoorSessionController session;
    for (auto _ : state) {
        session.stepFrame(1.0f / 120.0f);
        if (session.canRollNow()) session.playerRollAction(std::nullopt);
    }
}
BENCHMARK(BM_SessionFrameStep)->Unit(benchmark::kMicrosecond);
