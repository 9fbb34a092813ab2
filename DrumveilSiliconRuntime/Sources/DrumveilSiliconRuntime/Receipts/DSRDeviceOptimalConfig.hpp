/*
 * Carries the chosen settings as a passive value that is filled elsewhere, may travel inside a
 * benchmark receipt and can also be saved as a file by itself. Its defaults are a blank to fill
 * in, with the switches off and the sizes at zero, not a usable configuration. One table drives
 * writing and reading, and no step checks that related members agree, such as a switch and the
 * size that goes with it.
 */
#pragma once
// Concrete workload settings for one machine, derived from a benchmark receipt or from live proofs,
// each decision group with a line of rationale. Strict JSON coding: all twenty members written and
// required when read (plat::JsonError otherwise); unknown members are ignored.

#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct DSRDeviceOptimalConfig {
    // Numbered independently of the receipt that may contain it, whose own schemaVersion defaults
    // to 3.
    int64_t schemaVersion = 1;
    std::string runtimeVersion = "2.0.0";
    std::string derivedFromReceiptID;
    std::string deviceModel;
    std::string gpuArchitecture;
    int64_t targetFPS = 60;
    // Not computed from targetFPS here. A target of 60 corresponds to about 16.67 ms (1000 / 60),
    // yet a default-built value holds 60 beside 0, so both must be set together.
    double frameDeadlineMs = 0;
    double workingFrameBudgetMs = 0;
    bool preferPrivateGPUResources = false;
    bool enableTransientGPURingPool = false;
    int64_t transientRingBytesPerFrame = 0;
    bool preferFusedGPUKernels = false;
    bool preferMixedPrecisionFP16 = false;
    int64_t l2CacheTileBytes = 0;
    // Stored as text through kDSRNeuralBackendChoiceTexts, so a new enumerator needs an entry
    // there. Batches of 64 and 256 have separate choices because the better backend can differ
    // with batch size.
    DSRNeuralBackendChoice preferredNeuralBackendBatch64 = DSRNeuralBackendChoice::accelerateAMXFP32;
    DSRNeuralBackendChoice preferredNeuralBackendBatch256 = DSRNeuralBackendChoice::accelerateAMXFP32;
    int64_t maxRecommendedGPUSimAgents = 0;
    bool enableAsyncMetalIOStreaming = false;
    int64_t asyncStreamingResidentCapMB = 0;
    // Meant for people, but still part of the value: two configurations with identical settings
    // and different wording compare unequal.
    std::vector<std::string> decisionRationale;

    static constexpr auto jsonFields() {
        using R = DSRDeviceOptimalConfig;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("derivedFromReceiptID", &R::derivedFromReceiptID),
                                plat::field("deviceModel", &R::deviceModel),
                                plat::field("gpuArchitecture", &R::gpuArchitecture),
                                plat::field("targetFPS", &R::targetFPS, plat::wholeNumber),
                                plat::field("frameDeadlineMs", &R::frameDeadlineMs),
                                plat::field("workingFrameBudgetMs", &R::workingFrameBudgetMs),
                                plat::field("preferPrivateGPUResources", &R::preferPrivateGPUResources),
                                plat::field("enableTransientGPURingPool", &R::enableTransientGPURingPool),
                                plat::field("transientRingBytesPerFrame", &R::transientRingBytesPerFrame, plat::wholeNumber),
                                plat::field("preferFusedGPUKernels", &R::preferFusedGPUKernels),
                                plat::field("preferMixedPrecisionFP16", &R::preferMixedPrecisionFP16),
                                plat::field("l2CacheTileBytes", &R::l2CacheTileBytes, plat::wholeNumber),
                                plat::field("preferredNeuralBackendBatch64", &R::preferredNeuralBackendBatch64, kDSRNeuralBackendChoiceTexts),
                                plat::field("preferredNeuralBackendBatch256", &R::preferredNeuralBackendBatch256, kDSRNeuralBackendChoiceTexts),
                                plat::field("maxRecommendedGPUSimAgents", &R::maxRecommendedGPUSimAgents, plat::wholeNumber),
                                plat::field("enableAsyncMetalIOStreaming", &R::enableAsyncMetalIOStreaming),
                                plat::field("asyncStreamingResidentCapMB", &R::asyncStreamingResidentCapMB, plat::wholeNumber),
                                plat::field("decisionRationale", &R::decisionRationale));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRDeviceOptimalConfig fromJSON(const plat::json& object);
    bool operator==(const DSRDeviceOptimalConfig&) const = default;
};
