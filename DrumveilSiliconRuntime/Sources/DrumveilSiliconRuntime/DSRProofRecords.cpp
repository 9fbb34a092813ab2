/*
 * Converts the result records of several performance measurements to JSON and back. Small proof
 * records hold the figures of one measurement each, and two larger records nest them by calling
 * their toJSON and fromJSON. Nothing is measured or derived here: speedups, percentages and
 * verdicts are stored and returned as they were given. Key names are written out separately in the
 * writer and the reader of a record, so a renamed or added member has to be changed in both.
 */
#include "DrumveilSiliconRuntime/DSRProofRecords.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

plat::json DSRPrivateAllocProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["sharedP50Ms"] = plat::jsonDouble(sharedP50Ms);
    j["privateHeapP50Ms"] = plat::jsonDouble(privateHeapP50Ms);
    // The ratio is written as stored and is not derived from the two timings, so code that changes
    // a timing has to update it too.
    j["speedupX"] = plat::jsonDouble(speedupX);
    j["sharedGBps"] = plat::jsonDouble(sharedGBps);
    j["privateHeapGBps"] = plat::jsonDouble(privateHeapGBps);
    return j;
}

// Reads into a local record, so a throw part way leaves the caller with nothing rather than a mix
// of read and default values. All members are required even when `available` is false.
DSRPrivateAllocProof DSRPrivateAllocProof::fromJSON(const plat::json& o) {
    DSRPrivateAllocProof r;
    r.available = plat::readBool(o, "available");
    r.sharedP50Ms = plat::readDouble(o, "sharedP50Ms");
    r.privateHeapP50Ms = plat::readDouble(o, "privateHeapP50Ms");
    r.speedupX = plat::readDouble(o, "speedupX");
    r.sharedGBps = plat::readDouble(o, "sharedGBps");
    r.privateHeapGBps = plat::readDouble(o, "privateHeapGBps");
    return r;
}

plat::json DSRTransientPoolProof::toJSON() const {
    plat::json j;
    // Integers are assigned directly, while the timings go through jsonDouble, which refuses NaN
    // and infinity. A speedup divided by a zero timing would therefore stop the write.
    j["allocationsPerFrame"] = allocationsPerFrame;
    j["sliceBytes"] = sliceBytes;
    j["naiveMallocP50Ms"] = plat::jsonDouble(naiveMallocP50Ms);
    j["pooledRingP50Ms"] = plat::jsonDouble(pooledRingP50Ms);
    j["speedupX"] = plat::jsonDouble(speedupX);
    j["poolHeapFallbacks"] = poolHeapFallbacks;
    return j;
}

DSRTransientPoolProof DSRTransientPoolProof::fromJSON(const plat::json& o) {
    DSRTransientPoolProof r;
    // Counts and sizes go through dsrjson::readInt, so 64 and 64.0 both read as 64 while 64.5 is
    // refused. This lets files pass through tools that write every number as a float.
    r.allocationsPerFrame = dsrjson::readInt(o, "allocationsPerFrame");
    r.sliceBytes = dsrjson::readInt(o, "sliceBytes");
    r.naiveMallocP50Ms = plat::readDouble(o, "naiveMallocP50Ms");
    r.pooledRingP50Ms = plat::readDouble(o, "pooledRingP50Ms");
    r.speedupX = plat::readDouble(o, "speedupX");
    r.poolHeapFallbacks = dsrjson::readInt(o, "poolHeapFallbacks");
    return r;
}

plat::json DSRKernelFusionProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["elementCount"] = elementCount;
    j["unfused3PassP50Ms"] = plat::jsonDouble(unfused3PassP50Ms);
    j["fused1PassP50Ms"] = plat::jsonDouble(fused1PassP50Ms);
    j["speedupX"] = plat::jsonDouble(speedupX);
    // The two traffic figures and the percentage below are independent members; a reader gets all
    // three and can compare them itself.
    j["unfusedTrafficMB"] = plat::jsonDouble(unfusedTrafficMB);
    j["fusedTrafficMB"] = plat::jsonDouble(fusedTrafficMB);
    j["memoryTrafficReductionPct"] = plat::jsonDouble(memoryTrafficReductionPct);
    // If the compared outputs contained NaN and it reached this member, writing throws instead of
    // storing a value JSON cannot express.
    j["maxAbsNumericalError"] = plat::jsonDouble(maxAbsNumericalError);
    j["numericallyVerified"] = numericallyVerified;
    return j;
}

