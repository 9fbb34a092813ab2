#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "ReceiptSamples.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
using plat::json;

DSRPhysicalBenchmarkReceipt throughText(const DSRPhysicalBenchmarkReceipt& r) {
    return DSRPhysicalBenchmarkReceipt::fromJSON(plat::parseJson(plat::dumpChecked(r.toJSON(), 2)));
}

TEST(BenchmarkReceipt, JsonRoundTripsWithAndWithoutTheProofs) {
    for (const bool withProofs : {true, false}) {
        const auto receipt = dsrtest::sampleReceipt(withProofs);
        EXPECT_EQ(throughText(receipt), receipt) << withProofs;
        const json j = receipt.toJSON();
        for (const char* key : {"v15Efficiency", "v16GPUCrowd", "v17AsyncStream", "v18AdaptiveNeural"}) {
            EXPECT_EQ(j.contains(key), withProofs) << key;
        }
        EXPECT_TRUE(j.contains("cpuPureSIMD"));
        EXPECT_TRUE(j.contains("v20AutoConfig"));
    }
    // Absent optional members of the blocks are left out, not written as null.
    auto bare = dsrtest::sampleReceipt(false);
    bare.cpu.backend.reset();
    bare.storageIO.metalIODirectReadMBps.reset();
    bare.framePacingAndThermal.batteryStart01.reset();
    bare.framePacingAndThermal.batteryEnd01.reset();
    bare.manifest.system.batteryLevel01.reset();
    bare.manifest.system.batteryState.reset();
    const json j = bare.toJSON();
    EXPECT_FALSE(j["cpu"].contains("backend"));
    EXPECT_FALSE(j["storageIO"].contains("metalIODirectReadMBps"));
    EXPECT_FALSE(j["framePacingAndThermal"].contains("batteryStart01"));
    EXPECT_FALSE(j["framePacingAndThermal"].contains("batteryEnd01"));
    EXPECT_FALSE(j["manifest"]["system"].contains("batteryState"));
    EXPECT_FALSE(j["manifest"]["system"].contains("availableProcessMemoryBytes"));
    EXPECT_EQ(throughText(bare), bare);
    // 32-bit floats are written in their shortest form.
    EXPECT_NE(plat::dumpChecked(dsrtest::sampleReceipt(false).toJSON()).find("\"batteryLevel01\":0.78"), std::string::npos);
}

