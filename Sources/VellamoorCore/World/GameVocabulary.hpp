#pragma once
// The closed enumerations a match is made of: realm, ruleset, camera mode, cinema shot, die kind and
// tile element. Each has one text table (an 8-bit number for the tile element) that serves as its
// label, its raw value and its coded (JSON) form; reading text back is a lookup in that same table.
// Creation from a raw value is exact and case-sensitive and gives nothing for anything else; reading
// a coded form that is not a listed raw value throws plat::JsonError.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

enum class VellamWorldRealm : uint8_t { jadeCanopy, maharajaGold, obsidianCaldera, astralStarlight };
enum class VellamRulesetMode : uint8_t { classicPure, elementalVellam };
enum class VellamCameraMode : uint8_t { actionDirector, tabletopOrbit, diceCloseup, summitCrown };
enum class VellamCinemaShotKind : uint8_t {
    establishingJungleCrane,
    macroBoneDiceRackFocus,
    emeraldProphecyPushIn,
    totemFootstepDolly,
    dutchRollViperChase,
    bambooBridgeAscent,
    liveSimulcam6DoF,
};
enum class VellamTacticalDieKind : uint8_t { ivoryClassic, precisionObsidian, emberHighRoller, twinRoyalSurge };
enum class VellamTileElement : uint8_t {
    neutralMarble = 0,
    sunbeamSpark = 1,
    aegisWard = 2,
    frostCrystal = 3,
    galeUpdraft = 4,
    starlightCrown = 5,
};

// The one text table of each text-valued enumeration, in declaration order.
template <typename E>
struct VellamEnumTexts;

template <>
struct VellamEnumTexts<VellamWorldRealm> {
    static constexpr auto table = plat::makeEnumTextTable<VellamWorldRealm>(
        std::pair{VellamWorldRealm::jadeCanopy, std::string_view("Jungle Relic Shrine")},
        std::pair{VellamWorldRealm::maharajaGold, std::string_view("Torchlit Mahogany Study")},
        std::pair{VellamWorldRealm::obsidianCaldera, std::string_view("Volcanic Monsoon Temple")},
        std::pair{VellamWorldRealm::astralStarlight, std::string_view("Moonlit Canopy Sanctuary")});
};

template <>
struct VellamEnumTexts<VellamRulesetMode> {
    static constexpr auto table = plat::makeEnumTextTable<VellamRulesetMode>(
        std::pair{VellamRulesetMode::classicPure, std::string_view("Classic Snakes & Ladders")},
        std::pair{VellamRulesetMode::elementalVellam, std::string_view("Living Jungle Curse")});
};

template <>
struct VellamEnumTexts<VellamCameraMode> {
    static constexpr auto table = plat::makeEnumTextTable<VellamCameraMode>(
        std::pair{VellamCameraMode::actionDirector, std::string_view("Auto Cinema Director")},
        std::pair{VellamCameraMode::tabletopOrbit, std::string_view("Tabletop Crane")},
        std::pair{VellamCameraMode::diceCloseup, std::string_view("50mm Macro Dice")},
        std::pair{VellamCameraMode::summitCrown, std::string_view("28mm Idol Close-Up")});
};

template <>
struct VellamEnumTexts<VellamCinemaShotKind> {
    static constexpr auto table = plat::makeEnumTextTable<VellamCinemaShotKind>(
        std::pair{VellamCinemaShotKind::establishingJungleCrane, std::string_view("24mm Shrine Crane")},
        std::pair{VellamCinemaShotKind::macroBoneDiceRackFocus, std::string_view("50mm f/1.4 Dice Macro")},
        std::pair{VellamCinemaShotKind::emeraldProphecyPushIn, std::string_view("35mm Prophecy Push-In")},
        std::pair{VellamCinemaShotKind::totemFootstepDolly, std::string_view("40mm Totem Tracking")},
        std::pair{VellamCinemaShotKind::dutchRollViperChase, std::string_view("28mm Viper Strike Chase")},
        std::pair{VellamCinemaShotKind::bambooBridgeAscent, std::string_view("32mm Canopy Ascent")},
        std::pair{VellamCinemaShotKind::liveSimulcam6DoF, std::string_view("Live 6-DoF Simulcam")});
};

