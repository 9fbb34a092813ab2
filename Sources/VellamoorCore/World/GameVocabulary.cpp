/*
 * Maps the game's enumerations to their fixed texts, tints, dice faces, spark costs and music
 * states, and moves tile elements to and from JSON. Each property lookup is a switch over the
 * enumerators, with a fallback result after it for a value outside them. Reading an element back
 * runs through one shared template: type check, range check, then tileElementFromRawValue, with
 * plat::JsonError thrown as soon as one fails.
 */
#include "VellamoorCore/World/GameVocabulary.hpp"

namespace {

// Shared by the json and ordered_json overloads at the end of the file, so both accept and refuse
// the same input.
template <typename J>
VellamTileElement tileElementFromCoded(const J& coded) {
    // Signed and unsigned integers both pass; a floating-point 3.0 is refused as wrongType.
    if (!coded.is_number_integer()) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "coded tile element is not an integer");
    }
    // An unsigned value above INT64_MAX could read as negative through int64_t, so its sign is not
    // tested.
    const bool negative = coded.is_number_unsigned() ? false : coded.template get<int64_t>() < 0;
    const uint64_t raw = negative ? UINT64_MAX : coded.template get<uint64_t>();
    // Must come before the cast to uint8_t: 256 would otherwise narrow to 0 and be taken for
    // neutralMarble.
    if (negative || raw > 255) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "tile element raw value out of range");
    }
    const auto value = tileElementFromRawValue(static_cast<uint8_t>(raw));
    // Numbers 6 to 255 fit the byte but name no element, so they fail here.
    if (!value) {
        throw plat::JsonError(plat::JsonErrorCode::badValue,
                              "unknown tile element raw value " + std::to_string(raw));
    }
    return *value;
}

}  // namespace

std::optional<VellamTileElement> tileElementFromRawValue(uint8_t raw) {
    // Holds only while the enumerators run without gaps from 0 and starlightCrown stays last; one
    // added after it would be refused until this bound moves.
    if (raw > static_cast<uint8_t>(VellamTileElement::starlightCrown)) return std::nullopt;
    return static_cast<VellamTileElement>(raw);
}

std::string_view subtitle(VellamWorldRealm realm) {
    switch (realm) {
        case VellamWorldRealm::jadeCanopy: return "Sunbeam Rainforest & Moss Stone";
        case VellamWorldRealm::maharajaGold: return "Candlelit Brass & Heirloom Wood";
        case VellamWorldRealm::obsidianCaldera: return "Flickering Braziers & Ember Mist";
        case VellamWorldRealm::astralStarlight: return "Bioluminescent Emerald Night";
    }
    return {};
}

KivMusicIntensityStateV950 musicState(VellamWorldRealm realm) {
    switch (realm) {
        case VellamWorldRealm::jadeCanopy: return KivMusicIntensityStateV950::ambientExploration;
        case VellamWorldRealm::maharajaGold: return KivMusicIntensityStateV950::coastalSerene;
        case VellamWorldRealm::obsidianCaldera: return KivMusicIntensityStateV950::tensionPulse;
        case VellamWorldRealm::astralStarlight: return KivMusicIntensityStateV950::coastalSerene;
    }
    return KivMusicIntensityStateV950::ambientExploration;
}

const std::array<int64_t, 6>& faces(VellamTacticalDieKind kind) {
    // Static, because the function hands out references that must outlive the call.
    static constexpr std::array<int64_t, 6> plain{1, 2, 3, 4, 5, 6};
    // Same average as the plain die, 21 / 6 = 3.5, but never a 1 or a 6.
    static constexpr std::array<int64_t, 6> obsidian{2, 3, 3, 4, 4, 5};
    // Sums to 24, an average of 4, with nothing between 1 and 5.
    static constexpr std::array<int64_t, 6> ember{1, 1, 5, 5, 6, 6};
    switch (kind) {
        case VellamTacticalDieKind::precisionObsidian: return obsidian;
        case VellamTacticalDieKind::emberHighRoller: return ember;
        case VellamTacticalDieKind::ivoryClassic:
        case VellamTacticalDieKind::twinRoyalSurge: break;
    }
    return plain;
}

int64_t sparkCost(VellamTacticalDieKind kind) {
    switch (kind) {
        case VellamTacticalDieKind::ivoryClassic: return 0;
        case VellamTacticalDieKind::precisionObsidian: return 2;
        case VellamTacticalDieKind::emberHighRoller: return 2;
        case VellamTacticalDieKind::twinRoyalSurge: return 3;
    }
    return 0;
}

plat::float3 tintRGB(VellamTacticalDieKind kind) {
    switch (kind) {
        case VellamTacticalDieKind::ivoryClassic: return {0.96f, 0.92f, 0.82f};
        case VellamTacticalDieKind::precisionObsidian: return {0.36f, 0.44f, 0.54f};
        case VellamTacticalDieKind::emberHighRoller: return {0.94f, 0.48f, 0.22f};
        case VellamTacticalDieKind::twinRoyalSurge: return {0.98f, 0.86f, 0.48f};
    }
    return {};
}

std::string_view displayName(VellamTileElement element) {
    switch (element) {
        case VellamTileElement::neutralMarble: return "Temple Stone";
        case VellamTileElement::sunbeamSpark: return "Amber Relic";
        case VellamTileElement::aegisWard: return "Sacred Totem Ward";
        case VellamTileElement::frostCrystal: return "Petrifying Jade";
        case VellamTileElement::galeUpdraft: return "Stampede Surge";
        case VellamTileElement::starlightCrown: return "Emerald Blessing";
    }
    return {};
}

plat::float3 runeTintRGB(VellamTileElement element) {
    switch (element) {
        case VellamTileElement::neutralMarble: return {0.84f, 0.78f, 0.66f};
        case VellamTileElement::sunbeamSpark: return {1.0f, 0.78f, 0.22f};
        case VellamTileElement::aegisWard: return {0.22f, 0.96f, 0.62f};
        case VellamTileElement::frostCrystal: return {0.38f, 0.88f, 0.98f};
        case VellamTileElement::galeUpdraft: return {0.72f, 0.96f, 0.36f};
        case VellamTileElement::starlightCrown: return {0.18f, 0.98f, 0.52f};
    }
    return {};
}

// The tile element's rawValue overload returns a uint8_t, which makes this a JSON number rather
// than a text.
plat::ordered_json toCodedForm(VellamTileElement value) { return plat::ordered_json(rawValue(value)); }

VellamTileElement tileElementFromCodedForm(const plat::ordered_json& coded) { return tileElementFromCoded(coded); }
VellamTileElement tileElementFromCodedForm(const plat::json& coded) { return tileElementFromCoded(coded); }
