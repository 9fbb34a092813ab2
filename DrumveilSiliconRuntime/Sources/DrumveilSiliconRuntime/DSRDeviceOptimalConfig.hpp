#pragma once
// Concrete workload settings for one machine, derived from a benchmark receipt or from live proofs,
// each decision group with a line of rationale. Strict JSON coding: all twenty members written and
// required when read (plat::JsonError otherwise); unknown members are ignored.

#include "DrumveilSiliconRuntime/DSRProofRecords.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct DSRDeviceOptimalConfig {
    int64_t schemaVersion = 1;
    std::string runtimeVersion = "2.0.0";
    std::string derivedFromReceiptID;
    std::string deviceModel;
    std::string gpuArchitecture;
    int64_t targetFPS = 60;
    double frameDeadlineMs = 0;
    double workingFrameBudgetMs = 0;
    bool preferPrivateGPUResources = false;
    bool enableTransientGPURingPool = false;
    int64_t transientRingBytesPerFrame = 0;
    bool preferFusedGPUKernels = false;
    bool preferMixedPrecisionFP16 = false;
    int64_t l2CacheTileBytes = 0;
    DSRNeuralBackendChoice preferredNeuralBackendBatch64 = DSRNeuralBackendChoice::accelerateAMXFP32;
    DSRNeuralBackendChoice preferredNeuralBackendBatch256 = DSRNeuralBackendChoice::accelerateAMXFP32;
    int64_t maxRecommendedGPUSimAgents = 0;
    bool enableAsyncMetalIOStreaming = false;
    int64_t asyncStreamingResidentCapMB = 0;
    std::vector<std::string> decisionRationale;

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRDeviceOptimalConfig fromJSON(const plat::json& object);
    bool operator==(const DSRDeviceOptimalConfig&) const = default;
};
