/*
 * Supplies the constructors, comparisons and JSON conversions of the plain simulation records. A
 * snapshot is encoded by first building a JSON tree from its records and then passing that tree to
 * the deterministic writer; decoding goes straight from bytes to a record. Limits on mass and tier
 * are applied by the constructors alone, so decoded records can hold values outside them.
 */
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include "DrumveilSimCore/SimDeterministicJSON.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <utility>

using plat::json;

// The initialisers read the parameters, which hide the members of the same name. The lower limit
// on mass matters because the step divides by it. Both values start equal; a crack later
// recomputes the current one from the initial one.
SimCargoBody::SimCargoBody(std::string label, SimVec3 position, double massKg, double valueUSD, double impactThresholdG)
    : label(std::move(label)),
      position(position),
      velocity(SimVec3::zero),
      massKg(massKg > 1 ? massKg : 1),  // NaN fails the comparison and also gives 1
      initialValueUSD(valueUSD),
      currentValueUSD(valueUSD),
      integrity(1),
      crackCount(0),
      impactThresholdG(impactThresholdG) {}

// Numbers compare exactly, so a body holding a NaN is not equal even to itself.
bool operator==(const SimCargoBody& a, const SimCargoBody& b) {
    return plat::canonicallyEquivalent(a.label, b.label) && a.position == b.position && a.velocity == b.velocity &&
           a.massKg == b.massKg && a.initialValueUSD == b.initialValueUSD && a.currentValueUSD == b.currentValueUSD &&
           a.integrity == b.integrity && a.crackCount == b.crackCount && a.impactThresholdG == b.impactThresholdG;
}

// The clamp keeps a constructed chip's tier factor in the cascade at 1 or more; a tier of −5
// becomes 1.
SimPlacedChip::SimPlacedChip(std::string id, SimChipModuleKind kind, int64_t row, int64_t col, int64_t tier)
    : id(std::move(id)), kind(kind), row(row), col(col), tier(std::max<int64_t>(tier, 1)) {}

bool operator==(const SimPlacedChip& a, const SimPlacedChip& b) {
    return plat::canonicallyEquivalent(a.id, b.id) && a.kind == b.kind && a.row == b.row && a.col == b.col &&
           a.tier == b.tier;
}

SimWorldSnapshot::SimWorldSnapshot(int64_t schemaVersion, std::string gameID, uint64_t tick,
                                   std::vector<SimCargoBody> cargo, std::vector<SimPlacedChip> chips)
    : schemaVersion(schemaVersion), gameID(std::move(gameID)), tick(tick), cargo(std::move(cargo)), chips(std::move(chips)) {}

// Order counts in both lists: the same chips listed differently make unequal snapshots.
bool operator==(const SimWorldSnapshot& a, const SimWorldSnapshot& b) {
    return a.schemaVersion == b.schemaVersion && plat::canonicallyEquivalent(a.gameID, b.gameID) && a.tick == b.tick &&
           a.cargo == b.cargo && a.chips == b.chips;
}

json toJSON(const SimVec3& v) { return plat::writeRecord(v); }
json toJSON(const SimCargoBody& body) { return plat::writeRecord(body); }
json toJSON(const SimPlacedChip& chip) { return plat::writeRecord(chip); }
json toJSON(const SimWorldSnapshot& snapshot) { return plat::writeRecord(snapshot); }

SimVec3 simVec3FromJSON(const json& object) { return plat::readRecord<SimVec3>(object); }
SimCargoBody simCargoBodyFromJSON(const json& object) { return plat::readRecord<SimCargoBody>(object); }
SimPlacedChip simPlacedChipFromJSON(const json& object) { return plat::readRecord<SimPlacedChip>(object); }
SimWorldSnapshot simWorldSnapshotFromJSON(const json& object) { return plat::readRecord<SimWorldSnapshot>(object); }

// The writer's changes to text form and to −0 do not affect equality, since the comparisons above
// treat those forms as equal.
std::string SimWorldSnapshot::encodeDeterministicJSON() const { return simDeterministicJSON(toJSON(*this)); }

SimWorldSnapshot SimWorldSnapshot::decodeDeterministicJSON(std::string_view bytes) {
    return plat::decodeRecord<SimWorldSnapshot>(bytes);
}
