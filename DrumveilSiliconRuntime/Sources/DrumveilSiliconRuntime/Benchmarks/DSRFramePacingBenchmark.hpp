#pragma once
// The suite's frame pacing and thermal benchmark: one small compute frame after another on the GPU for a
// chosen time, each waited for before the next, with every frame's wall time, the frames over the
// 60 Hz budget (16.67 ms), the process's peak footprint, the thermal state before and after and the
// governor's budget at the end. A short burst, not a thermal equilibrium: the sustained profiler
// (DSRSustainedThermalProfiler) is the long counterpart its note points to.
// - Thread: runs on its caller's thread and blocks it for the duration; the end manifest reads the
//   display rate on the main thread (DSRHardwareCapabilityManifest::discoverAsync).
// - Failure: never raises. Without a device, or when the probe cannot be set up, no frame runs: the block
//   has `framesMeasured` 0, zero stats and rates, and its thermal, budget and note fields as usual.

#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::gpu {
class Device;
}

namespace DSRBenchmarkSuite::detail {

struct DSRFramePacingLoop {
    std::vector<double> samplesMs;
    double elapsedSeconds = 0.001;  // from before the GPU set-up, at least 0.001
    double peakFootprintMB = 0;     // the largest reading, the starting one included
};

// The timed loop: the clock starts before the set-up, so queue and kernel creation count against the
// duration (raised to at least 0.5 s); the footprint is read every 30 frames, outside the frames.
DSRFramePacingLoop runFramePacingLoop(const std::shared_ptr<plat::gpu::Device>& device, double durationSeconds);

// The block from a loop's results and the readings around it (a pure function, for the rounding rules).
DSRFramePacingAndThermalResult framePacingResult(const DSRFramePacingLoop& loop, const std::string& thermalStateStart,
                                                 std::optional<float> batteryStart01,
                                                 const DSRHardwareCapabilityManifest& endManifest,
                                                 const DSRWorkloadBudget& budgetAtEnd);

DSRFramePacingAndThermalResult benchmarkFramePacingAndThermal(const std::shared_ptr<plat::gpu::Device>& device,
                                                              const DSRHardwareCapabilityManifest& manifest,
                                                              double durationSeconds);

}  // namespace DSRBenchmarkSuite::detail
