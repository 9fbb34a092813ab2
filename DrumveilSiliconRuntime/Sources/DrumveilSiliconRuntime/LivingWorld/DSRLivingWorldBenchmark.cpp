/*
 * Measures the living-world simulation and packs the result into a receipt that can be stored as
 * JSON. runSimulationAcceptanceBenchmark drives the whole sequence itself: first manifest,
 * simulated history, save-and-restore check, timed frames, second manifest. makeIntegratedReceipt
 * instead takes samples and check results its caller has already gathered. Both start from
 * receiptFrom, which fills what comes from the manifests and the snapshot, and then add scope,
 * timing, memory and save results. saveReceipt and loadReceipt move a finished receipt to and from
 * disk.
 */
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Core/UtcTime.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

namespace {

// 1024 * 1024, so the footprint that the simulation run stores in peakPhysFootprintMB counts
// binary megabytes.
constexpr double kBytesPerMiB = 1048576.0;

// Joins the prefix, the lowercased machine identifier and the first eight characters of a random
// UUID, so two receipts from the same machine get different ids unless those characters happen to
// match.
std::string receiptID(const std::string& prefix, const DSRHardwareCapabilityManifest& manifest) {
    return prefix + plat::asciiLowercased(manifest.cpu.machineIdentifier) + "_" + plat::asciiLowercased(plat::Uuid::random().text().substr(0, 8));
}

// Strictly over the budget: a frame that takes exactly the budget is not a miss.
int64_t missesOver(const std::vector<double>& samples, double budgetMs) {
    return static_cast<int64_t>(std::count_if(samples.begin(), samples.end(), [&](double s) { return s > budgetMs; }));
}

// Without samples the rate is 0 rather than the NaN that 0 / 0 would give. The casts avoid integer
// division: 3 misses in 240 samples give 1.25.
double missRatePct(int64_t misses, size_t samples) {
    if (samples == 0) return 0.0;
    return plat::roundMeasured(static_cast<double>(misses) / static_cast<double>(samples) * 100.0, 3);
}

// Everything of the receipt that comes from the manifests and the final snapshot.
DSRLivingWorldBenchmarkReceipt receiptFrom(const std::string& idPrefix, const DSRHardwareCapabilityManifest& start,
                                           const DSRHardwareCapabilityManifest& end,
                                           const DSRLivingWorldSnapshot& snapshot) {
    // The start manifest supplies the device details, the refresh rate and the id; the end
    // manifest supplies only its thermal state, so the pair shows whether the machine heated up
    // during the run.
    DSRLivingWorldBenchmarkReceipt r;
    r.receiptID = receiptID(idPrefix, start);
    r.capturedAtISO8601 = plat::utcNowISO8601();
    r.deviceModel = start.cpu.modelIdentifier;
    r.gpuArchitecture = start.gpu.architectureName;
    r.persistentSimulatedEntities = snapshot.totalPersistentEntities;
    r.activeNeuralPolicies = snapshot.activeNeuralPolicies;
    r.districtCount = static_cast<int64_t>(snapshot.districts.size());
    r.simulatedHistoryHours = snapshot.simulatedHoursElapsed;
    r.historyEventsRecorded = static_cast<int64_t>(snapshot.historyEvents.size());
    r.territoryFlipsIn24h = snapshot.totalTerritoryFlips;
    r.entityMigrationsIn24h = snapshot.totalMigrations;
    r.destructionEventsIn24h = snapshot.totalDestructionEvents;
    r.acousticCascadesIn24h = snapshot.totalAcousticCascades;
    r.targetFPS = start.system.displayMaxRefreshHz;
    r.cloudInferenceRequired = false;
    r.energyQualificationNote =
        "Wh/hour requires 60-minute physical-device battery-delta profiling or external wattage meter; never "
        "estimated.";
    r.thermalStateStart = start.system.thermalState;
    r.thermalStateEnd = end.system.thermalState;
    return r;
}

// Tries the user's own folder first, then the system's. The error_code overload reports failure
// without throwing, which leads to the fixed fallback.
std::filesystem::path temporaryFolder() {
    if (auto own = plat::userTemporaryFolder()) return *own;
    std::error_code ec;
    auto shared = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : shared;
}

// The defaults describe a failed check, so an early return needs no further setup.
struct SaveRestoreCheck {
    bool exactMatch = false;
    int64_t bytes = 0;
    std::string sha256;
};

// Saves engine A, reads the file back into a fresh engine B and compares. Failures only turn it false.
SaveRestoreCheck checkSaveAndRestore(const DSRLivingWorldEngine& a, const std::shared_ptr<plat::gpu::Device>& device,
                                     const std::filesystem::path& file) {
    SaveRestoreCheck check;
    DSRSnapshotSaveResult saved;
    DSRSnapshotLoadResult loaded;
    // Saving and loading share one try block, so the size and hash are recorded only when both
    // succeed. If the later restore fails, they are still reported, with exactMatch false.
    try {
        saved = a.saveWorldState(file);
        loaded = DSRLivingWorldEngine::loadWorldSnapshot(file);
    } catch (const std::exception& error) {
        plat::noteFailure("dsr.livingWorldBenchmark", std::string("save and read back failed: ") + error.what());
        return check;
    }
    check.bytes = saved.bytes;
    check.sha256 = saved.sha256;
    // A separate engine is needed for the proof: comparing the first engine with itself would show
    // nothing about what the file holds.
    DSRLivingWorldEngine b(device, DSRLivingWorldBenchmark::kBenchmarkWorldSeed);
    try {
        b.restore(loaded.snapshot);
    } catch (const std::exception& error) {
        plat::noteFailure("dsr.livingWorldBenchmark", std::string("restore failed: ") + error.what());
        return check;
    }
    const DSRLivingWorldSnapshot restored = b.captureSnapshot();
    // Three conditions must hold: the hash from saving equals the hash from loading, the restored
    // snapshot equals a new capture of the first engine, and the entity total is the expected
    // constant. The last one rejects two worlds that match but are both incomplete. The first
    // engine must not be stepped between its save and this comparison.
    check.exactMatch = saved.sha256 == loaded.sha256 && restored == a.captureSnapshot() &&
                       restored.totalPersistentEntities == DSRLivingWorldEngine::persistentEntityCount;
    return check;
}

double footprintMiB() { return static_cast<double>(DSRHardwareCapabilityManifest::currentProcessPhysFootprintBytes()) / kBytesPerMiB; }

}  // namespace

