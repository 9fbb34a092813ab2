#pragma once
// The living world: 16 districts with four competing factions, a weather cycle, a history log, 256 small
// neural policies on one shared two-layer perceptron, and (with a GPU device) a crowd of 4096 agents.
// - Ownership: the holder (the board world) owns the engine; the engine owns its crowd and queue.
// - Thread: one caller at a time, no locks, no threads of its own; GPU work is committed and waited
//   for inside each call.
// - Failure: nothing here fails or throws. Without a device, or when the crowd could not be built, the
//   engine runs without GPU work and reports 0 visible agents.
// - Determinism: all district arithmetic is 32-bit float in a fixed order; the generator is a plain
//   xorshift on the seed (a zero seed stays zero), so a run follows from the seed and the calls.

#include "Platform/Core/EnumText.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat::gpu {
class CommandQueue;
class Device;
}  // namespace plat::gpu

class DSRGPUDrivenCrowdSim;
struct DSRLivingWorldSnapshot;
struct DSRSnapshotSaveResult;
struct DSRSnapshotLoadResult;

enum class DSRWorldFaction { survivors, scavengers, raiders, hostileSwarm };

inline constexpr auto kDSRWorldFactionTexts = plat::makeEnumTextTable<DSRWorldFaction>(
    std::pair{DSRWorldFaction::survivors, std::string_view("Survivors")},
    std::pair{DSRWorldFaction::scavengers, std::string_view("Scavengers")},
    std::pair{DSRWorldFaction::raiders, std::string_view("Raiders")},
    std::pair{DSRWorldFaction::hostileSwarm, std::string_view("HostileSwarm")});

enum class DSRWeatherPhase { clearDawn, overcastNoon, goldenDusk, rainStorm, denseBioFog };

inline constexpr auto kDSRWeatherPhaseTexts = plat::makeEnumTextTable<DSRWeatherPhase>(
    std::pair{DSRWeatherPhase::clearDawn, std::string_view("ClearDawn")},
    std::pair{DSRWeatherPhase::overcastNoon, std::string_view("OvercastNoon")},
    std::pair{DSRWeatherPhase::goldenDusk, std::string_view("GoldenDusk")},
    std::pair{DSRWeatherPhase::rainStorm, std::string_view("RainStorm")},
    std::pair{DSRWeatherPhase::denseBioFog, std::string_view("DenseBioFog")});

float visibility01(DSRWeatherPhase phase);
float acousticMaskingDB(DSRWeatherPhase phase);

struct DSRDistrictState {
    int64_t districtID = 0;
    int64_t gridX = 0;
    int64_t gridY = 0;
    std::string name;
    float supplyLevel01 = 0;
    float structuralIntegrity01 = 0;
    float acousticNoiseDB = 0;
    int64_t populationCount = 0;
    float encounterMemoryHeat = 0;
    DSRWorldFaction dominantFaction = DSRWorldFaction::survivors;
    std::vector<float> factionInfluence;

    bool operator==(const DSRDistrictState&) const = default;
};

struct DSRWorldHistoryEvent {
    double simulatedHour = 0;
    int64_t districtID = 0;
    std::string category;
    std::string summary;

    bool operator==(const DSRWorldHistoryEvent&) const = default;
};

// The result of one integrated frame.
struct DSRLivingWorldStepTelemetry {
    double gpuCrowdStepMs = 0;
    double neural256StepMs = 0;
    double districtEcologyMs = 0;
    double totalSimulationMs = 0;
    int64_t visibleEntitiesNearCamera = 0;
    int64_t loudestDistrictID = 0;
    float loudestDistrictDB = 0;
    DSRWeatherPhase weatherPhase = DSRWeatherPhase::goldenDusk;

    bool operator==(const DSRLivingWorldStepTelemetry&) const = default;
};

class DSRLivingWorldEngine final {
public:
    static constexpr int64_t districtGridDim = 4;
    static constexpr int64_t districtCount = 16;
    static constexpr int64_t persistentEntityCount = 4096;
    static constexpr int64_t activeNeuralPolicyCount = 256;

    static constexpr int64_t kPolicyInputs = 16;
    static constexpr int64_t kPolicyHidden = 128;
    static constexpr int64_t kPolicyOutputs = 8;
    static constexpr size_t kMaxHistoryEvents = 256;

    // Never fails. With a device: a command queue, a 4096-agent crowd, seeded at once. `device` may be null.
    DSRLivingWorldEngine(std::shared_ptr<plat::gpu::Device> device, uint64_t worldSeed);
    ~DSRLivingWorldEngine();
    DSRLivingWorldEngine(const DSRLivingWorldEngine&) = delete;
    DSRLivingWorldEngine& operator=(const DSRLivingWorldEngine&) = delete;

