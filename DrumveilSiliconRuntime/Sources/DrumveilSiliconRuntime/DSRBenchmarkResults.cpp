#include "DrumveilSiliconRuntime/DSRBenchmarkResults.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

namespace {

using plat::json;

double readNumber(const json& v, std::string_view key) { return plat::asDouble(v, key); }

template <typename T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        j[key] = plat::jsonDouble(*value);
    } else if constexpr (std::is_same_v<T, float>) {
        j[key] = plat::jsonFloat(*value);
    } else {
        j[key] = *value;
    }
}

}  // namespace

json DSRPureSIMDCPUResult::toJSON() const {
    json j;
    j["backend"] = backend;
    j["opsPerWorker"] = opsPerWorker;
    j["singleThreadStats"] = singleThreadStats.toJSON();
    j["singleThreadGFLOPS"] = plat::jsonDouble(singleThreadGFLOPS);
    j["concurrentWorkers"] = concurrentWorkers;
    j["concurrentStats"] = concurrentStats.toJSON();
    j["concurrentGFLOPS"] = plat::jsonDouble(concurrentGFLOPS);
    j["concurrencySpeedupX"] = plat::jsonDouble(concurrencySpeedupX);
    return j;
}

DSRPureSIMDCPUResult DSRPureSIMDCPUResult::fromJSON(const json& o) {
    DSRPureSIMDCPUResult r;
    r.backend = plat::readString(o, "backend");
    r.opsPerWorker = dsrjson::readInt(o, "opsPerWorker");
    r.singleThreadStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "singleThreadStats");
    r.singleThreadGFLOPS = plat::readDouble(o, "singleThreadGFLOPS");
    r.concurrentWorkers = dsrjson::readInt(o, "concurrentWorkers");
    r.concurrentStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "concurrentStats");
    r.concurrentGFLOPS = plat::readDouble(o, "concurrentGFLOPS");
    r.concurrencySpeedupX = plat::readDouble(o, "concurrencySpeedupX");
    return r;
}

json DSRCPUBenchmarkResult::toJSON() const {
    json j;
    putOptional(j, "backend", backend);
    j["matrixDim"] = matrixDim;
    j["singleThreadStats"] = singleThreadStats.toJSON();
    j["singleThreadGFLOPS"] = plat::jsonDouble(singleThreadGFLOPS);
    j["concurrentWorkers"] = concurrentWorkers;
    j["concurrentStats"] = concurrentStats.toJSON();
    j["concurrentGFLOPS"] = plat::jsonDouble(concurrentGFLOPS);
    j["concurrencySpeedupX"] = plat::jsonDouble(concurrencySpeedupX);
    return j;
}

DSRCPUBenchmarkResult DSRCPUBenchmarkResult::fromJSON(const json& o) {
    DSRCPUBenchmarkResult r;
    r.backend = dsrjson::readOptional(o, "backend", plat::asString<json>);
    r.matrixDim = dsrjson::readInt(o, "matrixDim");
    r.singleThreadStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "singleThreadStats");
    r.singleThreadGFLOPS = plat::readDouble(o, "singleThreadGFLOPS");
    r.concurrentWorkers = dsrjson::readInt(o, "concurrentWorkers");
    r.concurrentStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "concurrentStats");
    r.concurrentGFLOPS = plat::readDouble(o, "concurrentGFLOPS");
    r.concurrencySpeedupX = plat::readDouble(o, "concurrencySpeedupX");
    return r;
}

json DSRMemoryBenchmarkResult::toJSON() const {
    json j;
    j["buffer4MBBandwidthGBps"] = plat::jsonDouble(buffer4MBBandwidthGBps);
    j["buffer64MBBandwidthGBps"] = plat::jsonDouble(buffer64MBBandwidthGBps);
    j["allocChurnIterations"] = allocChurnIterations;
    j["allocChurnMs"] = plat::jsonDouble(allocChurnMs);
    j["physFootprintBeforeMB"] = plat::jsonDouble(physFootprintBeforeMB);
    j["physFootprintPeakMB"] = plat::jsonDouble(physFootprintPeakMB);
    j["physFootprintAfterMB"] = plat::jsonDouble(physFootprintAfterMB);
    return j;
}

DSRMemoryBenchmarkResult DSRMemoryBenchmarkResult::fromJSON(const json& o) {
    DSRMemoryBenchmarkResult r;
    r.buffer4MBBandwidthGBps = plat::readDouble(o, "buffer4MBBandwidthGBps");
    r.buffer64MBBandwidthGBps = plat::readDouble(o, "buffer64MBBandwidthGBps");
    r.allocChurnIterations = dsrjson::readInt(o, "allocChurnIterations");
    r.allocChurnMs = plat::readDouble(o, "allocChurnMs");
    r.physFootprintBeforeMB = plat::readDouble(o, "physFootprintBeforeMB");
    r.physFootprintPeakMB = plat::readDouble(o, "physFootprintPeakMB");
    r.physFootprintAfterMB = plat::readDouble(o, "physFootprintAfterMB");
    return r;
}

