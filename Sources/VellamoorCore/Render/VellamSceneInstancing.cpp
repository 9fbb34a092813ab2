// What one frame draws, section by section (tiles, set pieces, ladders, serpents, totems, dice, torches,
// plants, particles, landmarks) as instances and lights, and their packing into the instance ring.
#include "VellamoorCore/Render/VellamSceneInstancing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using plat::float3;
using plat::float4;
using plat::float4x4;

namespace {

constexpr std::string_view kTileStem = "Vellam_ZigguratTile_V1";
// Shared by rune crystals, aegis shields and celebration particles, so all three land in one
// instance list and one draw.
constexpr std::string_view kCrystalStem = "Vellam_ElementalRuneCrystal_V1";
constexpr std::string_view kPawnStem = "Vellam_AdventurerPawn_V1";

// GLM matrices are indexed by column: the three basis vectors get w = 0 and the position w = 1, so
// translation moves points but not directions.
float4x4 columns(float3 c0, float3 c1, float3 c2, float3 p) {
    float4x4 m(1.0f);
    m[0] = float4(c0, 0.0f);
    m[1] = float4(c1, 0.0f);
    m[2] = float4(c2, 0.0f);
    m[3] = float4(p, 1.0f);
    return m;
}

float4x4 scaleAt(float3 s, float3 p) { return columns({s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}, p); }

// Colours for odd and even tile numbers and how strongly they are mixed in; used only by tiles
// that no special role has tinted.
struct Checker {
    float3 odd, even;
    float tintMix;
};

Checker checkerFor(VellamWorldRealm realm) {
    switch (realm) {
        case VellamWorldRealm::jadeCanopy: return {{0.92f, 0.88f, 0.78f}, {0.68f, 0.78f, 0.62f}, 0.48f};
        case VellamWorldRealm::maharajaGold: return {{0.96f, 0.86f, 0.70f}, {0.78f, 0.56f, 0.36f}, 0.48f};
        case VellamWorldRealm::obsidianCaldera: return {{0.42f, 0.38f, 0.36f}, {0.58f, 0.32f, 0.24f}, 0.68f};
        case VellamWorldRealm::astralStarlight: return {{0.76f, 0.84f, 0.96f}, {0.48f, 0.64f, 0.78f}, 0.56f};
    }
    // Reached only by a realm value outside the four cases, which then looks like jadeCanopy.
    return {{0.92f, 0.88f, 0.78f}, {0.68f, 0.78f, 0.62f}, 0.48f};
}

// `a` is the yaw in radians. `anim` packs animMode, phase, emissiveBoost and tintMix as x, y, z
// and w, and pushLandmarks unpacks them in that order.
struct Landmark {
    std::string_view stem;
    float x, z, a;
    float3 tint;
    float4 anim;
};

// Each phase is 0.3 times x, for example -16.8 gives -5.04, so trees at different x sway out of
// step. A moved entry needs its phase recomputed to keep this.
const std::array<Landmark, 10> kLandmarks{{
    {"Landmark_RealAlphaPalmTree_V2", -16.8f, -12.5f, 0.4f, {0.2f, 0.64f, 0.28f}, {1, -5.04f, 0, 0.88f}},
    {"Landmark_RealAlphaPalmTree_V2", 16.8f, -12.5f, -0.5f, {0.2f, 0.64f, 0.28f}, {1, 5.04f, 0, 0.88f}},
    {"Landmark_RealAlphaOakTree_V2", -18.0f, 4.5f, 0.8f, {0.22f, 0.56f, 0.24f}, {1, -5.4f, 0, 0.88f}},
    {"Landmark_RealAlphaOakTree_V2", 18.0f, 4.5f, -0.9f, {0.22f, 0.56f, 0.24f}, {1, 5.4f, 0, 0.88f}},
    {"Landmark_RealAlphaPalmTree_V2", -15.5f, 16.5f, 1.2f, {0.2f, 0.64f, 0.28f}, {1, -4.65f, 0, 0.88f}},
    {"Landmark_RealAlphaPalmTree_V2", 15.5f, 16.5f, -1.1f, {0.2f, 0.64f, 0.28f}, {1, 4.65f, 0, 0.88f}},
    {"Hero_BeachRock_V2", -14.5f, -16.8f, 0.3f, {0.42f, 0.4f, 0.36f}, {0, -4.35f, 0, 0.85f}},
    {"Hero_BeachRock_V2", 14.5f, -16.8f, 1.7f, {0.42f, 0.4f, 0.36f}, {0, 4.35f, 0, 0.85f}},
    {"Hero_BeachRock_V2", -18.8f, -3.5f, 2.2f, {0.42f, 0.4f, 0.36f}, {0, -5.64f, 0, 0.85f}},
    {"Hero_BeachRock_V2", 18.8f, -3.5f, 0.9f, {0.42f, 0.4f, 0.36f}, {0, 5.64f, 0, 0.85f}},
}};

// Pairs of x and z; the height is read from the terrain when pushed. The index drives each torch's
// yaw and flicker phase, so reordering entries changes both.
constexpr std::array<std::array<float, 2>, 8> kTorches{{
    {-11.4f, 11.6f}, {11.4f, 11.6f}, {-11.8f, 0.0f}, {11.8f, 0.0f},
    {-11.4f, -11.6f}, {11.4f, -11.6f}, {-4.8f, 17.0f}, {4.8f, 17.0f},
}};

// Each row is x, z, yaw in radians and uniform scale.
constexpr std::array<std::array<float, 4>, 8> kPlants{{
    {-10.8f, 12.8f, 0.4f, 1.35f}, {10.8f, 12.8f, -0.6f, 1.35f}, {-12.2f, 5.2f, 1.1f, 1.5f},
    {12.2f, 5.2f, -1.2f, 1.5f},   {-12.2f, -5.5f, 0.8f, 1.45f}, {12.2f, -5.5f, -0.9f, 1.45f},
    {-7.8f, 15.6f, 0.2f, 1.15f},  {6.2f, 15.8f, -0.4f, 1.2f},
}};

// The w components carry scalars: the radius beside the position and the power beside the colour.
VellamPointLightGPU light(float3 p, float radius, float3 colour, float power) {
    return {float4(p, radius), float4(colour, power)};
}

}  // namespace

