// The benchmark suite end to end at tiny sizes: without a device, and on the default device without
// and with the runtime's proofs; and the summary metrics it derives.
#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

namespace suite = DSRBenchmarkSuite;

// All suite runs here use the quick sizes, so the figures in their receipts are checked for
// presence and consistency, not for speed.
suite::DSRSuiteSizes tinySizes() { return suite::DSRSuiteSizes::quick(); }

struct SuiteRun {
    DSRPhysicalBenchmarkReceipt receipt;
    std::vector<suite::DSRSuiteStepDone> steps;
};

// The step callback writes into the local result by reference, so it may be used only while the
// suite is running. The steps are kept in the order in which they were reported.
SuiteRun runSuite(double frameSeconds, bool proofs, const std::shared_ptr<plat::gpu::Device>& device) {
    SuiteRun run;
    run.receipt = suite::runFullBaseline(frameSeconds, proofs, device, tinySizes(),
                                         [&](const suite::DSRSuiteStepDone& step) { run.steps.push_back(step); });
    return run;
}

// Repeats the sum that the suite divides by frame time, so that a test can recompute the metric
// from the receipt alone.
double usefulWork(const DSRPhysicalBenchmarkReceipt& r) { return r.cpu.concurrentGFLOPS + r.localNeural.effectiveGOPS; }

// What every receipt of the suite holds, whatever the machine.
void expectWholeReceipt(const SuiteRun& run, bool proofs) {
    const auto& r = run.receipt;
    EXPECT_EQ(r.schemaVersion, 3);
    EXPECT_EQ(r.runtimeVersion, "2.0.0");
    const std::string prefix = "dsr_" + plat::asciiLowercased(r.manifest.cpu.machineIdentifier) + "_";
    // Fixes the length first, since the substring below would throw on an id shorter than the
    // prefix. After the prefix come exactly eight lower-case hex digits.
    ASSERT_EQ(r.receiptID.size(), prefix.size() + 8) << r.receiptID;
    EXPECT_EQ(r.receiptID.substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.receiptID.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << r.receiptID;
    // ISO 8601 times written in one format sort as text in order of time, so a string comparison
    // is enough. The receipt is stamped no earlier than its manifest.
    EXPECT_GE(r.capturedAtISO8601, r.manifest.capturedAtISO8601);
    EXPECT_TRUE(r.cpuPureSIMD.has_value());
    EXPECT_GT(r.cpu.concurrentGFLOPS, 0.0);
    EXPECT_GT(r.memory.buffer64MBBandwidthGBps, 0.0);
    EXPECT_GT(r.storageIO.sequentialReadMBps, 0.0);
    EXPECT_GT(r.localNeural.effectiveGOPS, 0.0);
    // Proof sections must be absent, not merely empty, when proofs were not asked for.
    EXPECT_EQ(r.v15Efficiency.has_value(), proofs);
    EXPECT_EQ(r.v16GPUCrowd.has_value(), proofs);
    EXPECT_EQ(r.v17AsyncStream.has_value(), proofs);
    EXPECT_EQ(r.v18AdaptiveNeural.has_value(), proofs);

    // The configuration is derived from this very receipt, proofs included when they ran.
    ASSERT_TRUE(r.v20AutoConfig.has_value());
    auto withoutConfig = r;
    // The suite derives the config before storing it in the receipt, so the copy has to drop it to
    // give the same input. The equality also needs the derivation to be deterministic.
    withoutConfig.v20AutoConfig.reset();
    EXPECT_EQ(*r.v20AutoConfig, DSRAutoWorkloadOptimizer::synthesizeOptimalConfig(withoutConfig));
    EXPECT_EQ(r.v20AutoConfig->derivedFromReceiptID, r.receiptID);

    // Built by a lambda called on the spot so that the list can be const. It has 8 names without
    // proofs and 12 with them.
    const std::vector<std::string> expected = [&] {
        std::vector<std::string> names{"pure SIMD CPU", "CPU matrix multiply", "memory", "GPU", "shader compile and cache",
                                       "storage", "local neural inference", "frame pacing and thermal"};
        if (proofs) {
            for (const char* p : {"memory-traffic proofs", "GPU crowd proof", "asset streaming proof", "neural routing proof"}) {
                names.push_back(p);
            }
        }
        return names;
    }();
    // Stops here on a mismatch, because the loop below indexes the recorded steps by the expected
    // count.
    ASSERT_EQ(run.steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.steps[i].name, expected[i]);
        // Step numbers start at 1, and every report carries the full count, so a progress display
        // knows the total from the first step.
        EXPECT_EQ(run.steps[i].index, static_cast<int>(i) + 1);
        EXPECT_EQ(run.steps[i].count, static_cast<int>(expected.size()));
    }

    // The receipt survives its file.
    const auto file = std::filesystem::temp_directory_path() / ("vellam_suite_" + r.receiptID + ".json");
    // The receipt id is part of the file name, which keeps the files of different runs apart in
    // the shared folder.
    DSRRegressionGate::saveReceipt(r, file);
    EXPECT_EQ(DSRRegressionGate::loadReceipt(file), r);
    std::filesystem::remove(file);
}