json DSRGPUBenchmarkResult::toJSON() const {
    json j;
    j["available"] = available;
    j["emptyDispatchStats"] = emptyDispatchStats.toJSON();
    j["sharedBufferThroughputGBps"] = plat::jsonDouble(sharedBufferThroughputGBps);
    j["privateBufferThroughputGBps"] = plat::jsonDouble(privateBufferThroughputGBps);
    j["privateVsSharedRatio"] = plat::jsonDouble(privateVsSharedRatio);
    j["computeStats"] = computeStats.toJSON();
    return j;
}

DSRGPUBenchmarkResult DSRGPUBenchmarkResult::fromJSON(const json& o) {
    DSRGPUBenchmarkResult r;
    r.available = plat::readBool(o, "available");
    r.emptyDispatchStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "emptyDispatchStats");
    r.sharedBufferThroughputGBps = plat::readDouble(o, "sharedBufferThroughputGBps");
    r.privateBufferThroughputGBps = plat::readDouble(o, "privateBufferThroughputGBps");
    r.privateVsSharedRatio = plat::readDouble(o, "privateVsSharedRatio");
    r.computeStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "computeStats");
    return r;
}

json DSRShaderCompileBenchmarkResult::toJSON() const {
    json j;
    j["available"] = available;
    j["coldCompileAndPSOMs"] = plat::jsonDouble(coldCompileAndPSOMs);
    j["warmBinaryArchiveLoadMs"] = plat::jsonDouble(warmBinaryArchiveLoadMs);
    j["warmSpeedupX"] = plat::jsonDouble(warmSpeedupX);
    j["binaryArchiveCacheHit"] = binaryArchiveCacheHit;
    return j;
}

DSRShaderCompileBenchmarkResult DSRShaderCompileBenchmarkResult::fromJSON(const json& o) {
    DSRShaderCompileBenchmarkResult r;
    r.available = plat::readBool(o, "available");
    r.coldCompileAndPSOMs = plat::readDouble(o, "coldCompileAndPSOMs");
    r.warmBinaryArchiveLoadMs = plat::readDouble(o, "warmBinaryArchiveLoadMs");
    r.warmSpeedupX = plat::readDouble(o, "warmSpeedupX");
    r.binaryArchiveCacheHit = plat::readBool(o, "binaryArchiveCacheHit");
    return r;
}

json DSRStorageIOBenchmarkResult::toJSON() const {
    json j;
    j["payloadMB"] = plat::jsonDouble(payloadMB);
    j["sequentialWriteMBps"] = plat::jsonDouble(sequentialWriteMBps);
    j["sequentialReadMBps"] = plat::jsonDouble(sequentialReadMBps);
    putOptional(j, "metalIODirectReadMBps", metalIODirectReadMBps);
    j["metalIOAvailable"] = metalIOAvailable;
    putOptional(j, "usedFullFsyncAndNoCache", usedFullFsyncAndNoCache);
    putOptional(j, "cachingQualificationNote", cachingQualificationNote);
    return j;
}

DSRStorageIOBenchmarkResult DSRStorageIOBenchmarkResult::fromJSON(const json& o) {
    DSRStorageIOBenchmarkResult r;
    r.payloadMB = plat::readDouble(o, "payloadMB");
    r.sequentialWriteMBps = plat::readDouble(o, "sequentialWriteMBps");
    r.sequentialReadMBps = plat::readDouble(o, "sequentialReadMBps");
    r.metalIODirectReadMBps = dsrjson::readOptional(o, "metalIODirectReadMBps", readNumber);
    r.metalIOAvailable = plat::readBool(o, "metalIOAvailable");
    r.usedFullFsyncAndNoCache = dsrjson::readOptional(o, "usedFullFsyncAndNoCache", plat::asBool<json>);
    r.cachingQualificationNote = dsrjson::readOptional(o, "cachingQualificationNote", plat::asString<json>);
    return r;
}

json DSRNeuralInferenceBenchmarkResult::toJSON() const {
    json j;
    j["backend"] = backend;
    j["inputDim"] = inputDim;
    j["hiddenDim"] = hiddenDim;
    j["batchSize"] = batchSize;
    j["marshalingOverheadMs"] = plat::jsonDouble(marshalingOverheadMs);
    j["inferenceStats"] = inferenceStats.toJSON();
    j["effectiveGOPS"] = plat::jsonDouble(effectiveGOPS);
    j["cloudTokenCostUSD"] = plat::jsonDouble(cloudTokenCostUSD);
    return j;
}

