/*
 * Runs the suite's measurements one after another and gathers their result blocks into a single
 * receipt. The manifest comes first, because the CPU, frame pacing and some proof steps read it. A
 * step runner then carries each measurement through, on a fresh thread or on the caller's, while
 * it times, numbers and reports them. The summary metrics and the device configuration come last,
 * since both are computed from blocks that the earlier steps filled in.
 */
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"

#include "DrumveilSiliconRuntime/Resources/DSRAsyncAssetStreamer.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRFramePacingBenchmark.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRHardwareAdaptiveInference.hpp"

#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

namespace DSRBenchmarkSuite {

namespace {

using Clock = std::chrono::steady_clock;
namespace bench = detail;

// These two must match the number of runner calls in runFullBaseline: 8 steps alone, or 8 + 4 = 12
// with the proofs. A step added there without a change here would be reported as 9 of 8.
constexpr int kBenchmarkSteps = 8;
constexpr int kProofSteps = 4;

// Runs the steps in order, each to completion before the next starts, and reports each as it ends.
class StepRunner {
public:
    // The callback is kept by reference, so it must outlive the runner.
    StepRunner(int count, const DSRSuiteProgress& progress) : count_(count), progress_(progress) {}

    // On a fresh thread the caller waits for, as each measurement gets a task of its own.
    template <typename Work>
    auto isolated(const char* name, Work&& work) {
        // The explicit launch policy forces a new thread; the default one could defer the work to
        // the caller. Because get() waits for the end, work may capture the caller's locals by
        // reference, and an exception thrown in it comes out here. The measured time includes
        // starting the thread.
        return timed(name, [&] { return std::async(std::launch::async, std::forward<Work>(work)).get(); });
    }

    // On the caller's thread.
    template <typename Work>
    auto timed(const char* name, Work&& work) {
        const auto start = Clock::now();
        auto result = work();
        // Counted before the report, so the first step is announced as 1 and the last as the full
        // count.
        ++index_;
        // The elapsed time is taken while the argument is built, before the callback runs, so a
        // slow callback is not charged to the step. An empty function is skipped, as calling it
        // would throw.
        if (progress_) progress_({name, index_, count_, std::chrono::duration<double>(Clock::now() - start).count()});
        return result;
    }

private:
    int count_;
    int index_ = 0;
    const DSRSuiteProgress& progress_;
};

}  // namespace

DSRFiveEfficiencyMetrics competitiveMetrics(const DSRCPUBenchmarkResult& cpu, const DSRNeuralInferenceBenchmarkResult& neural,
                                            const DSRMemoryBenchmarkResult& memory,
                                            const DSRFramePacingAndThermalResult& framePacing) {
    // A plain sum of two rates: 500 GFLOPS and 100 GOPS give 600, which a 2 ms median frame turns
    // into 300 per ms. Both quotients below use it.
    const double useful = cpu.concurrentGFLOPS + neural.effectiveGOPS;
    DSRFiveEfficiencyMetrics m;
    // Without a measured frame there is no frame time to divide by: report no measurement (0).
    // Small work over a long frame or a large footprint is still work done: never stored as 0.
    m.usefulGFLOPSPerMs = framePacing.framesMeasured > 0
                              ? plat::roundMeasured(useful / std::max(framePacing.frameStats.p50Ms, 0.001), 3)
                              : 0.0;
    // Divides by the larger of the two peaks and by at least 1 MB, so a missing footprint cannot
    // cause a division by zero. With 600 useful, 200 MB and 300 MB give 2.0.
    m.usefulGFLOPSPerAllocatedMB = plat::roundMeasured(
        useful / std::max(std::max(memory.physFootprintPeakMB, framePacing.peakPhysFootprintMB), 1.0), 3);
    // Left empty rather than 0, so that no reader takes it for a measured value; the note beside
    // it says why.
    m.usefulOpsPerJoule = std::nullopt;
    m.energyMeasurementNote =
        "Direct instantaneous wattage requires external power instrumentation or extended 60-min battery-delta "
        "profiling via DSRSustainedThermalProfiler; never estimated.";
    // This and the cost below are constants, the same for every run.
    m.offlineCapablePct = 100.0;
    m.localInferenceCloudTokenCostUSD = 0.0;
    return m;
}

DSRPhysicalBenchmarkReceipt runFullBaseline(double sustainedFrameSeconds, bool includeV15EfficiencyProofs,
                                            const std::shared_ptr<plat::gpu::Device>& device, const DSRSuiteSizes& sizes,
                                            const DSRSuiteProgress& progress) {
    DSRPhysicalBenchmarkReceipt r;
    r.manifest = DSRHardwareCapabilityManifest::discoverAsync(device).get();
    // An alias into the receipt that the steps capture by reference, so r.manifest must not be
    // replaced while they run.
    const DSRHardwareCapabilityManifest& manifest = r.manifest;
    const bench::DSRBenchmarkSizes& z = sizes.benchmarks;

    StepRunner steps(kBenchmarkSteps + (includeV15EfficiencyProofs ? kProofSteps : 0), progress);
    r.cpuPureSIMD = steps.isolated("pure SIMD CPU", [&] { return bench::benchmarkPureSIMDCPU(manifest, z); });
    r.cpu = steps.isolated("CPU matrix multiply", [&] { return bench::benchmarkCPU(manifest, z); });
    r.memory = steps.isolated("memory", [&] { return bench::benchmarkMemory(z); });
    r.gpu = steps.isolated("GPU", [&] { return bench::benchmarkGPU(device, z); });
    r.shaderCompile = steps.isolated("shader compile and cache", [&] { return bench::benchmarkShaderCompileAndCache(device, z); });
    r.storageIO = steps.isolated("storage", [&] { return bench::benchmarkStorageIO(device, z); });
    r.localNeural = steps.isolated("local neural inference", [&] { return bench::benchmarkLocalNeuralInference(z); });
    r.framePacingAndThermal = steps.timed("frame pacing and thermal", [&] {
        return bench::benchmarkFramePacingAndThermal(device, manifest, sustainedFrameSeconds);
    });

    // Without the proofs these four blocks keep the state a new receipt gives them.
    if (includeV15EfficiencyProofs) {
        r.v15Efficiency = steps.isolated("memory-traffic proofs", [&] {
            return DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(device, manifest, sizes.efficiencyProofs);
        });
        r.v16GPUCrowd = steps.isolated("GPU crowd proof", [&] {
            return DSRGPUDrivenCrowdSim::runPhysicalProof(device, manifest.cpu.l2CacheBytes);
        });
        r.v17AsyncStream =
            steps.isolated("asset streaming proof", [&] { return DSRAsyncAssetStreamer::runPhysicalProof(device); });
        r.v18AdaptiveNeural = steps.isolated("neural routing proof", [&] {
            return DSRHardwareAdaptiveInference::runPhysicalRoutingProof(device);
        });
    }

    r.competitiveMetrics = competitiveMetrics(r.cpu, r.localNeural, r.memory, r.framePacingAndThermal);
    r.receiptID = DSRPhysicalBenchmarkReceipt::makeReceiptID(manifest.cpu.machineIdentifier);
    // Stamps the end of the run, not its start.
    r.capturedAtISO8601 = plat::utcNowISO8601();
    // The configuration reads this very receipt, so it sees the proofs exactly when they ran.
    r.v20AutoConfig = DSRAutoWorkloadOptimizer::synthesizeOptimalConfig(r);
    return r;
}

}  // namespace DSRBenchmarkSuite
