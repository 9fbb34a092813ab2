/*
 * Holds benchmark results as plain values and describes each record once, in a constexpr table
 * that pairs a JSON name with a member pointer. The same table serves writing and reading, so the
 * two directions cannot drift apart. A member left out of its table still takes part in operator==
 * but is lost when the record is stored, and a member added to a table makes JSON written before
 * the change unreadable, because every member is required. Smaller records nest in larger ones as
 * ordinary members: five proofs in the suite receipt, two batch comparisons in the routing proof.
 */
#pragma once
// The proof records of the runtime's workloads that a benchmark receipt embeds (the memory-traffic
// suite, the asset streamer, the adaptive neural routing). Plain values with strict JSON coding: every
// member is written and every member is required when read (plat::JsonError otherwise); unknown
// members are ignored. The proofs that fill them live with their workloads.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Which backend runs the policy network for a batch; coded as its text.
enum class DSRNeuralBackendChoice { accelerateAMXFP32, metalGPUFusedFP16 };

// These texts are the stored form of the choice, so changing one breaks the reading of receipts
// already written. The workload optimizer prints the same texts in its rationale. A new enumerator
// needs its own pair here.
inline constexpr auto kDSRNeuralBackendChoiceTexts = plat::makeEnumTextTable<DSRNeuralBackendChoice>(
    std::pair{DSRNeuralBackendChoice::accelerateAMXFP32, std::string_view("Accelerate_AMX_FP32")},
    std::pair{DSRNeuralBackendChoice::metalGPUFusedFP16, std::string_view("Metal_GPU_Fused_FP16")});

// Buffers carved from a private heap against shared buffers (receipt member v11PrivateAllocator).
struct DSRPrivateAllocProof {
    // Starts false, so a record nobody filled reads as not measured. Check it before the times:
    // zeros beside false are placeholders, not very fast runs.
    bool available = false;
    double sharedP50Ms = 0;
    double privateHeapP50Ms = 0;
    // DSRMemoryTrafficOptimizers::speedup defines such a ratio as baseline over lean time, so 3.0
    // ms against 2.0 ms gives 1.5 and values below 1 mean the lean way was slower. A 0 means there
    // was no usable lean time.
    double speedupX = 0;
    // Decimal gigabytes, 10^9 bytes per second, as gigabytesPerSecond computes them; not to be
    // mixed with sizes counted in units of 1048576 bytes.
    double sharedGBps = 0;
    double privateHeapGBps = 0;

    static constexpr auto jsonFields() {
        using R = DSRPrivateAllocProof;
        // The names are the JSON keys and must stay as they are for stored receipts to be read.
        // The sortedOrder tag goes with every table in this header.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("sharedP50Ms", &R::sharedP50Ms),
                                plat::field("privateHeapP50Ms", &R::privateHeapP50Ms),
                                plat::field("speedupX", &R::speedupX),
                                plat::field("sharedGBps", &R::sharedGBps),
                                plat::field("privateHeapGBps", &R::privateHeapGBps));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRPrivateAllocProof fromJSON(const plat::json& object);
    // Doubles are compared exactly, with no tolerance, and a record holding a NaN is not equal
    // even to itself.
    bool operator==(const DSRPrivateAllocProof&) const = default;
};

// Pooled ring slices against fresh buffers (receipt member v12TransientPool).
struct DSRTransientPoolProof {
    // The defaults describe 256 slices of 16384 bytes, 4194304 bytes or 4 MiB a frame, which is
    // also the smaller of the two ring sizes the workload optimizer hands out.
    int64_t allocationsPerFrame = 256;
    int64_t sliceBytes = 16384;
    double naiveMallocP50Ms = 0;
    double pooledRingP50Ms = 0;
    // This record has no availability flag, so a proof that did not run shows only as 0 here. The
    // optimizer turns the ring pool on from 1.5 upward, and a 0 inside a present suite therefore
    // turns it off.
    double speedupX = 0;
    int64_t poolHeapFallbacks = 0;

