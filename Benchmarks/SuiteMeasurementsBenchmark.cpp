// The benchmark suite's seven measurements at the receipt's full sizes, one run each, so the time each
// adds to a suite run shows apart (the default suite must stay under 2 minutes on 8 CPU-device cores).
// Each reports its headline figure as a counter; a smoke run measures the tiny sizes.
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"

#include "Platform/GPU/Device.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace DSRBenchmarkSuite::detail;

// Discovery runs once, on the first call, and both CPU measurements then read the same manifest.
// The null argument means it is made without a GPU device.
const DSRHardwareCapabilityManifest& manifest() {
    static const auto m = DSRHardwareCapabilityManifest::discover(nullptr);
    return m;
}

// A smoke run measures the tiny sizes.
const DSRBenchmarkSizes& sizes() {
    // Chosen once per process, so all seven measurements run at the same scale, full or tiny.
    static const auto s = vellambench::fullOrSmoke(DSRBenchmarkSizes::standard(), DSRBenchmarkSizes::tiny());
    return s;
}

// Counters are overwritten rather than added up, which suits the single iteration registered
// below: they hold the figures of that one run.
void BM_PureSIMDCPU(benchmark::State& state) {
    for (auto _ : state) {
        const auto r = benchmarkPureSIMDCPU(manifest(), sizes());
        state.counters["singleGFLOPS"] = r.singleThreadGFLOPS;
        state.counters["concurrentGFLOPS"] = r.concurrentGFLOPS;
        state.counters["workers"] = double(r.concurrentWorkers);
    }
}
// One fixed iteration, because the library would otherwise repeat a short body until its minimum
// time is reached. Real time makes the wall clock count, since CPU time of the calling thread
// would miss work done on worker threads.
BENCHMARK(BM_PureSIMDCPU)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reports under the same counter names as the pure SIMD case, so the two can be read side by side.
void BM_MatrixCPU(benchmark::State& state) {
    for (auto _ : state) {
        const auto r = benchmarkCPU(manifest(), sizes());
        state.counters["singleGFLOPS"] = r.singleThreadGFLOPS;
        state.counters["concurrentGFLOPS"] = r.concurrentGFLOPS;
        state.counters["workers"] = double(r.concurrentWorkers);
    }
}
BENCHMARK(BM_MatrixCPU)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memory(benchmark::State& state) {
    for (auto _ : state) {
        const auto r = benchmarkMemory(sizes());
        state.counters["4MB_GBps"] = r.buffer4MBBandwidthGBps;
        state.counters["64MB_GBps"] = r.buffer64MBBandwidthGBps;
        state.counters["churnMs"] = r.allocChurnMs;
    }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GPU(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        // The return keeps the null device away from the measurement. The smoke rule reads this
        // text: it accepts the skip only on a machine that really has no device, so a changed
        // wording would fail the entry.
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        const auto r = benchmarkGPU(device, sizes());
        state.counters["emptyP50Ms"] = r.emptyDispatchStats.p50Ms;
        state.counters["sharedGBps"] = r.sharedBufferThroughputGBps;
        state.counters["privateGBps"] = r.privateBufferThroughputGBps;
    }
}
BENCHMARK(BM_GPU)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShaderCompileAndCache(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        const auto r = benchmarkShaderCompileAndCache(device, sizes());
        state.counters["coldMs"] = r.coldCompileAndPSOMs;
        state.counters["warmMs"] = r.warmBinaryArchiveLoadMs;
        // Counters hold doubles, so a cache hit shows as 1 and a miss as 0.
        state.counters["hit"] = r.binaryArchiveCacheHit ? 1 : 0;
    }
}
BENCHMARK(BM_ShaderCompileAndCache)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageIO(benchmark::State& state) {
    // Unlike the GPU and shader cases this one does not skip without a device: a null pointer is
    // passed on and the storage figures are still taken.
    auto device = plat::gpu::Device::systemDefault();
    for (auto _ : state) {
        const auto r = benchmarkStorageIO(device, sizes());
        state.counters["writeMBps"] = r.sequentialWriteMBps;
        state.counters["readMBps"] = r.sequentialReadMBps;
        // An absent optional reads as 0 here, so a 0 can mean that the direct read was not
        // measured. In the next counter, absent and false both give 0.
        state.counters["ioQueueMBps"] = r.metalIODirectReadMBps.value_or(0);
        state.counters["direct"] = r.usedFullFsyncAndNoCache.value_or(false) ? 1 : 0;
    }
}
BENCHMARK(BM_StorageIO)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalNeuralInference(benchmark::State& state) {
    for (auto _ : state) {
        const auto r = benchmarkLocalNeuralInference(sizes());
        state.counters["GOPS"] = r.effectiveGOPS;
        state.counters["p50Ms"] = r.inferenceStats.p50Ms;
    }
}
BENCHMARK(BM_LocalNeuralInference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