// The order matters: the history is simulated before the save, so the saved world has content, and
// the check ends before the timed frames, so its file work stays out of their samples.
DSRLivingWorldBenchmarkReceipt DSRLivingWorldBenchmark::runSimulationAcceptanceBenchmark(
    std::shared_ptr<plat::gpu::Device> device, int64_t frames) {
    const DSRHardwareCapabilityManifest start = DSRHardwareCapabilityManifest::discoverAsync(device).get();

    DSRLivingWorldEngine engine(device, kBenchmarkWorldSeed);
    engine.simulateAutonomousWorldHistory(24.0);

    // The random part of the name keeps runs at the same time from writing to the same file.
    const auto file = temporaryFolder() / ("dsr_living_world_" + plat::Uuid::random().text() + ".json");
    const SaveRestoreCheck check = checkSaveAndRestore(engine, device, file);

    // At least 10 frames are run, so a request of 0 or a negative number still yields samples.
    const int64_t n = std::max<int64_t>(frames, 10);
    double peakMiB = footprintMiB();
    std::vector<double> samples;
    // Reserves room for at most 1,048,576 samples up front; a longer run still works, because the
    // vector grows as needed.
    samples.reserve(static_cast<size_t>(std::min<int64_t>(n, 1 << 20)));
    for (int64_t i = 0; i < n; ++i) {
        // The player moves in a straight line, which makes the path repeatable: frame 100 is at
        // about (40, -20).
        const std::array<float, 2> player{0.4f * static_cast<float>(i), -0.2f * static_cast<float>(i)};
        samples.push_back(engine.stepIntegratedFrame(player, 0.01667f, 0.02).totalSimulationMs);
        // Reads the footprint on frames 0, 15, 30 and so on, so the peak is the highest reading,
        // and a shorter rise in between can go unseen. The reading comes after the frame's time is
        // stored and does not add to it.
        if (i % 15 == 0) peakMiB = std::max(peakMiB, footprintMiB());
    }

    const DSRHardwareCapabilityManifest end = DSRHardwareCapabilityManifest::discoverAsync(device).get();
    const DSRLatencyStatsMs stats = DSRLatencyStatsMs::from(samples);
    const int64_t misses = missesOver(samples, kFrameBudgetMs);

    // The snapshot is taken after the timed frames, so the receipt's counts describe the world at
    // the end of the run.
    DSRLivingWorldBenchmarkReceipt r = receiptFrom("dsr_lw_", start, end, engine.captureSnapshot());
    r.benchmarkScope = "simulation_only_4096_256_16districts";
    r.renderedAndAnimatedCharacters = 0;
    r.framesMeasured = n;
    // Nothing is rendered in this run, so the integrated and the simulation-only figures come from
    // the same samples.
    r.integratedFrameStatsMs = stats;
    r.simulationOnlyStatsMs = stats;
    r.deadlineMissCountOver16_67ms = misses;
    r.deadlineMissRatePct = missRatePct(misses, samples.size());
    r.peakPhysFootprintMB = plat::roundMeasured(peakMiB, 2);
    r.saveRestoreExactMatch = check.exactMatch;
    r.saveRestorePayloadBytes = check.bytes;
    r.saveRestoreSHA256 = check.sha256;

    // The file may not exist if saving failed, and a leftover file does not change the result, so
    // an error here is ignored.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return r;
}