    static constexpr auto jsonFields() {
        using R = DSRTransientPoolProof;
        // Integer members carry plat::wholeNumber while doubles, flags and strings go without it;
        // a new int64_t member should follow the same pattern.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("allocationsPerFrame", &R::allocationsPerFrame, plat::wholeNumber),
                                plat::field("sliceBytes", &R::sliceBytes, plat::wholeNumber),
                                plat::field("naiveMallocP50Ms", &R::naiveMallocP50Ms),
                                plat::field("pooledRingP50Ms", &R::pooledRingP50Ms),
                                plat::field("speedupX", &R::speedupX),
                                plat::field("poolHeapFallbacks", &R::poolHeapFallbacks, plat::wholeNumber));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRTransientPoolProof fromJSON(const plat::json& object);
    bool operator==(const DSRTransientPoolProof&) const = default;
};

// Three GPU passes against one fused pass (receipt member v13KernelFusion).
struct DSRKernelFusionProof {
    // When false, the optimizer treats the proof as absent and keeps its default of preferring
    // fused kernels, rather than reading the zeros as a failed comparison.
    bool available = false;
    int64_t elementCount = 0;
    double unfused3PassP50Ms = 0;
    double fused1PassP50Ms = 0;
    // The optimizer asks for at least 1.15 together with numericallyVerified; a measured 1.10
    // leaves the separate passes preferred.
    double speedupX = 0;
    double unfusedTrafficMB = 0;
    double fusedTrafficMB = 0;
    // Quoted in the optimizer's rationale only; the choice of fused kernels rests on the speedup
    // and the verification.
    double memoryTrafficReductionPct = 0;
    double maxAbsNumericalError = 0;
    // False also covers a read-back that did not complete or held a non-finite value, so a
    // maxAbsNumericalError of 0 proves agreement only when this is true.
    bool numericallyVerified = false;

    static constexpr auto jsonFields() {
        using R = DSRKernelFusionProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("elementCount", &R::elementCount, plat::wholeNumber),
                                plat::field("unfused3PassP50Ms", &R::unfused3PassP50Ms),
                                plat::field("fused1PassP50Ms", &R::fused1PassP50Ms),
                                plat::field("speedupX", &R::speedupX),
                                plat::field("unfusedTrafficMB", &R::unfusedTrafficMB),
                                plat::field("fusedTrafficMB", &R::fusedTrafficMB),
                                plat::field("memoryTrafficReductionPct", &R::memoryTrafficReductionPct),
                                plat::field("maxAbsNumericalError", &R::maxAbsNumericalError),
                                plat::field("numericallyVerified", &R::numericallyVerified));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRKernelFusionProof fromJSON(const plat::json& object);
    bool operator==(const DSRKernelFusionProof&) const = default;
};

// A naive against a tiled matrix transpose on the CPU (receipt member v14L2CacheBlocking).
struct DSRCacheBlockingProof {
    int64_t matrixDim = 2048;
    // Matches the default dimension: two matrices of 2048 x 2048 floats at 4 bytes each are
    // 33554432 bytes, 32 units of 1048576. A run with another matrixDim has to set this as well.
    double workingSetMB = 32;
    int64_t l2TileElements = 1024;
    double naiveStridedP50Ms = 0;
    double l2BlockedP50Ms = 0;
    double speedupX = 0;
    // A transpose only moves values and does no arithmetic, so both results can be held to exact
    // equality and no error figure is kept. The proof needs no GPU device, and the record has no
    // availability flag.
    bool bitExactParity = false;

    static constexpr auto jsonFields() {
        using R = DSRCacheBlockingProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("matrixDim", &R::matrixDim, plat::wholeNumber),
                                plat::field("workingSetMB", &R::workingSetMB),
                                plat::field("l2TileElements", &R::l2TileElements, plat::wholeNumber),
                                plat::field("naiveStridedP50Ms", &R::naiveStridedP50Ms),
                                plat::field("l2BlockedP50Ms", &R::l2BlockedP50Ms),
                                plat::field("speedupX", &R::speedupX),
                                plat::field("bitExactParity", &R::bitExactParity));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRCacheBlockingProof fromJSON(const plat::json& object);
    bool operator==(const DSRCacheBlockingProof&) const = default;
};

