#pragma once
// The seven measuring benchmarks of the benchmark suite: pure SIMD and matrix CPU throughput, memory
// bandwidth and allocation churn, GPU dispatch latency and streaming bandwidth, shader compile against a
// warm pipeline archive, uncached storage transfers, and a small two-layer network on the CPU. Private
// to the suite, which runs them one after another and puts their blocks in the receipt.
// - Thread: each runs synchronously on its caller's thread (the CPU benchmarks fan out into workers of
//   their own and join them); GPU and file work is waited for before returning. Nothing persists.
// - Failure: never raises. A benchmark that cannot run reports its block unavailable (flags false, zero
//   rates, stats with `iterations` 0), never a made-up figure.
// - Sizes: `DSRBenchmarkSizes::standard()` is the receipt's full run; tests and short suite runs pass
//   smaller sizes, and the blocks then report what was run (dimensions, counts, payload).
// - Files: the storage file and the shader-archive folder are created exclusively (no existing name
//   reused, no link followed) in the user's own temporary folder and removed before returning.

#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace plat::gpu {
class Device;
}

namespace DSRBenchmarkSuite::detail {

struct DSRBenchmarkSizes {
    // Pure SIMD chains: steps of one worker run, single-worker and concurrent samples.
    int64_t simdSteps = 262144;
    int64_t simdSingleSamples = 14;
    int64_t simdConcurrentSamples = 10;
    // Matrix product: side of the square matrices, single and concurrent samples.
    int64_t matrixDim = 512;
    int64_t matrixSingleSamples = 14;
    int64_t matrixConcurrentSamples = 10;
    // Memory: the two streaming working sets with their timed passes, then the churn loop.
    int64_t smallStreamBytes = 4194304;
    int64_t smallStreamReps = 24;
    int64_t largeStreamBytes = 67108864;
    int64_t largeStreamReps = 6;
    int64_t churnIterations = 400;
    int64_t churnBlockBytes = 65536;
    // GPU: empty round trips, then the stream kernel over three buffers of this size each.
    int64_t emptyDispatchSamples = 24;
    int64_t gpuStreamBytes = 16777216;
    int64_t gpuStreamSamples = 20;
    // Storage: the test file's size (a multiple of 4096, the direct-I/O block).
    int64_t storagePayloadBytes = 67108864;
    // Neural: batch × input, input × hidden and hidden × input layers; timed passes.
    int64_t neuralInputDim = 512;
    int64_t neuralHiddenDim = 512;
    int64_t neuralBatchSize = 64;
    int64_t neuralSamples = 24;

    // The receipt's full sizes.
    static DSRBenchmarkSizes standard();
    // A few milliseconds of work each, for tests and quick runs; the counts stay above one sample.
    static DSRBenchmarkSizes tiny();
};

// Four-lane single-precision multiply-add chains, one worker alone and then one per physical core.
DSRPureSIMDCPUResult benchmarkPureSIMDCPU(const DSRHardwareCapabilityManifest& manifest,
                                          const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// Square single-precision matrix products on single-threaded OpenBLAS, alone and up to eight at once.
DSRCPUBenchmarkResult benchmarkCPU(const DSRHardwareCapabilityManifest& manifest,
                                   const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// CPU streaming bandwidth over a cache-sized and a memory-sized buffer, allocation churn, footprints.
DSRMemoryBenchmarkResult benchmarkMemory(const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// Empty command-buffer round trips and a streaming kernel over shared and private buffers.
DSRGPUBenchmarkResult benchmarkGPU(const std::shared_ptr<plat::gpu::Device>& device,
                                   const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// A compute pipeline built cold into an empty archive folder, then again from the archive.
DSRShaderCompileBenchmarkResult benchmarkShaderCompileAndCache(
    const std::shared_ptr<plat::gpu::Device>& device, const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// Sequential write and read of one file, uncached where the file system allows it, then the same file
// read into a GPU buffer through the IO queue.
DSRStorageIOBenchmarkResult benchmarkStorageIO(const std::shared_ptr<plat::gpu::Device>& device,
                                               const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());
// A two-layer perceptron with a rectifier on single-threaded OpenBLAS.
DSRNeuralInferenceBenchmarkResult benchmarkLocalNeuralInference(
    const DSRBenchmarkSizes& sizes = DSRBenchmarkSizes::standard());

// A CPU block's throughput figures from its timings: the operations of one single-worker sample and of
// one concurrent round, each over its median time, and the concurrent throughput over the single
// worker's, taken from the unrounded throughputs. A positive figure is never stored as 0.
struct DSRThroughputFigures {
    DSRLatencyStatsMs singleThreadStats;
    DSRLatencyStatsMs concurrentStats;
    double singleThreadGFLOPS = 0;
    double concurrentGFLOPS = 0;
    double concurrencySpeedupX = 0;
};
DSRThroughputFigures throughputFigures(double singleOperations, std::span<const double> singleSamplesMs,
                                       double concurrentOperations, std::span<const double> concurrentSamplesMs);

// The storage benchmark's transfers over one file that must not exist yet (the benchmark names a fresh
// one in the user's own folder). `allowDirectIO` false keeps both transfers buffered, as on a file system
// that refuses direct I/O. The file is removed only when this call created it.
DSRStorageIOBenchmarkResult storageRoundTrip(const std::filesystem::path& file,
                                             const std::shared_ptr<plat::gpu::Device>& device, int64_t payloadBytes,
                                             bool allowDirectIO = true);

}  // namespace DSRBenchmarkSuite::detail