template <>
struct VellamEnumTexts<VellamTacticalDieKind> {
    static constexpr auto table = plat::makeEnumTextTable<VellamTacticalDieKind>(
        std::pair{VellamTacticalDieKind::ivoryClassic, std::string_view("Carved Bone")},
        std::pair{VellamTacticalDieKind::precisionObsidian, std::string_view("Steady Compass")},
        std::pair{VellamTacticalDieKind::emberHighRoller, std::string_view("Jungle Drums")},
        std::pair{VellamTacticalDieKind::twinRoyalSurge, std::string_view("Twin Ivory Dice")});
};

// ---- Raw values, creation from raw values, all cases, cycling -------------------------------------

template <typename E>
constexpr std::string_view rawValue(E value)
    requires requires { VellamEnumTexts<E>::table; }
{
    return VellamEnumTexts<E>::table.text(value);
}

constexpr uint8_t rawValue(VellamTileElement value) { return static_cast<uint8_t>(value); }

// Gives no value unless `raw` is exactly one of the listed raw values.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view raw)
    requires requires { VellamEnumTexts<E>::table; }
{
    return VellamEnumTexts<E>::table.fromText(raw);
}

// Raw values 0…5; anything else gives no value.
std::optional<VellamTileElement> tileElementFromRawValue(uint8_t raw);

// Every case in declaration order. The cinema shot kind has no such list.
template <typename E>
constexpr auto allCases() {
    if constexpr (std::is_same_v<E, VellamTileElement>) {
        return std::array{VellamTileElement::neutralMarble, VellamTileElement::sunbeamSpark,
                          VellamTileElement::aegisWard,     VellamTileElement::frostCrystal,
                          VellamTileElement::galeUpdraft,   VellamTileElement::starlightCrown};
    } else {
        static_assert(!std::is_same_v<E, VellamCinemaShotKind>, "the cinema shot kind lists no cases");
        return VellamEnumTexts<E>::table.allCases();
    }
}

// The next case in declaration order, wrapping from the last to the first (the session's cycles).
template <typename E>
constexpr E nextCase(E value)
    requires requires { VellamEnumTexts<E>::table; }
{
    return VellamEnumTexts<E>::table.next(value);
}

// ---- Further properties ----------------------------------------------------------------------------

std::string_view subtitle(VellamWorldRealm realm);
// The adaptive music state the realm plays with.
KivMusicIntensityStateV950 musicState(VellamWorldRealm realm);

// faces[pip − 1] is the value that counts when the face with that many pips lies on top.
const std::array<int64_t, 6>& faces(VellamTacticalDieKind kind);
int64_t sparkCost(VellamTacticalDieKind kind);
plat::float3 tintRGB(VellamTacticalDieKind kind);

std::string_view displayName(VellamTileElement element);
plat::float3 runeTintRGB(VellamTileElement element);

// ---- Coded forms -----------------------------------------------------------------------------------
// The coded form is the raw value as one JSON value: a string, or a number for the tile element.

template <typename E>
plat::ordered_json toCodedForm(E value)
    requires requires { VellamEnumTexts<E>::table; }
{
    return plat::ordered_json(std::string(rawValue(value)));
}

plat::ordered_json toCodedForm(VellamTileElement value);

// Throws plat::JsonError when the value is not a string or not a listed raw value.
template <typename E, typename J>
E fromCodedForm(const J& coded)
    requires requires { VellamEnumTexts<E>::table; }
{
    if (!coded.is_string()) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "coded enumeration is not a text");
    }
    const auto text = coded.template get<std::string>();
    const auto value = fromRawValue<E>(text);
    if (!value) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "unknown enumeration value \"" + text + "\"");
    }
    return *value;
}

// Throws plat::JsonError unless the value is an integer 0…5.
VellamTileElement tileElementFromCodedForm(const plat::ordered_json& coded);
VellamTileElement tileElementFromCodedForm(const plat::json& coded);
