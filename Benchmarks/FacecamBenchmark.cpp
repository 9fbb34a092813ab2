// One 640 × 480 camera frame composed as the facecam shows it, per background mode (mirrored, with a
// person mask at segmentation size). Target: well under 8 ms a frame, so 30 frames a second leave room
// for segmentation.
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

plat::Image cameraFrame() {
    plat::Image frame(640, 480, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (uint32_t y = 0; y < 480; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            uint8_t* p = frame.pixel(x, y);
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x ^ y) & 0xFF);
        }
    }
    return frame;
}

KivFacecamMaskV1045 personMask() {
    KivFacecamMaskV1045 mask{256, 192, std::vector<uint8_t>(256 * 192)};
    for (uint32_t y = 0; y < 192; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            const double nx = (x - 128.0) / 70.0, ny = (y - 110.0) / 90.0;
            mask.coverage[y * 256 + x] = nx * nx + ny * ny <= 1.0 ? 255 : 0;
        }
    }
    return mask;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A camera loop that keeps its output image.
void BM_ComposeIntoKeptImage(benchmark::State& state) {
    const auto mode = kFacecamBackgroundModeTextV1045.allCases()[size_t(state.range(0))];
    const plat::Image frame = cameraFrame();
    const KivFacecamMaskV1045 mask = personMask();
    plat::Image out;
    for (auto _ : state) {
        KivFacecamCompositorV1045::composeInto(out, frame, &mask, mode, true);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetLabel(std::string(kFacecamBackgroundModeTextV1045.text(mode)));
}
BENCHMARK(BM_ComposeIntoKeptImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", fastest);

// A new image per frame, as a handler that keeps every frame gets.
void BM_ComposeNewImage(benchmark::State& state) {
    const auto mode = kFacecamBackgroundModeTextV1045.allCases()[size_t(state.range(0))];
    const plat::Image frame = cameraFrame();
    const KivFacecamMaskV1045 mask = personMask();
    for (auto _ : state) {
        plat::Image out = KivFacecamCompositorV1045::composed(frame, &mask, mode, true);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.SetLabel(std::string(kFacecamBackgroundModeTextV1045.text(mode)));
}
BENCHMARK(BM_ComposeNewImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics("min", fastest);

}  // namespace
