// The CPU-side benchmarks of the suite: pure SIMD chains, matrix products, memory streaming and churn,
// and the two-layer network. The GPU, shader and storage benchmarks are in DSRSuiteDeviceBenchmarks.cpp.
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/WorkerCrew.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace DSRBenchmarkSuite::detail {

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Operations over a median time in milliseconds, in 10^9 per second; the time is floored at a
// microsecond so a clock too coarse to see the work gives a large finite figure.
double gigaOpsPerSecond(double operations, double p50Ms) {
    return operations / (std::max(p50Ms / 1000.0, 0.000001) * 1.0e9);
}

// Times `run` once per sample.
template <typename Run>
std::vector<double> timeSamples(int64_t count, Run&& run) {
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
    for (int64_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        run(i);
        samples.push_back(msSince(start));
    }
    return samples;
}

using plat::WorkerCrew;

// Keeps the compiler from dropping an allocation and the stores into it.
inline void keepMemory(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// ---- pure SIMD

// Four lanes of single precision with GCC's vector extension: SSE on x86-64, NEON on AArch64. With the
// project's -ffp-contract=off the multiply and the add stay two rounded operations.
using Float4 = float __attribute__((vector_size(16)));

// Four independent multiply-add chains, so the vector unit can overlap them; the lane sum feeds a sink.
float runWorker(int64_t steps, float seed) {
    Float4 a = {seed + 1.0001f, 0.9999f, 1.0002f, 0.9998f};
    Float4 b = {1.0005f, 0.9995f, seed + 1.0001f, 0.9999f};
    Float4 c = {0.9998f, 1.0002f, 0.9997f, seed + 1.0003f};
    Float4 d = {0.9997f, seed + 1.0003f, 0.9996f, 1.0004f};
    const Float4 m = {0.999991f, 1.000007f, 0.999993f, 1.000005f};
    const Float4 k = {0.000013f, -0.000011f, 0.000009f, -0.000007f};
    for (int64_t i = 0; i < steps; ++i) {
        a = a * m + k;
        b = b * m + k;
        c = c * m + k;
        d = d * m + k;
    }
    const Float4 sum = (a + b) + (c + d);
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// ---- memory

// One pass of word-wide XOR copying; the checksum reads one word per 4 KiB.
uint64_t streamPass(const std::vector<uint64_t>& source, std::vector<uint64_t>& destination, uint64_t salt) {
    const size_t words = source.size();
    for (size_t i = 0; i < words; ++i) destination[i] = source[i] ^ salt;
    uint64_t hash = 0;
    for (size_t i = 0; i < words; i += 512) hash ^= destination[i];
    return hash;
}

// Bytes read plus bytes written over the total time of all timed passes, GB/s to two decimals.
double measureStreamGBps(int64_t bytes, int64_t reps) {
    const size_t words = static_cast<size_t>(std::max<int64_t>(bytes, 0) / 8);
    std::vector<uint64_t> source(words), destination(words);
    for (size_t i = 0; i < words; ++i) source[i] = uint64_t(i) * 0x9E3779B97F4A7C15ull;
    uint64_t hash = streamPass(source, destination, 0x1111);
    const auto start = Clock::now();
    for (int64_t r = 0; r < reps; ++r) hash ^= streamPass(source, destination, uint64_t(r + 1) * 0x517CC1B727220A95ull);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (hash == 0xDEADBEEFCAFEBABEull) std::printf("%llu\n", static_cast<unsigned long long>(hash));
    return plat::roundMeasured(double(words * 8) * 2.0 * double(std::max<int64_t>(reps, 0)) /
                                   (std::max(seconds, 0.000001) * 1.0e9),
                               DSRStoredDecimals::throughput);
}

double footprintMB() { return double(DSRHardwareCapabilityManifest::currentProcessPhysFootprintBytes()) / 1048576.0; }

}  // namespace

DSRBenchmarkSizes DSRBenchmarkSizes::standard() { return {}; }

DSRBenchmarkSizes DSRBenchmarkSizes::tiny() {
    DSRBenchmarkSizes sizes;
    sizes.simdSteps = 4096;
    sizes.simdSingleSamples = 3;
    sizes.simdConcurrentSamples = 2;
    sizes.matrixDim = 32;
    sizes.matrixSingleSamples = 3;
    sizes.matrixConcurrentSamples = 2;
    sizes.smallStreamBytes = 65536;
    sizes.smallStreamReps = 2;
    sizes.largeStreamBytes = 262144;
    sizes.largeStreamReps = 2;
    sizes.churnIterations = 16;
    sizes.churnBlockBytes = 4096;
    sizes.emptyDispatchSamples = 3;
    sizes.gpuStreamBytes = 65536;
    sizes.gpuStreamSamples = 3;
    sizes.storagePayloadBytes = 262144;
    sizes.neuralInputDim = 16;
    sizes.neuralHiddenDim = 16;
    sizes.neuralBatchSize = 4;
    sizes.neuralSamples = 3;
    return sizes;
}

DSRThroughputFigures throughputFigures(double singleOperations, std::span<const double> singleSamplesMs,
                                       double concurrentOperations, std::span<const double> concurrentSamplesMs) {
    DSRThroughputFigures f;
    f.singleThreadStats = DSRLatencyStatsMs::from(singleSamplesMs);
    f.concurrentStats = DSRLatencyStatsMs::from(concurrentSamplesMs);
    const double single = gigaOpsPerSecond(singleOperations, f.singleThreadStats.p50Ms);
    const double concurrent = gigaOpsPerSecond(concurrentOperations, f.concurrentStats.p50Ms);
    f.singleThreadGFLOPS = plat::roundMeasured(single, DSRStoredDecimals::throughput);
    f.concurrentGFLOPS = plat::roundMeasured(concurrent, DSRStoredDecimals::throughput);
    // Over the single worker's own figure, however small: a floor under it would turn a slow machine's
    // speed-up into a fraction of it, and a tiny one into 0.
    f.concurrencySpeedupX = single > 0 ? plat::roundMeasured(concurrent / single, DSRStoredDecimals::ratioX) : 0.0;
    return f;
}

DSRPureSIMDCPUResult benchmarkPureSIMDCPU(const DSRHardwareCapabilityManifest& manifest, const DSRBenchmarkSizes& sizes) {
    const int64_t steps = std::max<int64_t>(sizes.simdSteps, 0);
    float sink = runWorker(steps, 0.001f);
    const auto single = timeSamples(sizes.simdSingleSamples,
                                    [&](int64_t i) { sink += runWorker(steps, static_cast<float>(i) * 0.0001f); });
    const int64_t workers = std::max<int64_t>(manifest.cpu.physicalCoreCount, 2);
    std::vector<float> results(static_cast<size_t>(workers));
    WorkerCrew crew(workers);
    crew.runRound([](int64_t) {});  // the threads are up before the first timed round
    const auto concurrent = timeSamples(sizes.simdConcurrentSamples, [&](int64_t r) {
        crew.runRound([&](int64_t w) { results[size_t(w)] = runWorker(steps, static_cast<float>(w + r) * 0.0001f); });
        float group = 0.0f;
        for (float v : results) group += v;
        sink += group;
    });
    if (sink == -123456.79f) std::printf("%f\n", double(sink));

    DSRPureSIMDCPUResult r;
    r.backend = "cpp_gcc_vector_ext_simd4_f32_mul_add_no_blas";
    r.opsPerWorker = steps * 4 * 4 * 2;
    r.concurrentWorkers = workers;
    const auto figures = throughputFigures(double(r.opsPerWorker), single, double(workers) * double(r.opsPerWorker), concurrent);
    r.singleThreadStats = figures.singleThreadStats;
    r.concurrentStats = figures.concurrentStats;
    r.singleThreadGFLOPS = figures.singleThreadGFLOPS;
    r.concurrentGFLOPS = figures.concurrentGFLOPS;
    r.concurrencySpeedupX = figures.concurrencySpeedupX;
    return r;
}

DSRCPUBenchmarkResult benchmarkCPU(const DSRHardwareCapabilityManifest& manifest, const DSRBenchmarkSizes& sizes) {
    const int64_t dim = std::max<int64_t>(sizes.matrixDim, 1);
    const size_t elements = size_t(dim * dim);
    const std::vector<float> a(elements, 1.001f), b(elements, 0.999f);
    std::vector<float> c(elements, 0.0f);
    dsr::multiplyRowMajor(a.data(), b.data(), c.data(), dim, dim, dim);
    const auto single = timeSamples(sizes.matrixSingleSamples,
                                    [&](int64_t) { dsr::multiplyRowMajor(a.data(), b.data(), c.data(), dim, dim, dim); });

    const int64_t workers = std::min<int64_t>(std::max<int64_t>(manifest.cpu.physicalCoreCount, 2), 8);
    std::vector<float> outputs(size_t(workers) * elements, 0.0f);
    dsr::checkRoomForProductsAtOnce(workers);
    WorkerCrew crew(workers);
    const auto products = [&](int64_t w) {
        dsr::multiplyRowMajor(a.data(), b.data(), outputs.data() + size_t(w) * elements, dim, dim, dim);
    };
    // An untimed round first: the threads are up, and OpenBLAS has mapped a buffer for each product that
    // runs at once (checked for room one at a time) before the first timed round.
    crew.runRound(products);
    const auto concurrent = timeSamples(sizes.matrixConcurrentSamples, [&](int64_t) { crew.runRound(products); });

    DSRCPUBenchmarkResult r;
    r.backend = "OpenBLAS_cblas_sgemm_FP32_OneThreadPerProduct";
    r.matrixDim = dim;
    r.concurrentWorkers = workers;
    const double operations = 2.0 * double(dim) * double(dim) * double(dim);
    const auto figures = throughputFigures(operations, single, double(workers) * operations, concurrent);
    r.singleThreadStats = figures.singleThreadStats;
    r.concurrentStats = figures.concurrentStats;
    r.singleThreadGFLOPS = figures.singleThreadGFLOPS;
    r.concurrentGFLOPS = figures.concurrentGFLOPS;
    r.concurrencySpeedupX = figures.concurrencySpeedupX;
    return r;
}

DSRMemoryBenchmarkResult benchmarkMemory(const DSRBenchmarkSizes& sizes) {
    DSRMemoryBenchmarkResult r;
    const double before = footprintMB();
    r.buffer4MBBandwidthGBps = measureStreamGBps(sizes.smallStreamBytes, sizes.smallStreamReps);
    r.buffer64MBBandwidthGBps = measureStreamGBps(sizes.largeStreamBytes, sizes.largeStreamReps);
    const double middle = footprintMB();

    const size_t blockBytes = size_t(std::max<int64_t>(sizes.churnBlockBytes, 1));
    int64_t sink = 0;
    const auto start = Clock::now();
    for (int64_t i = 0; i < sizes.churnIterations; ++i) {
        const auto block = std::make_unique_for_overwrite<uint8_t[]>(blockBytes);
        block[0] = 0;
        std::memset(block.get() + 1, int(i % 256), blockBytes - 1);
        keepMemory(block.get());
        sink += i % 256;
    }
    r.allocChurnMs = plat::roundMeasured(msSince(start), DSRStoredDecimals::timingMs);
    if (sink == std::numeric_limits<int64_t>::min()) std::printf("%lld\n", static_cast<long long>(sink));
    r.allocChurnIterations = std::max<int64_t>(sizes.churnIterations, 0);

    const double after = footprintMB();
    constexpr int mb = DSRStoredDecimals::footprintMB;
    r.physFootprintBeforeMB = plat::roundMeasured(before, mb);
    r.physFootprintPeakMB = plat::roundMeasured(std::max(before, std::max(middle, after)), mb);
    r.physFootprintAfterMB = plat::roundMeasured(after, mb);
    return r;
}

DSRNeuralInferenceBenchmarkResult benchmarkLocalNeuralInference(const DSRBenchmarkSizes& sizes) {
    const int64_t batch = std::max<int64_t>(sizes.neuralBatchSize, 1);
    const int64_t inputs = std::max<int64_t>(sizes.neuralInputDim, 1);
    const int64_t hidden = std::max<int64_t>(sizes.neuralHiddenDim, 1);
    // The output layer is as wide as the input: batch × input, input × hidden, hidden × input.
    const auto marshalStart = Clock::now();
    const std::vector<float> x(size_t(batch * inputs), 0.25f);
    const std::vector<float> w1(size_t(inputs * hidden), 0.02f);
    const std::vector<float> w2(size_t(hidden * inputs), 0.02f);
    std::vector<float> h(size_t(batch * hidden), 0.0f);
    std::vector<float> y(size_t(batch * inputs), 0.0f);
    const double marshalMs = msSince(marshalStart);

    dsr::multiplyRowMajor(x.data(), w1.data(), h.data(), batch, inputs, hidden);
    dsr::multiplyRowMajor(h.data(), w2.data(), y.data(), batch, hidden, inputs);
    const auto passes = timeSamples(sizes.neuralSamples, [&](int64_t) {
        dsr::multiplyRowMajor(x.data(), w1.data(), h.data(), batch, inputs, hidden);
        for (float& v : h) v = v < 0.0f ? 0.0f : v;
        dsr::multiplyRowMajor(h.data(), w2.data(), y.data(), batch, hidden, inputs);
    });

    DSRNeuralInferenceBenchmarkResult r;
    r.backend = "OpenBLAS_cblas_sgemm_FP32_2LayerMLP";
    r.inputDim = inputs;
    r.hiddenDim = hidden;
    r.batchSize = batch;
    r.marshalingOverheadMs = plat::roundMeasured(marshalMs, DSRStoredDecimals::timingMs);
    r.inferenceStats = DSRLatencyStatsMs::from(passes);
    const double operations = 2.0 * double(batch) * double(inputs) * double(hidden) * 2.0;
    r.effectiveGOPS = plat::roundMeasured(gigaOpsPerSecond(operations, r.inferenceStats.p50Ms), DSRStoredDecimals::throughput);
    r.cloudTokenCostUSD = 0.0;
    return r;
}

}  // namespace DSRBenchmarkSuite::detail