DSRKernelFusionProof DSRKernelFusionProof::fromJSON(const plat::json& o) {
    DSRKernelFusionProof r;
    r.available = plat::readBool(o, "available");
    r.elementCount = dsrjson::readInt(o, "elementCount");
    r.unfused3PassP50Ms = plat::readDouble(o, "unfused3PassP50Ms");
    r.fused1PassP50Ms = plat::readDouble(o, "fused1PassP50Ms");
    r.speedupX = plat::readDouble(o, "speedupX");
    r.unfusedTrafficMB = plat::readDouble(o, "unfusedTrafficMB");
    r.fusedTrafficMB = plat::readDouble(o, "fusedTrafficMB");
    r.memoryTrafficReductionPct = plat::readDouble(o, "memoryTrafficReductionPct");
    r.maxAbsNumericalError = plat::readDouble(o, "maxAbsNumericalError");
    // Taken from the file as it stands. It is not checked against maxAbsNumericalError, and no
    // tolerance is applied here.
    r.numericallyVerified = plat::readBool(o, "numericallyVerified");
    return r;
}

// Has no `available` member, unlike the allocation and fusion records, so a default-constructed
// record looks the same in JSON as a measured one holding those values.
plat::json DSRCacheBlockingProof::toJSON() const {
    plat::json j;
    j["matrixDim"] = matrixDim;
    j["workingSetMB"] = plat::jsonDouble(workingSetMB);
    j["l2TileElements"] = l2TileElements;
    j["naiveStridedP50Ms"] = plat::jsonDouble(naiveStridedP50Ms);
    j["l2BlockedP50Ms"] = plat::jsonDouble(l2BlockedP50Ms);
    j["speedupX"] = plat::jsonDouble(speedupX);
    // A plain yes or no; this record carries no error figure beside it.
    j["bitExactParity"] = bitExactParity;
    return j;
}

DSRCacheBlockingProof DSRCacheBlockingProof::fromJSON(const plat::json& o) {
    DSRCacheBlockingProof r;
    r.matrixDim = dsrjson::readInt(o, "matrixDim");
    r.workingSetMB = plat::readDouble(o, "workingSetMB");
    r.l2TileElements = dsrjson::readInt(o, "l2TileElements");
    r.naiveStridedP50Ms = plat::readDouble(o, "naiveStridedP50Ms");
    r.l2BlockedP50Ms = plat::readDouble(o, "l2BlockedP50Ms");
    r.speedupX = plat::readDouble(o, "speedupX");
    r.bitExactParity = plat::readBool(o, "bitExactParity");
    return r;
}

// Close in shape to the kernel fusion record, but with its own keys for the two variants. The two
// share no code, so a change to a member they have in common has to be made in both places.
plat::json DSRMixedPrecisionProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["vectorCount"] = vectorCount;
    j["fp32P50Ms"] = plat::jsonDouble(fp32P50Ms);
    j["fp16MixedP50Ms"] = plat::jsonDouble(fp16MixedP50Ms);
    j["speedupX"] = plat::jsonDouble(speedupX);
    j["fp32TrafficMB"] = plat::jsonDouble(fp32TrafficMB);
    j["fp16TrafficMB"] = plat::jsonDouble(fp16TrafficMB);
    j["memoryTrafficReductionPct"] = plat::jsonDouble(memoryTrafficReductionPct);
    j["maxAbsNumericalError"] = plat::jsonDouble(maxAbsNumericalError);
    j["numericallyVerified"] = numericallyVerified;
    return j;
}

// Only types and number ranges are checked. Negative timings or a traffic reduction above 100
// percent are read without complaint.
DSRMixedPrecisionProof DSRMixedPrecisionProof::fromJSON(const plat::json& o) {
    DSRMixedPrecisionProof r;
    r.available = plat::readBool(o, "available");
    r.vectorCount = dsrjson::readInt(o, "vectorCount");
    r.fp32P50Ms = plat::readDouble(o, "fp32P50Ms");
    r.fp16MixedP50Ms = plat::readDouble(o, "fp16MixedP50Ms");
    r.speedupX = plat::readDouble(o, "speedupX");
    r.fp32TrafficMB = plat::readDouble(o, "fp32TrafficMB");
    r.fp16TrafficMB = plat::readDouble(o, "fp16TrafficMB");
    r.memoryTrafficReductionPct = plat::readDouble(o, "memoryTrafficReductionPct");
    r.maxAbsNumericalError = plat::readDouble(o, "maxAbsNumericalError");
    r.numericallyVerified = plat::readBool(o, "numericallyVerified");
    return r;
}

