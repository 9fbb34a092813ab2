/*
 * Holds the figures a benchmark run measured, as blocks that do no arithmetic of their own.
 * Speed-ups, ratios and rates are stored beside the figures they relate to and are neither
 * recomputed nor cross-checked on reading, so whoever fills a block must keep them consistent.
 * Each block pairs default-initialised members with a constexpr table of member pointers; toJSON
 * and fromJSON both go through that table, and latency statistics and the governor budget nest as
 * records of their own. The rounding constants come first because they belong to the code that
 * produces the figures and the gate that compares them, not to the coding.
 */
#pragma once
// The benchmark receipt's result blocks: one per benchmark of the suite and one of summary efficiency
// metrics. Plain values; each states its JSON form in its field table: every required member with its
// type (whole numbers also read when written with a fraction), optional members left out when empty and
// read as empty when missing or null. Units follow the field names (Ms, GFLOPS, GBps, MB = 2^20 bytes,
// MBps, X, Pct, 01).

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The decimals each kind of measured figure is stored with, through plat::roundMeasured (so a positive
// figure never reads as 0, which means "no measurement"); times of DSRLatencyStatsMs take its own. The
// regression gate reads a change of one step of them as within rounding, not as a regression.
namespace DSRStoredDecimals {
// Two decimals make one step 0.01, so throughputs of 51.23 and 51.24 differ by a single step,
// which the gate takes as rounding. Changing a constant therefore changes both the stored
// precision and the gate's tolerance.
inline constexpr int throughput = 2;   // GFLOPS, GOPS, GBps, MBps
// Kept apart from the other constants although the value is the same, so that one kind of figure
// can gain precision without altering the rest.
inline constexpr int timingMs = 2;     // a single timing (a compile, an archive load, a loop)
inline constexpr int footprintMB = 2;
inline constexpr int ratioX = 2;       // a speed-up or one throughput over another
}  // namespace DSRStoredDecimals

// Sizes its work by operations per worker, where DSRCPUBenchmarkResult uses a matrix dimension, so
// the two blocks describe different workloads although their timing members share names. Here the
// backend text is required; there it is optional.
struct DSRPureSIMDCPUResult {
    std::string backend;
    int64_t opsPerWorker = 0;
    DSRLatencyStatsMs singleThreadStats;
    double singleThreadGFLOPS = 0;
    int64_t concurrentWorkers = 0;
    DSRLatencyStatsMs concurrentStats;
    double concurrentGFLOPS = 0;
    // Saved as its own figure: changing either throughput after assembly leaves this one as it
    // was.
    double concurrencySpeedupX = 0;

    // Both directions use this table, so a member without a row would be dropped on writing and
    // keep its default after reading. The quoted text is the stored name: renaming a C++ member is
    // harmless, but changing the text of a required row makes earlier receipts fail to read.
    static constexpr auto jsonFields() {
        using R = DSRPureSIMDCPUResult;
        // The wholeNumber mark sits on the int64_t members, so a count stored as 8.0 still reads
        // as 8. The double members need no such mark.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("backend", &R::backend),
                                plat::field("opsPerWorker", &R::opsPerWorker, plat::wholeNumber),
                                plat::field("singleThreadStats", &R::singleThreadStats),
                                plat::field("singleThreadGFLOPS", &R::singleThreadGFLOPS),
                                plat::field("concurrentWorkers", &R::concurrentWorkers, plat::wholeNumber),
                                plat::field("concurrentStats", &R::concurrentStats),
                                plat::field("concurrentGFLOPS", &R::concurrentGFLOPS),
                                plat::field("concurrencySpeedupX", &R::concurrencySpeedupX));
    }

    plat::json toJSON() const;
    static DSRPureSIMDCPUResult fromJSON(const plat::json& object);
    // Compares every member, the doubles exactly and without tolerance, so 12.34 and 12.35 make
    // two blocks unequal. A NaN figure makes a block unequal even to its own copy.
    bool operator==(const DSRPureSIMDCPUResult&) const = default;
};

struct DSRCPUBenchmarkResult {
    // Empty and "" are different states: an empty optional is left out of the JSON, while a held
    // empty string is written.
    std::optional<std::string> backend;
    int64_t matrixDim = 0;
    DSRLatencyStatsMs singleThreadStats;
    double singleThreadGFLOPS = 0;
    int64_t concurrentWorkers = 0;
    DSRLatencyStatsMs concurrentStats;
    double concurrentGFLOPS = 0;
    double concurrencySpeedupX = 0;

    static constexpr auto jsonFields() {
        using R = DSRCPUBenchmarkResult;
        // The nullAsAbsent mark is what lets the backend be missing or null; the other seven rows
        // have no such mark and must be present.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("backend", &R::backend, plat::nullAsAbsent),
                                plat::field("matrixDim", &R::matrixDim, plat::wholeNumber),
                                plat::field("singleThreadStats", &R::singleThreadStats),
                                plat::field("singleThreadGFLOPS", &R::singleThreadGFLOPS),
                                plat::field("concurrentWorkers", &R::concurrentWorkers, plat::wholeNumber),
                                plat::field("concurrentStats", &R::concurrentStats),
                                plat::field("concurrentGFLOPS", &R::concurrentGFLOPS),
                                plat::field("concurrencySpeedupX", &R::concurrencySpeedupX));
    }

    plat::json toJSON() const;
    static DSRCPUBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRCPUBenchmarkResult&) const = default;
};

// Combines buffer bandwidth, the time of an allocation loop and three footprint readings. The 4MB
// and 64MB in the member names are part of the measurement's label; the unit of those figures is
// GBps.
struct DSRMemoryBenchmarkResult {
    double buffer4MBBandwidthGBps = 0;
    double buffer64MBBandwidthGBps = 0;
    int64_t allocChurnIterations = 0;
    // A single timing, not a DSRLatencyStatsMs, so it has no percentiles. Read it together with
    // allocChurnIterations, since a total means little without its count.
    double allocChurnMs = 0;
    double physFootprintBeforeMB = 0;
    // The three footprints are separate readings and no growth figure is stored, so a reader
    // subtracts: 100.00 before and 164.00 at the peak give 64.00 MB of growth. Nothing here
    // enforces that the peak is the largest.
    double physFootprintPeakMB = 0;
    double physFootprintAfterMB = 0;

    static constexpr auto jsonFields() {
        using R = DSRMemoryBenchmarkResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("buffer4MBBandwidthGBps", &R::buffer4MBBandwidthGBps),
                                plat::field("buffer64MBBandwidthGBps", &R::buffer64MBBandwidthGBps),
                                plat::field("allocChurnIterations", &R::allocChurnIterations, plat::wholeNumber),
                                plat::field("allocChurnMs", &R::allocChurnMs),
                                plat::field("physFootprintBeforeMB", &R::physFootprintBeforeMB),
                                plat::field("physFootprintPeakMB", &R::physFootprintPeakMB),
                                plat::field("physFootprintAfterMB", &R::physFootprintAfterMB));
    }

    plat::json toJSON() const;
    static DSRMemoryBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRMemoryBenchmarkResult&) const = default;
};

struct DSRGPUBenchmarkResult {
    // Check this before using the figures. All six members are written even when it is false, and
    // the defaults left in the others then mean no measurement, not a throughput of zero.
    bool available = false;
    DSRLatencyStatsMs emptyDispatchStats;
    double sharedBufferThroughputGBps = 0;
    double privateBufferThroughputGBps = 0;
    double privateVsSharedRatio = 0;
    DSRLatencyStatsMs computeStats;

    static constexpr auto jsonFields() {
        using R = DSRGPUBenchmarkResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("emptyDispatchStats", &R::emptyDispatchStats),
                                plat::field("sharedBufferThroughputGBps", &R::sharedBufferThroughputGBps),
                                plat::field("privateBufferThroughputGBps", &R::privateBufferThroughputGBps),
                                plat::field("privateVsSharedRatio", &R::privateVsSharedRatio),
                                plat::field("computeStats", &R::computeStats));
    }

    plat::json toJSON() const;
    static DSRGPUBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRGPUBenchmarkResult&) const = default;
};

// Sets one cold compile beside one warm archive load. As in the GPU block, the timings are plain
// required numbers, so the available flag has to tell an unmeasured 0 from a result.
struct DSRShaderCompileBenchmarkResult {
    bool available = false;
    double coldCompileAndPSOMs = 0;
    double warmBinaryArchiveLoadMs = 0;
    double warmSpeedupX = 0;
    // False by default, so it says a hit was not recorded; with available also false it tells
    // nothing about the cache.
    bool binaryArchiveCacheHit = false;