// Single precision against packed half precision (receipt member v15MixedPrecisionFP16).
struct DSRMixedPrecisionProof {
    // A false value makes the optimizer ignore the record and keep half precision preferred.
    bool available = false;
    // Each vector is four floats, so the default 1048576 vectors take 16 MiB in single precision
    // and 8 MiB in half precision for each buffer of that length.
    int64_t vectorCount = 0;
    double fp32P50Ms = 0;
    double fp16MixedP50Ms = 0;
    // The optimizer's bar is 1.1 here, lower than the 1.15 for kernel fusion, and
    // numericallyVerified must hold too.
    double speedupX = 0;
    double fp32TrafficMB = 0;
    double fp16TrafficMB = 0;
    double memoryTrafficReductionPct = 0;
    double maxAbsNumericalError = 0;
    // Half precision rounds, so this cannot mean bit equality as in the transpose proof;
    // maxAbsNumericalError carries the largest difference found.
    bool numericallyVerified = false;

    static constexpr auto jsonFields() {
        using R = DSRMixedPrecisionProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("vectorCount", &R::vectorCount, plat::wholeNumber),
                                plat::field("fp32P50Ms", &R::fp32P50Ms),
                                plat::field("fp16MixedP50Ms", &R::fp16MixedP50Ms),
                                plat::field("speedupX", &R::speedupX),
                                plat::field("fp32TrafficMB", &R::fp32TrafficMB),
                                plat::field("fp16TrafficMB", &R::fp16TrafficMB),
                                plat::field("memoryTrafficReductionPct", &R::memoryTrafficReductionPct),
                                plat::field("maxAbsNumericalError", &R::maxAbsNumericalError),
                                plat::field("numericallyVerified", &R::numericallyVerified));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRMixedPrecisionProof fromJSON(const plat::json& object);
    bool operator==(const DSRMixedPrecisionProof&) const = default;
};

// The five memory-traffic proofs together (receipt member v15Efficiency).
struct DSRV15EfficiencySuiteReceipt {
    int64_t schemaVersion = 1;
    std::string runtimeVersion = "1.5.0";
    std::string receiptID;
    std::string capturedAtISO8601;
    std::string deviceModel;
    std::string gpuArchitecture;
    // The proofs are held by value and not as optionals, so a suite always contains all five, and
    // one that could not run is told apart by its own flag or its zeros.
    DSRPrivateAllocProof v11PrivateAllocator;
    DSRTransientPoolProof v12TransientPool;
    DSRKernelFusionProof v13KernelFusion;
    DSRCacheBlockingProof v14L2CacheBlocking;
    DSRMixedPrecisionProof v15MixedPrecisionFP16;
    std::string summaryMemoryTrafficReductionRangePct;

    static constexpr auto jsonFields() {
        using R = DSRV15EfficiencySuiteReceipt;
        // Strictness reaches into the nested proofs: one member missing from any of them makes the
        // whole suite fail to read.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("receiptID", &R::receiptID),
                                plat::field("capturedAtISO8601", &R::capturedAtISO8601),
                                plat::field("deviceModel", &R::deviceModel),
                                plat::field("gpuArchitecture", &R::gpuArchitecture),
                                plat::field("v11PrivateAllocator", &R::v11PrivateAllocator),
                                plat::field("v12TransientPool", &R::v12TransientPool),
                                plat::field("v13KernelFusion", &R::v13KernelFusion),
                                plat::field("v14L2CacheBlocking", &R::v14L2CacheBlocking),
                                plat::field("v15MixedPrecisionFP16", &R::v15MixedPrecisionFP16),
                                plat::field("summaryMemoryTrafficReductionRangePct", &R::summaryMemoryTrafficReductionRangePct));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRV15EfficiencySuiteReceipt fromJSON(const plat::json& object);
    bool operator==(const DSRV15EfficiencySuiteReceipt&) const = default;
};

// Asset chunks streamed from a file into GPU buffers without blocking the caller (receipt member v17AsyncStream).
struct DSRAsyncStreamingProof {
    // False makes the optimizer drop the proof, after which the hardware manifest alone decides on
    // streaming; the throughput is then quoted as 0.0.
    bool available = false;
    double chunkSizeMB = 0;
    int64_t chunksStreamed = 0;
    double cpuSubmitStallP50Ms = 0;
    double gpuDirectThroughputMBps = 0;
    // Counted in bytes, unlike chunkSizeMB above and the optimizer's resident cap, which are in
    // MB.
    int64_t residentBytes = 0;
    // The deciding member for the optimizer: false in an available proof turns streaming off even
    // where the GPU supports a Metal I/O queue.
    bool zeroMainThreadBlockVerified = false;