// Feeds hand-made results to the metrics, so no benchmark runs. Useful work is 40 + 2.5 = 42.5 by
// default: over 8 ms it is 5.3125, rounded to 5.313, and over 250 MB it is 0.17.
TEST(BenchmarkSuiteMetrics, UsefulWorkPerFrameAndPerMegabyte) {
    struct Case {
        const char* name;
        int64_t frames;
        double p50Ms, memoryPeakMB, framePeakMB, perMs, perMB;
        // These two come last with defaults so that only the row about little work has to state
        // its own. There 0.02 over 100 ms would round to 0.000, and the expected 0.001 is the
        // smallest figure reported for real work.
        double concurrentGFLOPS = 40.0, effectiveGOPS = 2.5;
    };
    const Case cases[] = {
        {"measured frames", 60, 8.0, 100.0, 250.0, 5.313, 0.17},
        {"a median under a microsecond is floored", 60, 0.0001, 0.0, 0.0, 42500.0, 42.5},
        {"no frame measured is no measurement, not useful work over a microsecond", 0, 0.0, 0.0, 0.0, 0.0, 42.5},
        {"the larger footprint peak divides", 10, 17.0, 300.0, 30.0, 2.5, 0.142},
        // A quick run's little work over a long frame and a large footprint is still work: never 0.
        {"little work", 60, 100.0, 500.0, 0.0, 0.001, 0.001, 0.01, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DSRCPUBenchmarkResult cpu;
        cpu.concurrentGFLOPS = c.concurrentGFLOPS;
        cpu.singleThreadGFLOPS = 1000.0;  // the single-thread figure is not useful work
        DSRNeuralInferenceBenchmarkResult neural;
        neural.effectiveGOPS = c.effectiveGOPS;
        DSRMemoryBenchmarkResult memory;
        // Two results carry a footprint peak and the larger one divides: 42.5 / 300 = 0.142 in the
        // fourth row. When both are 0 the divisor is 1 MB, hence 42.5.
        memory.physFootprintPeakMB = c.memoryPeakMB;
        DSRFramePacingAndThermalResult pacing;
        // The frame count separates "nothing measured" from "very fast": with 0 frames the figure
        // is 0, while a median of 0.0001 ms is raised to 0.001 and gives 42500.
        pacing.framesMeasured = c.frames;
        pacing.frameStats.p50Ms = c.p50Ms;
        pacing.peakPhysFootprintMB = c.framePeakMB;
        const auto m = suite::competitiveMetrics(cpu, neural, memory, pacing);
        EXPECT_EQ(m.usefulGFLOPSPerMs, c.perMs);
        EXPECT_EQ(m.usefulGFLOPSPerAllocatedMB, c.perMB);
        // Stays empty rather than 0, as no energy was measured and a 0 would read as a result.
        EXPECT_FALSE(m.usefulOpsPerJoule.has_value());
        EXPECT_EQ(m.offlineCapablePct, 100.0);
        EXPECT_EQ(m.localInferenceCloudTokenCostUSD, 0.0);
        EXPECT_EQ(m.energyMeasurementNote,
                  "Direct instantaneous wattage requires external power instrumentation or extended 60-min battery-delta "
                  "profiling via DSRSustainedThermalProfiler; never estimated.");
    }
}

TEST(BenchmarkSuite, WithoutDevice) {
    const SuiteRun run = runSuite(0.1, false, nullptr);
    expectWholeReceipt(run, false);
    const auto& r = run.receipt;
    EXPECT_FALSE(r.gpu.available);
    EXPECT_FALSE(r.shaderCompile.available);
    EXPECT_FALSE(r.storageIO.metalIOAvailable);
    // No frames are drawn without a device, so the median stays 0.0 and the work per millisecond
    // must be 0 rather than a division by the floor.
    EXPECT_EQ(r.framePacingAndThermal.framesMeasured, 0);
    EXPECT_EQ(r.framePacingAndThermal.frameStats.p50Ms, 0.0);
    EXPECT_EQ(r.competitiveMetrics.usefulGFLOPSPerMs, 0.0);
    // Defaults for missing proofs: pool, fusion and half precision on, CPU routing, 9728 agents.
    const auto& c = *r.v20AutoConfig;
    // The proofs were not run, so these come from the same defaults that the optimizer's own tests
    // pin down.
    EXPECT_TRUE(c.enableTransientGPURingPool && c.preferFusedGPUKernels && c.preferMixedPrecisionFP16);
    EXPECT_EQ(c.preferredNeuralBackendBatch64, DSRNeuralBackendChoice::accelerateAMXFP32);
    EXPECT_EQ(c.preferredNeuralBackendBatch256, DSRNeuralBackendChoice::accelerateAMXFP32);
    EXPECT_EQ(c.maxRecommendedGPUSimAgents, 9728);
}

TEST(BenchmarkSuite, FromAWorkerWhileTheMainThreadWaitsForIt) {
    // Any thread may run the suite; a main thread blocked on it never serves the display read.
    auto pending = std::async(std::launch::async, [] { return runSuite(0.1, false, nullptr); });
    // The main thread only waits here and does not serve its queue, so a suite that needs the
    // queue can't finish within the two minutes.
    const bool finished = pending.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // A plain expectation, not an assertion: leaving the test now would block in the future's
    // destructor, which waits for the worker to end.
    EXPECT_TRUE(finished) << "the suite still waits for the main thread";
    while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        plat::MainQueue::shared().runPending();  // lets a stuck suite end so the test can
    }
    const SuiteRun run = pending.get();
    expectWholeReceipt(run, false);
    // The display could not be read while the main thread was blocked, so the manifest holds the
    // fallback of 60 Hz.
    EXPECT_EQ(run.receipt.manifest.system.displayMaxRefreshHz, 60);
    // Runs whatever the suite left on the main queue, so that it doesn't run during a later test.
    plat::MainQueue::shared().runPending();
}