    static constexpr auto jsonFields() {
        using R = DSRShaderCompileBenchmarkResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("available", &R::available),
                                plat::field("coldCompileAndPSOMs", &R::coldCompileAndPSOMs),
                                plat::field("warmBinaryArchiveLoadMs", &R::warmBinaryArchiveLoadMs),
                                plat::field("warmSpeedupX", &R::warmSpeedupX),
                                plat::field("binaryArchiveCacheHit", &R::binaryArchiveCacheHit));
    }

    plat::json toJSON() const;
    static DSRShaderCompileBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRShaderCompileBenchmarkResult&) const = default;
};

struct DSRStorageIOBenchmarkResult {
    double payloadMB = 0;
    double sequentialWriteMBps = 0;
    double sequentialReadMBps = 0;
    // Optional, unlike the two sequential speeds, so an absent direct read is left out instead of
    // appearing as 0. The metalIOAvailable flag is stored separately and no code here ties the two
    // together.
    std::optional<double> metalIODirectReadMBps;
    bool metalIOAvailable = false;
    // Has three states: true, false and not recorded. Testing the optional itself asks whether a
    // value is held, not whether that value is true, so an engaged false passes a bare if.
    std::optional<bool> usedFullFsyncAndNoCache;
    std::optional<std::string> cachingQualificationNote;

    static constexpr auto jsonFields() {
        using R = DSRStorageIOBenchmarkResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("payloadMB", &R::payloadMB),
                                plat::field("sequentialWriteMBps", &R::sequentialWriteMBps),
                                plat::field("sequentialReadMBps", &R::sequentialReadMBps),
                                plat::field("metalIODirectReadMBps", &R::metalIODirectReadMBps, plat::nullAsAbsent),
                                plat::field("metalIOAvailable", &R::metalIOAvailable),
                                plat::field("usedFullFsyncAndNoCache", &R::usedFullFsyncAndNoCache, plat::nullAsAbsent),
                                plat::field("cachingQualificationNote", &R::cachingQualificationNote, plat::nullAsAbsent));
    }

    plat::json toJSON() const;
    static DSRStorageIOBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRStorageIOBenchmarkResult&) const = default;
};

// Keeps the network's shape and batch size with the timings, because latencies from different
// dimensions are not comparable. The three sizes are whole numbers and are not checked for being
// positive.
struct DSRNeuralInferenceBenchmarkResult {
    std::string backend;
    int64_t inputDim = 0;
    int64_t hiddenDim = 0;
    int64_t batchSize = 0;
    // Stored apart from inferenceStats, so a change in the cost of moving data can be told from a
    // change in the inference itself.
    double marshalingOverheadMs = 0;
    DSRLatencyStatsMs inferenceStats;
    double effectiveGOPS = 0;
    double cloudTokenCostUSD = 0;

    static constexpr auto jsonFields() {
        using R = DSRNeuralInferenceBenchmarkResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("backend", &R::backend),
                                plat::field("inputDim", &R::inputDim, plat::wholeNumber),
                                plat::field("hiddenDim", &R::hiddenDim, plat::wholeNumber),
                                plat::field("batchSize", &R::batchSize, plat::wholeNumber),
                                plat::field("marshalingOverheadMs", &R::marshalingOverheadMs),
                                plat::field("inferenceStats", &R::inferenceStats),
                                plat::field("effectiveGOPS", &R::effectiveGOPS),
                                plat::field("cloudTokenCostUSD", &R::cloudTokenCostUSD));
    }

    plat::json toJSON() const;
    static DSRNeuralInferenceBenchmarkResult fromJSON(const plat::json& object);
    bool operator==(const DSRNeuralInferenceBenchmarkResult&) const = default;
};