// The exact bytes of a receipt with every block, proof and optional member, and of one without any,
// so a change of how any record in it is coded shows here first.
TEST(BenchmarkReceipt, WrittenBytesArePinned) {
    auto bare = dsrtest::sampleReceipt(false);
    bare.cpuPureSIMD.reset();
    bare.v20AutoConfig.reset();
    bare.cpu.backend.reset();
    bare.storageIO.metalIODirectReadMBps.reset();
    bare.framePacingAndThermal.batteryStart01.reset();
    bare.framePacingAndThermal.batteryEnd01.reset();
    bare.manifest.system.batteryLevel01.reset();
    bare.manifest.system.batteryState.reset();
    bare.manifest.system.availableProcessMemoryBytes.reset();
    const struct {
        const char* name;
        std::string written;
        const char* expected;
    } cases[] = {
        {"with the proofs", plat::dumpChecked(dsrtest::sampleReceipt(true).toJSON()), R"json({"capturedAtISO8601":"2026-12-15T03:00:00Z","competitiveMetrics":{"energyMeasurementNote":"energy note","localInferenceCloudTokenCostUSD":0.0,"offlineCapablePct":100.0,"usefulGFLOPSPerAllocatedMB":2.5,"usefulGFLOPSPerMs":42.125},"cpu":{"backend":"openblas_sgemm","concurrencySpeedupX":4.97,"concurrentGFLOPS":400.25,"concurrentStats":{"iterations":20,"maxMs":8.0,"minMs":4.0,"p50Ms":5.0,"p95Ms":6.0,"p99Ms":7.0},"concurrentWorkers":8,"matrixDim":512,"singleThreadGFLOPS":80.5,"singleThreadStats":{"iterations":20,"maxMs":7.0,"minMs":3.0,"p50Ms":4.0,"p95Ms":5.0,"p99Ms":6.0}},"cpuPureSIMD":{"backend":"simd4_f32_workers","concurrencySpeedupX":7.18,"concurrentGFLOPS":30.5,"concurrentStats":{"iterations":20,"maxMs":6.0,"minMs":2.0,"p50Ms":3.0,"p95Ms":4.0,"p99Ms":5.0},"concurrentWorkers":8,"opsPerWorker":4000000,"singleThreadGFLOPS":4.25,"singleThreadStats":{"iterations":20,"maxMs":5.0,"minMs":1.0,"p50Ms":2.0,"p95Ms":3.0,"p99Ms":4.0}},"framePacingAndThermal":{"achievedAvgFPS":60.0,"batteryEnd01":0.25,"batteryStart01":0.5,"deadlineMissCountOver16_67ms":3,"deadlineMissRatePct":1.429,"durationSeconds":3.5,"frameJitterP95MinusP50Ms":1.0,"frameStats":{"iterations":20,"maxMs":12.0,"minMs":8.0,"p50Ms":9.0,"p95Ms":10.0,"p99Ms":11.0},"framesMeasured":210,"governorBudgetAtEnd":{"allowBackgroundLocalInference":true,"allowOptionalRayTracing":false,"isLowPowerMode":false,"maxConcurrentCPUTasks":4,"memoryPressureRatio":0.125,"physFootprintMB":200.5,"renderResolutionScale":0.9,"thermalState":"fair","tier":"balancedSustained"},"measurementQualificationNote":"probe note","peakPhysFootprintMB":200.5,"thermalStateEnd":"fair","thermalStateStart":"nominal"},"gpu":{"available":true,"computeStats":{"iterations":20,"maxMs":9.0,"minMs":5.0,"p50Ms":6.0,"p95Ms":7.0,"p99Ms":8.0},"emptyDispatchStats":{"iterations":20,"maxMs":4.125,"minMs":0.125,"p50Ms":1.125,"p95Ms":2.125,"p99Ms":3.125},"privateBufferThroughputGBps":18.25,"privateVsSharedRatio":1.18,"sharedBufferThroughputGBps":15.5},"localNeural":{"backend":"openblas_two_layer","batchSize":128,"cloudTokenCostUSD":0.0,"effectiveGOPS":12.5,"hiddenDim":256,"inferenceStats":{"iterations":20,"maxMs":10.0,"minMs":6.0,"p50Ms":7.0,"p95Ms":8.0,"p99Ms":9.0},"inputDim":64,"marshalingOverheadMs":0.5},"manifest":{"acceleratorConstraints":["Unified memory does not guarantee zero-copy execution across every accelerator; storage modes, tile formats, and tensor marshaling must be measured.","Core ML / Neural Engine execution runs in an independent accelerator submission domain and is not assumed to execute inline inside a Metal command buffer.","All throughput and latency numbers must come from reproducible physical-device receipts rather than theoretical estimates."],"capturedAtISO8601":"2026-12-15T02:59:59Z","cpu":{"cpuBrandString":"Test CPU","efficiencyCoreCount":2,"l1DataCacheBytes":49152,"l2CacheBytes":1048576,"logicalCoreCount":16,"machineIdentifier":"x86_64","modelIdentifier":"Desk 1","perfLevelCoreCounts":[6,2],"perfLevelCount":2,"perfLevelNames":["cpu_core","cpu_atom"],"performanceCoreCount":6,"physicalCoreCount":8},"gpu":{"architectureName":"llvmpipe","deviceName":"llvmpipe (LLVM 15.0.6, 256 bits)","hasUnifiedMemory":false,"maxBufferLengthBytes":4294967296,"maxThreadgroupMemoryBytes":32768,"recommendedMaxWorkingSetBytes":18446744073709551615,"supportsApple7":false,"supportsApple8":false,"supportsApple9":false,"supportsBarycentricCoords":false,"supportsDynamicLibraries":false,"supportsFunctionPointers":false,"supportsMetal3":true,"supportsMetalFXSpatial":false,"supportsMetalFXTemporal":false,"supportsMetalIOQueue":false,"supportsRaytracing":false},"osName":"Linux","osVersionString":"Debian GNU/Linux 12 (bookworm), kernel 6.1.0","runtimeVersion":"2.0.0","schemaVersion":3,"system":{"batteryLevel01":0.78,"batteryState":"discharging","displayMaxRefreshHz":144,"isLowPowerModeEnabled":true,"physicalMemoryBytes":25274499072,"processPhysFootprintBytes":104857600,"thermalState":"fair"}},"memory":{"allocChurnIterations":4096,"allocChurnMs":35.5,"buffer4MBBandwidthGBps":20.5,"buffer64MBBandwidthGBps":12.25,"physFootprintAfterMB":120.75,"physFootprintBeforeMB":100.25,"physFootprintPeakMB":180.5},"receiptID":"dsr_x86_64_0a1b2c3d","runtimeVersion":"2.0.0","schemaVersion":3,"shaderCompile":{"available":true,"binaryArchiveCacheHit":true,"coldCompileAndPSOMs":120.5,"warmBinaryArchiveLoadMs":8.25,"warmSpeedupX":14.61},"storageIO":{"cachingQualificationNote":"uncached note","metalIOAvailable":true,"metalIODirectReadMBps":1800.75,"payloadMB":64.0,"sequentialReadMBps":2500.25,"sequentialWriteMBps":1500.5,"usedFullFsyncAndNoCache":true},"v15Efficiency":{"capturedAtISO8601":"2026-12-15T03:00:00Z","deviceModel":"Desk 1","gpuArchitecture":"llvmpipe","receiptID":"dsr_v15_x86_64_00ff00ff","runtimeVersion":"1.5.0","schemaVersion":1,"summaryMemoryTrafficReductionRangePct":"FP16: 50.0% | KernelFusion: 66.7%","v11PrivateAllocator":{"available":true,"privateHeapGBps":80.25,"privateHeapP50Ms":1.25,"sharedGBps":40.5,"sharedP50Ms":2.5,"speedupX":2.0},"v12TransientPool":{"allocationsPerFrame":256,"naiveMallocP50Ms":3.5,"poolHeapFallbacks":0,"pooledRingP50Ms":0.0,"sliceBytes":16384,"speedupX":0.0},"v13KernelFusion":{"available":true,"elementCount":1048576,"fused1PassP50Ms":2.0,"fusedTrafficMB":32.0,"maxAbsNumericalError":1e-06,"memoryTrafficReductionPct":66.7,"numericallyVerified":true,"speedupX":3.0,"unfused3PassP50Ms":6.0,"unfusedTrafficMB":96.0},"v14L2CacheBlocking":{"bitExactParity":false,"l2BlockedP50Ms":0.0,"l2TileElements":1024,"matrixDim":2048,"naiveStridedP50Ms":20.5,"speedupX":0.0,"workingSetMB":32.0},"v15MixedPrecisionFP16":{"available":true,"fp16MixedP50Ms":3.0,"fp16TrafficMB":24.0,"fp32P50Ms":4.0,"fp32TrafficMB":48.0,"maxAbsNumericalError":0.00012,"memoryTrafficReductionPct":50.0,"numericallyVerified":true,"speedupX":1.33,"vectorCount":1048576}},"v16GPUCrowd":{"agentCount1024P50Ms":0.0,"agentCount1024P95Ms":0.0,"agentCount4096P50Ms":0.0,"agentCount4096P95Ms":0.75,"available":true,"bytesPerAgent":32,"fitsInL2Cache":false,"icbCullAndEncodeP50Ms":0.0,"icbCullingSupported":false,"icbVisibleAgents4096":0,"persistentStateVerified":false,"workingSet4096KB":0.0},"v17AsyncStream":{"available":true,"chunkSizeMB":8.0,"chunksStreamed":4,"cpuSubmitStallP50Ms":0.05,"gpuDirectThroughputMBps":1800.5,"residentBytes":33554432,"zeroMainThreadBlockVerified":true},"v18AdaptiveNeural":{"batch256":{"agentBatchSize":256,"amxP50Ms":1.0,"amxP95Ms":1.5,"gpuFP16P50Ms":0.5,"gpuFP16P95Ms":0.625,"maxAbsOutputDiff":0.00034,"numericallyVerified":true,"selectedBackend":"Metal_GPU_Fused_FP16","winningP50Ms":0.5},"batch64":{"agentBatchSize":64,"amxP50Ms":0.25,"amxP95Ms":0.5,"gpuFP16P50Ms":0.75,"gpuFP16P95Ms":1.0,"maxAbsOutputDiff":0.00021,"numericallyVerified":true,"selectedBackend":"Accelerate_AMX_FP32","winningP50Ms":0.25},"cloudTokenCostUSD":0.0,"hiddenUnits":128,"inputFeatures":16,"outputActions":8},"v20AutoConfig":{"asyncStreamingResidentCapMB":512,"decisionRationale":["frame: 120 Hz","memory: private"],"derivedFromReceiptID":"dsr_x86_64_0a1b2c3d","deviceModel":"Desk 1","enableAsyncMetalIOStreaming":false,"enableTransientGPURingPool":false,"frameDeadlineMs":8.33,"gpuArchitecture":"llvmpipe","l2CacheTileBytes":262144,"maxRecommendedGPUSimAgents":4096,"preferFusedGPUKernels":false,"preferMixedPrecisionFP16":false,"preferPrivateGPUResources":false,"preferredNeuralBackendBatch256":"Metal_GPU_Fused_FP16","preferredNeuralBackendBatch64":"Accelerate_AMX_FP32","runtimeVersion":"2.0.0","schemaVersion":1,"targetFPS":120,"transientRingBytesPerFrame":4194304,"workingFrameBudgetMs":6.0}})json"},
        {"bare", plat::dumpChecked(bare.toJSON()), R"json({"capturedAtISO8601":"2026-12-15T03:00:00Z","competitiveMetrics":{"energyMeasurementNote":"energy note","localInferenceCloudTokenCostUSD":0.0,"offlineCapablePct":100.0,"usefulGFLOPSPerAllocatedMB":2.5,"usefulGFLOPSPerMs":42.125},"cpu":{"concurrencySpeedupX":4.97,"concurrentGFLOPS":400.25,"concurrentStats":{"iterations":20,"maxMs":8.0,"minMs":4.0,"p50Ms":5.0,"p95Ms":6.0,"p99Ms":7.0},"concurrentWorkers":8,"matrixDim":512,"singleThreadGFLOPS":80.5,"singleThreadStats":{"iterations":20,"maxMs":7.0,"minMs":3.0,"p50Ms":4.0,"p95Ms":5.0,"p99Ms":6.0}},"framePacingAndThermal":{"achievedAvgFPS":60.0,"deadlineMissCountOver16_67ms":3,"deadlineMissRatePct":1.429,"durationSeconds":3.5,"frameJitterP95MinusP50Ms":1.0,"frameStats":{"iterations":20,"maxMs":12.0,"minMs":8.0,"p50Ms":9.0,"p95Ms":10.0,"p99Ms":11.0},"framesMeasured":210,"governorBudgetAtEnd":{"allowBackgroundLocalInference":true,"allowOptionalRayTracing":false,"isLowPowerMode":false,"maxConcurrentCPUTasks":4,"memoryPressureRatio":0.125,"physFootprintMB":200.5,"renderResolutionScale":0.9,"thermalState":"fair","tier":"balancedSustained"},"measurementQualificationNote":"probe note","peakPhysFootprintMB":200.5,"thermalStateEnd":"fair","thermalStateStart":"nominal"},"gpu":{"available":true,"computeStats":{"iterations":20,"maxMs":9.0,"minMs":5.0,"p50Ms":6.0,"p95Ms":7.0,"p99Ms":8.0},"emptyDispatchStats":{"iterations":20,"maxMs":4.125,"minMs":0.125,"p50Ms":1.125,"p95Ms":2.125,"p99Ms":3.125},"privateBufferThroughputGBps":18.25,"privateVsSharedRatio":1.18,"sharedBufferThroughputGBps":15.5},"localNeural":{"backend":"openblas_two_layer","batchSize":128,"cloudTokenCostUSD":0.0,"effectiveGOPS":12.5,"hiddenDim":256,"inferenceStats":{"iterations":20,"maxMs":10.0,"minMs":6.0,"p50Ms":7.0,"p95Ms":8.0,"p99Ms":9.0},"inputDim":64,"marshalingOverheadMs":0.5},"manifest":{"acceleratorConstraints":["Unified memory does not guarantee zero-copy execution across every accelerator; storage modes, tile formats, and tensor marshaling must be measured.","Core ML / Neural Engine execution runs in an independent accelerator submission domain and is not assumed to execute inline inside a Metal command buffer.","All throughput and latency numbers must come from reproducible physical-device receipts rather than theoretical estimates."],"capturedAtISO8601":"2026-12-15T02:59:59Z","cpu":{"cpuBrandString":"Test CPU","efficiencyCoreCount":2,"l1DataCacheBytes":49152,"l2CacheBytes":1048576,"logicalCoreCount":16,"machineIdentifier":"x86_64","modelIdentifier":"Desk 1","perfLevelCoreCounts":[6,2],"perfLevelCount":2,"perfLevelNames":["cpu_core","cpu_atom"],"performanceCoreCount":6,"physicalCoreCount":8},"gpu":{"architectureName":"llvmpipe","deviceName":"llvmpipe (LLVM 15.0.6, 256 bits)","hasUnifiedMemory":false,"maxBufferLengthBytes":4294967296,"maxThreadgroupMemoryBytes":32768,"recommendedMaxWorkingSetBytes":18446744073709551615,"supportsApple7":false,"supportsApple8":false,"supportsApple9":false,"supportsBarycentricCoords":false,"supportsDynamicLibraries":false,"supportsFunctionPointers":false,"supportsMetal3":true,"supportsMetalFXSpatial":false,"supportsMetalFXTemporal":false,"supportsMetalIOQueue":false,"supportsRaytracing":false},"osName":"Linux","osVersionString":"Debian GNU/Linux 12 (bookworm), kernel 6.1.0","runtimeVersion":"2.0.0","schemaVersion":3,"system":{"displayMaxRefreshHz":144,"isLowPowerModeEnabled":true,"physicalMemoryBytes":25274499072,"processPhysFootprintBytes":104857600,"thermalState":"fair"}},"memory":{"allocChurnIterations":4096,"allocChurnMs":35.5,"buffer4MBBandwidthGBps":20.5,"buffer64MBBandwidthGBps":12.25,"physFootprintAfterMB":120.75,"physFootprintBeforeMB":100.25,"physFootprintPeakMB":180.5},"receiptID":"dsr_x86_64_0a1b2c3d","runtimeVersion":"2.0.0","schemaVersion":3,"shaderCompile":{"available":true,"binaryArchiveCacheHit":true,"coldCompileAndPSOMs":120.5,"warmBinaryArchiveLoadMs":8.25,"warmSpeedupX":14.61},"storageIO":{"cachingQualificationNote":"uncached note","metalIOAvailable":true,"payloadMB":64.0,"sequentialReadMBps":2500.25,"sequentialWriteMBps":1500.5,"usedFullFsyncAndNoCache":true}})json"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(BenchmarkReceipt, BlocksAndProofsPassTheStrictRecordChecks) {
    const auto r = dsrtest::sampleReceipt(true);
    ASSERT_TRUE(r.cpuPureSIMD && r.v15Efficiency && r.v17AsyncStream && r.v18AdaptiveNeural && r.v20AutoConfig);
    plat::expectStrictRecord(r.manifest.cpu);
    plat::expectStrictRecord(*r.cpuPureSIMD);
    plat::expectStrictRecord(r.cpu);
    plat::expectStrictRecord(r.memory);
    plat::expectStrictRecord(r.gpu);
    plat::expectStrictRecord(r.shaderCompile);
    plat::expectStrictRecord(r.storageIO);
    plat::expectStrictRecord(r.localNeural);
    auto metrics = r.competitiveMetrics;
    metrics.usefulOpsPerJoule = 3.5;
    plat::expectStrictRecord(metrics);
    plat::expectStrictRecord(*r.v15Efficiency);
    plat::expectStrictRecord(*r.v17AsyncStream);
    plat::expectStrictRecord(*r.v18AdaptiveNeural);
    plat::expectStrictRecord(*r.v20AutoConfig);
}

TEST(BenchmarkReceipt, TheWholeReceiptAndItsManifestPassTheStrictRecordChecks) {
    auto r = dsrtest::sampleReceipt(true);
    r.manifest.system.availableProcessMemoryBytes = 123456789;
    r.manifest.system.batteryLevel01 = 0.25f;
    r.manifest.system.batteryState = "charging";
    r.framePacingAndThermal.batteryEnd01 = 0.375f;
    plat::expectStrictRecord(r.manifest.gpu);
    plat::expectStrictRecord(r.manifest.system);
    plat::expectStrictRecord(r.manifest);
    plat::expectStrictRecord(r.framePacingAndThermal);
    plat::expectStrictRecord(r.framePacingAndThermal.governorBudgetAtEnd);
    plat::expectStrictRecord(r);
}

TEST(BenchmarkReceipt, ReadingIsStrictForWhatIsRequiredAndLenientForTheRest) {
    using Edit = std::function<void(json&)>;
    struct Case {
        const char* name;
        Edit edit;
        bool reads;
    };
    const std::vector<Case> cases{
        {"null optional proof is no block", [](json& j) { j["v16GPUCrowd"] = nullptr; }, true},
        {"older schema version is kept", [](json& j) { j["schemaVersion"] = 2; }, true},
        {"unknown member is ignored", [](json& j) { j["futureBlock"] = {{"x", 1}}; }, true},
        {"whole number with a fraction part", [](json& j) { j["cpu"]["matrixDim"] = 512.0; }, true},
        {"matrix block without backend", [](json& j) { j["cpu"].erase("backend"); }, true},
        {"null miss count is empty", [](json& j) { j["framePacingAndThermal"]["deadlineMissCountOver16_67ms"] = nullptr; }, true},
        {"missing cpu", [](json& j) { j.erase("cpu"); }, false},
        {"null required block", [](json& j) { j["memory"] = nullptr; }, false},
        {"schema version as text", [](json& j) { j["schemaVersion"] = "3"; }, false},
        {"schema version beyond 64 bits", [](json& j) { j["schemaVersion"] = 1e19; }, false},
        {"pure-vector block without backend", [](json& j) { j["cpuPureSIMD"].erase("backend"); }, false},
        {"fractional miss count", [](json& j) { j["framePacingAndThermal"]["deadlineMissCountOver16_67ms"] = 3.5; }, false},
        {"stats without p99", [](json& j) { j["gpu"]["computeStats"].erase("p99Ms"); }, false},
        {"unknown governor tier", [](json& j) { j["framePacingAndThermal"]["governorBudgetAtEnd"]["tier"] = "turbo"; }, false},
        {"broken optional proof", [](json& j) { j["v17AsyncStream"].erase("residentBytes"); }, false},
        {"optional proof of the wrong type", [](json& j) { j["v18AdaptiveNeural"] = 7; }, false},
        {"unknown neural backend", [](json& j) { j["v20AutoConfig"]["preferredNeuralBackendBatch64"] = "CPU"; }, false},
        {"rationale holding a number", [](json& j) { j["v20AutoConfig"]["decisionRationale"] = {1}; }, false},
        {"negative unsigned memory", [](json& j) { j["manifest"]["system"]["physicalMemoryBytes"] = -1; }, false},
        {"battery level beyond a float", [](json& j) { j["manifest"]["system"]["batteryLevel01"] = 1e300; }, false},
        {"efficiency proof missing a member", [](json& j) { j["v15Efficiency"]["v14L2CacheBlocking"].erase("bitExactParity"); }, false},
        {"a quick run", [](json& j) { j["quick"] = true; }, true},
        {"null quick is a full run", [](json& j) { j["quick"] = nullptr; }, true},
        {"quick as text", [](json& j) { j["quick"] = "yes"; }, false},
    };
    for (const auto& c : cases) {
        json j = dsrtest::sampleReceipt(true).toJSON();
        c.edit(j);
        if (c.reads) {
            EXPECT_NO_THROW(DSRPhysicalBenchmarkReceipt::fromJSON(j)) << c.name;
        } else {
            EXPECT_THROW(DSRPhysicalBenchmarkReceipt::fromJSON(j), plat::JsonError) << c.name;
        }
    }
    json j = dsrtest::sampleReceipt(true).toJSON();
    j["v16GPUCrowd"] = nullptr;
    j["schemaVersion"] = 2;
    const auto read = DSRPhysicalBenchmarkReceipt::fromJSON(j);
    EXPECT_FALSE(read.v16GPUCrowd);
    EXPECT_EQ(read.schemaVersion, 2);
    EXPECT_FALSE(read.quick);
}

TEST(BenchmarkReceipt, AQuickRunSaysSoAndAFullRunKeepsItsMembers) {
    auto receipt = dsrtest::sampleReceipt(false);
    EXPECT_FALSE(receipt.toJSON().contains("quick"));
    receipt.quick = true;
    const json j = receipt.toJSON();
    EXPECT_EQ(j.at("quick"), true);
    EXPECT_EQ(DSRPhysicalBenchmarkReceipt::fromJSON(j), receipt);
}

TEST(BenchmarkReceipt, IdentifierIsTheLowerCaseMachineAndEightFreshHexDigits) {
    const std::string a = DSRPhysicalBenchmarkReceipt::makeReceiptID("X86_64");
    const std::string b = DSRPhysicalBenchmarkReceipt::makeReceiptID("X86_64");
    ASSERT_EQ(a.size(), 19u) << a;
    EXPECT_EQ(a.substr(0, 11), "dsr_x86_64_");
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 11), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));
}

class ReceiptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellam_receipts_XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(ReceiptFiles, SaveCreatesFoldersWritesSortedPrettyJsonAndLoadsBackEqual) {
    const auto receipt = dsrtest::sampleReceipt(true);
    const fs::path path = folder_ / "a" / "b" / "receipt.json";
    DSRRegressionGate::saveReceipt(receipt, path);
    EXPECT_EQ(DSRRegressionGate::loadReceipt(path), receipt);
    const auto bytes = plat::readFileBytes(path);
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    EXPECT_NE(text.find("\n  \"capturedAtISO8601\""), std::string::npos);
    EXPECT_LT(text.find("\"capturedAtISO8601\""), text.find("\"competitiveMetrics\""));
    EXPECT_LT(text.find("\"v18AdaptiveNeural\""), text.find("\"v20AutoConfig\""));
}

TEST_F(ReceiptFiles, FailuresRaiseAndLeaveTheEarlierFile) {
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "missing.json"), plat::DomainError);
    plat::writeFileAtomically(folder_ / "text.json", std::string_view("{\"not\": \"a receipt\"}"));
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "text.json"), plat::JsonError);
    plat::writeFileAtomically(folder_ / "broken.json", std::string_view("{\"schemaVersion\": 3,"));
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "broken.json"), plat::JsonError);

    const fs::path path = folder_ / "receipt.json";
    const auto good = dsrtest::sampleReceipt(false);
    DSRRegressionGate::saveReceipt(good, path);
    auto bad = good;
    bad.memory.allocChurnMs = std::numeric_limits<double>::infinity();
    EXPECT_THROW(DSRRegressionGate::saveReceipt(bad, path), plat::JsonError);
    EXPECT_EQ(DSRRegressionGate::loadReceipt(path), good);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 3);  // no temporary file left behind
}

}  // namespace
