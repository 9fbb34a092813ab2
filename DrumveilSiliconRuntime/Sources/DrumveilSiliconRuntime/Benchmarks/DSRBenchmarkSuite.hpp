#pragma once
// The physical benchmark suite: describes the machine (manifest), runs the eight benchmarks strictly one
// after another, optionally the runtime's four proofs, derives the device configuration from what it
// measured and returns everything as one receipt. It writes nothing: DSRRegressionGate::saveReceipt
// does, and DSRRegressionGate::evaluate compares a receipt with a baseline.
// - Thread: call it from any thread that may block for the whole run. Each benchmark and proof runs on
//   a fresh thread of its own that the caller waits for, so at most one measures at any moment; the
//   frame pacing benchmark runs on the caller's thread. The manifests read the display rate on the
//   main thread (the caller, or a main loop that keeps serving plat::MainQueue); a main thread that
//   does not answer within DSRHardwareCapabilityManifest::kDisplayReadWait leaves the off-main 60 Hz.
// - Failure: never raises. Missing hardware shows inside the receipt as the blocks define it
//   (availability flags false, zero rates, stats with `iterations` 0); no step has a time limit.
// - The headline `usefulGFLOPSPerMs` divides by the frame pacing median: with no frame measured it is 0
//   (no measurement, which the gate refuses to compare), never useful work over a made-up microsecond.

#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"

#include <functional>
#include <memory>
#include <string>

namespace plat::gpu {
class Device;
}

namespace DSRBenchmarkSuite {

// How much each step measures: the receipt's full sizes by default; tests and quick runs shrink them,
// and the blocks then report what was run.
struct DSRSuiteSizes {
    detail::DSRBenchmarkSizes benchmarks = detail::DSRBenchmarkSizes::standard();
    DSRProofSizes efficiencyProofs{};

    // A few milliseconds per step on a CPU device: a check that everything runs, not a measurement.
    static DSRSuiteSizes quick() {
        return {detail::DSRBenchmarkSizes::tiny(), DSRProofSizes{65536, 3, 64, 3, 256, 2}};
    }
};

// One finished step: its name, its place among `count` steps (from 1) and how long it took.
struct DSRSuiteStepDone {
    std::string name;
    int index = 0;
    int count = 0;
    double seconds = 0;
};
using DSRSuiteProgress = std::function<void(const DSRSuiteStepDone&)>;

// `sustainedFrameSeconds` is the frame pacing duration (raised to at least 0.5 s); `device` may be null
// (no default device is looked up). `progress`, when given, hears of each step as it finishes, on the
// caller's thread.
DSRPhysicalBenchmarkReceipt runFullBaseline(double sustainedFrameSeconds, bool includeV15EfficiencyProofs,
                                            const std::shared_ptr<plat::gpu::Device>& device,
                                            const DSRSuiteSizes& sizes = {}, const DSRSuiteProgress& progress = {});

// The summary metrics of a run from its blocks (useful work = matrix GFLOPS + neural GOPS).
DSRFiveEfficiencyMetrics competitiveMetrics(const DSRCPUBenchmarkResult& cpu, const DSRNeuralInferenceBenchmarkResult& neural,
                                            const DSRMemoryBenchmarkResult& memory,
                                            const DSRFramePacingAndThermalResult& framePacing);

}  // namespace DSRBenchmarkSuite