// Identification comes first as plain members, then one nested object per measurement. An
// exception from any nested toJSON leaves this function too, so a suite is written whole or not at
// all.
plat::json DSRV15EfficiencySuiteReceipt::toJSON() const {
    plat::json j;
    j["schemaVersion"] = schemaVersion;
    j["runtimeVersion"] = runtimeVersion;
    j["receiptID"] = receiptID;
    j["capturedAtISO8601"] = capturedAtISO8601;
    j["deviceModel"] = deviceModel;
    j["gpuArchitecture"] = gpuArchitecture;
    j["v11PrivateAllocator"] = v11PrivateAllocator.toJSON();
    j["v12TransientPool"] = v12TransientPool.toJSON();
    j["v13KernelFusion"] = v13KernelFusion.toJSON();
    j["v14L2CacheBlocking"] = v14L2CacheBlocking.toJSON();
    j["v15MixedPrecisionFP16"] = v15MixedPrecisionFP16.toJSON();
    // A text, not a number, so it skips the finite check and is neither parsed nor compared with
    // the percentages in the nested records.
    j["summaryMemoryTrafficReductionRangePct"] = summaryMemoryTrafficReductionRangePct;
    return j;
}

DSRV15EfficiencySuiteReceipt DSRV15EfficiencySuiteReceipt::fromJSON(const plat::json& o) {
    DSRV15EfficiencySuiteReceipt r;
    // Any whole number is accepted. Telling old layouts from new ones is left to the caller,
    // although a missing key still makes the read fail.
    r.schemaVersion = dsrjson::readInt(o, "schemaVersion");
    r.runtimeVersion = plat::readString(o, "runtimeVersion");
    r.receiptID = plat::readString(o, "receiptID");
    r.capturedAtISO8601 = plat::readString(o, "capturedAtISO8601");
    r.deviceModel = plat::readString(o, "deviceModel");
    r.gpuArchitecture = plat::readString(o, "gpuArchitecture");
    // Each block must be present as an object with all its members. A measurement that could not
    // run is expressed by `available` being false inside its block where the block has that
    // member, not by leaving the block out.
    r.v11PrivateAllocator = dsrjson::readRecord<DSRPrivateAllocProof>(o, "v11PrivateAllocator");
    r.v12TransientPool = dsrjson::readRecord<DSRTransientPoolProof>(o, "v12TransientPool");
    r.v13KernelFusion = dsrjson::readRecord<DSRKernelFusionProof>(o, "v13KernelFusion");
    r.v14L2CacheBlocking = dsrjson::readRecord<DSRCacheBlockingProof>(o, "v14L2CacheBlocking");
    r.v15MixedPrecisionFP16 = dsrjson::readRecord<DSRMixedPrecisionProof>(o, "v15MixedPrecisionFP16");
    r.summaryMemoryTrafficReductionRangePct = plat::readString(o, "summaryMemoryTrafficReductionRangePct");
    return r;
}

// Sizes use two units: chunkSizeMB is a floating-point number of megabytes, while residentBytes is
// an integer count of bytes.
plat::json DSRAsyncStreamingProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["chunkSizeMB"] = plat::jsonDouble(chunkSizeMB);
    j["chunksStreamed"] = chunksStreamed;
    j["cpuSubmitStallP50Ms"] = plat::jsonDouble(cpuSubmitStallP50Ms);
    j["gpuDirectThroughputMBps"] = plat::jsonDouble(gpuDirectThroughputMBps);
    j["residentBytes"] = residentBytes;
    j["zeroMainThreadBlockVerified"] = zeroMainThreadBlockVerified;
    return j;
}