    // ---- Read access ---------------------------------------------------------------------------------
    uint64_t worldSeed() const { return worldSeed_; }
    double simulatedHoursElapsed() const { return simulatedHoursElapsed_; }
    DSRWeatherPhase weatherPhase() const { return weatherPhase_; }
    const std::vector<DSRDistrictState>& districts() const { return districts_; }
    const std::vector<DSRWorldHistoryEvent>& historyEvents() const { return historyEvents_; }
    int64_t totalMigrations() const { return totalMigrations_; }
    int64_t totalTerritoryFlips() const { return totalTerritoryFlips_; }
    int64_t totalDestructionEvents() const { return totalDestructionEvents_; }
    int64_t totalAcousticCascades() const { return totalAcousticCascades_; }
    const std::vector<float>& neuralInputs() const { return neuralInputs_; }
    const std::vector<float>& neuralW1() const { return neuralW1_; }
    const std::vector<float>& neuralW2() const { return neuralW2_; }
    const std::vector<float>& neuralHidden() const { return neuralHidden_; }
    const std::vector<float>& neuralOutputs() const { return neuralOutputs_; }
    uint64_t rngState() const { return rngState_; }
    // Present when a device was given.
    const DSRGPUDrivenCrowdSim* gpuCrowdSim() const { return gpuCrowdSim_.get(); }
    // Present when the device yielded one; all of the engine's GPU work goes through it.
    const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue() const { return commandQueue_; }

    // ---- Operation -------------------------------------------------------------------------------------
    // Steps and culls the crowd around the player with the loudest district as the alarm, evaluates the
    // 256 policies and advances the districts by `simulatedMinutesStep` (negative moves time back). A
    // non-finite minute step counts as 0, so simulated time and the districts stay finite.
    DSRLivingWorldStepTelemetry stepIntegratedFrame(std::array<float, 2> playerPos, float dtSeconds,
                                                    double simulatedMinutesStep);
    // Disturbs one district; an ID outside the list does nothing.
    void injectDistrictImpulse(int64_t districtID, float noiseDB, float structuralDamage01, float encounterHeat);
    // Runs round(hours × 4) frames of 15 simulated minutes (at least one; a non-finite count runs one)
    // with a rotating weather and periodic impulses.
    void simulateAutonomousWorldHistory(double hours);

    // ---- Snapshots (DSRLivingWorldSnapshot.hpp) ------------------------------------------------------
    // The persistent state now, the hours to three decimals. Never fails.
    DSRLivingWorldSnapshot captureSnapshot() const;
    // Replaces time, weather, districts, history and the four counters; keeps the seed, generator and
    // crowd. Refuses, with DomainError("dsr.snapshot", 1) and the engine unchanged, a snapshot the frame
    // cannot run on: hours that are not finite, fewer than 16 districts, a district whose ID is not its
    // index or with fewer than four faction influences, and populations or counters that are negative or
    // above 2^40 (which keeps their sums and increments far from overflowing).
    void restore(const DSRLivingWorldSnapshot& snapshot);
    // Writes the snapshot file atomically (parent folders created); its size and digest. Throws
    // plat::DomainError ("plat.file") or plat::JsonError; a failed save leaves no partial file.
    DSRSnapshotSaveResult saveWorldState(const std::filesystem::path& path) const;
    // Reads a snapshot file and the digest of the bytes read. Throws plat::DomainError ("plat.file") when
    // the file cannot be read or is larger than 16 MiB, plat::JsonError when it does not decode.
    static DSRSnapshotLoadResult loadWorldSnapshot(const std::filesystem::path& path);

private:
    void appendHistory(int64_t districtID, std::string category, std::string summary);
    void stepDistrictsFromPolicies(double simulatedMinutesStep);
    int64_t stepAndCullCrowd(std::array<float, 2> playerPos, std::array<float, 2> alarmPos, float alarmRadius,
                             float dtSeconds);
    void evaluatePolicies();
    uint64_t nextRandom();

    const uint64_t worldSeed_;
    double simulatedHoursElapsed_ = 0;
    DSRWeatherPhase weatherPhase_ = DSRWeatherPhase::goldenDusk;
    std::vector<DSRDistrictState> districts_;
    std::vector<DSRWorldHistoryEvent> historyEvents_;
    int64_t totalMigrations_ = 0;
    int64_t totalTerritoryFlips_ = 0;
    int64_t totalDestructionEvents_ = 0;
    int64_t totalAcousticCascades_ = 0;
    std::unique_ptr<DSRGPUDrivenCrowdSim> gpuCrowdSim_;
    std::shared_ptr<plat::gpu::CommandQueue> commandQueue_;
    std::vector<float> neuralInputs_;
    std::vector<float> neuralW1_;
    std::vector<float> neuralW2_;
    std::vector<float> neuralHidden_;
    std::vector<float> neuralOutputs_;
    uint64_t rngState_;
};
