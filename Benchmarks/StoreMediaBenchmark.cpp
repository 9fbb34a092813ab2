// The store pack's cost on this machine. The trailer's frame, split: the offscreen render at 1920 × 1080
// (with its script row), the caption laid over, the BGRA → YUV conversion and the H.264 encode; then a
// whole short trailer at full size through the same code, and one store screenshot (render, HUD, PNG,
// gates). The full pack takes about 8 × the screenshot + 900 ÷ the trailer's frames per second.
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"

#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace forge = VellamoorSubmissionMediaForge;
using Clock = std::chrono::steady_clock;

struct Studio {
    std::shared_ptr<plat::gpu::Device> device = plat::gpu::Device::systemDefault();
    std::unique_ptr<VellamoorWorld> world;
    std::unique_ptr<VellamoorMetalRenderer> renderer;
    std::filesystem::path folder;
    // Why there is no renderer: no device is an absence the smoke run may skip for, a renderer that
    // cannot be made on a device is a fault.
    std::string whyNot;

    Studio() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_store_bench_XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        if (!device) {
            whyNot = "no Vulkan device: " + plat::gpu::Device::systemDefaultFailure();
            return;
        }
        world = std::make_unique<VellamoorWorld>(0x5707E, device);
        auto vault = std::make_shared<VellamoorMeshVault>(device);
        // Frames without the board cost less than the store's: not a measure of them.
        if (!vault->missingBoardMeshes().empty()) {
            whyNot = "the board's meshes are missing: " + vault->missingBoardMeshes();
            return;
        }
        renderer = VellamoorMetalRenderer::create(device, *world, vault);
        if (!renderer) whyNot = "the board renderer could not be made on " + device->name();
    }
    ~Studio() { std::filesystem::remove_all(folder); }
    forge::FrameRenderer render() {
        return [this](int w, int h) { return renderer->renderOffscreenRetinaFrame(w, h); };
    }
};

Studio& studio() {
    static Studio s;
    return s;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Two seconds of the script; a smoke run takes its first six frames, and each case once.
int trailerFrames() { return vellambench::fullOrSmoke(120, 6); }

// The script's frames, each phase timed on its own.
void BM_TrailerFrameSplit(benchmark::State& state) {
    Studio& s = studio();
    if (!s.renderer) return state.SkipWithError(s.whyNot.c_str());
    const VellamTrailerPlan plan{1920, 1080, trailerFrames()};
    const auto card = forge::makeTrailerCaptionOverlay(plan.width, plan.height, forge::trailerCaptions()[0].headline,
                                                       forge::trailerCaptions()[0].subline);
    double render = 0, caption = 0, conversion = 0, encode = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        plat::VideoWriter writer(s.folder / "split.mp4", forge::trailerWriterSettings(plan));
        forge::poseTrailerOpening(*s.world);
        for (int i = 0; i < plan.frameCount; ++i) {
            const auto t0 = Clock::now();
            forge::applyTrailerTimelineRow(*s.world, i);
            auto frame = s.renderer->renderOffscreenRetinaFrame(plan.width, plan.height);
            const auto t1 = Clock::now();
            if (!frame.image) return state.SkipWithError("a frame did not render");
            plat::draw2d::Canvas canvas(*frame.image);
            canvas.drawImage(*card, {0, 0, double(plan.width), double(plan.height)});
            const auto t2 = Clock::now();
            writer.appendFrame(*frame.image, i);
            render += seconds(t1 - t0);
            caption += seconds(t2 - t1);
        }
        writer.finish();
        conversion += writer.timings().colourConversionSeconds;
        encode += writer.timings().videoEncodeSeconds;
        frames += plan.frameCount;
    }
    const double n = double(frames);
    state.counters["render_ms"] = 1000 * render / n;
    state.counters["caption_ms"] = 1000 * caption / n;
    state.counters["convert_ms"] = 1000 * conversion / n;
    state.counters["encode_ms"] = 1000 * encode / n;
    state.counters["fps"] = n / (render + caption + conversion + encode);
}
BENCHMARK(BM_TrailerFrameSplit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(vellambench::fullOrSmoke(2, 1))
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The trailer function itself on the same frames at full size, audio and read-back included.
void BM_TrailerWhole(benchmark::State& state) {
    Studio& s = studio();
    if (!s.renderer) return state.SkipWithError(s.whyNot.c_str());
    const VellamTrailerPlan plan{1920, 1080, trailerFrames()};
    for (auto _ : state) {
        const auto receipt = forge::render1080p60AppPreviewTrailer(*s.world, s.render(), s.folder / "t.mp4", plan);
        if (!plan.passes(receipt)) return state.SkipWithError("the trailer did not pass");
    }
    state.counters["fps"] = benchmark::Counter(double(plan.frameCount) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrailerWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(vellambench::fullOrSmoke(2, 1))
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// One desktop-sized store screenshot: render at 2880 × 1800, HUD, opaque PNG, read-back and gates.
void BM_StoreScreenshot(benchmark::State& state) {
    Studio& s = studio();
    if (!s.renderer) return state.SkipWithError(s.whyNot.c_str());
    forge::poseStoreShot(*s.world, 6);
    for (auto _ : state) {
        const auto record = forge::captureStoreShot(*s.world, s.render(), s.folder, forge::storeShots()[6]);
        if (record.error) return state.SkipWithError(record.error->c_str());
    }
}
BENCHMARK(BM_StoreScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(vellambench::fullOrSmoke(3, 1))
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace
