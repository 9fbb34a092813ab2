#pragma once
// A snapshot of the persistent part of a living world: simulated time, weather, the districts, the
// history and the four counters (not the crowd, the generator or the network buffers).
// - JSON: one compact object, keys sorted at every level, every key required when read; equal states
//   give identical bytes, and each float reads back as the same value of its field's width. The file's
//   SHA-256 over its exact bytes identifies the saved state.
// - Restoring checks what the world's frame indexes by before it changes anything (see
//   DSRLivingWorldEngine::restore), so a hostile file cannot leave a half-restored world.

#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string>
#include <vector>

template <>
struct plat::JsonFieldsOf<DSRDistrictState> {
    static constexpr auto jsonFields() {
        using R = DSRDistrictState;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("districtID", &R::districtID),
                                plat::field("gridX", &R::gridX),
                                plat::field("gridY", &R::gridY),
                                plat::field("name", &R::name),
                                plat::field("supplyLevel01", &R::supplyLevel01),
                                plat::field("structuralIntegrity01", &R::structuralIntegrity01),
                                plat::field("acousticNoiseDB", &R::acousticNoiseDB),
                                plat::field("populationCount", &R::populationCount),
                                plat::field("encounterMemoryHeat", &R::encounterMemoryHeat),
                                plat::field("dominantFaction", &R::dominantFaction, kDSRWorldFactionTexts),
                                plat::field("factionInfluence", &R::factionInfluence));
    }
};

template <>
struct plat::JsonFieldsOf<DSRWorldHistoryEvent> {
    static constexpr auto jsonFields() {
        using R = DSRWorldHistoryEvent;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("simulatedHour", &R::simulatedHour),
                                plat::field("districtID", &R::districtID),
                                plat::field("category", &R::category),
                                plat::field("summary", &R::summary));
    }
};

struct DSRLivingWorldSnapshot {
    int64_t schemaVersion = 1;
    uint64_t worldSeed = 0;
    double simulatedHoursElapsed = 0;
    DSRWeatherPhase weatherPhase = DSRWeatherPhase::goldenDusk;
    int64_t totalPersistentEntities = 0;
    int64_t activeNeuralPolicies = 0;
    std::vector<DSRDistrictState> districts;
    std::vector<DSRWorldHistoryEvent> historyEvents;
    int64_t totalMigrations = 0;
    int64_t totalTerritoryFlips = 0;
    int64_t totalDestructionEvents = 0;
    int64_t totalAcousticCascades = 0;

    static constexpr auto jsonFields() {
        using R = DSRLivingWorldSnapshot;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion),
                                plat::field("worldSeed", &R::worldSeed),
                                plat::field("simulatedHoursElapsed", &R::simulatedHoursElapsed),
                                plat::field("weatherPhase", &R::weatherPhase, kDSRWeatherPhaseTexts),
                                plat::field("totalPersistentEntities", &R::totalPersistentEntities),
                                plat::field("activeNeuralPolicies", &R::activeNeuralPolicies),
                                plat::field("districts", &R::districts),
                                plat::field("historyEvents", &R::historyEvents),
                                plat::field("totalMigrations", &R::totalMigrations),
                                plat::field("totalTerritoryFlips", &R::totalTerritoryFlips),
                                plat::field("totalDestructionEvents", &R::totalDestructionEvents),
                                plat::field("totalAcousticCascades", &R::totalAcousticCascades));
    }

    // The file's bytes: compact, keys sorted. Throws plat::JsonError for a non-finite number.
    std::string encoded() const;
    // Strict: every key with its JSON type, enumeration texts as listed. Throws plat::JsonError only.
    static DSRLivingWorldSnapshot decode(std::string_view text);

    bool operator==(const DSRLivingWorldSnapshot&) const = default;
};

// What a save wrote, and what a load read: the byte count or snapshot with the lower-case hexadecimal
// SHA-256 of the file's bytes.
struct DSRSnapshotSaveResult {
    int64_t bytes = 0;
    std::string sha256;
};

struct DSRSnapshotLoadResult {
    DSRLivingWorldSnapshot snapshot;
    std::string sha256;
};