TEST(BenchmarkSuite, OnTheDevice) {
    VELLAM_REQUIRE_GPU(device);
    const SuiteRun run = runSuite(0.0, false, device);
    expectWholeReceipt(run, false);
    const auto& r = run.receipt;
    EXPECT_TRUE(r.gpu.available);
    EXPECT_TRUE(r.shaderCompile.available);
    // The requested 0.0 seconds are raised to a minimum of half a second, which is what makes the
    // frame count below more than zero.
    EXPECT_GE(r.framePacingAndThermal.durationSeconds, 0.5);
    EXPECT_GT(r.framePacingAndThermal.framesMeasured, 0);
    // Exact equality holds only if the suite uses the same figures as the receipt stores, with the
    // same floor of 0.001 ms and the same rounding to three decimals.
    EXPECT_EQ(r.competitiveMetrics.usefulGFLOPSPerMs,
              plat::roundToDecimals(usefulWork(r) / std::max(r.framePacingAndThermal.frameStats.p50Ms, 0.001), 3));
}

TEST(BenchmarkSuite, OnTheDeviceWithProofs) {
    VELLAM_REQUIRE_GPU(device);
    const SuiteRun run = runSuite(0.0, true, device);
    expectWholeReceipt(run, true);
    const auto& r = run.receipt;
    EXPECT_EQ(r.v15Efficiency->v11PrivateAllocator.available, true);
    // The efficiency section carries its own copy of the model name, which has to agree with the
    // manifest of the same receipt.
    EXPECT_EQ(r.v15Efficiency->deviceModel, r.manifest.cpu.modelIdentifier);
    EXPECT_TRUE(r.v16GPUCrowd->available);
    // The batch sizes confirm that the two results were not swapped when the receipt was filled.
    EXPECT_EQ(r.v18AdaptiveNeural->batch64.agentBatchSize, 64);
    EXPECT_EQ(r.v18AdaptiveNeural->batch256.agentBatchSize, 256);
}

}  // namespace
