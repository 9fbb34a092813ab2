// Baking a 100,000-frame pose clip into DVAN: the bytes alone, and the whole compile (assemble, write
// atomically with fsync, read back, verify). Throughput in MB/s (2^20 bytes) of clip bytes.
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "Platform/Core/Folders.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Clip = KivVisionPoseToDVAnimCompilerV1265;

constexpr size_t kFrames = 100000;

const std::vector<KivVision3DPoseFrameV1265>& frames() {
    static const std::vector<KivVision3DPoseFrameV1265> all = [] {
        const auto cycle = Clip::selfTestFrames();
        std::vector<KivVision3DPoseFrameV1265> out;
        out.reserve(kFrames);
        for (size_t i = 0; i < kFrames; ++i) {
            out.push_back(cycle[i % cycle.size()]);
            out.back().timeSec = static_cast<float>(i) / 30.0f;
        }
        return out;
    }();
    return all;
}

void BM_BakeClipBytes(benchmark::State& state) {
    const auto& f = frames();
    for (auto _ : state) {
        auto bytes = Clip::bakeClipBytes(f, 30.0f);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Clip::clipByteCount(kFrames)));
}
BENCHMARK(BM_BakeClipBytes)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);

// The clip goes beside the benchmark program (the build folder), not into the shared temporary folder.
void BM_CompileClipToFile(benchmark::State& state) {
    const auto& f = frames();
    std::random_device rd;
    const fs::path folder = plat::runningProgram().parent_path() / ("dvan_bench_" + std::to_string(rd()));
    for (auto _ : state) {
        const auto receipt = Clip::compilePoseFramesToDVAnim("bench", f, 30.0f, folder / "bench.dvan");
        if (!receipt.magicValid) state.SkipWithError("clip did not verify");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Clip::clipByteCount(kFrames)));
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_CompileClipToFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
