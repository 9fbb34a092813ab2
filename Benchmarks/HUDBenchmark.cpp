// The HUD's costs per publication (every eighth frame and on events): building and laying out the
// view tree, drawing the transparent layer the renderer composites, and the still of HUD over frame.
#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"
#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Draw2D/ViewHost.hpp"

#include <benchmark/benchmark.h>

namespace {

VellamHUDStateSnapshot livingMatch() {
    VellamoorWorld world(77);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    return VellamHUDStateSnapshot(world, VellamLanguage::english, false, false, false, false, false, false, false, std::nullopt);
}

void BM_BuildAndLayOut(benchmark::State& state) {
    const VellamTurnByTurnHUDView view(livingMatch(), {});
    plat::draw2d::ViewHost host([&view] { return view.body(); }, {1133, 744});
    for (auto _ : state) {
        host.invalidate();
        benchmark::DoNotOptimize(host.root());
    }
}
BENCHMARK(BM_BuildAndLayOut)->Unit(benchmark::kMicrosecond);

// The live layer at a window's pixel size (points × scale).
void BM_DrawLayer(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0));
    const VellamTurnByTurnHUDView view(livingMatch(), {});
    plat::draw2d::ViewHost host([&view] { return view.body(); }, {1160, 740});
    for (auto _ : state) {
        host.invalidate();
        benchmark::DoNotOptimize(host.render(scale));
    }
}
BENCHMARK(BM_DrawLayer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CompositeOverFrame(benchmark::State& state) {
    const auto snapshot = livingMatch();
    const plat::Image frame(2266, 1488, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(frame, snapshot, 2.0, true));
    }
}
BENCHMARK(BM_CompositeOverFrame)->Unit(benchmark::kMillisecond);

}  // namespace
