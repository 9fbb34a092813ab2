/*
 * Builds a complete benchmark receipt from fixed values, with no measuring, clock or random
 * digits, so that two calls give equal receipts. A small helper derives each latency block from
 * one base number, and the main function fills the blocks one after another. The efficiency,
 * crowd, streaming and neural proofs are added only on request, which gives tests both shapes of
 * receipt. Tests that need further members absent or present change the returned copy. The golden
 * files are compared with text made from these values, so a changed number here changes the
 * expected bytes too.
 */
#pragma once
// A receipt with every block filled by distinct, exactly representable values, for the receipt and
// gate tests and the fuzz target's seeds.

#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"

namespace dsrtest {

// The five values after the count of 20 lie one apart, so two swapped members show up as a
// difference: base 1 gives 1, 2, 3, 4, 5. Callers pass different bases so that swapped blocks show
// up as well.
inline DSRLatencyStatsMs stats(double base) { return {20, base, base + 1, base + 2, base + 3, base + 4}; }

// Many blocks are filled by position, so the values must follow the order in which the records
// declare their members.
inline DSRPhysicalBenchmarkReceipt sampleReceipt(bool withProofs) {
    DSRPhysicalBenchmarkReceipt r;
    r.receiptID = "dsr_x86_64_0a1b2c3d";
    r.capturedAtISO8601 = "2026-12-15T03:00:00Z";
    r.manifest.capturedAtISO8601 = "2026-12-15T02:59:59Z";
    r.manifest.osVersionString = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0";
    r.manifest.cpu = {"x86_64", "Desk 1", "Test CPU", 8, 16, 2, {"cpu_core", "cpu_atom"}, {6, 2}, 6, 2, 49152, 1048576};
    r.manifest.gpu.deviceName = "llvmpipe (LLVM 15.0.6, 256 bits)";
    r.manifest.gpu.architectureName = "llvmpipe";
    r.manifest.gpu.supportsMetal3 = true;
    r.manifest.gpu.recommendedMaxWorkingSetBytes = 18446744073709551615ull;  // beyond int64: stays unsigned
    r.manifest.gpu.maxBufferLengthBytes = 4294967296ull;
    r.manifest.gpu.maxThreadgroupMemoryBytes = 32768;
    // The available process memory is left absent here, and tests that need it set it themselves.
    // 0.78f is slightly below 0.78 in binary, about 0.77999997, which lets a test see whether a
    // float is written in its short form.
    r.manifest.system = {25274499072ull, 104857600ull, std::nullopt, "fair", true, 144, 0.78f, "discharging"};
    r.manifest.acceleratorConstraints = dsrAcceleratorConstraints();
    r.cpuPureSIMD = DSRPureSIMDCPUResult{"simd4_f32_workers", 4000000, stats(1), 4.25, 8, stats(2), 30.5, 7.18};
    r.cpu = {"openblas_sgemm", 512, stats(3), 80.5, 8, stats(4), 400.25, 4.97};
    r.memory = {20.5, 12.25, 4096, 35.5, 100.25, 180.5, 120.75};
    r.gpu = {true, stats(0.125), 15.5, 18.25, 1.18, stats(5)};
    r.shaderCompile = {true, 120.5, 8.25, 14.61, true};
    r.storageIO = {64, 1500.5, 2500.25, 1800.75, true, true, "uncached note"};
    r.localNeural = {"openblas_two_layer", 64, 256, 128, 0.5, stats(6), 12.5, 0};
    r.framePacingAndThermal.durationSeconds = 3.5;
    r.framePacingAndThermal.framesMeasured = 210;
    r.framePacingAndThermal.frameStats = stats(8);
    r.framePacingAndThermal.frameJitterP95MinusP50Ms = 1;
    r.framePacingAndThermal.achievedAvgFPS = 60;
    r.framePacingAndThermal.deadlineMissCountOver16_67ms = 3;
    r.framePacingAndThermal.deadlineMissRatePct = 1.429;
    r.framePacingAndThermal.thermalStateStart = "nominal";
    r.framePacingAndThermal.thermalStateEnd = "fair";
    r.framePacingAndThermal.batteryStart01 = 0.5f;
    r.framePacingAndThermal.batteryEnd01 = 0.25f;
    r.framePacingAndThermal.peakPhysFootprintMB = 200.5;
    r.framePacingAndThermal.governorBudgetAtEnd = {DSRThermalTier::balancedSustained, "fair", false, 0.9f, 4, false, true, 0.125, 200.5};
    r.framePacingAndThermal.measurementQualificationNote = "probe note";
    r.competitiveMetrics = {42.125, 2.5, std::nullopt, "energy note", 100, 0};
    DSRDeviceOptimalConfig config;
    // Takes the identifier set at the top, so the configuration names the receipt it belongs to.
    config.derivedFromReceiptID = r.receiptID;
    config.deviceModel = "Desk 1";
    config.gpuArchitecture = "llvmpipe";
    config.targetFPS = 120;
    config.frameDeadlineMs = 8.33;
    config.workingFrameBudgetMs = 6;
    config.transientRingBytesPerFrame = 4194304;
    config.l2CacheTileBytes = 262144;
    config.preferredNeuralBackendBatch256 = DSRNeuralBackendChoice::metalGPUFusedFP16;
    config.maxRecommendedGPUSimAgents = 4096;
    config.asyncStreamingResidentCapMB = 512;
    config.decisionRationale = {"frame: 120 Hz", "memory: private"};
    // Set with or without the proofs; only the block below depends on the flag.
    r.v20AutoConfig = config;
    if (withProofs) {
        DSRV15EfficiencySuiteReceipt v15;
        v15.receiptID = "dsr_v15_x86_64_00ff00ff";
        v15.capturedAtISO8601 = "2026-12-15T03:00:00Z";
        v15.deviceModel = "Desk 1";
        v15.gpuArchitecture = "llvmpipe";
        v15.v11PrivateAllocator = {true, 2.5, 1.25, 2, 40.5, 80.25};
        // Only one member is set here, and likewise in the cache-blocking proof; the rest keep
        // their defaults.
        v15.v12TransientPool.naiveMallocP50Ms = 3.5;
        v15.v13KernelFusion = {true, 1048576, 6, 2, 3, 96, 32, 66.7, 0.000001, true};
        v15.v14L2CacheBlocking.naiveStridedP50Ms = 20.5;
        v15.v15MixedPrecisionFP16 = {true, 1048576, 4, 3, 1.33, 48, 24, 50, 0.00012, true};
        v15.summaryMemoryTrafficReductionRangePct = "FP16: 50.0% | KernelFusion: 66.7%";
        r.v15Efficiency = v15;
        DSRGPUCrowdSimProof crowd;
        crowd.available = true;
        crowd.agentCount4096P95Ms = 0.75;
        r.v16GPUCrowd = crowd;
        r.v17AsyncStream = DSRAsyncStreamingProof{true, 8, 4, 0.05, 1800.5, 33554432, true};
        DSRHardwareAdaptiveInferenceProof neural;
        // The value after the backend repeats the smallest of the four before it: 0.25 for batch
        // 64 and 0.5 for batch 256.
        neural.batch64 = {64, 0.25, 0.5, 0.75, 1, DSRNeuralBackendChoice::accelerateAMXFP32, 0.25, 0.00021, true};
        neural.batch256 = {256, 1, 1.5, 0.5, 0.625, DSRNeuralBackendChoice::metalGPUFusedFP16, 0.5, 0.00034, true};
        r.v18AdaptiveNeural = neural;
    }
    return r;
}

}  // namespace dsrtest
