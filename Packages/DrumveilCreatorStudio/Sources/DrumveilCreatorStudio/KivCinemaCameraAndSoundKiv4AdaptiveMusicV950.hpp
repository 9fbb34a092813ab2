#pragma once
// Cinema lens presets, the music intensity states, and the stateless camera maths of the cinematographer.
// - Everything here is a pure value or a pure function: no state, no threads, never fails on finite input.
// - Maths is done in 32-bit floats in the written order of operations so results match across machines.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <array>
#include <optional>

// Prime-lens presets; each case's value is its focal length in millimetres.
enum class KivCinemaLensMMV950 { wide24mm, cinema35mm, standard50mm, portrait85mm };

inline constexpr std::array<KivCinemaLensMMV950, 4> kAllCinemaLensesV950 = {
    KivCinemaLensMMV950::wide24mm, KivCinemaLensMMV950::cinema35mm, KivCinemaLensMMV950::standard50mm,
    KivCinemaLensMMV950::portrait85mm};

// Focal length in millimetres.
float rawValue(KivCinemaLensMMV950 lens);
// The preset of exactly 24, 35, 50 or 85 mm; nothing for any other value.
std::optional<KivCinemaLensMMV950> cinemaLensFromRawValue(float millimetres);
float fStopAperture(KivCinemaLensMMV950 lens);
// Focal length in metres, as the blur formula takes it.
float focalLengthMeters(KivCinemaLensMMV950 lens);
// Vertical angle of view in degrees for a 24 mm-high film gate.
float verticalFOVDegrees(KivCinemaLensMMV950 lens);

// JSON form: the focal length as a number; reading refuses any number that names no preset.
plat::json cinemaLensToJSON(KivCinemaLensMMV950 lens);
KivCinemaLensMMV950 cinemaLensFromJSON(const plat::json& value);

// The music's intensity states; each text equals its case name.
enum class KivMusicIntensityStateV950 {
    ambientExploration,
    coastalSerene,
    tensionPulse,
    combatDrive,
    heroicBossBrass,
    victoryResolve,
};

inline constexpr auto kMusicIntensityStateTextV950 = plat::makeEnumTextTable<KivMusicIntensityStateV950>(
    std::pair{KivMusicIntensityStateV950::ambientExploration, std::string_view("ambientExploration")},
    std::pair{KivMusicIntensityStateV950::coastalSerene, std::string_view("coastalSerene")},
    std::pair{KivMusicIntensityStateV950::tensionPulse, std::string_view("tensionPulse")},
    std::pair{KivMusicIntensityStateV950::combatDrive, std::string_view("combatDrive")},
    std::pair{KivMusicIntensityStateV950::heroicBossBrass, std::string_view("heroicBossBrass")},
    std::pair{KivMusicIntensityStateV950::victoryResolve, std::string_view("victoryResolve")});
