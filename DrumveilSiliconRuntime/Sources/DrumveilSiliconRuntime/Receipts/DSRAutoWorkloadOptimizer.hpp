#pragma once
// Turns measurements into one machine's workload settings (DSRDeviceOptimalConfig), each decision group
// with a line of rationale quoting the numbers behind it.
// - Two sources: a whole benchmark receipt (what the suite stores in its `v20AutoConfig`), or a manifest
//   with up to three live proofs. Both are pure functions that never fail: every divisor is bounded
//   away from zero.
// - A proof that reports itself unavailable (no device, no pipeline) carries no measurement, so it is
//   read as if it were missing: its zeros never become the boldest setting (a 0 ms crowd would
//   otherwise claim the largest agent cap).
// - Files: saveConfig writes pretty-printed JSON with sorted keys atomically (an earlier file survives a
//   failed save); loadConfig reads strictly. Failures are plat::DomainError ("plat.file") or
//   plat::JsonError. Nothing in the system applies a saved configuration.

#include "DrumveilSiliconRuntime/Receipts/DSRDeviceOptimalConfig.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include <filesystem>
#include <optional>
#include <string>

struct DSRAutoWorkloadOptimizer {
    DSRAutoWorkloadOptimizer() = delete;

    static DSRDeviceOptimalConfig synthesizeOptimalConfig(const DSRPhysicalBenchmarkReceipt& receipt);
    static DSRDeviceOptimalConfig synthesizeFromLiveProbes(const DSRHardwareCapabilityManifest& manifest,
                                                           const std::optional<DSRGPUCrowdSimProof>& v16,
                                                           const std::optional<DSRAsyncStreamingProof>& v17,
                                                           const std::optional<DSRHardwareAdaptiveInferenceProof>& v18);

    static void saveConfig(const DSRDeviceOptimalConfig& config, const std::filesystem::path& path);
    static DSRDeviceOptimalConfig loadConfig(const std::filesystem::path& path);

    // A 64-bit float as the rationale lines print it: the shortest text that reads back as the same
    // value, with at least one digit after the point (16.67, 12.0, 0.0).
    static std::string decimalText(double value);
};
