// The board renderer's frame costs on this machine's device (lavapipe on a CPU): a whole offscreen
// frame at 1280 x 720 and at the live check's 2266 x 1488, the scene drawn at that size whatever the
// device's tier (and at 64 x 64, where only the geometry work is left: on lavapipe that part runs on
// one thread); the window's 1280 x 720 frame drawn offscreen the way the view draws it (third
// argument 1: the tier's cheaper path, no display needed) and how far its picture lies from the
// capture's (mean absolute difference and the worst 1 % of pixels, in 8-bit steps, with the share of mesh
// triangles drawn front faces only); the CPU side of a frame (instances,
// lights and uniforms), and frames drawn into a 1280 x 720 window through each way of showing them
// (0: the Vulkan swapchain, 1: the host copy onto the window surface; needs a display: run under
// xvfb-run where there is none, as a smoke run does on its own), without and with a screen recording of those frames (second argument 1:
// each frame is copied out at the present step and encoded on the recorder's worker; the main thread's
// CPU time per frame and the recorder's dropped frames are reported beside the frame rate). Each offscreen run also reports the process's CPU time per frame,
// which other programs on the machine disturb far less than the elapsed time, and the CPU time of its
// busiest thread per frame: lavapipe's queue thread transforms and bins all geometry alone, so this is
// the part no number of cores can shorten.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/VirtualDisplay.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "VellamoorCore/Render/VellamPictureDifference.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "SmokeRun.hpp"

namespace {

// CPU time of the whole process (every lavapipe thread), in milliseconds: what a frame costs the
// machine, whatever else runs on it.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// CPU time of each of the process's threads so far, in nanoseconds.
std::map<std::string, double> threadCpuNs() {
    std::map<std::string, double> times;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) times[task.path().filename().string()] = ns;
    }
    return times;
}

// The largest CPU time any one thread spent between two snapshots, in milliseconds.
double busiestThreadMs(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
    double most = 0;
    for (const auto& [tid, ns] : after) {
        const auto it = before.find(tid);
        most = std::max(most, (ns - (it == before.end() ? 0.0 : it->second)) / 1e6);
    }
    return most;
}

struct Stage {
    std::shared_ptr<plat::gpu::Device> device;
    std::unique_ptr<VellamoorWorld> world;
    std::unique_ptr<VellamoorMetalRenderer> renderer;
    // Why there is no renderer: no device is an absence the smoke run may skip for where the machine
    // has none; a renderer that cannot be made on a device is a fault.
    std::string whyNot;

    static Stage& shared() {
        static Stage stage = [] {
            Stage s;
            s.device = plat::gpu::Device::systemDefault();
            if (!s.device) {
                s.whyNot = "no Vulkan device: " + plat::gpu::Device::systemDefaultFailure();
                return s;
            }
            s.world = std::make_unique<VellamoorWorld>(0xBE4C4u, s.device);
            s.world->convergeCameraImmediately();
            for (int i = 0; i < 60; ++i) s.world->step(1.0f / 60.0f);
            s.renderer = VellamoorMetalRenderer::create(s.device, *s.world);
            if (!s.renderer) {
                s.whyNot = "the board renderer could not be made on " + s.device->name();
            } else if (const auto& missing = s.renderer->vault()->missingBoardMeshes(); !missing.empty()) {
                // Frames without the board cost less than the game's: not a measure of them.
                s.whyNot = "the board's meshes are missing: " + missing;
                s.renderer.reset();
            }
            return s;
        }();
        return stage;
    }
};

