// The runtime's resources. A transient-pool slice must cost under 50 ns (one cursor bump under a lock);
// a warm pipeline-cache hit is compared with a cold build of the same pipeline (the counters give both
// and their ratio); the memory-traffic proofs run once at their full sizes (a smoke run: the quick sizes).
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRPipelineBinaryCache.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRTransientMemoryPool.hpp"

#include "Platform/GPU/Device.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string_view>

// Times the transient memory pool, the pipeline binary cache and the memory-traffic proofs. The
// two pool cases take slices until the pool gives null, then begin the next frame and go on, so
// the turnover is part of the measured time. The cache case sums the times its results carry, and
// the proofs case copies its receipt into counters. The function declared here supplies the shader
// source; inside the unnamed namespace the same line would declare a different, internal function.
std::string_view dsrKernelFusionShaderSource();

namespace {

void BM_TransientPoolGPUSlice(benchmark::State& state) {
    const auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError(("no Vulkan device: " + plat::gpu::Device::systemDefaultFailure()).c_str());
        return;
    }
    DSRTransientMemoryPool pool(device, 3, 8388608);
    // The loop reads null as a full ring, so a pool that can never give a slice would time nothing
    // but frame changes; one trial slice rules that out first.
    if (!pool.allocateGPUSlice(1)) {
        state.SkipWithError(("the GPU rings give no slice on " + device->name()).c_str());
        return;
    }
    for (auto _ : state) {
        auto slice = pool.allocateGPUSlice(256);
        if (!slice) pool.beginNextFrame();  // once per 32768 slices
        benchmark::DoNotOptimize(slice);
    }
}
BENCHMARK(BM_TransientPoolGPUSlice);

void BM_TransientPoolCPUSlice(benchmark::State& state) {
    DSRTransientMemoryPool pool(nullptr, 3, 8388608);
    for (auto _ : state) {
        void* slice = pool.allocateCPUSlice(64);
        if (!slice) pool.beginNextFrame();
        benchmark::DoNotOptimize(slice);
    }
}
BENCHMARK(BM_TransientPoolCPUSlice);

// Each iteration: one cold build into an emptied cache, then one warm hit of the same pipeline.
void BM_PipelineCacheWarmHitAgainstColdBuild(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() / "dsr_pipeline_cache_bench";
    const DSRPipelineBinaryCache cache(folder);
    const auto source = dsrKernelFusionShaderSource();
    double coldMs = 0;
    double warmMs = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        // Without this, from the second iteration on the first call could find the pipeline stored
        // by the iteration before, and coldMs would average hits.
        cache.clearCache();
        const auto cold = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_fused_all", source);
        const auto warm = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_fused_all", source);
        coldMs += cold.elapsedMs;
        warmMs += warm.elapsedMs;
        hits += warm.cacheHit ? 1 : 0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["coldMs"] = coldMs / n;
    state.counters["warmMs"] = warmMs / n;
    // The ratio of the sums equals that of the means: 400 ms cold and 8 ms warm over 20 iterations
    // give 20, 0.4 and 50. A warm sum of zero gives 0 instead of a division by zero.
    state.counters["coldOverWarm"] = warmMs > 0 ? coldMs / warmMs : 0;
    state.counters["hits"] = static_cast<double>(hits);
    // remove throws on a folder that still holds files, so the cache is emptied first.
    cache.clearCache();
    std::filesystem::remove(folder);
}
BENCHMARK(BM_PipelineCacheWarmHitAgainstColdBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MemoryTrafficProofsFullSize(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    const auto sizes = vellambench::fullOrSmoke(DSRProofSizes{}, DSRBenchmarkSuite::DSRSuiteSizes::quick().efficiencyProofs);
    DSRV15EfficiencySuiteReceipt r;
    for (auto _ : state) {
        r = DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(device, DSRHardwareCapabilityManifest{}, sizes);
        benchmark::DoNotOptimize(r);
    }
    state.counters["v11SharedGBps"] = r.v11PrivateAllocator.sharedGBps;
    state.counters["v11HeapGBps"] = r.v11PrivateAllocator.privateHeapGBps;
    state.counters["v12SpeedupX"] = r.v12TransientPool.speedupX;
    state.counters["v13SpeedupX"] = r.v13KernelFusion.speedupX;
    // Counters hold doubles, so the flag becomes 1 or 0; a 0 is reported without failing the case.
    state.counters["v13Verified"] = r.v13KernelFusion.numericallyVerified ? 1 : 0;
    state.counters["v14SpeedupX"] = r.v14L2CacheBlocking.speedupX;
    state.counters["v15SpeedupX"] = r.v15MixedPrecisionFP16.speedupX;
    state.counters["v15MaxErr"] = r.v15MixedPrecisionFP16.maxAbsNumericalError;
}
BENCHMARK(BM_MemoryTrafficProofsFullSize)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
