/*
 * Checks the helpers behind the memory-traffic proofs against worked values, then runs the proofs
 * in three settings: without a device, on a working device, and on a device that refuses
 * submissions. The suite takes a device, a hardware manifest and a set of sizes, and returns one
 * receipt holding a block for each proof and a summary line. A proof that could not run must equal
 * its default block, apart from the transient pool, which still reports its sizes. Timings are
 * checked only against loose bounds, while derived figures are compared exactly.
 */
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using Optimizers = DSRMemoryTrafficOptimizers;

// Small enough for a CPU device on two cores; the full sizes run in Benchmarks/MemoryTrafficBenchmark.
const DSRProofSizes kSmall{65536, 3, 64, 3, 256, 2};

TEST(MemoryTrafficUtilities, TransposeMortonAndRates) {
    std::vector<float> src(9);
    std::iota(src.begin(), src.end(), 0.0f);
    std::vector<float> dst(9, -1.0f);
    // A tile of 2 does not divide the dimension of 3, so the last row and column fall in cut-off
    // tiles. Element 3 starts row 1 of the source and must land at index 1.
    Optimizers::transposeBlocked(src.data(), dst.data(), 3, 2);
    EXPECT_EQ(dst, (std::vector<float>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
    std::vector<float> untouched(4, -1.0f);
    // With a dimension of zero nothing may be written, so the -1 fill has to survive.
    Optimizers::transposeBlocked(src.data(), untouched.data(), 0, 32);
    EXPECT_EQ(untouched, std::vector<float>(4, -1.0f));

    const struct {
        uint32_t x, y, code;
    } morton[] = {{3, 5, 39}, {65535, 0, 0x55555555u}, {0, 65535, 0xAAAAAAAAu}, {65536, 0, 0}, {65535, 65535, 0xFFFFFFFFu}};
    // The bits of x go to the even positions and those of y to the odd ones. For 3 and 5, x gives
    // 1 + 4 = 5 and y gives 2 + 32 = 34, together 39. Only the low 16 bits of each coordinate
    // count, so 65536 encodes as 0.
    for (const auto& m : morton) {
        EXPECT_EQ(Optimizers::mortonEncode2D(m.x, m.y), m.code) << m.x << "," << m.y;
        EXPECT_EQ(Optimizers::mortonDecode2D(m.code), std::pair(m.x & 0xFFFFu, m.y & 0xFFFFu)) << m.code;
    }
    EXPECT_EQ(Optimizers::mortonDecode2D(0xFFFFFFFFu), std::pair(65535u, 65535u));

    // 50331648 bytes in 2 ms are 25.165824 GB/s in units of 10^9 bytes, rounded to two decimals.
    EXPECT_EQ(Optimizers::gigabytesPerSecond(50331648.0, 2.0), 25.17);
    EXPECT_EQ(Optimizers::gigabytesPerSecond(1.0e9, 0.0), 1.0e6);  // floored at a microsecond
    EXPECT_EQ(Optimizers::speedup(3.0, 2.0), 1.5);
    EXPECT_EQ(Optimizers::speedup(1.0, 3.0), 0.33);
    // A zero divisor gives a speed-up of 0 instead of infinity.
    EXPECT_EQ(Optimizers::speedup(5.0, 0.0), 0.0);
    EXPECT_EQ(Optimizers::speedup(0.001, 1.0), 0.01);  // a measured speed-up, however small, never reads as none
}

TEST(MemoryTrafficProofs, WithoutDeviceOnlyTheCPUProofRuns) {
    DSRHardwareCapabilityManifest manifest;
    manifest.cpu.machineIdentifier = "X86_64";
    manifest.cpu.modelIdentifier = "Desk 1";
    manifest.gpu.architectureName = "unavailable";
    const auto r = Optimizers::runV15EfficiencyProofs(nullptr, manifest, kSmall);
    EXPECT_EQ(r.schemaVersion, 1);
    EXPECT_EQ(r.runtimeVersion, "1.5.0");
    const std::string prefix = "dsr_v15_x86_64_";
    // The identifier is the prefix, with the machine name in lower case, followed by eight hex
    // digits.
    ASSERT_EQ(r.receiptID.size(), prefix.size() + 8);
    EXPECT_EQ(r.receiptID.substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.receiptID.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << r.receiptID;
    // The digits are fresh for each run: the same manifest and sizes must not give the same
    // identifier twice.
    EXPECT_NE(Optimizers::runV15EfficiencyProofs(nullptr, manifest, kSmall).receiptID, r.receiptID);
    EXPECT_EQ(r.deviceModel, "Desk 1");
    EXPECT_EQ(r.v11PrivateAllocator, DSRPrivateAllocProof{});
    // The suite passes on the 64 allocations per frame from the small sizes. Called without sizes,
    // the proof uses its own default of 256.
    EXPECT_EQ(r.v12TransientPool, (DSRTransientPoolProof{64, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(Optimizers::proofV12TransientPool(nullptr), (DSRTransientPoolProof{256, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(r.v13KernelFusion, DSRKernelFusionProof{});
    EXPECT_EQ(r.v15MixedPrecisionFP16, DSRMixedPrecisionProof{});
    EXPECT_EQ(r.summaryMemoryTrafficReductionRangePct, "FP16: 0.0% | KernelFusion: 0.0%");
    const auto& v14 = r.v14L2CacheBlocking;
    EXPECT_EQ(v14.matrixDim, 256);
    // Two 256 by 256 matrices of four-byte floats take 524288 bytes, which is 0.5 MiB.
    EXPECT_EQ(v14.workingSetMB, 0.5);
    EXPECT_EQ(v14.l2TileElements, 1024);
    EXPECT_TRUE(v14.bitExactParity);
    EXPECT_GT(v14.naiveStridedP50Ms, 0.0);
    EXPECT_GT(v14.l2BlockedP50Ms, 0.0);
    EXPECT_GT(v14.speedupX, 0.0);
    // The receipt must survive being written as text and parsed again.
    EXPECT_EQ(DSRV15EfficiencySuiteReceipt::fromJSON(plat::parseJson(plat::dumpChecked(r.toJSON()))), r);
}

TEST(MemoryTrafficProofs, OnTheDeviceEveryProofIsAvailableAndVerified) {
    VELLAM_REQUIRE_GPU(device);
    DSRHardwareCapabilityManifest manifest;
    const auto r = Optimizers::runV15EfficiencyProofs(device, manifest, kSmall);
    EXPECT_EQ(r.summaryMemoryTrafficReductionRangePct, "FP16: 50.0% | KernelFusion: 66.7%");

    const auto& v11 = r.v11PrivateAllocator;
    EXPECT_TRUE(v11.available);
    EXPECT_GT(v11.sharedP50Ms, 0.01);  // 3 MiB cannot move in less
    EXPECT_GT(v11.privateHeapP50Ms, 0.01);
    EXPECT_GT(v11.speedupX, 0.0);
    // The rate has to follow from the time stored in the same block, as the two are compared
    // exactly. 3.0 * 65536 * 16 is 3145728 bytes, or 3 MiB.
    EXPECT_EQ(v11.sharedGBps, Optimizers::gigabytesPerSecond(3.0 * 65536 * 16, v11.sharedP50Ms));
    EXPECT_LT(v11.sharedGBps, 5000.0);

    const auto& v12 = r.v12TransientPool;
    EXPECT_GT(v12.naiveMallocP50Ms, 0.0);
    EXPECT_GT(v12.pooledRingP50Ms, 0.0);
    EXPECT_EQ(v12.poolHeapFallbacks, 0);
    EXPECT_EQ(v12.allocationsPerFrame, 64);
    EXPECT_GT(v12.speedupX, 1.0);  // a bump of a cursor beats 256 device allocations

    const auto& v13 = r.v13KernelFusion;
    EXPECT_TRUE(v13.available);
    EXPECT_EQ(v13.elementCount, 65536);
    EXPECT_GT(v13.unfused3PassP50Ms, 0.01);
    EXPECT_GT(v13.fused1PassP50Ms, 0.01);
    EXPECT_TRUE(v13.numericallyVerified) << v13.maxAbsNumericalError;
    // The reduction is (96 - 32) / 96, or 66.67 percent, kept to one decimal.
    EXPECT_EQ(std::vector<double>({v13.unfusedTrafficMB, v13.fusedTrafficMB, v13.memoryTrafficReductionPct}),
              std::vector<double>({96, 32, 66.7}));

    const auto& v15 = r.v15MixedPrecisionFP16;
    EXPECT_TRUE(v15.available);
    EXPECT_EQ(v15.vectorCount, 65536);
    EXPECT_GT(v15.fp32P50Ms, 0.01);
    EXPECT_GT(v15.fp16MixedP50Ms, 0.01);
    EXPECT_TRUE(v15.numericallyVerified) << v15.maxAbsNumericalError;
    EXPECT_GT(v15.maxAbsNumericalError, 0.0);  // half precision does round
    EXPECT_LT(v15.maxAbsNumericalError, 0.005);
    // Rounding the error to five decimals again must change nothing, which shows it is stored
    // already rounded.
    EXPECT_EQ(v15.maxAbsNumericalError, std::round(v15.maxAbsNumericalError * 100000.0) / 100000.0);
}

// A pass that never ran must not read as a fast one.
TEST(MemoryTrafficProofs, SubmissionsThatNeverCompleteMakeTheProofsUnavailable) {
    VELLAM_REQUIRE_GPU(device);
    device->refuseSubmissionsForTesting(true);
    const auto v11 = Optimizers::proofV11PrivateAllocator(device, kSmall);
    const auto v13 = Optimizers::proofV13KernelFusion(device, kSmall);
    const auto v15 = Optimizers::proofV15MixedPrecisionFP16(device, kSmall);
    device->refuseSubmissionsForTesting(false);
    // Equality with the default block covers each member, so no partial timing or flag may be left
    // in it.
    EXPECT_EQ(v11, DSRPrivateAllocProof{});
    EXPECT_EQ(v13, DSRKernelFusionProof{});
    EXPECT_EQ(v15, DSRMixedPrecisionProof{});
}

}  // namespace
