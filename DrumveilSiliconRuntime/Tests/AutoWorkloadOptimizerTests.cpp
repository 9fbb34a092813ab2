// The device configuration's decision table, its rationale lines and its file round trip.
#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"

#include "ReceiptSamples.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using Opt = DSRAutoWorkloadOptimizer;
// Unsigned 64-bit, as sizes such as 12 * kGiB don't fit in 32 bits.
constexpr uint64_t kGiB = uint64_t(1) << 30;

// A receipt without proofs on a 60 Hz machine with 12 GiB and a 1 MiB L2; each case changes a little.
DSRPhysicalBenchmarkReceipt bareReceipt() {
    // Starts from the shared sample and pins the fields that the table depends on, so that each
    // row moves one decision away from a known state.
    auto r = dsrtest::sampleReceipt(false);
    r.v20AutoConfig.reset();
    r.manifest.system.displayMaxRefreshHz = 60;
    r.manifest.system.physicalMemoryBytes = 12 * kGiB;
    // Without this figure a third of physical memory is used: 12 GiB gives 4096 MB, which sits
    // exactly on the boundary between the ring sizes.
    r.manifest.system.availableProcessMemoryBytes.reset();
    r.manifest.cpu.l2CacheBytes = 1048576;
    r.manifest.gpu.supportsMetalIOQueue = true;
    // 100 GB/s and a ratio of 1.0 are both on the shared-storage side, so a row can tip the choice
    // with either value alone.
    r.memory.buffer64MBBandwidthGBps = 100;
    r.gpu.privateVsSharedRatio = 1.0;
    return r;
}

// Sets only what the decision reads and leaves the other fields at their defaults. Passing false
// models a proof that ran without a GPU, whose time of 0 is not a measurement.
DSRGPUCrowdSimProof crowdAt(double p50Ms, bool available = true) {
    DSRGPUCrowdSimProof p;
    p.available = available;
    p.agentCount4096P50Ms = p50Ms;
    return p;
}

