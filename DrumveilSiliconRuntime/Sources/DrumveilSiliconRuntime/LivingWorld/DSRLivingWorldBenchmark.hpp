#pragma once
// The living world's acceptance benchmark and its receipt: 24 simulated hours of autonomous history, a
// save and restore into a second engine that must match exactly, then timed integrated frames against
// the 60 Hz budget while the process's footprint is watched. `makeIntegratedReceipt` builds the same
// record from a host game's own measurements.
// - Never fails: a failed save, read or decode only turns the check false; a footprint that cannot be
//   read counts as 0. Without a device the crowd part of each frame is skipped.
// - Thread: the benchmark blocks its caller. Its two manifests read the display through the main queue,
//   so off the main thread each waits a bounded time for the main loop (plat::MainQueue), then takes 60 Hz.
// - Files: the snapshot goes to "dsr_living_world_<uuid>.json" in the temporary folder and is removed
//   before returning; `saveReceipt` writes pretty-printed JSON with sorted keys, atomically.

#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldSnapshot.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::gpu {
class Device;
}

struct DSRLivingWorldBenchmarkReceipt {
    int64_t schemaVersion = 1;
    std::string runtimeVersion = "2.1.0";
    std::string receiptID;
    std::string capturedAtISO8601;
    std::string deviceModel;
    std::string gpuArchitecture;
    std::string benchmarkScope;
    int64_t persistentSimulatedEntities = 0;
    int64_t renderedAndAnimatedCharacters = 0;
    int64_t activeNeuralPolicies = 0;
    int64_t districtCount = 0;
    double simulatedHistoryHours = 0;
    int64_t historyEventsRecorded = 0;
    int64_t territoryFlipsIn24h = 0;
    int64_t entityMigrationsIn24h = 0;
    int64_t destructionEventsIn24h = 0;
    int64_t acousticCascadesIn24h = 0;
    int64_t framesMeasured = 0;
    DSRLatencyStatsMs integratedFrameStatsMs;
    DSRLatencyStatsMs simulationOnlyStatsMs;
    int64_t targetFPS = 0;
    int64_t deadlineMissCountOver16_67ms = 0;
    double deadlineMissRatePct = 0;
    double peakPhysFootprintMB = 0;
    bool saveRestoreExactMatch = false;
    int64_t saveRestorePayloadBytes = 0;
    std::string saveRestoreSHA256;
    bool cloudInferenceRequired = false;
    std::optional<double> energyWhPerHour;
    std::string energyQualificationNote;
    std::string thermalStateStart;
    std::string thermalStateEnd;

    static constexpr auto jsonFields() {
        using R = DSRLivingWorldBenchmarkReceipt;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("receiptID", &R::receiptID),
                                plat::field("capturedAtISO8601", &R::capturedAtISO8601),
                                plat::field("deviceModel", &R::deviceModel),
                                plat::field("gpuArchitecture", &R::gpuArchitecture),
                                plat::field("benchmarkScope", &R::benchmarkScope),
                                plat::field("persistentSimulatedEntities", &R::persistentSimulatedEntities, plat::wholeNumber),
                                plat::field("renderedAndAnimatedCharacters", &R::renderedAndAnimatedCharacters, plat::wholeNumber),
                                plat::field("activeNeuralPolicies", &R::activeNeuralPolicies, plat::wholeNumber),
                                plat::field("districtCount", &R::districtCount, plat::wholeNumber),
                                plat::field("simulatedHistoryHours", &R::simulatedHistoryHours),
                                plat::field("historyEventsRecorded", &R::historyEventsRecorded, plat::wholeNumber),
                                plat::field("territoryFlipsIn24h", &R::territoryFlipsIn24h, plat::wholeNumber),
                                plat::field("entityMigrationsIn24h", &R::entityMigrationsIn24h, plat::wholeNumber),
                                plat::field("destructionEventsIn24h", &R::destructionEventsIn24h, plat::wholeNumber),
                                plat::field("acousticCascadesIn24h", &R::acousticCascadesIn24h, plat::wholeNumber),
                                plat::field("framesMeasured", &R::framesMeasured, plat::wholeNumber),
                                plat::field("integratedFrameStatsMs", &R::integratedFrameStatsMs),
                                plat::field("simulationOnlyStatsMs", &R::simulationOnlyStatsMs),
                                plat::field("targetFPS", &R::targetFPS, plat::wholeNumber),
                                plat::field("deadlineMissCountOver16_67ms", &R::deadlineMissCountOver16_67ms, plat::wholeNumber),
                                plat::field("deadlineMissRatePct", &R::deadlineMissRatePct),
                                plat::field("peakPhysFootprintMB", &R::peakPhysFootprintMB),
                                plat::field("saveRestoreExactMatch", &R::saveRestoreExactMatch),
                                plat::field("saveRestorePayloadBytes", &R::saveRestorePayloadBytes, plat::wholeNumber),
                                plat::field("saveRestoreSHA256", &R::saveRestoreSHA256),
                                plat::field("cloudInferenceRequired", &R::cloudInferenceRequired),
                                plat::field("energyWhPerHour", &R::energyWhPerHour, plat::nullAsAbsent),
                                plat::field("energyQualificationNote", &R::energyQualificationNote),
                                plat::field("thermalStateStart", &R::thermalStateStart),
                                plat::field("thermalStateEnd", &R::thermalStateEnd));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    // Every member but `energyWhPerHour` required with its JSON type; throws plat::JsonError.
    static DSRLivingWorldBenchmarkReceipt fromJSON(const plat::json& object) {
        return plat::readRecord<DSRLivingWorldBenchmarkReceipt>(object);
    }
    bool operator==(const DSRLivingWorldBenchmarkReceipt&) const = default;
};

struct DSRLivingWorldBenchmark {
    DSRLivingWorldBenchmark() = delete;

    static constexpr uint64_t kBenchmarkWorldSeed = 96400156794919ull;  // 0x57ACE91A2027
    static constexpr double kFrameBudgetMs = 16.67;

    // Fewer than 10 frames count as 10. `device` may be null.
    static DSRLivingWorldBenchmarkReceipt runSimulationAcceptanceBenchmark(std::shared_ptr<plat::gpu::Device> device,
                                                                         int64_t frames);
    static DSRLivingWorldBenchmarkReceipt makeIntegratedReceipt(
        const DSRHardwareCapabilityManifest& manifestStart, const DSRHardwareCapabilityManifest& manifestEnd,
        const DSRLivingWorldSnapshot& snapshot, int64_t renderedAndAnimatedCharacters,
        const std::vector<double>& integratedFrameSamplesMs, const std::vector<double>& simulationOnlySamplesMs,
        double peakPhysFootprintMB, bool saveRestoreExactMatch, int64_t saveRestorePayloadBytes,
        const std::string& saveRestoreSHA256, const std::string& benchmarkScope);
    // Pretty-printed, keys sorted, written atomically. Throws plat::DomainError ("plat.file") or
    // plat::JsonError (a non-finite number).
    static void saveReceipt(const DSRLivingWorldBenchmarkReceipt& receipt, const std::filesystem::path& path);
    // Strict reading of a receipt file; throws like DSRLivingWorldEngine::loadWorldSnapshot.
    static DSRLivingWorldBenchmarkReceipt loadReceipt(const std::filesystem::path& path);
};
