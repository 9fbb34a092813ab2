// Start-up of the game: creating the session (device, world with its living-world engine, renderer with
// its mesh vault, components, telemetry, the music loop's synthesis, the first HUD), its first frame step
// and the first frame (offscreen, at the window's smallest size), as the application does between
// launch and the first drawn frame. The budget is 1.5 s. Measured once, as a launch happens once: the
// iteration also pays for the process-wide services made on first use (GPU device, audio output,
// haptics, telemetry, leaderboard). The headless variant is the session's own share, without a GPU.
// `sinceExecMs` is what a player waits: from the kernel starting this process (loading its shared
// libraries included) to the first frame done. Run the launch benchmark first and alone
// (--benchmark_filter=Launch) for that number to mean a launch.
#include "Vellamoor/Session/VellamoorSessionController.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include "Platform/Core/Folders.hpp"
#include "Platform/GPU/Device.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Milliseconds since this process was started, from its start time in /proc (clock ticks since boot)
// against the boot-time clock; negative when it cannot be read.
double millisecondsSinceExec() {
    std::ifstream file("/proc/self/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name in parentheses may hold spaces: fields are counted after its closing one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // State is field 3 and start time field 22, so 20 fields after the name.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return -1.0;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
    const double startSeconds = std::stod(field) / static_cast<double>(ticksPerSecond);
    const double nowSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    return (nowSeconds - startSeconds) * 1000.0;
}

// Why the session's frames are not the game's: its board's meshes missing (a start without them costs
// less); empty when they are all there or there is no renderer.
std::string missingBoard(VellamoorSessionController& session) {
    const auto* renderer = session.renderer();
    if (!renderer || renderer->vault()->missingBoardMeshes().empty()) return {};
    return "the board's meshes are missing: " + renderer->vault()->missingBoardMeshes();
}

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
        if (const std::string missing = missingBoard(*session); !missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        runFirstFrame(*session);
        state.counters["sinceExecMs"] = millisecondsSinceExec();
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

// The whole live-device check on the machine's device (lavapipe without a GPU): 24 offscreen frames at
// 2266 × 1488, the HUD laid over the last, and the bridge's three audits and two files (target under
// 20 s on 8 cores, most of it the renders). Its files go to a documents folder inside this program's
// own folder, not the user's; it prints its summary line as the game does.
static void BM_LiveDeviceCheck(benchmark::State& state) {
    const std::string home = (plat::runningProgram().parent_path() / "live-device-check-home").string();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<VellamoorSessionController>();
        if (!session->renderer()) {
            // No device is an absence; a device the session made no renderer on is a fault.
            state.SkipWithError(plat::gpu::Device::systemDefault()
                                    ? "the session made no renderer on the Vulkan device"
                                    : ("no Vulkan device: " + plat::gpu::Device::systemDefaultFailure()).c_str());
            break;
        }
        if (const std::string missing = missingBoard(*session); !missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        state.ResumeTiming();
        session->executeLiveDeviceRealismQA();
        state.PauseTiming();
        session.reset();
        plat::MainQueue::shared().runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveDeviceCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
