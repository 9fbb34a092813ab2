// The 3-second, 30-fps vertical highlight clip: the whole export (drawing, colour conversion, H.264), and
// one frame's drawing alone. The export should beat real time (3 s) on two cores: run it as
// `taskset -c 0,1 HighlightClipBenchmark` to hold it to two.
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <filesystem>
#include <unistd.h>

namespace {

void BM_ExportThreeSecondClip(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_clip_bench_XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(tmpl.data());
    int64_t frames = 0;
    for (auto _ : state) {
        const auto receipt = KivViralAutoClipper9x16V1030::exportVerticalViralClip(
            "Vellamoor Living Board", "SERPENT SLIDE!", "STEP 87/100", nullptr, folder / "clip.mp4", 3.0, 30);
        frames = receipt.frameCount;
        benchmark::DoNotOptimize(receipt.fileSizeBytes);
    }
    std::filesystem::remove_all(folder);
    state.counters["frames"] = double(frames);
    state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// One warm-up run outside the measurement (font and encoder start-up), then the fastest of three.
BENCHMARK(BM_ExportThreeSecondClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(vellambench::fullOrSmoke(3, 1))
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->Setup([](const benchmark::State&) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_clip_warm_XXXXXX").string();
        const std::filesystem::path folder = ::mkdtemp(tmpl.data());
        KivViralAutoClipper9x16V1030::exportVerticalViralClip("warm", "up", "", nullptr, folder / "w.mp4", 0.0, 30);
        std::filesystem::remove_all(folder);
    });

void BM_DrawOneFrame(benchmark::State& state) {
    plat::Image frame;
    int64_t i = 0;
    for (auto _ : state) {
        KivViralAutoClipper9x16V1030::drawFrame(frame, i++ % 90, 90, "Vellamoor Living Board", "SERPENT SLIDE!", "STEP 87/100");
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_DrawOneFrame)->Unit(benchmark::kMillisecond);

}  // namespace
