// The root view's share of a drawn frame: handing the renderer the 2-D layer. Most frames reuse the
// cached image; while pop-ups are alive every frame draws it afresh at the window's pixel size.
#include "Vellamoor/App/VellamoorRootView.hpp"

#include <benchmark/benchmark.h>

#include <memory>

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
