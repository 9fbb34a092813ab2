#pragma once
// The one document a benchmark run produces: what the machine is (its manifest), what it measured
// (the result blocks), optionally the runtime's proofs and the device configuration derived from it,
// and the summary efficiency metrics. A plain value, never changed after assembly.
// - JSON: the thirteen required members always written, the six optional ones only when held (never as
//   null). Reading is strict for the required members and for any optional member present (a missing or
//   null optional member is no block); "quick" is written only when true and read as false when absent;
//   versions and identifiers are not checked; unknown members are
//   ignored. Failures are plat::JsonError. Files: DSRRegressionGate::saveReceipt / loadReceipt.

#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRDeviceOptimalConfig.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct DSRPhysicalBenchmarkReceipt {
    int64_t schemaVersion = 3;
    std::string runtimeVersion = "2.0.0";
    std::string receiptID;
    std::string capturedAtISO8601;
    DSRHardwareCapabilityManifest manifest;
    std::optional<DSRPureSIMDCPUResult> cpuPureSIMD;
    DSRCPUBenchmarkResult cpu;
    DSRMemoryBenchmarkResult memory;
    DSRGPUBenchmarkResult gpu;
    DSRShaderCompileBenchmarkResult shaderCompile;
    DSRStorageIOBenchmarkResult storageIO;
    DSRNeuralInferenceBenchmarkResult localNeural;
    DSRFramePacingAndThermalResult framePacingAndThermal;
    std::optional<DSRV15EfficiencySuiteReceipt> v15Efficiency;
    std::optional<DSRGPUCrowdSimProof> v16GPUCrowd;
    std::optional<DSRAsyncStreamingProof> v17AsyncStream;
    std::optional<DSRHardwareAdaptiveInferenceProof> v18AdaptiveNeural;
    std::optional<DSRDeviceOptimalConfig> v20AutoConfig;
    DSRFiveEfficiencyMetrics competitiveMetrics;
    // A run at tiny sizes (a check that everything runs, not a measurement): written as "quick": true,
    // left out for a full run, so full receipts keep their members.
    bool quick = false;

    static constexpr auto jsonFields() {
        using R = DSRPhysicalBenchmarkReceipt;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("receiptID", &R::receiptID),
                                plat::field("capturedAtISO8601", &R::capturedAtISO8601),
                                plat::field("manifest", &R::manifest),
                                plat::field("cpuPureSIMD", &R::cpuPureSIMD, plat::nullAsAbsent),
                                plat::field("cpu", &R::cpu),
                                plat::field("memory", &R::memory),
                                plat::field("gpu", &R::gpu),
                                plat::field("shaderCompile", &R::shaderCompile),
                                plat::field("storageIO", &R::storageIO),
                                plat::field("localNeural", &R::localNeural),
                                plat::field("framePacingAndThermal", &R::framePacingAndThermal),
                                plat::field("v15Efficiency", &R::v15Efficiency, plat::nullAsAbsent),
                                plat::field("v16GPUCrowd", &R::v16GPUCrowd, plat::nullAsAbsent),
                                plat::field("v17AsyncStream", &R::v17AsyncStream, plat::nullAsAbsent),
                                plat::field("v18AdaptiveNeural", &R::v18AdaptiveNeural, plat::nullAsAbsent),
                                plat::field("v20AutoConfig", &R::v20AutoConfig, plat::nullAsAbsent),
                                plat::field("competitiveMetrics", &R::competitiveMetrics));
    }

    // "dsr_" + the machine identifier in lower case + "_" + eight lower-case hexadecimal digits drawn
    // afresh from a random UUID.
    static std::string makeReceiptID(const std::string& machineIdentifier);

    plat::json toJSON() const;
    static DSRPhysicalBenchmarkReceipt fromJSON(const plat::json& object);
    bool operator==(const DSRPhysicalBenchmarkReceipt&) const = default;
};
