// The quality gates on a live-check frame (2266 × 1488): the photometric gates (target under 30 ms)
// and the OCR critic, whose recogniser reads the regions where text can be on two threads (target
// under 400 ms).
// The frame is a textured stand-in for a render with the English HUD laid over it; the recogniser's
// engines are started before timing (a pass borrows a started engine).
#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Mid-tone texture with a gradient, so the gates measure a frame that passes (the usual case).
plat::Image texturedFrame(int width, int height) {
    plat::Image frame(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 27);
            uint8_t* p = frame.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = static_cast<uint8_t>(40 + (x * 90) / width + grain);
            p[1] = static_cast<uint8_t>(60 + (y * 120) / height + grain);
            p[2] = static_cast<uint8_t>(30 + ((x + y) * 60) / (width + height) + grain);
        }
    }
    return frame;
}

const plat::Image& hudFrame() {
    static const plat::Image frame = [] {
        VellamoorWorld world(20240611);
        const VellamHUDStateSnapshot state(world, VellamLanguage::english, false, false, false, false, false, false, false, std::nullopt);
        auto composed = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(texturedFrame(2266, 1488), state, 2.0, true);
        if (!composed) std::abort();
        return *composed;
    }();
    return frame;
}

void BM_AuditFrame(benchmark::State& state) {
    const auto& frame = hudFrame();
    for (auto _ : state) benchmark::DoNotOptimize(KivVisualPhotorealismAuditorV1310::auditFrame(frame, "live"));
}
BENCHMARK(BM_AuditFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OCRCriticOnHudFrame(benchmark::State& state) {
    const auto& frame = hudFrame();
    const auto warmUp = KivDeepVisionOCRRealismCriticV1310::auditImage(frame, "live", true, 2.6, 0.16, true);
    if (warmUp.recognitionFailure) {
        state.SkipWithError(warmUp.recognitionFailure->c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(KivDeepVisionOCRRealismCriticV1310::auditImage(frame, "live", true, 2.6, 0.16, true));
    }
    state.counters["textBoxes"] = static_cast<double>(warmUp.recognizedCount);
    state.counters["passed"] = warmUp.passed ? 1 : 0;
}
BENCHMARK(BM_OCRCriticOnHudFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(vellambench::fullOrSmoke(10, 1));

}  // namespace