// Each row changes the bare receipt and checks only the fields its name is about. A new rule needs
// rows on both sides of its threshold, as the existing ones have.
TEST(AutoWorkloadOptimizer, DecisionTable) {
    struct Case {
        const char* name;
        // Rows that test a default pass an empty change and so read the bare receipt as it is.
        std::function<void(DSRPhysicalBenchmarkReceipt&)> change;
        std::function<void(const DSRDeviceOptimalConfig&)> check;
    };
    const Case cases[] = {
        {"60 Hz", [](auto&) {},
         [](const auto& c) {
             EXPECT_EQ(c.targetFPS, 60);
             // 1000 / 60 rounded to two decimals. The working budget is about 72 % of the
             // deadline: 16.67 gives 12.0, 11.11 gives 8.0 and 8.33 gives 6.0.
             EXPECT_EQ(c.frameDeadlineMs, 16.67);
             EXPECT_EQ(c.workingFrameBudgetMs, 12.0);
         }},
        {"90 Hz", [](auto& r) { r.manifest.system.displayMaxRefreshHz = 90; },
         [](const auto& c) {
             EXPECT_EQ(c.targetFPS, 90);
             EXPECT_EQ(c.frameDeadlineMs, 11.11);
             EXPECT_EQ(c.workingFrameBudgetMs, 8.0);
         }},
        {"120 Hz", [](auto& r) { r.manifest.system.displayMaxRefreshHz = 120; },
         [](const auto& c) {
             EXPECT_EQ(c.frameDeadlineMs, 8.33);
             EXPECT_EQ(c.workingFrameBudgetMs, 6.0);
         }},
        {"240 Hz clamps to 120", [](auto& r) { r.manifest.system.displayMaxRefreshHz = 240; },
         [](const auto& c) { EXPECT_EQ(c.targetFPS, 120); }},
        {"0 Hz clamps to 60", [](auto& r) { r.manifest.system.displayMaxRefreshHz = 0; },
         [](const auto& c) { EXPECT_EQ(c.targetFPS, 60); }},
        {"12 GiB: exactly 4096 MB, small rings", [](auto&) {},
         [](const auto& c) {
             // Exactly 4096 MB still gets the 4 MiB ring; the larger ring needs more than that.
             EXPECT_EQ(c.transientRingBytesPerFrame, 4194304);
             // The cap is 15 % of the memory budget, cut to whole megabytes: 4096 * 0.15 = 614.4.
             EXPECT_EQ(c.asyncStreamingResidentCapMB, 614);
         }},
        {"16 GiB", [](auto& r) { r.manifest.system.physicalMemoryBytes = 16 * kGiB; },
         [](const auto& c) {
             // A third of 16 GiB is about 5461 MB, past the boundary, so the ring doubles; 15 % of
             // it is 819.2. At 64 GiB the same sum gives about 3277 and is held at 1536, and at 4
             // GiB it gives about 205 and is raised to 256.
             EXPECT_EQ(c.transientRingBytesPerFrame, 8388608);
             EXPECT_EQ(c.asyncStreamingResidentCapMB, 819);
         }},
        {"64 GiB caps the resident budget", [](auto& r) { r.manifest.system.physicalMemoryBytes = 64 * kGiB; },
         [](const auto& c) { EXPECT_EQ(c.asyncStreamingResidentCapMB, 1536); }},
        {"4 GiB raises it to the floor", [](auto& r) { r.manifest.system.physicalMemoryBytes = 4 * kGiB; },
         [](const auto& c) { EXPECT_EQ(c.asyncStreamingResidentCapMB, 256); }},
        {"available memory wins over a third of physical",
         [](auto& r) { r.manifest.system.availableProcessMemoryBytes = 2 * kGiB; },
         [](const auto& c) {
             // 2048 * 0.15 = 307.2. The third of physical memory would have given 614, so this row
             // shows which figure was used.
             EXPECT_EQ(c.asyncStreamingResidentCapMB, 307);
             EXPECT_EQ(c.transientRingBytesPerFrame, 4194304);
         }},
        {"16 MiB L2", [](auto& r) { r.manifest.cpu.l2CacheBytes = 16 * 1048576; },
         [](const auto& c) { EXPECT_EQ(c.l2CacheTileBytes, 4194304); }},
        {"unknown L2", [](auto& r) { r.manifest.cpu.l2CacheBytes = 0; },
         [](const auto& c) { EXPECT_EQ(c.l2CacheTileBytes, 262144); }},
        {"no crowd proof assumes 0.5 ms", [](auto&) {},
         [](const auto& c) { EXPECT_EQ(c.maxRecommendedGPUSimAgents, 9728); }},
        {"crowd at 2 ms", [](auto& r) { r.v16GPUCrowd = crowdAt(2.0); },
         [](const auto& c) { EXPECT_EQ(c.maxRecommendedGPUSimAgents, 2304); }},
        {"crowd at 1.2 ms", [](auto& r) { r.v16GPUCrowd = crowdAt(1.2); },
         [](const auto& c) { EXPECT_EQ(c.maxRecommendedGPUSimAgents, 4096); }},
        {"crowd at 0.01 ms is floored", [](auto& r) { r.v16GPUCrowd = crowdAt(0.01); },
         [](const auto& c) { EXPECT_EQ(c.maxRecommendedGPUSimAgents, 16384); }},
        {"crowd at 20 ms keeps the lower limit", [](auto& r) { r.v16GPUCrowd = crowdAt(20.0); },
         [](const auto& c) { EXPECT_EQ(c.maxRecommendedGPUSimAgents, 512); }},
        {"an unavailable crowd proof is no proof, not the largest cap", [](auto& r) { r.v16GPUCrowd = crowdAt(0.0, false); },
         [](const auto& c) {
             // Taken literally, a time of 0 ms would lead to the upper limit of 16384. The assumed
             // 0.5 ms gives 4096 * 1.2 / 0.5 = 9830, cut down to a multiple of 256, which is 9728.
             // At 2 ms the same sum gives 2457 and then 2304.
             EXPECT_EQ(c.maxRecommendedGPUSimAgents, 9728);
             EXPECT_EQ(c.decisionRationale.at(5),
                       "4,096 persistent GPU agents measured 0.5 ms -> budget-safe cap = 9728 agents (<= 1.2 ms).");
         }},
        {"no IO queue turns streaming off even when verified",
         [](auto& r) {
             // The proof set next is available and verified, so the missing queue alone must turn
             // streaming off.
             r.manifest.gpu.supportsMetalIOQueue = false;
             r.v17AsyncStream = DSRAsyncStreamingProof{true, 8, 4, 0.05, 1800.5, 0, true};
         },
         [](const auto& c) { EXPECT_FALSE(c.enableAsyncMetalIOStreaming); }},
        {"IO queue without a proof streams", [](auto&) {},
         [](const auto& c) {
             EXPECT_TRUE(c.enableAsyncMetalIOStreaming);
             // A missing proof is printed as 0.0 MB/s, although streaming stays on by default.
             EXPECT_EQ(c.decisionRationale.at(6), "Metal I/O async streaming=true (0.0 MB/s), LRU resident cap=614 MB.");
         }},
        {"a stream that blocked the caller turns streaming off",
         [](auto& r) { r.v17AsyncStream = DSRAsyncStreamingProof{true, 8, 4, 0.05, 900, 0, false}; },
         [](const auto& c) { EXPECT_FALSE(c.enableAsyncMetalIOStreaming); }},
        {"an unavailable stream proof is no proof",
         [](auto& r) { r.v17AsyncStream = DSRAsyncStreamingProof{}; },
         [](const auto& c) { EXPECT_TRUE(c.enableAsyncMetalIOStreaming); }},
        {"without efficiency proofs: pool, fusion and half precision on", [](auto&) {},
         [](const auto& c) {
             EXPECT_TRUE(c.enableTransientGPURingPool);
             EXPECT_TRUE(c.preferFusedGPUKernels);
             EXPECT_TRUE(c.preferMixedPrecisionFP16);
             // The 0.0x stands for a missing measurement. It is not weighed against the speedup
             // threshold, or the pool would be off.
             EXPECT_EQ(c.decisionRationale.at(2), "Transient GPU ring pool speedup=0.0x -> 4 MB/ring.");
             EXPECT_EQ(c.decisionRationale.at(3), "KernelFusion=true (-0.0%), MixedFP16=true (-0.0%).");
         }},
        {"fusion faster but not verified",
         [](auto& r) {
             r.v15Efficiency = dsrtest::sampleReceipt(true).v15Efficiency;
             // This speedup is above the 1.15 that suffices in a row below, so only the failed
             // verification can turn fusion off.
             r.v15Efficiency->v13KernelFusion.speedupX = 1.2;
             r.v15Efficiency->v13KernelFusion.numericallyVerified = false;
         },
         [](const auto& c) { EXPECT_FALSE(c.preferFusedGPUKernels); }},
        {"measured proofs decide by their thresholds",
         [](auto& r) {
             r.v15Efficiency = dsrtest::sampleReceipt(true).v15Efficiency;
             // The three values are chosen close to their limits: 1.49 is too little for the pool,
             // 1.15 is just enough for fusion and 1.09 is too little for half precision.
             r.v15Efficiency->v12TransientPool.speedupX = 1.49;
             r.v15Efficiency->v13KernelFusion.speedupX = 1.15;
             r.v15Efficiency->v15MixedPrecisionFP16.speedupX = 1.09;
         },
         [](const auto& c) {
             EXPECT_FALSE(c.enableTransientGPURingPool);
             EXPECT_TRUE(c.preferFusedGPUKernels);
             EXPECT_FALSE(c.preferMixedPrecisionFP16);
             // The percentages come from other fields of the sample, not from the speedups set
             // above, so they don't follow when those are changed.
             EXPECT_EQ(c.decisionRationale.at(3), "KernelFusion=true (-66.7%), MixedFP16=false (-50.0%).");
         }},
        {"unavailable GPU proofs are no proofs",
         [](auto& r) {
             r.v15Efficiency = dsrtest::sampleReceipt(true).v15Efficiency;
             // Default proofs count as unavailable. They replace the sample's measured ones, so
             // the features must fall back to being on.
             r.v15Efficiency->v13KernelFusion = DSRKernelFusionProof{};
             r.v15Efficiency->v15MixedPrecisionFP16 = DSRMixedPrecisionProof{};
         },
         [](const auto& c) {
             EXPECT_TRUE(c.preferFusedGPUKernels);
             EXPECT_TRUE(c.preferMixedPrecisionFP16);
         }},
        {"bandwidth of exactly 80 with an even ratio keeps shared", [](auto& r) { r.memory.buffer64MBBandwidthGBps = 80; },
         [](const auto& c) { EXPECT_FALSE(c.preferPrivateGPUResources); }},
        {"a ratio of exactly 1.02 prefers private", [](auto& r) { r.gpu.privateVsSharedRatio = 1.02; },
         [](const auto& c) {
             EXPECT_TRUE(c.preferPrivateGPUResources);
             EXPECT_EQ(c.decisionRationale.at(1), "DRAM=100.0 GB/s, GPU private/shared=1.02x -> preferPrivateGPUResources=true.");
         }},
        {"slow memory prefers private", [](auto& r) { r.memory.buffer64MBBandwidthGBps = 79.99; },
         [](const auto& c) { EXPECT_TRUE(c.preferPrivateGPUResources); }},
        {"routing proof chooses the backends",
         [](auto& r) {
             DSRHardwareAdaptiveInferenceProof p;
             // The backend for batch 64 is left at its default, which the first expectation below
             // shows to be the CPU one. Only batch 256 is moved to the GPU.
             p.batch64.winningP50Ms = 0.25;
             p.batch256.selectedBackend = DSRNeuralBackendChoice::metalGPUFusedFP16;
             p.batch256.winningP50Ms = 0.5;
             r.v18AdaptiveNeural = p;
         },
         [](const auto& c) {
             EXPECT_EQ(c.preferredNeuralBackendBatch64, DSRNeuralBackendChoice::accelerateAMXFP32);
             EXPECT_EQ(c.preferredNeuralBackendBatch256, DSRNeuralBackendChoice::metalGPUFusedFP16);
             EXPECT_EQ(c.decisionRationale.at(4),
                       "Neural routing: b64->Accelerate_AMX_FP32 (0.25ms), b256->Metal_GPU_Fused_FP16 (0.5ms).");
         }},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure inside the checks, whose own line numbers don't tell
        // which row ran.
        SCOPED_TRACE(c.name);
        // A fresh receipt per row keeps one row's change from reaching the next.
        auto receipt = bareReceipt();
        c.change(receipt);
        const auto config = Opt::synthesizeOptimalConfig(receipt);
        // The rows read rationale lines by fixed index, so the number and order of the lines are
        // part of what is tested.
        EXPECT_EQ(config.decisionRationale.size(), 7u);
        c.check(config);
    }
}

