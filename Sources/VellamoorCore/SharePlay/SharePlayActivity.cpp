/*
 * Turns the two match records into JSON and back. The activity is handed whole to the record
 * helpers, while the sync message first wraps its active case in an object whose single key names
 * that case. The message's text forms go through its coded forms, so decoding from text meets the
 * same key check as decoding parsed JSON.
 */
#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"

namespace {

// Writing and reading share these spellings; a device using a different one would find no case key
// and refuse the message.
constexpr std::string_view kMatchReset = "matchReset";
constexpr std::string_view kTurnRoll = "turnRoll";

}  // namespace

plat::GroupActivityMetadata VellamoorSharePlayActivity::metadata() const {
    return {"Vellamoor: 2-Player Snakes & Ladders", "Roll the carved bone die turn-by-turn together!",
            plat::GroupActivityType::playTogether, false};
}

plat::ordered_json VellamoorSharePlayActivity::codedForm() const { return plat::writeRecord(*this); }

VellamoorSharePlayActivity VellamoorSharePlayActivity::fromCodedForm(const plat::json& coded) {
    return plat::readRecord<VellamoorSharePlayActivity>(coded);
}

std::string VellamoorSharePlayActivity::encodedCompactJSON() const { return plat::encodeRecord(*this); }

VellamoorSharePlayActivity VellamoorSharePlayActivity::decodeCompactJSON(std::string_view json) {
    return plat::decodeRecord<VellamoorSharePlayActivity>(json);
}

plat::ordered_json VellamSharePlaySyncMessage::codedForm() const {
    plat::ordered_json out;
    if (const auto* reset = as<MatchReset>()) {
        out[std::string(kMatchReset)] = plat::writeRecord(*reset);
    } else {
        // The variant has two cases, so not being a reset means a roll; a third case would make
        // this std::get throw.
        out[std::string(kTurnRoll)] = plat::writeRecord(std::get<TurnRoll>(value));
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
    // Equal flags mean neither key or both: {} compares false with false. Past this check, no
    // reset implies a roll, so the last return needs no test.
    if (hasReset == hasRoll) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "Invalid number of keys found, expected one.");
    }
    if (hasReset) return {plat::readRecord<MatchReset>(plat::readObject(coded, kMatchReset))};
    return {plat::readRecord<TurnRoll>(plat::readObject(coded, kTurnRoll))};
}

// Built from codedForm because the message, unlike its cases, has no field table of its own.
std::string VellamSharePlaySyncMessage::encodedCompactJSON() const { return plat::dumpChecked(codedForm()); }

VellamSharePlaySyncMessage VellamSharePlaySyncMessage::decodeCompactJSON(std::string_view json) {
    return fromCodedForm(plat::parseJson(json));
}
