#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include "DrumveilSimCore/SimDeterministicJSON.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <utility>

namespace {

using plat::json;

json numberJSON(double value) { return plat::jsonDouble(value); }

}  // namespace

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

bool operator==(const SimCargoBody& a, const SimCargoBody& b) {
    return plat::canonicallyEquivalent(a.label, b.label) && a.position == b.position && a.velocity == b.velocity &&
           a.massKg == b.massKg && a.initialValueUSD == b.initialValueUSD && a.currentValueUSD == b.currentValueUSD &&
           a.integrity == b.integrity && a.crackCount == b.crackCount && a.impactThresholdG == b.impactThresholdG;
}

SimPlacedChip::SimPlacedChip(std::string id, SimChipModuleKind kind, int64_t row, int64_t col, int64_t tier)
    : id(std::move(id)), kind(kind), row(row), col(col), tier(std::max<int64_t>(tier, 1)) {}

bool operator==(const SimPlacedChip& a, const SimPlacedChip& b) {
    return plat::canonicallyEquivalent(a.id, b.id) && a.kind == b.kind && a.row == b.row && a.col == b.col &&
           a.tier == b.tier;
}

SimWorldSnapshot::SimWorldSnapshot(int64_t schemaVersion, std::string gameID, uint64_t tick,
                                   std::vector<SimCargoBody> cargo, std::vector<SimPlacedChip> chips)
    : schemaVersion(schemaVersion), gameID(std::move(gameID)), tick(tick), cargo(std::move(cargo)), chips(std::move(chips)) {}

bool operator==(const SimWorldSnapshot& a, const SimWorldSnapshot& b) {
    return a.schemaVersion == b.schemaVersion && plat::canonicallyEquivalent(a.gameID, b.gameID) && a.tick == b.tick &&
           a.cargo == b.cargo && a.chips == b.chips;
}

json toJSON(const SimVec3& v) { return json{{"x", numberJSON(v.x)}, {"y", numberJSON(v.y)}, {"z", numberJSON(v.z)}}; }

json toJSON(const SimCargoBody& body) {
    return json{
        {"label", body.label},
        {"position", toJSON(body.position)},
        {"velocity", toJSON(body.velocity)},
        {"massKg", numberJSON(body.massKg)},
        {"initialValueUSD", numberJSON(body.initialValueUSD)},
        {"currentValueUSD", numberJSON(body.currentValueUSD)},
        {"integrity", numberJSON(body.integrity)},
        {"crackCount", body.crackCount},
        {"impactThresholdG", numberJSON(body.impactThresholdG)},
    };
}

json toJSON(const SimPlacedChip& chip) {
    return json{
        {"id", chip.id},
        {"kind", std::string(displayText(chip.kind))},
        {"row", chip.row},
        {"col", chip.col},
        {"tier", chip.tier},
    };
}

json toJSON(const SimWorldSnapshot& snapshot) {
    json cargo = json::array();
    for (const auto& body : snapshot.cargo) cargo.push_back(toJSON(body));
    json chips = json::array();
    for (const auto& chip : snapshot.chips) chips.push_back(toJSON(chip));
    return json{
        {"schemaVersion", snapshot.schemaVersion},
        {"gameID", snapshot.gameID},
        {"tick", snapshot.tick},
        {"cargo", std::move(cargo)},
        {"chips", std::move(chips)},
    };
}

SimVec3 simVec3FromJSON(const json& object) {
    return {plat::readDouble(object, "x"), plat::readDouble(object, "y"), plat::readDouble(object, "z")};
}

SimCargoBody simCargoBodyFromJSON(const json& object) {
    SimCargoBody body;
    body.label = plat::readString(object, "label");
    body.position = simVec3FromJSON(plat::readObject(object, "position"));
    body.velocity = simVec3FromJSON(plat::readObject(object, "velocity"));
    body.massKg = plat::readDouble(object, "massKg");
    body.initialValueUSD = plat::readDouble(object, "initialValueUSD");
    body.currentValueUSD = plat::readDouble(object, "currentValueUSD");
    body.integrity = plat::readDouble(object, "integrity");
    body.crackCount = plat::readInt64(object, "crackCount");
    body.impactThresholdG = plat::readDouble(object, "impactThresholdG");
    return body;
}

SimPlacedChip simPlacedChipFromJSON(const json& object) {
    SimPlacedChip chip;  // field by field: a tier as written, without the constructor's clamp
    chip.id = plat::readString(object, "id");
    chip.kind = plat::readEnum(object, "kind", kSimChipModuleKindText);
    chip.row = plat::readInt64(object, "row");
    chip.col = plat::readInt64(object, "col");
    chip.tier = plat::readInt64(object, "tier");
    return chip;
}

SimWorldSnapshot simWorldSnapshotFromJSON(const json& object) {
    SimWorldSnapshot snapshot;
    snapshot.schemaVersion = plat::readInt64(object, "schemaVersion");
    snapshot.gameID = plat::readString(object, "gameID");
    snapshot.tick = plat::readUInt64(object, "tick");
    const json& cargo = plat::readArray(object, "cargo");
    snapshot.cargo.reserve(cargo.size());
    for (const auto& body : cargo) snapshot.cargo.push_back(simCargoBodyFromJSON(body));
    const json& chips = plat::readArray(object, "chips");
    snapshot.chips.reserve(chips.size());
    for (const auto& chip : chips) snapshot.chips.push_back(simPlacedChipFromJSON(chip));
    return snapshot;
}

std::string SimWorldSnapshot::encodeDeterministicJSON() const { return simDeterministicJSON(toJSON(*this)); }

SimWorldSnapshot SimWorldSnapshot::decodeDeterministicJSON(std::string_view bytes) {
    const json document = plat::parseJson(bytes);
    try {
        return simWorldSnapshotFromJSON(document);
    } catch (const json::exception& e) {  // the readers check types first; this keeps any slip the reader's own error
        throw plat::JsonError(plat::JsonErrorCode::wrongType, e.what());
    }
}