// The stems stay in the map with empty lists, which is why packing has to skip empty ones.
void VellamSceneInstances::clear() {
    for (auto& [stem, list] : instanceMap) list.clear();
    lights.clear();
    drawList.clear();
}

// The map's transparent comparison lets a string_view be looked up directly; a std::string is
// built only the first time a stem appears. The caller's text therefore need not outlive the call.
void VellamSceneInstances::push(std::string_view stem, const float4x4& matrix, const VellamInstanceLook& look) {
    auto it = instanceMap.find(stem);
    if (it == instanceMap.end()) it = instanceMap.emplace(std::string(stem), std::vector<VellamInstanceGPU>{}).first;
    it->second.push_back(VellamInstanceGPU{matrix, float4(look.tint, look.roughOverride),
                                           float4(look.animMode, look.phase, look.emissiveBoost, look.tintMix),
                                           float4(look.pbrSlice, look.uvScale, look.normalStrength, look.sssWrap)});
}

size_t VellamSceneInstances::instanceCount(std::string_view stem) const {
    auto it = instanceMap.find(stem);
    return it == instanceMap.end() ? 0 : it->second.size();
}

// At a = 0 this is a plain scale by s. A positive quarter turn carries local +z to world +x and
// local +x to world -z, so local +z faces (sin a, 0, cos a).
float4x4 vellamRotY(float a, float s, float3 p) {
    const float c = std::cos(a);
    const float n = std::sin(a);
    return columns({s * c, 0, -s * n}, {0, s, 0}, {s * n, 0, s * c}, p);
}

