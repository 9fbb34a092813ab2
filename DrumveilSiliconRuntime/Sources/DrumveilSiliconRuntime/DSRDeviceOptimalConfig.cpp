/*
 * Writes a machine's workload settings as one flat JSON object and reads them back. Both
 * directions are coded by hand with the same keys, so a member added to the struct has to be added
 * to both methods, or it is lost on a round trip. Doubles pass through plat::jsonDouble, while
 * whole numbers, flags and strings are assigned directly.
 */
#include "DrumveilSiliconRuntime/DSRDeviceOptimalConfig.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

plat::json DSRDeviceOptimalConfig::toJSON() const {
    plat::json j;
    j["schemaVersion"] = schemaVersion;
    j["runtimeVersion"] = runtimeVersion;
    j["derivedFromReceiptID"] = derivedFromReceiptID;
    j["deviceModel"] = deviceModel;
    j["gpuArchitecture"] = gpuArchitecture;
    j["targetFPS"] = targetFPS;
    j["frameDeadlineMs"] = plat::jsonDouble(frameDeadlineMs);
    j["workingFrameBudgetMs"] = plat::jsonDouble(workingFrameBudgetMs);
    j["preferPrivateGPUResources"] = preferPrivateGPUResources;
    j["enableTransientGPURingPool"] = enableTransientGPURingPool;
    j["transientRingBytesPerFrame"] = transientRingBytesPerFrame;
    j["preferFusedGPUKernels"] = preferFusedGPUKernels;
    j["preferMixedPrecisionFP16"] = preferMixedPrecisionFP16;
    j["l2CacheTileBytes"] = l2CacheTileBytes;
    // Backend choices are stored as text, not as enum numbers, so reordering the enumerators does
    // not change the meaning of stored files. The reader uses the same text table.
    j["preferredNeuralBackendBatch64"] = kDSRNeuralBackendChoiceTexts.text(preferredNeuralBackendBatch64);
    j["preferredNeuralBackendBatch256"] = kDSRNeuralBackendChoiceTexts.text(preferredNeuralBackendBatch256);
    j["maxRecommendedGPUSimAgents"] = maxRecommendedGPUSimAgents;
    j["enableAsyncMetalIOStreaming"] = enableAsyncMetalIOStreaming;
    j["asyncStreamingResidentCapMB"] = asyncStreamingResidentCapMB;
    j["decisionRationale"] = decisionRationale;
    return j;
}

// Reads into a local object, so an exception part way through leaves the caller with no
// half-filled config. The struct's defaults do not stand in for missing members.
DSRDeviceOptimalConfig DSRDeviceOptimalConfig::fromJSON(const plat::json& o) {
    DSRDeviceOptimalConfig r;
    r.schemaVersion = dsrjson::readInt(o, "schemaVersion");
    r.runtimeVersion = plat::readString(o, "runtimeVersion");
    r.derivedFromReceiptID = plat::readString(o, "derivedFromReceiptID");
    r.deviceModel = plat::readString(o, "deviceModel");
    r.gpuArchitecture = plat::readString(o, "gpuArchitecture");
    r.targetFPS = dsrjson::readInt(o, "targetFPS");
    r.frameDeadlineMs = plat::readDouble(o, "frameDeadlineMs");
    r.workingFrameBudgetMs = plat::readDouble(o, "workingFrameBudgetMs");
    r.preferPrivateGPUResources = plat::readBool(o, "preferPrivateGPUResources");
    r.enableTransientGPURingPool = plat::readBool(o, "enableTransientGPURingPool");
    r.transientRingBytesPerFrame = dsrjson::readInt(o, "transientRingBytesPerFrame");
    r.preferFusedGPUKernels = plat::readBool(o, "preferFusedGPUKernels");
    r.preferMixedPrecisionFP16 = plat::readBool(o, "preferMixedPrecisionFP16");
    r.l2CacheTileBytes = dsrjson::readInt(o, "l2CacheTileBytes");
    r.preferredNeuralBackendBatch64 = plat::readEnum(o, "preferredNeuralBackendBatch64", kDSRNeuralBackendChoiceTexts);
    r.preferredNeuralBackendBatch256 = plat::readEnum(o, "preferredNeuralBackendBatch256", kDSRNeuralBackendChoiceTexts);
    r.maxRecommendedGPUSimAgents = dsrjson::readInt(o, "maxRecommendedGPUSimAgents");
    r.enableAsyncMetalIOStreaming = plat::readBool(o, "enableAsyncMetalIOStreaming");
    r.asyncStreamingResidentCapMB = dsrjson::readInt(o, "asyncStreamingResidentCapMB");
    // Items are appended in array order, and an empty array gives an empty list. An item has no
    // key of its own, so the array's name is passed with it.
    for (const auto& item : plat::readArray(o, "decisionRationale")) {
        r.decisionRationale.push_back(plat::asString(item, "decisionRationale"));
    }
    return r;
}