// Summarises a timed run of frames together with the machine's condition at its start and end, so
// that a slow result can be read against heat, battery and memory. Six members are optional; the
// rest must be present when read.
struct DSRFramePacingAndThermalResult {
    double durationSeconds = 0;
    int64_t framesMeasured = 0;
    DSRLatencyStatsMs frameStats;
    double frameJitterP95MinusP50Ms = 0;
    double achievedAvgFPS = 0;
    // 16.67 ms is one frame at 60 per second (1000 / 60, rounded). A held 0 is written and means
    // no frame missed the deadline; an empty value is left out and means no count was stored.
    std::optional<int64_t> deadlineMissCountOver16_67ms;
    // A percentage, not a fraction: 12 misses in 600 frames are 2.0, not 0.02.
    std::optional<double> deadlineMissRatePct;
    // Plain text without a table of allowed values, so reading accepts any string and a comparison
    // must match the exact spelling.
    std::string thermalStateStart = "nominal";
    std::string thermalStateEnd = "nominal";
    // The 01 suffix marks a scale from 0 to 1: a start of 0.80 and an end of 0.75 mean five
    // percentage points used. Empty keeps an unknown level from looking like a flat battery.
    std::optional<float> batteryStart01;
    std::optional<float> batteryEnd01;
    double peakPhysFootprintMB = 0;
    DSRWorkloadBudget governorBudgetAtEnd;
    std::optional<std::string> measurementQualificationNote;

    static constexpr auto jsonFields() {
        using R = DSRFramePacingAndThermalResult;
        // The missed-deadline count carries both marks: null or a missing member leaves it empty,
        // and 12.0 reads as 12.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("durationSeconds", &R::durationSeconds),
                                plat::field("framesMeasured", &R::framesMeasured, plat::wholeNumber),
                                plat::field("frameStats", &R::frameStats),
                                plat::field("frameJitterP95MinusP50Ms", &R::frameJitterP95MinusP50Ms),
                                plat::field("achievedAvgFPS", &R::achievedAvgFPS),
                                plat::field("deadlineMissCountOver16_67ms", &R::deadlineMissCountOver16_67ms, plat::nullAsAbsent, plat::wholeNumber),
                                plat::field("deadlineMissRatePct", &R::deadlineMissRatePct, plat::nullAsAbsent),
                                plat::field("thermalStateStart", &R::thermalStateStart),
                                plat::field("thermalStateEnd", &R::thermalStateEnd),
                                plat::field("batteryStart01", &R::batteryStart01, plat::nullAsAbsent),
                                plat::field("batteryEnd01", &R::batteryEnd01, plat::nullAsAbsent),
                                plat::field("peakPhysFootprintMB", &R::peakPhysFootprintMB),
                                plat::field("governorBudgetAtEnd", &R::governorBudgetAtEnd),
                                plat::field("measurementQualificationNote", &R::measurementQualificationNote, plat::nullAsAbsent));
    }

    plat::json toJSON() const;
    static DSRFramePacingAndThermalResult fromJSON(const plat::json& object);
    bool operator==(const DSRFramePacingAndThermalResult&) const = default;
};

struct DSRFiveEfficiencyMetrics {
    double usefulGFLOPSPerMs = 0;
    double usefulGFLOPSPerAllocatedMB = 0;
    // Optional because a missing energy figure must not look like zero efficiency. The note after
    // it is required and is written whether or not this value is held.
    std::optional<double> usefulOpsPerJoule;
    std::string energyMeasurementNote;
    // The default serves a block built in code; when reading, the member is required, so a missing
    // one is an error and never quietly becomes 100.
    double offlineCapablePct = 100;
    // A separate member from cloudTokenCostUSD in the neural block; code that sets one must set
    // the other if they are to agree.
    double localInferenceCloudTokenCostUSD = 0;

    static constexpr auto jsonFields() {
        using R = DSRFiveEfficiencyMetrics;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("usefulGFLOPSPerMs", &R::usefulGFLOPSPerMs),
                                plat::field("usefulGFLOPSPerAllocatedMB", &R::usefulGFLOPSPerAllocatedMB),
                                plat::field("usefulOpsPerJoule", &R::usefulOpsPerJoule, plat::nullAsAbsent),
                                plat::field("energyMeasurementNote", &R::energyMeasurementNote),
                                plat::field("offlineCapablePct", &R::offlineCapablePct),
                                plat::field("localInferenceCloudTokenCostUSD", &R::localInferenceCloudTokenCostUSD));
    }

    plat::json toJSON() const;
    static DSRFiveEfficiencyMetrics fromJSON(const plat::json& object);
    bool operator==(const DSRFiveEfficiencyMetrics&) const = default;
};