int64_t vellamLadderRungCount(float length) {
    // Written as a negated comparison so that NaN also gives no rungs.
    if (!(length > 0.25f)) return 0;
    // A length of 4.0 gives 3.85, rounded to 4 rungs; 0.3 gives 0.29, rounded to 0 and raised to
    // 2.
    return std::max<int64_t>(static_cast<int64_t>(std::round(length / 1.04f)), 2);
}

namespace {

// Tile columns, with rune crystals on element tiles. Tiles that stand out: ladder feet, serpent heads
// and tiles an explorer stands on.
void pushTiles(const VellamoorWorld& world, VellamSceneInstances& out) {
    // Sets make shared tiles count once: two explorers on one tile add a single glow below.
    std::set<int64_t> ladderFeet, serpentHeads, occupied;
    for (const auto& ladder : world.ladders) ladderFeet.insert(ladder.startTile);
    for (const auto& serpent : world.serpents) serpentHeads.insert(serpent.headTile);
    for (const auto& player : world.players) occupied.insert(player.currentTile);
    const bool elemental = world.ruleset == VellamRulesetMode::elementalVellam;
    const Checker checker = checkerFor(world.realm);
    // A tile absent from the map counts as neutral marble, so it gets neither a rune tint nor a
    // crystal.
    auto elementOf = [&](int64_t tile) {
        auto it = world.tileElementMap.find(tile);
        return it == world.tileElementMap.end() ? VellamTileElement::neutralMarble : it->second;
    };

    for (int64_t i = 1; i <= 100; ++i) {
        const float3 p = VellamoorWorld::tileTopSurfacePosition(i);
        const int64_t row = (i - 1) / 10;
        // Integer division raises the terrace every two rows: tiles 1 to 20 add 0, 21 to 40 add
        // 0.22, and so on. Tile 55 has row 5 and terrace 0.44, so H = 2.6 + 0.15 + 0.44 + 1.07 =
        // 4.26.
        const float terrace = i == 100 ? 0.58f : static_cast<float>((i - 1) / 20) * 0.22f;
        const float H = 0.52f * static_cast<float>(row) + 0.15f + terrace + 1.07f;
        const float sy = std::max(H, 1.0f) / 1.07f;
        // Local height 1.07 lands exactly on p.y whatever sy is, because the origin is lowered by
        // the same 1.07 * sy. A taller column therefore grows downward and its top stays at the
        // surface position that other pieces stand on.
        const float4x4 matrix = columns({1.06f, 0, 0}, {0, sy, 0}, {0, 0, 1.06f}, {p.x, p.y - 1.07f * sy, p.z});
        const VellamTileElement element = elementOf(i);
        VellamInstanceLook look{.animMode = 10, .phase = static_cast<float>(i), .uvScale = 1.35f,
                                .normalStrength = 1.15f, .sssWrap = 0.08f};
        // The first match wins: summit, ladder foot, serpent head, element, then checker. A ladder
        // foot on an element tile takes the ladder tint but still receives its crystal further
        // down.
        if (i == 100) {
            look.tint = {1.0f, 0.84f, 0.32f}, look.tintMix = 0.72f, look.emissiveBoost = 0.42f;
        } else if (ladderFeet.contains(i)) {
            look.tint = {0.96f, 0.82f, 0.36f}, look.tintMix = 0.58f, look.emissiveBoost = 0.16f;
        } else if (serpentHeads.contains(i)) {
            look.tint = {0.88f, 0.34f, 0.24f}, look.tintMix = 0.54f, look.emissiveBoost = 0.14f;
        } else if (elemental && element != VellamTileElement::neutralMarble) {
            look.tint = runeTintRGB(element), look.tintMix = 0.5f, look.emissiveBoost = 0.22f;
        } else {
            look.tint = (i % 2 == 1) ? checker.odd : checker.even, look.tintMix = checker.tintMix,
            look.emissiveBoost = 0.0f;
        }
        // Added after the role is chosen, so the role's own glow survives: an occupied ladder foot
        // reaches 0.16 + 0.24 = 0.40.
        if (occupied.contains(i)) look.emissiveBoost += 0.24f;
        out.push(kTileStem, matrix, look);
        if (elemental && element != VellamTileElement::neutralMarble) {
            // The yaw grows by 0.6 radians per tile number, so neighbouring crystals do not face
            // the same way.
            out.push(kCrystalStem, vellamRotY(0.6f * static_cast<float>(i), 0.92f, p + float3(0, 0.04f, 0)),
                     {.tint = runeTintRGB(element), .animMode = 3, .phase = static_cast<float>(i),
                      .emissiveBoost = 0.65f, .tintMix = 0.85f, .pbrSlice = 3, .uvScale = 1, .normalStrength = 0.6f,
                      .sssWrap = 0.45f});
        }
    }
}

// The summit shrine, the dice tray's slab and the prophecy dome.
void pushSetPieces(const VellamoorWorld& world, VellamSceneInstances& out) {
    out.push("Vellam_SummitCrownShrine_V1", scaleAt(float3(1.06f), {-9.36f, 6.48f, -9.36f}),
             {.tint = {1.0f, 0.86f, 0.36f}, .emissiveBoost = 0.55f, .tintMix = 0.32f, .pbrSlice = 3, .uvScale = 1.4f,
              .normalStrength = 0.9f, .sssWrap = 0.15f});
    const float3 c = VellamoorWorld::diceTrayCenter;
    const float3 h = VellamoorWorld::diceTrayHalfExtents;
    // The slab reuses the tile mesh with its origin at y = 0, scaled so that local height 1.07
    // reaches the tray's upper extent, c.y + h.y. Its animMode stays 0, so it is not marked as a
    // board tile.
    out.push(kTileStem, scaleAt({3.95f, (c.y + h.y) / 1.07f, 2.55f}, {c.x, 0, c.z}),
             {.tint = {0.42f, 0.22f, 0.12f}, .roughOverride = 0.24f, .emissiveBoost = 0.05f, .tintMix = 0.82f,
              .pbrSlice = 2, .uvScale = 2.2f, .normalStrength = 0.85f, .sssWrap = 0.15f});
    const float3 dome = VellamoorWorld::prophecyDomePosition;
    // The glow follows the world's pulse, and the light in pushDomeAndSummitLights scales with the
    // same value, so mesh and light brighten together.
    out.push("Vellam_JungleCenterDome_V1", scaleAt(float3(1.28f), {dome.x, 0.12f, dome.z}),
             {.tint = {0.18f, 1.0f, 0.52f}, .emissiveBoost = 0.85f * world.emeraldDomePulseIntensity, .tintMix = 0.35f,
              .pbrSlice = 3, .uvScale = 1.2f, .normalStrength = 0.7f, .sssWrap = 0.55f});
}

// Lays rungs end to end from the start tile to the end tile, each one oriented along the ladder
// and stretched to close the gaps.
void pushLadderRungs(const VellamoorWorld& world, VellamSceneInstances& out) {
    for (const auto& ladder : world.ladders) {
        const float3 a = VellamoorWorld::tileTopSurfacePosition(ladder.startTile) + float3(0, 0.05f, 0);
        const float3 b = VellamoorWorld::tileTopSurfacePosition(ladder.endTile) + float3(0, 0.05f, 0);
        const float3 v = b - a;
        const float L = glm::length(v);
        const int64_t n = vellamLadderRungCount(L);
        // Also protects the divisions below: a ladder with coinciding ends has L = 0 and n = 0.
        if (n == 0) continue;
        // Spreads the rounding over all rungs so that they fill the length exactly: L = 5.0 gives
        // n = 5 and a spacing of 1.0, not 1.04.
        const float spacing = L / static_cast<float>(n);
        const float3 dir = v / L;
        // A cross product with a nearly parallel vector is close to zero and cannot be normalized
        // reliably, so a ladder running mostly along z uses x as its reference.
        const float3 reference = std::abs(dir.z) < 0.92f ? float3(0, 0, 1) : float3(1, 0, 0);
        const float3 side = glm::normalize(glm::cross(dir, reference));
        // This order of the cross products makes side, dir and across a right-handed basis.
        // Swapping operands in one of them would mirror the rungs and turn the draw's handedness
        // to -1.
        const float3 across = glm::normalize(glm::cross(side, dir));
        const VellamInstanceLook look{.tint = ladder.tintRGB, .emissiveBoost = 0.08f, .tintMix = 0.35f, .pbrSlice = 2,
                                      .uvScale = 2, .normalStrength = 1.15f, .sssWrap = 0.15f};
        // Rungs start at multiples of the spacing from 0 to n - 1; the last starts one spacing
        // short of the end, and its stretched length covers the rest.
        for (int64_t k = 0; k < n; ++k) {
            out.push("Vellam_GildedLadderRung_V1",
                     columns(side * 0.98f, dir * spacing, across * 0.98f, a + dir * spacing * static_cast<float>(k)),
                     look);
        }
    }
}

// Serpents: a head that glances at the active explorer, and a tapering body of 22 coils.
void pushSerpents(const VellamoorWorld& world, VellamSceneInstances& out) {
    const float t = world.elapsedSeconds;
    const auto& players = world.players;
    // The index is checked before it is cast to size_t, since a negative one would become huge.
    // Without an active explorer the serpents watch the camera instead.
    const bool activeInRange = world.activePlayerIndex >= 0 &&
                               world.activePlayerIndex < static_cast<int64_t>(players.size());
    const float3 watchedEye =
        (activeInRange ? players[static_cast<size_t>(world.activePlayerIndex)].visualWorldPos
                       : world.activeCinemaCamera.eye) +
        float3(0, 0.8f, 0);
    for (size_t j = 0; j < world.serpents.size(); ++j) {
        const auto& serpent = world.serpents[j];
        const bool frozen = serpent.frozenTurnsRemaining > 0;
        const float3 tint = frozen ? float3(0.52f, 0.78f, 0.88f) : serpent.scaleTintRGB;
        // Mode 0 stops the slither while a serpent is frozen; the tint and texture slice change
        // with it.
        const float mode = frozen ? 0.0f : 2.0f;
        const float slice = frozen ? 0.0f : 1.0f;
        const float fj = static_cast<float>(j);

        // Only the tangent near the start of the spine is used, for the facing; the head itself
        // sits on its tile's top.
        const auto [headPos, headTangent] = serpent.sampleSpine(0.06f);
        (void)headPos;
        // With x first, atan2 gives the angle at which vellamRotY turns local +z along the
        // tangent: a tangent of (1, 0, 0) gives a quarter turn.
        const float theta = std::atan2(headTangent.x, headTangent.z);
        const float3 headTop = VellamoorWorld::tileTopSurfacePosition(serpent.headTile);
        const auto gaze = KivVirtualCinematographerV950::evaluateNPCEyeGaze(
            headTop + float3(0, 0.65f, 0), plat::float2(std::sin(theta), -std::cos(theta)), watchedEye, t, 0.0f);
        // The head follows only about a third of the gaze: an eye yaw of 0.4 radians turns it by
        // 0.14.
        const float yaw = theta + 0.35f * gaze.eyeYawRad;
        out.push("Vellam_CobraHead_V1", vellamRotY(yaw, 1.18f, headTop),
                 {.tint = tint, .animMode = mode, .phase = 1.3f * fj, .emissiveBoost = frozen ? 0.35f : 0.18f,
                  .tintMix = 0.68f, .pbrSlice = slice, .uvScale = 2.6f, .normalStrength = 1.45f, .sssWrap = 0.35f});

        for (int k = 1; k <= 22; ++k) {
            const float u = static_cast<float>(k) / 22.0f;
            const auto [pos, tangent] = serpent.sampleSpine(u);
            // The girth shrinks linearly along the spine: about 1.05 at the first coil, 0.76 at
            // the eleventh and 0.44 at the last.
            const float r = std::max(1.08f - 0.64f * u, 0.34f);
            // The same guard as for ladder rungs, here for a spine that runs nearly straight up or
            // down.
            const float3 reference = std::abs(tangent.y) < 0.92f ? float3(0, 1, 0) : float3(1, 0, 0);
            const float3 side = glm::normalize(glm::cross(reference, tangent));
            const float3 up = glm::normalize(glm::cross(tangent, side));
            // The 9 * u term shifts the phase from coil to coil, so the slither runs along the
            // body, and 1.7 * fj keeps the serpents from moving in unison.
            out.push("Vellam_SerpentScaleCoil_V1", columns(side * r, up * r, tangent * 0.98f, pos),
                     {.tint = tint, .animMode = mode, .phase = 1.7f * fj + 9.0f * u, .emissiveBoost = 0.08f,
                      .tintMix = 0.72f, .pbrSlice = slice, .uvScale = 2.4f, .normalStrength = 1.4f, .sssWrap = 0.3f});
        }
    }
}

// Totems (the pawn where a seat's own mesh is not loaded) and their shields.
void pushTotems(const VellamoorWorld& world, const VellamoorMeshVault& vault, VellamSceneInstances& out) {
    const float t = world.elapsedSeconds;
    const auto& players = world.players;
    for (size_t j = 0; j < players.size(); ++j) {
        const auto& seat = players[j];
        const bool active = static_cast<int64_t>(j) == world.activePlayerIndex;
        // Checked every frame, because packing would silently drop a stem without a mesh and the
        // explorer would vanish from the board.
        const std::string_view stem = vault.mesh(seat.totemMeshStem) ? std::string_view(seat.totemMeshStem) : kPawnStem;
        // The active explorer's totem swings by up to 0.12 radians to either side of its own yaw.
        const float yaw = seat.visualYaw + (active ? std::sin(2.2f * t) * 0.12f : 0.0f);
        const float sxz = seat.visualScaleXZ * 1.24f;
        const float sy = seat.visualScaleY * 1.24f;
        const float c = std::cos(yaw);
        const float s = std::sin(yaw);
        // The same rotation as vellamRotY, written out because width and height scale separately
        // here.
        out.push(stem, columns({sxz * c, 0, -sxz * s}, {0, sy, 0}, {sxz * s, 0, sxz * c}, seat.visualWorldPos),
                 {.tint = seat.jewelTintRGB, .roughOverride = 0.24f, .emissiveBoost = active ? 0.22f : 0.06f,
                  .tintMix = 0.45f, .pbrSlice = 3, .uvScale = 1.8f, .normalStrength = 0.85f, .sssWrap = 0.38f});
        if (seat.hasAegisShield) {
            out.push(kCrystalStem, vellamRotY(2.4f * t, 0.52f, seat.visualWorldPos + float3(0, 1.32f, 0)),
                     {.tint = {0.22f, 0.98f, 0.64f}, .animMode = 3, .phase = static_cast<float>(j),
                      .emissiveBoost = 0.85f, .tintMix = 0.9f, .pbrSlice = 3, .uvScale = 1, .normalStrength = 1,
                      .sssWrap = 0.15f});
        }
    }
}

void pushDice(const VellamoorWorld& world, VellamSceneInstances& out) {
    for (const auto& die : world.diceBodies) {
        float4x4 m = glm::mat4_cast(die.orientation);
        // The quaternion yields a pure rotation, so its empty translation column can be
        // overwritten with the die's position.
        m[3] = float4(die.position, 1.0f);
        out.push("Vellam_RoyalBevelDie_V1", m,
                 {.tint = tintRGB(die.dieKind), .emissiveBoost = die.isSettled ? 0.08f : 0.22f,
                  .tintMix = die.dieKind == VellamTacticalDieKind::ivoryClassic ? 0.08f : 0.6f, .pbrSlice = 3,
                  .uvScale = 1.5f, .normalStrength = 0.65f, .sssWrap = 0.35f});
    }
}

// Torches and their flickering lights.
void pushTorches(const VellamoorWorld& world, VellamSceneInstances& out) {
    const float t = world.elapsedSeconds;
    for (size_t k = 0; k < kTorches.size(); ++k) {
        const float x = kTorches[k][0];
        const float z = kTorches[k][1];
        const float fk = static_cast<float>(k);
        const float g = VellamoorWorld::islandTerrainHeightAt(x, z);
        out.push("Vellam_TorchBrazier_V1", vellamRotY(0.7f * fk, 1.15f, {x, g, z}),
                 {.tint = {1, 1, 1}, .emissiveBoost = 0.85f, .pbrSlice = 3, .uvScale = 1.5f, .normalStrength = 1,
                  .sssWrap = 0.15f});
        // The product of sine and cosine stays within -1 and 1, so the power stays between 0.62 *
        // 2.35 = 1.46 and 1.10 * 2.35 = 2.59 and a torch never goes dark. The fk offsets keep the
        // torches from flickering together.
        const float power = (0.86f + 0.24f * std::sin(8.5f * t + 2.1f * fk) * std::cos(13.0f * t + fk)) * 2.35f;
        out.lights.push_back(light({x, g + 2.55f, z}, 14.5f, {1.0f, 0.54f, 0.16f}, power));
    }
}

void pushDomeAndSummitLights(const VellamoorWorld& world, VellamSceneInstances& out) {
    const float t = world.elapsedSeconds;
    const float3 dome = VellamoorWorld::prophecyDomePosition;
    // The sine swings the light between 0.6 and 1.1 of its pulsed strength; a pulse of 1 gives
    // 1.29 to 2.37.
    out.lights.push_back(light({dome.x, 1.45f, dome.z}, 12.5f, {0.12f, 1.0f, 0.48f},
                               2.15f * world.emeraldDomePulseIntensity * (0.85f + 0.25f * std::sin(3.4f * t))));
    // Stands 2.8 above the shrine's origin at the same x and z, so moving the shrine means moving
    // this too.
    out.lights.push_back(light({-9.36f, 9.28f, -9.36f}, 13.0f, {1.0f, 0.82f, 0.28f}, 2.1f));
}

void pushPlants(VellamSceneInstances& out) {
    for (const auto& plant : kPlants) {
        const float x = plant[0];
        const float z = plant[1];
        out.push("Vellam_MonsteraCluster_V1", vellamRotY(plant[2], plant[3], {x, VellamoorWorld::islandTerrainHeightAt(x, z), z}),
                 {.tint = {0.24f, 0.72f, 0.3f}, .animMode = 1, .phase = 0.4f * x, .tintMix = 0.45f, .uvScale = 1,
                  .normalStrength = 1, .sssWrap = 0.55f});
    }
}

void pushCelebrationParticles(const VellamoorWorld& world, VellamSceneInstances& out) {
    for (const auto& particle : world.celebrationParticles) {
        // Falls from 1 at birth to a floor of 0.15. The lower bound on lifetime prevents a
        // division by zero. Age 1 of lifetime 2 gives 0.5 and a crystal scale of 0.14.
        const float fade = std::max(1.0f - particle.age / std::max(particle.lifetime, 0.1f), 0.15f);
        out.push(kCrystalStem, vellamRotY(5.0f * particle.age, 0.28f * fade, particle.position),
                 {.tint = particle.color, .emissiveBoost = 1.15f, .tintMix = 0.95f, .pbrSlice = 3, .uvScale = 1,
                  .normalStrength = 1, .sssWrap = 0.15f});
    }
}

// Landmarks, each at its canonical height whatever its mesh's own size.
void pushLandmarks(const VellamoorMeshVault& vault, const std::map<std::string, float, std::less<>>& canonicalTargetHeights,
                   VellamSceneInstances& out) {
    for (const auto& landmark : kLandmarks) {
        const auto mesh = vault.mesh(landmark.stem);
        // The mesh's bounds are needed for the scale, so a landmark that is not loaded cannot be
        // placed at all.
        if (!mesh) continue;
        auto target = canonicalTargetHeights.find(landmark.stem);
        const float targetHeight = target == canonicalTargetHeights.end() ? 2.5f : target->second;
        // A mesh 5 units tall with a target of 2.5 is scaled by 0.5. The 0.05 floor keeps a flat
        // mesh from dividing by zero.
        const float s = targetHeight / std::max(mesh->maxBounds.y - mesh->minBounds.y, 0.05f);
        const float3 p{landmark.x, VellamoorWorld::islandTerrainHeightAt(landmark.x, landmark.z), landmark.z};
        out.push(landmark.stem, vellamRotY(landmark.a, s, p),
                 {.tint = landmark.tint, .animMode = landmark.anim.x, .phase = landmark.anim.y,
                  .emissiveBoost = landmark.anim.z, .tintMix = landmark.anim.w, .pbrSlice = 0, .uvScale = 2,
                  .normalStrength = 0.9f, .sssWrap = 0.4f});
    }
}

}  // namespace