DSRAsyncStreamingProof DSRAsyncStreamingProof::fromJSON(const plat::json& o) {
    DSRAsyncStreamingProof r;
    r.available = plat::readBool(o, "available");
    r.chunkSizeMB = plat::readDouble(o, "chunkSizeMB");
    r.chunksStreamed = dsrjson::readInt(o, "chunksStreamed");
    r.cpuSubmitStallP50Ms = plat::readDouble(o, "cpuSubmitStallP50Ms");
    r.gpuDirectThroughputMBps = plat::readDouble(o, "gpuDirectThroughputMBps");
    // Held as a signed integer, so the reader's range is that of int64_t, and a negative value is
    // not refused here.
    r.residentBytes = dsrjson::readInt(o, "residentBytes");
    r.zeroMainThreadBlockVerified = plat::readBool(o, "zeroMainThreadBlockVerified");
    return r;
}

plat::json DSRNeuralBatchComparison::toJSON() const {
    plat::json j;
    j["agentBatchSize"] = agentBatchSize;
    j["amxP50Ms"] = plat::jsonDouble(amxP50Ms);
    j["amxP95Ms"] = plat::jsonDouble(amxP95Ms);
    j["gpuFP16P50Ms"] = plat::jsonDouble(gpuFP16P50Ms);
    j["gpuFP16P95Ms"] = plat::jsonDouble(gpuFP16P95Ms);
    // Stored as text from a table that fromJSON uses as well. The texts are thus part of the file
    // format: changing one makes records written earlier unreadable or wrongly matched, while
    // reordering the enumerators does no harm as long as the table follows.
    j["selectedBackend"] = kDSRNeuralBackendChoiceTexts.text(selectedBackend);
    j["winningP50Ms"] = plat::jsonDouble(winningP50Ms);
    j["maxAbsOutputDiff"] = plat::jsonDouble(maxAbsOutputDiff);
    j["numericallyVerified"] = numericallyVerified;
    return j;
}

// The backend choice and winningP50Ms are read separately and not checked against the amx and
// gpuFP16 timings, so whoever fills the record keeps them consistent.
DSRNeuralBatchComparison DSRNeuralBatchComparison::fromJSON(const plat::json& o) {
    DSRNeuralBatchComparison r;
    r.agentBatchSize = dsrjson::readInt(o, "agentBatchSize");
    r.amxP50Ms = plat::readDouble(o, "amxP50Ms");
    r.amxP95Ms = plat::readDouble(o, "amxP95Ms");
    r.gpuFP16P50Ms = plat::readDouble(o, "gpuFP16P50Ms");
    r.gpuFP16P95Ms = plat::readDouble(o, "gpuFP16P95Ms");
    r.selectedBackend = plat::readEnum(o, "selectedBackend", kDSRNeuralBackendChoiceTexts);
    r.winningP50Ms = plat::readDouble(o, "winningP50Ms");
    r.maxAbsOutputDiff = plat::readDouble(o, "maxAbsOutputDiff");
    r.numericallyVerified = plat::readBool(o, "numericallyVerified");
    return r;
}

// The three layer sizes are stored once here and apply to both batches; each nested comparison
// adds its own batch size, timings and chosen backend.
plat::json DSRHardwareAdaptiveInferenceProof::toJSON() const {
    plat::json j;
    j["inputFeatures"] = inputFeatures;
    j["hiddenUnits"] = hiddenUnits;
    j["outputActions"] = outputActions;
    j["batch64"] = batch64.toJSON();
    j["batch256"] = batch256.toJSON();
    j["cloudTokenCostUSD"] = plat::jsonDouble(cloudTokenCostUSD);
    return j;
}

DSRHardwareAdaptiveInferenceProof DSRHardwareAdaptiveInferenceProof::fromJSON(const plat::json& o) {
    DSRHardwareAdaptiveInferenceProof r;
    r.inputFeatures = dsrjson::readInt(o, "inputFeatures");
    r.hiddenUnits = dsrjson::readInt(o, "hiddenUnits");
    r.outputActions = dsrjson::readInt(o, "outputActions");
    // The key names a batch of 64, but the size is also stored inside as agentBatchSize, and the
    // two are not compared. The same goes for batch256.
    r.batch64 = dsrjson::readRecord<DSRNeuralBatchComparison>(o, "batch64");
    r.batch256 = dsrjson::readRecord<DSRNeuralBatchComparison>(o, "batch256");
    r.cloudTokenCostUSD = plat::readDouble(o, "cloudTokenCostUSD");
    return r;
}