void BM_OffscreenFrame(benchmark::State& state) {
    auto& stage = Stage::shared();
    if (!stage.renderer) {
        state.SkipWithError(stage.whyNot.c_str());
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool viewPath = state.range(2) == 1;
    auto render = [&] {
        return viewPath ? stage.renderer->renderOffscreenViewFrame(width, height)
                        : stage.renderer->renderOffscreenRetinaFrame(width, height);
    };
    (void)render();  // targets and pipelines warm
    // The view keeps the shadows of casters that stood still a while: it is timed in that steady state,
    // past the renderer's settling time, as a window shows it.
    for (int i = 0; viewPath && i < 40; ++i) {
        stage.world->step(1.0f / 60.0f);
        (void)render();
    }
    double best = 1e30;
    double sum = 0;
    double cpu = 0;
    int64_t frames = 0;
    // Frames that drew the shadow map again, apart: the view may keep it between frames.
    double shadowSum = 0;
    int64_t shadowFrames = 0;
    const int64_t settledBefore = stage.renderer->settledShadowRenders();
    const auto threadsBefore = threadCpuNs();
    for (auto _ : state) {
        // The world moves between captures, as in play, so nothing drawn can be reused.
        state.PauseTiming();
        stage.world->step(1.0f / 60.0f);
        state.ResumeTiming();
        const double cpuBefore = processCpuMs();
        const int64_t shadowMapsBefore = stage.renderer->shadowMapRenders();
        auto frame = render();
        cpu += processCpuMs() - cpuBefore;
        if (!frame.image) {
            state.SkipWithError("the renderer failed to draw a frame");
            return;
        }
        best = std::min(best, frame.gpuMs);
        sum += frame.gpuMs;
        ++frames;
        if (stage.renderer->shadowMapRenders() != shadowMapsBefore) {
            shadowSum += frame.gpuMs;
            ++shadowFrames;
        }
    }
    state.counters["bestGpuMs"] = best;
    state.counters["meanGpuMs"] = sum / static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["shadowFrameMeanGpuMs"] = shadowSum / static_cast<double>(std::max<int64_t>(shadowFrames, 1));
    state.counters["otherFrameMeanGpuMs"] =
        (sum - shadowSum) / static_cast<double>(std::max<int64_t>(frames - shadowFrames, 1));
    state.counters["settledLayerDraws"] = static_cast<double>(stage.renderer->settledShadowRenders() - settledBefore);
    state.counters["cpuMsPerFrame"] = cpu / static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["busiestThreadMsPerFrame"] =
        busiestThreadMs(threadsBefore, threadCpuNs()) / static_cast<double>(std::max<int64_t>(frames, 1));
}
BENCHMARK(BM_OffscreenFrame)
    ->Args({64, 64, 0})
    ->Args({1280, 720, 0})
    ->Args({2266, 1488, 0})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void BM_ViewPictureDifference(benchmark::State& state) {
    auto& stage = Stage::shared();
    if (!stage.renderer) {
        state.SkipWithError(stage.whyNot.c_str());
        return;
    }
    VellamPictureDifference difference;
    for (auto _ : state) {
        // Each path's second frame, so both carry the same previous frame (no motion blur).
        (void)stage.renderer->renderOffscreenRetinaFrame(1280, 720);
        const auto capture = stage.renderer->renderOffscreenRetinaFrame(1280, 720);
        (void)stage.renderer->renderOffscreenViewFrame(1280, 720);
        const auto view = stage.renderer->renderOffscreenViewFrame(1280, 720);
        if (!capture.image || !view.image) {
            state.SkipWithError("the renderer failed to draw a frame");
            return;
        }
        difference = vellamPictureDifference(*capture.image, *view.image);
    }
    state.counters["meanAbsDiff"] = difference.meanAbsolute;
    state.counters["worst1PercentDiff"] = difference.worstPercent;
    // The share of the drawn mesh triangles whose back faces the surface passes skip.
    double closed = 0, all = 0;
    for (const auto& draw : stage.renderer->buildFrameInstances(0).drawList) {
        const double drawn = static_cast<double>(stage.renderer->drawnTriangleCount(*draw.mesh) * draw.instanceCount);
        all += drawn;
        if (stage.renderer->skipsBackFaces(*draw.mesh)) closed += drawn;
    }
    state.counters["closedTriangleShare"] = closed / std::max(all, 1.0);
}
BENCHMARK(BM_ViewPictureDifference)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FrameCPUSide(benchmark::State& state) {
    auto& stage = Stage::shared();
    if (!stage.renderer) {
        state.SkipWithError(stage.whyNot.c_str());
        return;
    }
    int slot = 0;
    for (auto _ : state) {
        const auto& scene = stage.renderer->buildFrameInstances(slot);
        auto uniforms = stage.renderer->makeGlobalUniforms(16.0f / 9.0f, static_cast<int64_t>(scene.lights.size()));
        benchmark::DoNotOptimize(uniforms);
        slot = (slot + 1) % 3;
    }
}
BENCHMARK(BM_FrameCPUSide)->Unit(benchmark::kMicrosecond);

void BM_WindowFrames(benchmark::State& state) {
    auto& stage = Stage::shared();
    if (!stage.renderer) {
        state.SkipWithError(stage.whyNot.c_str());
        return;
    }
    // A smoke run draws on a private X server of its own (on the display it was given where Xvfb is
    // missing), so the window cases run on CI and no window lands on a developer's desktop.
    static const std::unique_ptr<plat::gpu::testing::VirtualDisplay> privateDisplay =
        vellambench::smokeRun() ? std::make_unique<plat::gpu::testing::VirtualDisplay>(plat::gpu::testing::VirtualDisplay::Use::always)
                                : nullptr;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display (run under xvfb-run)");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    const auto path = state.range(0) == 0 ? plat::gpu::PresentPath::swapchain : plat::gpu::PresentPath::hostCopy;
    std::string whyNoView = window ? "" : std::string("no window: ") + SDL_GetError();
    auto view = window ? plat::gpu::DrawingView::create(stage.device, window, &whyNoView, path) : nullptr;
    if (!view) {
        state.SkipWithError(("the window cannot be drawn in: " + whyNoView).c_str());
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }
    view->delegate = stage.renderer.get();
    stage.renderer->onFrameStep = [&](float dt) { stage.world->step(dt); };
    const bool recording = state.range(1) == 1;
    plat::ScreenRecorder recorder;
    const auto folder = std::filesystem::current_path() / "bench-recording";
    if (recording) {
        std::filesystem::create_directories(folder);
        stage.renderer->wantsPresentedFrames = [&] { return recorder.isCapturing(); };
        stage.renderer->onPresentedFrame = [&](plat::Image&& frame, std::chrono::steady_clock::time_point at) {
            recorder.appendFrame(std::move(frame), at);
        };
        std::atomic<bool> started{false};
        recorder.startRecording(folder, [&](const std::string&) { started = true; });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frames first (pipelines and targets warm, and past the renderer's settling time for the shadows
    // of casters that stand still, as a window shows them after its first second), finished before the
    // clock starts, so every frame timed is also finished within the time.
    for (int i = 0; i < vellambench::fullOrSmoke(40, 2); ++i) view->drawNow();
    stage.device->waitIdle();
    int64_t frames = 0;
    const double cpuStart = processCpuMs();
    const auto threadsBefore = threadCpuNs();
    const std::string mainThread = std::to_string(getpid());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        view->drawNow();
        ++frames;
    }
    stage.device->waitIdle();
    view->swapchain().showCompletedFrame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["framesPerSecond"] = static_cast<double>(frames) / seconds;
    state.counters["cpuMsPerFrame"] = (processCpuMs() - cpuStart) / static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["busiestThreadMsPerFrame"] =
        busiestThreadMs(threadsBefore, threadCpuNs()) / static_cast<double>(std::max<int64_t>(frames, 1));
    state.counters["smoothedFPS"] = stage.renderer->smoothedFPS();
    const auto threadsAfter = threadCpuNs();
    if (threadsAfter.count(mainThread) != 0 && threadsBefore.count(mainThread) != 0) {
        state.counters["mainThreadMsPerFrame"] = (threadsAfter.at(mainThread) - threadsBefore.at(mainThread)) / 1e6 /
                                                 static_cast<double>(std::max<int64_t>(frames, 1));
    }
    if (recording) {
        std::atomic<bool> stopped{false};
        recorder.stopRecording("bench.mp4", [&](const std::string&, const std::filesystem::path&) { stopped = true; });
        while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.counters["framesDropped"] = static_cast<double>(recorder.framesDropped());
        stage.renderer->wantsPresentedFrames = nullptr;
        stage.renderer->onPresentedFrame = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    stage.renderer->onFrameStep = nullptr;
    view.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_WindowFrames)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vellambench::fullOrSmoke(60, 3));

}  // namespace