void buildVellamSceneInstances(const VellamoorWorld& world, const VellamoorMeshVault& vault,
                               const std::map<std::string, float, std::less<>>& canonicalTargetHeights,
                               VellamSceneInstances& out) {
    // The order of the sections is the order of each stem's instances and of the lights.
    out.clear();
    pushTiles(world, out);
    pushSetPieces(world, out);
    pushLadderRungs(world, out);
    pushSerpents(world, out);
    pushTotems(world, vault, out);
    pushDice(world, out);
    pushTorches(world, out);
    pushDomeAndSummitLights(world, out);
    pushPlants(out);
    pushCelebrationParticles(world, out);
    pushLandmarks(vault, canonicalTargetHeights, out);
}

// Expects a scene already filled by buildVellamSceneInstances and a ring with room for `capacity`
// records. Each draw refers to its own contiguous run of the ring.
int64_t packVellamDrawList(VellamSceneInstances& scene, const VellamoorMeshVault& vault, VellamInstanceGPU* ring,
                           int64_t capacity) {
    // Makes repeated packing of one scene start afresh instead of appending duplicate draws.
    scene.drawList.clear();
    int64_t o = 0;
    for (const auto& [stem, list] : scene.instanceMap) {
        if (list.empty()) continue;
        auto mesh = vault.mesh(stem);
        if (!mesh) continue;
        // Tested before the copy, so a full ring or a capacity of zero never yields a draw with no
        // instances.
        if (capacity - o < 1) break;
        // A stem may be cut partway: with capacity 100 and 90 records used, a list of 30
        // contributes its first 10.
        const int64_t n = std::min<int64_t>(capacity - o, static_cast<int64_t>(list.size()));
        std::memcpy(static_cast<void*>(ring + o), list.data(), static_cast<size_t>(n) * sizeof(VellamInstanceGPU));
        int handedness = 0;
        for (int64_t i = 0; i < n; ++i) {
            // The determinant of the upper 3x3 part is negative when the matrix mirrors the mesh
            // and zero when it flattens it.
            const float det = glm::determinant(plat::float3x3(list[static_cast<size_t>(i)].modelMatrix));
            const int sign = det > 0.0f ? 1 : det < 0.0f ? -1 : 0;
            // The first instance sets the value and a later disagreement makes it 0 for good:
            // signs 1, 1, -1, 1 give 1, 1, 0, 0. Only the instances that fitted are examined.
            handedness = i == 0 ? sign : handedness == sign ? handedness : 0;
        }
        // The draw takes over the shared pointer, so the mesh stays alive until the draw list is
        // cleared.
        scene.drawList.push_back({std::move(mesh), o, n, handedness});
        o += n;
    }
    return o;
}