DSRNeuralInferenceBenchmarkResult DSRNeuralInferenceBenchmarkResult::fromJSON(const json& o) {
    DSRNeuralInferenceBenchmarkResult r;
    r.backend = plat::readString(o, "backend");
    r.inputDim = dsrjson::readInt(o, "inputDim");
    r.hiddenDim = dsrjson::readInt(o, "hiddenDim");
    r.batchSize = dsrjson::readInt(o, "batchSize");
    r.marshalingOverheadMs = plat::readDouble(o, "marshalingOverheadMs");
    r.inferenceStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "inferenceStats");
    r.effectiveGOPS = plat::readDouble(o, "effectiveGOPS");
    r.cloudTokenCostUSD = plat::readDouble(o, "cloudTokenCostUSD");
    return r;
}

json DSRFramePacingAndThermalResult::toJSON() const {
    json j;
    j["durationSeconds"] = plat::jsonDouble(durationSeconds);
    j["framesMeasured"] = framesMeasured;
    j["frameStats"] = frameStats.toJSON();
    j["frameJitterP95MinusP50Ms"] = plat::jsonDouble(frameJitterP95MinusP50Ms);
    j["achievedAvgFPS"] = plat::jsonDouble(achievedAvgFPS);
    putOptional(j, "deadlineMissCountOver16_67ms", deadlineMissCountOver16_67ms);
    putOptional(j, "deadlineMissRatePct", deadlineMissRatePct);
    j["thermalStateStart"] = thermalStateStart;
    j["thermalStateEnd"] = thermalStateEnd;
    putOptional(j, "batteryStart01", batteryStart01);
    putOptional(j, "batteryEnd01", batteryEnd01);
    j["peakPhysFootprintMB"] = plat::jsonDouble(peakPhysFootprintMB);
    j["governorBudgetAtEnd"] = governorBudgetAtEnd.toJSON();
    putOptional(j, "measurementQualificationNote", measurementQualificationNote);
    return j;
}

DSRFramePacingAndThermalResult DSRFramePacingAndThermalResult::fromJSON(const json& o) {
    DSRFramePacingAndThermalResult r;
    r.durationSeconds = plat::readDouble(o, "durationSeconds");
    r.framesMeasured = dsrjson::readInt(o, "framesMeasured");
    r.frameStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "frameStats");
    r.frameJitterP95MinusP50Ms = plat::readDouble(o, "frameJitterP95MinusP50Ms");
    r.achievedAvgFPS = plat::readDouble(o, "achievedAvgFPS");
    r.deadlineMissCountOver16_67ms =
        dsrjson::readOptional(o, "deadlineMissCountOver16_67ms", dsrjson::asWholeInt64<json>);
    r.deadlineMissRatePct = dsrjson::readOptional(o, "deadlineMissRatePct", readNumber);
    r.thermalStateStart = plat::readString(o, "thermalStateStart");
    r.thermalStateEnd = plat::readString(o, "thermalStateEnd");
    r.batteryStart01 = dsrjson::readOptional(o, "batteryStart01", plat::asFloat<json>);
    r.batteryEnd01 = dsrjson::readOptional(o, "batteryEnd01", plat::asFloat<json>);
    r.peakPhysFootprintMB = plat::readDouble(o, "peakPhysFootprintMB");
    r.governorBudgetAtEnd = dsrjson::readRecord<DSRWorkloadBudget>(o, "governorBudgetAtEnd");
    r.measurementQualificationNote = dsrjson::readOptional(o, "measurementQualificationNote", plat::asString<json>);
    return r;
}

json DSRFiveEfficiencyMetrics::toJSON() const {
    json j;
    j["usefulGFLOPSPerMs"] = plat::jsonDouble(usefulGFLOPSPerMs);
    j["usefulGFLOPSPerAllocatedMB"] = plat::jsonDouble(usefulGFLOPSPerAllocatedMB);
    putOptional(j, "usefulOpsPerJoule", usefulOpsPerJoule);
    j["energyMeasurementNote"] = energyMeasurementNote;
    j["offlineCapablePct"] = plat::jsonDouble(offlineCapablePct);
    j["localInferenceCloudTokenCostUSD"] = plat::jsonDouble(localInferenceCloudTokenCostUSD);
    return j;
}

DSRFiveEfficiencyMetrics DSRFiveEfficiencyMetrics::fromJSON(const json& o) {
    DSRFiveEfficiencyMetrics r;
    r.usefulGFLOPSPerMs = plat::readDouble(o, "usefulGFLOPSPerMs");
    r.usefulGFLOPSPerAllocatedMB = plat::readDouble(o, "usefulGFLOPSPerAllocatedMB");
    r.usefulOpsPerJoule = dsrjson::readOptional(o, "usefulOpsPerJoule", readNumber);
    r.energyMeasurementNote = plat::readString(o, "energyMeasurementNote");
    r.offlineCapablePct = plat::readDouble(o, "offlineCapablePct");
    r.localInferenceCloudTokenCostUSD = plat::readDouble(o, "localInferenceCloudTokenCostUSD");
    return r;
}
