/*
 * Describes a seat as a plain value: its identity, its place on the board, its drawn pose and its
 * match counters. The world's rules change these fields directly, so limits such as the spark cap
 * are kept by that code, not here.
 */
#pragma once
// One seat of a match and who controls it.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <optional>
#include <string>

enum class VellamPlayerControllerKind : uint8_t { humanLocal, humanCouch, amxRivalAI, remoteCoop };

// These texts are also the coded form, so changing one makes data saved with the old text fail to
// decode.
inline constexpr auto kVellamPlayerControllerKindTexts = plat::makeEnumTextTable<VellamPlayerControllerKind>(
    std::pair{VellamPlayerControllerKind::humanLocal, std::string_view("You")},
    std::pair{VellamPlayerControllerKind::humanCouch, std::string_view("Pass & Play")},
    std::pair{VellamPlayerControllerKind::amxRivalAI, std::string_view("Neural Explorer")},
    std::pair{VellamPlayerControllerKind::remoteCoop, std::string_view("Co-Op Explorer")});

constexpr std::string_view rawValue(VellamPlayerControllerKind kind) { return kVellamPlayerControllerKindTexts.text(kind); }
plat::ordered_json toCodedForm(VellamPlayerControllerKind kind);
// Throws plat::JsonError unless the value is one of the four texts.
VellamPlayerControllerKind controllerKindFromCodedForm(const plat::ordered_json& coded);

struct VellamPlayer {
    int64_t id = 0;
    std::string name;
    std::string shortLabel;
    std::string totemMeshStem;
    VellamPlayerControllerKind controllerKind = VellamPlayerControllerKind::humanLocal;
    plat::float3 jewelTintRGB{1.0f};
    // The step the rules work with; the visual fields below hold the drawn pose separately and
    // don't follow it by themselves.
    int64_t currentTile = 1;
    plat::float3 visualWorldPos{0.0f};
    float visualYaw = 0.0f;
    float visualScaleXZ = 1.0f;
    float visualScaleY = 1.0f;
    int64_t fateSparks = 4;
    bool hasAegisShield = false;
    int64_t laddersClimbed = 0;
    int64_t serpentsSurvived = 0;
    int64_t serpentsSlid = 0;
    int64_t turnsTaken = 0;
    int64_t winProbabilityPct = 50;

    VellamPlayer() = default;
    // A new seat on step 1 with the defaults above; the short label defaults to "Player " + (id + 1).
    VellamPlayer(int64_t id, std::string name, std::optional<std::string> shortLabel, std::string totemMeshStem,
                 VellamPlayerControllerKind controllerKind, plat::float3 jewelTintRGB, plat::float3 startWorldPos)
        : id(id),
          name(std::move(name)),
          shortLabel(shortLabel ? std::move(*shortLabel) : "Player " + std::to_string(id + 1)),
          totemMeshStem(std::move(totemMeshStem)),
          controllerKind(controllerKind),
          jewelTintRGB(jewelTintRGB),
          visualWorldPos(startWorldPos) {}

    // Compares every field, including the drawn position and scale, so two seats equal in the
    // rules can still differ.
    bool operator==(const VellamPlayer&) const = default;
};