// Misses, miss rate and frame count come from the integrated samples alone; the simulation-only
// samples feed just their own statistics, so the two vectors may differ in length. Empty
// integrated samples give 0 frames and a rate of 0. The peak is rounded here, so callers can pass
// it as measured.
DSRLivingWorldBenchmarkReceipt DSRLivingWorldBenchmark::makeIntegratedReceipt(
    const DSRHardwareCapabilityManifest& manifestStart, const DSRHardwareCapabilityManifest& manifestEnd,
    const DSRLivingWorldSnapshot& snapshot, int64_t renderedAndAnimatedCharacters,
    const std::vector<double>& integratedFrameSamplesMs, const std::vector<double>& simulationOnlySamplesMs,
    double peakPhysFootprintMB, bool saveRestoreExactMatch, int64_t saveRestorePayloadBytes,
    const std::string& saveRestoreSHA256, const std::string& benchmarkScope) {
    DSRLivingWorldBenchmarkReceipt r = receiptFrom("dsr_lw_int_", manifestStart, manifestEnd, snapshot);
    const int64_t misses = missesOver(integratedFrameSamplesMs, kFrameBudgetMs);
    r.benchmarkScope = benchmarkScope;
    r.renderedAndAnimatedCharacters = renderedAndAnimatedCharacters;
    r.framesMeasured = static_cast<int64_t>(integratedFrameSamplesMs.size());
    r.integratedFrameStatsMs = DSRLatencyStatsMs::from(integratedFrameSamplesMs);
    r.simulationOnlyStatsMs = DSRLatencyStatsMs::from(simulationOnlySamplesMs);
    r.deadlineMissCountOver16_67ms = misses;
    r.deadlineMissRatePct = missRatePct(misses, integratedFrameSamplesMs.size());
    r.peakPhysFootprintMB = plat::roundMeasured(peakPhysFootprintMB, 2);
    r.saveRestoreExactMatch = saveRestoreExactMatch;
    r.saveRestorePayloadBytes = saveRestorePayloadBytes;
    r.saveRestoreSHA256 = saveRestoreSHA256;
    return r;
}

void DSRLivingWorldBenchmark::saveReceipt(const DSRLivingWorldBenchmarkReceipt& receipt,
                                          const std::filesystem::path& path) {
    // Encoded in full first: a receipt that cannot be encoded touches nothing on disk.
    const std::string text = plat::dumpChecked(receipt.toJSON(), 2);
    plat::writeFileAtomically(path, std::string_view(text));
}

DSRLivingWorldBenchmarkReceipt DSRLivingWorldBenchmark::loadReceipt(const std::filesystem::path& path) {
    // 16 shifted left by 20 bits is 16,777,216 bytes, the 16 MiB named in the error below; raise
    // both together.
    constexpr uint64_t kMaxReceiptBytes = uint64_t(16) << 20;
    const auto bytes = plat::readFileBytes(path, kMaxReceiptBytes);
    // An empty result covers both an unreadable file and one over the limit, which is why the
    // message names both causes.
    if (!bytes) throw plat::DomainError("plat.file", EIO, "cannot read " + path.string() + " (or over 16 MiB)");
    // The view points into bytes without copying, so bytes must stay alive until parsing has
    // finished.
    return plat::readJsonText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                              [](const plat::json& document) { return DSRLivingWorldBenchmarkReceipt::fromJSON(document); });
}
