#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"

namespace {

constexpr std::string_view kMatchReset = "matchReset";
constexpr std::string_view kTurnRoll = "turnRoll";

template <typename E>
E readVocabulary(const plat::json& object, std::string_view key) {
    return plat::readEnum(object, key, VellamEnumTexts<E>::table);
}

}  // namespace

plat::GroupActivityMetadata VellamoorSharePlayActivity::metadata() const {
    return {"Vellamoor: 2-Player Snakes & Ladders", "Roll the carved bone die turn-by-turn together!",
            plat::GroupActivityType::playTogether, false};
}

plat::ordered_json VellamoorSharePlayActivity::codedForm() const {
    plat::ordered_json out;
    out["initialSeed"] = initialSeed;
    out["ruleset"] = toCodedForm(ruleset);
    return out;
}

VellamoorSharePlayActivity VellamoorSharePlayActivity::fromCodedForm(const plat::json& coded) {
    VellamoorSharePlayActivity activity;
    activity.initialSeed = plat::readUInt64(coded, "initialSeed");
    activity.ruleset = readVocabulary<VellamRulesetMode>(coded, "ruleset");
    return activity;
}

std::string VellamoorSharePlayActivity::encodedCompactJSON() const { return plat::dumpChecked(codedForm()); }

VellamoorSharePlayActivity VellamoorSharePlayActivity::decodeCompactJSON(std::string_view json) {
    return fromCodedForm(plat::parseJson(json));
}

plat::ordered_json VellamSharePlaySyncMessage::codedForm() const {
    plat::ordered_json inner;
    plat::ordered_json out;
    if (const auto* reset = as<MatchReset>()) {
        inner["seed"] = reset->seed;
        inner["ruleset"] = toCodedForm(reset->ruleset);
        inner["realm"] = toCodedForm(reset->realm);
        out[std::string(kMatchReset)] = std::move(inner);
    } else {
        const auto& roll = std::get<TurnRoll>(value);
        inner["turnNumber"] = roll.turnNumber;
        inner["actorSeat"] = roll.actorSeat;
        inner["rngStateBeforeThrow"] = roll.rngStateBeforeThrow;
        inner["swipeX"] = plat::jsonFloat(roll.swipeX);
        inner["swipeY"] = plat::jsonFloat(roll.swipeY);
        inner["dieKind"] = toCodedForm(roll.dieKind);
        out[std::string(kTurnRoll)] = std::move(inner);
    }
    return out;
}

VellamSharePlaySyncMessage VellamSharePlaySyncMessage::fromCodedForm(const plat::json& coded) {
    if (!coded.is_object()) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "expected a keyed object holding one case");
    }
    // Keys that name no case are not part of the contract and are passed over.
    const bool hasReset = coded.contains(kMatchReset);
    const bool hasRoll = coded.contains(kTurnRoll);
    if (hasReset == hasRoll) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "Invalid number of keys found, expected one.");
    }
    if (hasReset) {
        const auto& inner = plat::readObject(coded, kMatchReset);
        MatchReset reset;
        reset.seed = plat::readUInt64(inner, "seed");
        reset.ruleset = readVocabulary<VellamRulesetMode>(inner, "ruleset");
        reset.realm = readVocabulary<VellamWorldRealm>(inner, "realm");
        return {reset};
    }
    const auto& inner = plat::readObject(coded, kTurnRoll);
    TurnRoll roll;
    roll.turnNumber = plat::readInt64(inner, "turnNumber");
    roll.actorSeat = plat::readInt64(inner, "actorSeat");
    roll.rngStateBeforeThrow = plat::readUInt64(inner, "rngStateBeforeThrow");
    roll.swipeX = plat::readFloat(inner, "swipeX");
    roll.swipeY = plat::readFloat(inner, "swipeY");
    roll.dieKind = readVocabulary<VellamTacticalDieKind>(inner, "dieKind");
    return {roll};
}

std::string VellamSharePlaySyncMessage::encodedCompactJSON() const { return plat::dumpChecked(codedForm()); }

VellamSharePlaySyncMessage VellamSharePlaySyncMessage::decodeCompactJSON(std::string_view json) {
    return fromCodedForm(plat::parseJson(json));
}
