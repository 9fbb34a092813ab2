/*
 * Turns a hardware manifest and benchmark proofs into a device configuration with a written
 * rationale, and stores and loads that configuration as JSON. A full receipt and a set of live
 * probes both pass through decideShared and applyShared, so frame timing, memory caps, agent
 * limits and neural routing follow one set of rules. The receipt path then weighs the resource,
 * pool, fusion and precision preferences from measurements, while the live path fixes them to
 * true. Unavailable proofs are dropped beforehand and replaced by defaults, so their zeros never
 * count as results.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace {

constexpr double kBytesPerMB = 1048576.0;

// What both sources decide alike, from the manifest and the three proofs that still count (an
// unavailable proof has already been dropped by the caller).
struct SharedDecisions {
    int64_t targetFPS = 60;
    double frameDeadlineMs = 0;
    double workingFrameBudgetMs = 0;
    int64_t ringMB = 4;
    int64_t l2CacheTileBytes = 0;
    double agentMs = 0;
    int64_t maxAgents = 0;
    bool streaming = false;
    int64_t residentCapMB = 0;
    DSRNeuralBackendChoice batch64 = DSRNeuralBackendChoice::accelerateAMXFP32;
    DSRNeuralBackendChoice batch256 = DSRNeuralBackendChoice::accelerateAMXFP32;
};

SharedDecisions decideShared(const DSRHardwareCapabilityManifest& manifest, const std::optional<DSRGPUCrowdSimProof>& crowd,
                             const std::optional<DSRAsyncStreamingProof>& stream,
                             const std::optional<DSRHardwareAdaptiveInferenceProof>& routing) {
    SharedDecisions d;
    const int64_t hz = manifest.system.displayMaxRefreshHz;
    // Anything up to 60, including 0, becomes 60; 90 stays 90; 120 and above becomes 120. The
    // divisor below is therefore never zero.
    d.targetFPS = hz <= 60 ? 60 : (hz >= 120 ? 120 : hz);
    d.frameDeadlineMs = plat::roundToDecimals(1000.0 / static_cast<double>(d.targetFPS), 2);
    // At 120 Hz, 8.33 * 0.72 rounds to 6.0 ms; at 60 Hz, 16.67 * 0.72 is 12.0024 and the cap makes
    // it 12.0.
    d.workingFrameBudgetMs = plat::roundToDecimals(std::min(d.frameDeadlineMs * 0.72, 12.0), 2);

    // Without a reported process limit a third of physical memory stands in: 16 GiB gives about
    // 5461 MB, hence 8 MB rings and a resident cap of 819 MB.
    const uint64_t memoryBytes =
        manifest.system.availableProcessMemoryBytes.value_or(manifest.system.physicalMemoryBytes / 3);
    const double memoryMB = static_cast<double>(memoryBytes) / kBytesPerMB;
    d.ringMB = memoryMB > 4096.0 ? 8 : 4;
    // An L2 size below 1 MiB, or 0, counts as 1 MiB, so a tile is never under 262144 bytes.
    d.l2CacheTileBytes = std::max<int64_t>(manifest.cpu.l2CacheBytes, 1048576) / 4;

    // Without a proof 0.5 ms is assumed: 1.2 / 0.5 * 4096 rounds to 9830, which ends as 9728
    // agents.
    d.agentMs = crowd ? std::max(crowd->agentCount4096P50Ms, 0.05) : 0.5;
    // The floor keeps the quotient finite; a NaN time (not from our proofs) reads as the slowest.
    const double agents = std::isfinite(d.agentMs) ? plat::roundHalfAwayFromZero(1.2 / d.agentMs * 4096.0) : 0.0;
    if (agents >= 16384.0) {
        d.maxAgents = 16384;
    } else if (!(agents >= 512.0)) {
        // The negated test would send a NaN here as well, to the lowest cap.
        d.maxAgents = 512;
    } else {
        // Rounds down to a multiple of 256 so the cap stays within the 1.2 ms estimate. The
        // branches above limit the value, so the cast cannot overflow.
        d.maxAgents = static_cast<int64_t>(agents) / 256 * 256;
    }

    // Hardware support is required; a missing proof does not block streaming, but a measured one
    // must have verified it.
    d.streaming = manifest.gpu.supportsMetalIOQueue && (stream ? stream->zeroMainThreadBlockVerified : true);
    d.residentCapMB = std::clamp<int64_t>(static_cast<int64_t>(memoryMB * 0.15), 256, 1536);
    if (routing) {
        d.batch64 = routing->batch64.selectedBackend;
        d.batch256 = routing->batch256.selectedBackend;
    }
    return d;
}

// Sets only the shared members; each caller still fills in identity, the four preferences and the
// rationale.
void applyShared(DSRDeviceOptimalConfig& c, const SharedDecisions& d) {
    c.targetFPS = d.targetFPS;
    c.frameDeadlineMs = d.frameDeadlineMs;
    c.workingFrameBudgetMs = d.workingFrameBudgetMs;
    c.transientRingBytesPerFrame = d.ringMB * 1048576;
    c.l2CacheTileBytes = d.l2CacheTileBytes;
    c.preferredNeuralBackendBatch64 = d.batch64;
    c.preferredNeuralBackendBatch256 = d.batch256;
    c.maxRecommendedGPUSimAgents = d.maxAgents;
    c.enableAsyncMetalIOStreaming = d.streaming;
    c.asyncStreamingResidentCapMB = d.residentCapMB;
}

// Proofs that ran without their hardware report `available` false with zeros: no measurement at all.
template <typename Proof>
std::optional<Proof> measured(const std::optional<Proof>& proof) {
    if (proof && proof->available) return proof;
    return std::nullopt;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string_view backendText(DSRNeuralBackendChoice choice) { return kDSRNeuralBackendChoiceTexts.text(choice); }

}  // namespace

std::string DSRAutoWorkloadOptimizer::decimalText(double value) {
    // Handled first because these texts have neither a point nor an exponent mark and would gain a
    // ".0" below.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // std::to_chars writes no terminating zero, so the string is built from the end pointer. It
    // gives the shortest text that reads back as the same double, whatever the locale.
    std::string out(text, ec == std::errc() ? end : text);
    // Keeps whole numbers recognisable as decimals: 12 becomes "12.0", while "1e+21" is left
    // alone.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

DSRDeviceOptimalConfig DSRAutoWorkloadOptimizer::synthesizeOptimalConfig(const DSRPhysicalBenchmarkReceipt& receipt) {
    const auto& manifest = receipt.manifest;
    const auto crowd = measured(receipt.v16GPUCrowd);
    const auto stream = measured(receipt.v17AsyncStream);
    // The routing proof has no available flag, so it is passed on without the measured() filter.
    const SharedDecisions d = decideShared(manifest, crowd, stream, receipt.v18AdaptiveNeural);

    DSRDeviceOptimalConfig c;
    c.derivedFromReceiptID = receipt.receiptID;
    c.deviceModel = manifest.cpu.modelIdentifier;
    c.gpuArchitecture = manifest.gpu.architectureName;
    applyShared(c, d);

    const double bandwidth = receipt.memory.buffer64MBBandwidthGBps;
    const double ratio = receipt.gpu.privateVsSharedRatio;
    // Either reason is enough: bandwidth under 80 GB/s, or private buffers at least 2 percent
    // ahead.
    c.preferPrivateGPUResources = bandwidth < 80.0 || ratio >= 1.02;

    const auto& v15 = receipt.v15Efficiency;
    // The receipt's proofs where they ran, read in place (none: not measured).
    const DSRKernelFusionProof* fusion = v15 && v15->v13KernelFusion.available ? &v15->v13KernelFusion : nullptr;
    const DSRMixedPrecisionProof* mixed =
        v15 && v15->v15MixedPrecisionFP16.available ? &v15->v15MixedPrecisionFP16 : nullptr;
    const double poolSpeedup = v15 ? v15->v12TransientPool.speedupX : 0.0;
    // No suite at all enables the pool; a suite has to show 1.5 or more.
    c.enableTransientGPURingPool = !v15 || poolSpeedup >= 1.5;
    // A null pointer means not measured and keeps the preference on; a proof that ran must pass
    // both tests.
    c.preferFusedGPUKernels = !fusion || (fusion->numericallyVerified && fusion->speedupX >= 1.15);
    c.preferMixedPrecisionFP16 = !mixed || (mixed->numericallyVerified && mixed->speedupX >= 1.1);

    const auto& routing = receipt.v18AdaptiveNeural;
    // Built last because it quotes the finished members of c; proofs that are absent appear as
    // 0.0.
    c.decisionRationale = {
        "Display reports " + std::to_string(c.targetFPS) + " Hz -> locked frame deadline " + decimalText(c.frameDeadlineMs) +
            " ms, working budget " + decimalText(c.workingFrameBudgetMs) + " ms.",
        "DRAM=" + decimalText(bandwidth) + " GB/s, GPU private/shared=" + decimalText(ratio) +
            "x -> preferPrivateGPUResources=" + boolText(c.preferPrivateGPUResources) + ".",
        "Transient GPU ring pool speedup=" + decimalText(poolSpeedup) + "x -> " + std::to_string(d.ringMB) + " MB/ring.",
        "KernelFusion=" + boolText(c.preferFusedGPUKernels) + " (-" +
            decimalText(fusion ? fusion->memoryTrafficReductionPct : 0.0) + "%), MixedFP16=" +
            boolText(c.preferMixedPrecisionFP16) + " (-" + decimalText(mixed ? mixed->memoryTrafficReductionPct : 0.0) +
            "%).",
        "Neural routing: b64->" + std::string(backendText(c.preferredNeuralBackendBatch64)) + " (" +
            decimalText(routing ? routing->batch64.winningP50Ms : 0.0) + "ms), b256->" +
            std::string(backendText(c.preferredNeuralBackendBatch256)) + " (" +
            decimalText(routing ? routing->batch256.winningP50Ms : 0.0) + "ms).",
        "4,096 persistent GPU agents measured " + decimalText(d.agentMs) + " ms -> budget-safe cap = " +
            std::to_string(c.maxRecommendedGPUSimAgents) + " agents (<= 1.2 ms).",
        "Metal I/O async streaming=" + boolText(c.enableAsyncMetalIOStreaming) + " (" +
            decimalText(stream ? stream->gpuDirectThroughputMBps : 0.0) + " MB/s), LRU resident cap=" +
            std::to_string(c.asyncStreamingResidentCapMB) + " MB.",
    };
    return c;
}

DSRDeviceOptimalConfig DSRAutoWorkloadOptimizer::synthesizeFromLiveProbes(
    const DSRHardwareCapabilityManifest& manifest, const std::optional<DSRGPUCrowdSimProof>& v16,
    const std::optional<DSRAsyncStreamingProof>& v17, const std::optional<DSRHardwareAdaptiveInferenceProof>& v18) {
    DSRDeviceOptimalConfig c;
    c.derivedFromReceiptID = "live_probes_" + plat::asciiLowercased(manifest.cpu.modelIdentifier);
    c.deviceModel = manifest.cpu.modelIdentifier;
    c.gpuArchitecture = manifest.gpu.architectureName;
    applyShared(c, decideShared(manifest, measured(v16), measured(v17), v18));
    // Live probes carry no suite, and the last three values equal what the receipt path picks
    // without one.
    c.preferPrivateGPUResources = true;
    c.enableTransientGPURingPool = true;
    c.preferFusedGPUKernels = true;
    c.preferMixedPrecisionFP16 = true;
    c.decisionRationale = {"Synthesized dynamically from live v1.6-v1.8 probes on " + manifest.cpu.modelIdentifier + "."};
    return c;
}

void DSRAutoWorkloadOptimizer::saveConfig(const DSRDeviceOptimalConfig& config, const std::filesystem::path& path) {
    // Encoded in full first, so a configuration that cannot be written leaves any earlier file alone.
    const std::string text = plat::dumpChecked(config.toJSON(), 2);
    plat::writeFileAtomically(path, std::string_view(text));
}

DSRDeviceOptimalConfig DSRAutoWorkloadOptimizer::loadConfig(const std::filesystem::path& path) {
    // A configuration is a couple of kilobytes; a file far beyond that is not one.
    constexpr uint64_t kMaxConfigBytes = uint64_t(1) << 20;
    std::error_code ec;
    // The error_code overload does not throw, so a missing path, a directory and a failed query
    // all end in the ENOENT error.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw plat::DomainError("plat.file", ENOENT, "no configuration file at " + path.string());
    }
    const auto bytes = plat::readFileBytes(path, kMaxConfigBytes);
    if (!bytes) throw plat::DomainError("plat.file", EIO, "cannot read the configuration file " + path.string());
    // The view borrows the buffer, which lives until parsing returns.
    return plat::readJsonText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                              [](const plat::json& document) { return DSRDeviceOptimalConfig::fromJSON(document); });
}
