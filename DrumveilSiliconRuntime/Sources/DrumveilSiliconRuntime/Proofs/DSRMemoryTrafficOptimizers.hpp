#pragma once
// The memory-traffic proofs: five measurements that each compare a memory-hungry way of doing a job with
// a leaner one on this machine (private-heap against shared buffers, pooled ring slices against fresh
// buffers, one fused GPU pass against three, a tiled against a naive transpose, half-precision against
// single-precision storage), gathered in one receipt; and the tiling utilities the transpose uses.
// - Thread: synchronous on the caller's thread; every GPU submission is waited for before the next.
//   Nothing persists between calls.
// - Failure: never raises. A proof without a device, kernel, pipeline or buffer reports `available`
//   false with zeros; so does one whose timed passes could not all be encoded and completed, so a
//   near-zero time is never reported as a measurement. A check whose read-back did not complete (or
//   found a non-finite value) reports `numericallyVerified` false. Read-back and input buffers start
//   zero-filled.

#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace plat::gpu {
class Device;
}

// How much each proof measures. The receipt's proofs run at full size; tests shrink them to keep a
// CPU device quick, and the records then report the sizes that were run.
struct DSRProofSizes {
    uint32_t vectors = 1048576;        // elements (four floats each) of the GPU proofs
    int rounds = 18;                   // timed rounds of each GPU proof
    int poolAllocationsPerFrame = 256;
    int poolFrames = 14;
    int64_t matrixDim = 2048;
    int transposeRounds = 8;
};

struct DSRMemoryTrafficOptimizers {
    DSRMemoryTrafficOptimizers() = delete;

    // The five proofs in order (v11, v12, v13, v14, v15). `device` may be null.
    static DSRV15EfficiencySuiteReceipt runV15EfficiencyProofs(const std::shared_ptr<plat::gpu::Device>& device,
                                                               const DSRHardwareCapabilityManifest& manifest);

    static DSRV15EfficiencySuiteReceipt runV15EfficiencyProofs(const std::shared_ptr<plat::gpu::Device>& device,
                                                               const DSRHardwareCapabilityManifest& manifest,
                                                               const DSRProofSizes& sizes);

    static DSRPrivateAllocProof proofV11PrivateAllocator(const std::shared_ptr<plat::gpu::Device>& device,
                                                         const DSRProofSizes& sizes = {});
    static DSRTransientPoolProof proofV12TransientPool(const std::shared_ptr<plat::gpu::Device>& device,
                                                       const DSRProofSizes& sizes = {});
    static DSRKernelFusionProof proofV13KernelFusion(const std::shared_ptr<plat::gpu::Device>& device,
                                                     const DSRProofSizes& sizes = {});
    static DSRCacheBlockingProof proofV14L2CacheBlocking(const DSRProofSizes& sizes = {});
    static DSRMixedPrecisionProof proofV15MixedPrecisionFP16(const std::shared_ptr<plat::gpu::Device>& device,
                                                             const DSRProofSizes& sizes = {});

    // dst[j * dim + i] = src[i * dim + j], tile by tile; edge tiles are cut at `dim`. The caller gives
    // non-overlapping dim × dim matrices, dim ≥ 0 and tile ≥ 1.
    static void transposeBlocked(const float* src, float* dst, int64_t dim, int64_t tile);
    // Bit k of x's low 16 bits becomes bit 2k of the code, bit k of y's becomes bit 2k + 1.
    static uint32_t mortonEncode2D(uint32_t x, uint32_t y);
    static std::pair<uint32_t, uint32_t> mortonDecode2D(uint32_t code);

    // baseline / lean to two decimals (halves away from zero), a positive ratio at least 0.01; 0 when
    // lean is not above 0.
    static double speedup(double baselineMs, double leanMs);
    // Bytes over max(ms / 1000, 0.000001) seconds, in 10^9 bytes per second, two decimals.
    static double gigabytesPerSecond(double bytes, double ms);
};
