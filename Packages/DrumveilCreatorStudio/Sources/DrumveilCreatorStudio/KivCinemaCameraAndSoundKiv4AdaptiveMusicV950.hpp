#pragma once
// Cinema lens presets, the music intensity states, and the stateless camera maths of the cinematographer.
// - Everything here is a pure value or a pure function: no state, no threads, never fails on finite input.
// - Maths is done in 32-bit floats in the written order of operations so results match across machines.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <array>
#include <optional>
#include <string>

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

// Where a non-player character's eyes point and how far its lids are closed.
struct KivNPCEyeGazeStateV950 {
    float eyeYawRad = 0;                // horizontal, relative to the head
    float eyePitchRad = 0;              // vertical, positive up
    float blinkClosed01 = 0;            // 0 open, 1 closed
    float suspiciousDartOffsetRad = 0;  // the stress dart already contained in eyeYawRad

    bool operator==(const KivNPCEyeGazeStateV950&) const = default;
};

// A documentary-style score of one framed subject.
struct KivDocumentaryShotScoreV950 {
    float compositionScore01 = 0;
    float proximityScore01 = 0;
    float rarityMultiplier = 0;
    int64_t totalViralScore = 0;
    int64_t estimatedPayoutUSD = 0;
    std::string verdict;

    // JSON with the field names as keys in declared order; reading requires all six keys.
    plat::ordered_json toJSON() const;
    static KivDocumentaryShotScoreV950 fromJSON(const plat::ordered_json& object);

    bool operator==(const KivDocumentaryShotScoreV950&) const = default;
};

// Stateless camera maths; pure functions that never fail on finite input.
struct KivVirtualCinematographerV950 {
    KivVirtualCinematographerV950() = delete;

    // Normalised depth-of-field blur in [0, 1].
    static float circleOfConfusion01(float depthMeters, float focusMeters, KivCinemaLensMMV950 lens);
    static KivDocumentaryShotScoreV950 scoreFootageFrame(plat::float2 subjectScreenUV, float distanceMeters,
                                                         float subjectRarity01, float actionVelocityMPS);
    // `npcForwardXZ` is the head's facing in the ground plane as (x, z).
    static KivNPCEyeGazeStateV950 evaluateNPCEyeGaze(plat::float3 npcHeadPos, plat::float2 npcForwardXZ,
                                                     plat::float3 playerEyePos, float timeSec, float stress01);
};