TEST(AutoWorkloadOptimizer, IdentityAndFirstRationaleLine) {
    const auto receipt = bareReceipt();
    const auto c = Opt::synthesizeOptimalConfig(receipt);
    EXPECT_EQ(c.schemaVersion, 1);
    EXPECT_EQ(c.runtimeVersion, "2.0.0");
    // The config names the receipt it came from, which lets a stored config be traced back to its
    // measurements.
    EXPECT_EQ(c.derivedFromReceiptID, receipt.receiptID);
    EXPECT_EQ(c.deviceModel, "Desk 1");
    EXPECT_EQ(c.gpuArchitecture, "llvmpipe");
    EXPECT_EQ(c.decisionRationale.at(0), "Display reports 60 Hz -> locked frame deadline 16.67 ms, working budget 12.0 ms.");
}

TEST(AutoWorkloadOptimizer, LiveProbes) {
    auto manifest = bareReceipt().manifest;
    // The capital and the space matter: the derived id is lower-cased but keeps the space, while
    // the device model keeps the text as given.
    manifest.cpu.modelIdentifier = "Desk 1";
    const auto none = Opt::synthesizeFromLiveProbes(manifest, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.derivedFromReceiptID, "live_probes_desk 1");
    EXPECT_EQ(none.deviceModel, "Desk 1");
    // With no proofs passed in, every preference falls to its default, which is on.
    EXPECT_TRUE(none.preferPrivateGPUResources && none.enableTransientGPURingPool && none.preferFusedGPUKernels &&
                none.preferMixedPrecisionFP16);
    EXPECT_EQ(none.maxRecommendedGPUSimAgents, 9728);
    // This path writes a single line instead of the seven that a receipt yields, so code that
    // reads rationale lines by index can't assume seven.
    EXPECT_EQ(none.decisionRationale, std::vector<std::string>{"Synthesized dynamically from live v1.6-v1.8 probes on Desk 1."});
    // The same rule as from a receipt: a proof without its GPU counts as missing.
    EXPECT_EQ(Opt::synthesizeFromLiveProbes(manifest, crowdAt(0, false), std::nullopt, std::nullopt).maxRecommendedGPUSimAgents, 9728);
    EXPECT_EQ(Opt::synthesizeFromLiveProbes(manifest, crowdAt(2.0), std::nullopt, std::nullopt).maxRecommendedGPUSimAgents, 2304);
}