    static constexpr auto jsonFields() {
        using R = DSRAsyncStreamingProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("chunkSizeMB", &R::chunkSizeMB),
                                plat::field("chunksStreamed", &R::chunksStreamed, plat::wholeNumber),
                                plat::field("cpuSubmitStallP50Ms", &R::cpuSubmitStallP50Ms),
                                plat::field("gpuDirectThroughputMBps", &R::gpuDirectThroughputMBps),
                                plat::field("residentBytes", &R::residentBytes, plat::wholeNumber),
                                plat::field("zeroMainThreadBlockVerified", &R::zeroMainThreadBlockVerified));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRAsyncStreamingProof fromJSON(const plat::json& object);
    bool operator==(const DSRAsyncStreamingProof&) const = default;
};

// One batch size of the policy network on the CPU and on the GPU.
struct DSRNeuralBatchComparison {
    int64_t agentBatchSize = 0;
    double amxP50Ms = 0;
    double amxP95Ms = 0;
    double gpuFP16P50Ms = 0;
    double gpuFP16P95Ms = 0;
    // Copied by the optimizer into the configuration for this batch size. The CPU default is the
    // same choice the optimizer falls back to when there is no routing proof.
    DSRNeuralBackendChoice selectedBackend = DSRNeuralBackendChoice::accelerateAMXFP32;
    // Shown in the optimizer's rationale beside the chosen backend; it does not influence the
    // choice there.
    double winningP50Ms = 0;
    double maxAbsOutputDiff = 0;
    bool numericallyVerified = false;

    static constexpr auto jsonFields() {
        using R = DSRNeuralBatchComparison;
        // The enum member needs its text table as a third argument, which is what makes it a
        // string in the JSON.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("agentBatchSize", &R::agentBatchSize, plat::wholeNumber),
                                plat::field("amxP50Ms", &R::amxP50Ms),
                                plat::field("amxP95Ms", &R::amxP95Ms),
                                plat::field("gpuFP16P50Ms", &R::gpuFP16P50Ms),
                                plat::field("gpuFP16P95Ms", &R::gpuFP16P95Ms),
                                plat::field("selectedBackend", &R::selectedBackend, kDSRNeuralBackendChoiceTexts),
                                plat::field("winningP50Ms", &R::winningP50Ms),
                                plat::field("maxAbsOutputDiff", &R::maxAbsOutputDiff),
                                plat::field("numericallyVerified", &R::numericallyVerified));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRNeuralBatchComparison fromJSON(const plat::json& object);
    bool operator==(const DSRNeuralBatchComparison&) const = default;
};

// The CPU-versus-GPU routing proof for batches of 64 and 256 agents (receipt member v18AdaptiveNeural).
struct DSRHardwareAdaptiveInferenceProof {
    int64_t inputFeatures = 16;
    int64_t hiddenUnits = 128;
    int64_t outputActions = 8;
    // The two batch sizes are fixed by name and map one to one to the configuration's
    // preferredNeuralBackendBatch64 and preferredNeuralBackendBatch256. The size stored inside
    // each comparison is not consulted for that mapping, so the two must not be swapped.
    DSRNeuralBatchComparison batch64;
    DSRNeuralBatchComparison batch256;
    double cloudTokenCostUSD = 0;

    static constexpr auto jsonFields() {
        using R = DSRHardwareAdaptiveInferenceProof;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("inputFeatures", &R::inputFeatures, plat::wholeNumber),
                                plat::field("hiddenUnits", &R::hiddenUnits, plat::wholeNumber),
                                plat::field("outputActions", &R::outputActions, plat::wholeNumber),
                                plat::field("batch64", &R::batch64),
                                plat::field("batch256", &R::batch256),
                                plat::field("cloudTokenCostUSD", &R::cloudTokenCostUSD));
    }

    plat::json toJSON() const;
    // Every member required with its JSON type; throws plat::JsonError.
    static DSRHardwareAdaptiveInferenceProof fromJSON(const plat::json& object);
    bool operator==(const DSRHardwareAdaptiveInferenceProof&) const = default;
};
