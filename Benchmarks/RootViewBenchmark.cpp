// The root view's share of a drawn frame: handing the renderer the 2-D layer. Most frames reuse the
// cached image; while pop-ups are alive every frame draws it afresh at the window's pixel size; while the
// facecam runs every frame lays the creator overlay with its live bubble over the cached HUD.
#include "Vellamoor/App/VellamoorRootView.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<VellamoorRootView> makeRootView(double scale) {
    VellamoorSessionServices services;
    services.systemDefaultDevice = [] { return std::shared_ptr<plat::gpu::Device>(); };
    auto view = std::make_unique<VellamoorRootView>(std::make_unique<VellamoorSessionController>(services));
    view->setViewSize(1160.0, 740.0, scale);
    return view;
}

}  // namespace

static void BM_OverlayCached(benchmark::State& state) {
    auto view = makeRootView(2.0);
    view->overlayImage(2320, 1480);
    for (auto _ : state) benchmark::DoNotOptimize(view->overlayImage(2320, 1480));
}
BENCHMARK(BM_OverlayCached);

static void BM_OverlayWithPopup(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    auto view = makeRootView(scale);
    const int w = static_cast<int>(1160 * scale), h = static_cast<int>(740 * scale);
    for (auto _ : state) {
        if (view->session().juice().popups().empty()) {
            view->session().juice().triggerImpact(0.1, 0.0, std::string("LADDER CLIMB!"), 0xFFD60A, {0.5, 0.42});
        }
        benchmark::DoNotOptimize(view->overlayImage(w, h));
    }
    state.counters["renders"] = static_cast<double>(view->overlayRenderCount());
}
BENCHMARK(BM_OverlayWithPopup)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

static void BM_PartySheetTree(benchmark::State& state) {
    auto view = makeRootView(1.0);
    view->session().setShowPartySheet(true);
    for (auto _ : state) {
        view->host().invalidate();
        benchmark::DoNotOptimize(view->host().takesPointer({580.0, 370.0}));
    }
}
BENCHMARK(BM_PartySheetTree)->Unit(benchmark::kMicrosecond);

namespace {

class FakeTimer final : public KivStudioRepeatingTimerV1045 {};

// A 640 × 480 camera, the facecam's usual size, as fast as it is read.
class Camera final : public plat::CameraDevice {
public:
    bool read(plat::CameraFrame& frame) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        frame = {640, 480, std::vector<uint8_t>(640 * 480 * 3, 140)};
        return true;
    }
};

}  // namespace

// One frame while the facecam runs at 1280 × 720 points and scale 1: the bubble changed (a new camera
// frame), the HUD did not. Counts the HUD images drawn during the run (0 expected).
static void BM_CreatorOverlayLiveBubble(benchmark::State& state) {
    plat::MainQueue queue;
    KivCreatorStudioSourcesV1045 s;
    s.camera.authorizationStatus = [] { return KivCameraAuthorizationV1045::authorized; };
    s.camera.openCamera = []() -> std::unique_ptr<plat::CameraDevice> { return std::make_unique<Camera>(); };
    s.camera.segmentPerson = [](const plat::CameraFrame&) { return std::optional<KivFacecamMaskV1045>(); };
    s.microphone = [] { return std::unique_ptr<plat::AudioInput>(); };
    s.clipsFolder = [] { return std::filesystem::temp_directory_path(); };
    s.reveal = [](const std::filesystem::path&) {};
    s.makeTimer = [](double, std::function<void()>) { return std::make_unique<FakeTimer>(); };
    s.now = [] { return std::chrono::system_clock::now(); };
    s.mainQueue = &queue;
    VellamoorSessionServices services;
    services.systemDefaultDevice = [] { return std::shared_ptr<plat::gpu::Device>(); };
    VellamoorRootView view(std::make_unique<VellamoorSessionController>(services),
                           std::make_unique<KivCreatorStudioOverlayModifierV1045>(
                               std::make_unique<KivCreatorStudioControllerV1045>(std::move(s)), queue,
                               [](const std::string&, const std::string&, const std::string&, const plat::Image*,
                                  const std::filesystem::path&) {
                                   return std::optional<KivViralClipReceiptV1030>();
                               }));
    view.setViewSize(1280.0, 720.0, 1.0);
    KivCreatorStudioControllerV1045& studio = view.creatorOverlay().studio();
    studio.toggleCamera();
    view.creatorOverlay().toggleToolbar();
    while (!studio.latestCameraFrame()) {
        queue.waitForTask(std::chrono::milliseconds(5));
        queue.runPending();
    }
    view.overlayImage(1280, 720);
    const uint64_t hudRenders = view.hudRenderCount();
    for (auto _ : state) {
        queue.runPending();
        view.creatorHost().invalidate();  // as a new camera frame does
        benchmark::DoNotOptimize(view.overlayImage(1280, 720));
    }
    state.counters["hudRenders"] = static_cast<double>(view.hudRenderCount() - hudRenders);
}
BENCHMARK(BM_CreatorOverlayLiveBubble)->Unit(benchmark::kMillisecond);