TEST(AutoWorkloadOptimizer, DecimalText) {
    // Whole numbers keep one decimal, and other values get as many digits as are needed to read
    // the same double back, hence the 17 digits for 0.1 + 0.2. Very large values switch to an
    // exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {{16.67, "16.67"}, {12.0, "12.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1e+21"}};
    for (const auto& c : cases) EXPECT_EQ(Opt::decimalText(c.value), c.text);
}

TEST(AutoWorkloadOptimizer, ConfigFileRoundTrip) {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable string
    // and not a constant.
    std::string pattern = (std::filesystem::temp_directory_path() / "vellam_config_XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    // The folder "nested" doesn't exist yet, so saving has to create it.
    const auto file = folder / "nested" / "device_config.json";
    const auto config = Opt::synthesizeOptimalConfig(bareReceipt());
    Opt::saveConfig(config, file);
    // Compares the whole config, so a field left out of the writer or the reader shows up once its
    // value differs from the default.
    EXPECT_EQ(Opt::loadConfig(file), config);

    auto document = config.toJSON();
    // Removes one required key from a valid document. Loading must report that as a JSON error
    // rather than fill in an empty list, while a file that isn't there is a different error type.
    document.erase("decisionRationale");
    plat::writeFileAtomically(folder / "partial.json", plat::dumpChecked(document));
    EXPECT_THROW(Opt::loadConfig(folder / "partial.json"), plat::JsonError);
    EXPECT_THROW(Opt::loadConfig(folder / "absent.json"), plat::DomainError);
    std::filesystem::remove_all(folder);
}

}  // namespace
