// Start-up of the game: creating the session (device, world with its living-world engine, renderer with
// its mesh vault, components, telemetry, the music loop's synthesis, the first HUD), its first frame step
// and the first frame (offscreen, at the window's smallest size), as the application does between
// launch and the first drawn frame. The budget is 1.5 s. Measured once, as a launch happens once: the
// iteration also pays for the process-wide services made on first use (GPU device, audio output,
// haptics, telemetry, leaderboard). The headless variant is the session's own share, without a GPU.
#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void runFirstFrame(VellamoorSessionController& session) {
    if (auto* renderer = session.renderer()) {
        renderer->onFrameStep(1.0f / 120.0f);
        plat::MainQueue::shared().runPending();
        benchmark::DoNotOptimize(renderer->renderOffscreenRetinaFrame(1160, 740));
    } else {
        session.headlessFrameClock()->tick();
        plat::MainQueue::shared().runPending();
    }
    benchmark::DoNotOptimize(session.hudState().canRollNow);
}

}  // namespace

static void BM_SessionLaunchToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto session = std::make_unique<VellamoorSessionController>();
        runFirstFrame(*session);
        state.counters["renderer"] = session->renderer() ? 1 : 0;
        state.PauseTiming();
        session.reset();
        plat::MainQueue::shared().runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SessionLaunchToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_SessionStartUpHeadless(benchmark::State& state) {
    VellamoorSessionServices services;
    services.systemDefaultDevice = [] { return std::shared_ptr<plat::gpu::Device>(); };
    for (auto _ : state) {
        auto session = std::make_unique<VellamoorSessionController>(services);
        runFirstFrame(*session);
        state.PauseTiming();
        session.reset();
        plat::MainQueue::shared().runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SessionStartUpHeadless)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame step of a running two-seat match, the session's share of every drawn frame.
static void BM_SessionFrameStep(benchmark::State& state) {
    VellamoorSessionServices services;
    services.systemDefaultDevice = [] { return std::shared_ptr<plat::gpu::Device>(); };
    VellamoorSessionController session(services);
    for (auto _ : state) {
        session.stepFrame(1.0f / 120.0f);
        if (session.canRollNow()) session.playerRollAction(std::nullopt);
    }
}
BENCHMARK(BM_SessionFrameStep)->Unit(benchmark::kMicrosecond);
