/*
 * Lays out the hundred-tile board: where each tile lies in world space, which tiles the ladders
 * and serpents join, which tiles carry an element, and the colours of the ground texture. A tile
 * number goes through rowAndCol and tileBaseY to tileTopSurfacePosition, and both the pawn
 * positions and the serpents' curves start from that point. A serpent's curve is computed once,
 * when the links are built, and sampled later by sampleSpine. The links have to be built before
 * the elements are seeded, because seeding skips tiles the links use. Ladders and serpents also
 * convert to and from JSON here.
 */
#include "VellamoorCore/World/BoardLayout.hpp"

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/JsonVectors.hpp"
#include "Platform/Core/Rounding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Distance between the centres of neighbouring tiles. Ten tiles centred on the origin put the
// outermost centres at 4.5 x 2.08 = 9.36 on either side.
constexpr float kTilePitch = 2.08f;
// Nineteen points make eighteen intervals, and buildSpine divides by a literal 18, so the two
// numbers must change together.
constexpr int64_t kSpinePointCount = 19;

struct LadderRow {
    int64_t foot;
    int64_t top;
    const char* title;
    plat::float3 tint;
};

struct SerpentRow {
    int64_t head;
    int64_t tail;
    const char* species;
    plat::float3 tint;
};

// Each foot is lower than its top, and no foot is also a serpent's head, so a tile never sends a
// pawn both ways. Tile 28 is both the foot of the ladder to 84 and the tail of the serpent from
// 98.
const LadderRow kLadders[] = {
    {2, 38, "Banyan Vine Bridge", {0.86f, 0.72f, 0.42f}},
    {7, 14, "Mossy Bamboo Steps", {0.82f, 0.68f, 0.38f}},
    {8, 31, "Canopy Rope Span", {0.92f, 0.76f, 0.40f}},
    {15, 26, "River Watch Ladder", {0.84f, 0.66f, 0.36f}},
    {21, 42, "Torchlit Cliff Ladder", {0.96f, 0.80f, 0.42f}},
    {28, 84, "Great Canopy Skybridge", {0.98f, 0.86f, 0.46f}},
    {51, 67, "Temple Belfry Rungs", {0.90f, 0.74f, 0.38f}},
    {71, 91, "Sovereign Idol Ladder", {1.00f, 0.88f, 0.48f}},
};

// The order carries meaning: a row's position decides which way its body bends in buildSpine, and
// the store shots pick a serpent by its index.
const SerpentRow kSerpents[] = {
    {16, 6, "Emerald Tree Viper", {0.22f, 0.72f, 0.34f}},
    {49, 11, "Gilded Jungle Python", {0.58f, 0.66f, 0.24f}},
    {62, 43, "Copper Bushmaster", {0.82f, 0.48f, 0.22f}},
    {64, 40, "Crimson River Anaconda", {0.76f, 0.24f, 0.20f}},
    {87, 56, "Night Canopy Mamba", {0.26f, 0.42f, 0.38f}},
    {93, 73, "Monsoon King Cobra", {0.20f, 0.62f, 0.44f}},
    {95, 75, "Volcanic Pit Viper", {0.78f, 0.32f, 0.16f}},
    {98, 28, "Ancient Emperor Cobra", {0.86f, 0.68f, 0.22f}},
};

// A seed on a ladder's foot or top, a serpent's head, tile 1 or tile 100 is dropped when the board
// is seeded. Serpents' tails are not excluded, so tile 40 keeps its element although the serpent
// from 64 ends there.
const std::pair<int64_t, VellamTileElement> kElementSeeds[] = {
    {4, VellamTileElement::sunbeamSpark},   {12, VellamTileElement::aegisWard},
    {18, VellamTileElement::galeUpdraft},   {24, VellamTileElement::sunbeamSpark},
    {30, VellamTileElement::frostCrystal},  {34, VellamTileElement::starlightCrown},
    {40, VellamTileElement::aegisWard},     {45, VellamTileElement::frostCrystal},
    {53, VellamTileElement::galeUpdraft},   {58, VellamTileElement::sunbeamSpark},
    {60, VellamTileElement::frostCrystal},  {69, VellamTileElement::aegisWard},
    {74, VellamTileElement::sunbeamSpark},  {81, VellamTileElement::galeUpdraft},
    {86, VellamTileElement::frostCrystal},  {90, VellamTileElement::aegisWard},
    {94, VellamTileElement::frostCrystal},  {96, VellamTileElement::starlightCrown},
};

int64_t clampTile(int64_t tile) { return std::clamp<int64_t>(tile, 1, 100); }

plat::float3 normalizeOr(plat::float3 v, plat::float3 fallback) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negated test so that a NaN length takes the fallback as well as a zero one.
    if (!(len > 0.0f)) return fallback;
    return v / len;
}

std::vector<plat::float3> buildSpine(int64_t index, int64_t head, int64_t tail) {
    using plat::kPiF;
    const plat::float3 a = VellamoorWorld::tileTopSurfacePosition(head);
    const plat::float3 b = VellamoorWorld::tileTopSurfacePosition(tail);
    const plat::float3 d = b - a;

    plat::float3 side{1.0f, 0.0f, 0.0f};
    const float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
    if (horizontal > 0.0001f) {
        const float dx = d.x / horizontal;
        const float dz = d.z / horizontal;
        // The horizontal direction turned by a quarter, so the sway moves the body sideways and
        // not along its path. When head and tail lie one above the other there is no such
        // direction, and the x axis set above is kept.
        side = {-dz, 0.0f, dx};
    }

    std::vector<plat::float3> points;
    points.reserve(kSpinePointCount);
    for (int64_t k = 0; k < kSpinePointCount; ++k) {
        const float u = static_cast<float>(k) / 18.0f;
        const plat::float3 along = a + d * u;
        float height = along.y;
        // The two end points stay exactly on their tiles. The lift alone would raise the head by
        // 0.14, since its second term is largest at u = 0.
        if (k != 0 && k != kSpinePointCount - 1) {
            const float lifted = along.y + std::sin(kPiF * u) * 0.72f + (1.0f - u) * 0.14f;
            // Reverses the z formula of tileTopSurfacePosition to find the row under this point: z
            // = -9.36 gives 4.5 + 4.5 = 9.
            const float rowValue = plat::roundHalfAwayFromZero(4.5f - along.z / kTilePitch);
            const int64_t row = std::clamp<int64_t>(static_cast<int64_t>(rowValue), 0, 9);
            // The row's tile top plus 0.07, which keeps the body from sinking into a terrace
            // between its ends. In row 9 the floor is 4.68 + 0.15 + 0.88 + 1.14 = 6.85, and tile
            // 98's top is at 6.78.
            const float rowFloor = static_cast<float>(row) * 0.52f + 0.15f +
                                   static_cast<float>(row / 2) * 0.22f + 1.14f;
            height = std::max(lifted, rowFloor);
        }
        // The first sine brings the sway to zero at head and tail. The second changes sign near u
        // = 0.38 and 0.77, which gives the body its bends. Serpents at odd positions are mirrored.
        float sway = std::sin(kPiF * u) * std::sin(2.6f * kPiF * u) * 0.82f;
        if (index % 2 == 1) sway = -sway;
        points.push_back({along.x + side.x * sway, height, along.z + side.z * sway});
    }
    return points;
}

}  // namespace

// ---- Geometry ------------------------------------------------------------------------------------------

std::pair<int64_t, int64_t> VellamoorWorld::rowAndCol(int64_t tile) {
    const int64_t c = clampTile(tile) - 1;
    const int64_t row = c / 10;
    const int64_t raw = c % 10;
    // Odd rows run backwards, so that consecutive tiles always touch: tile 10 is at row 0, column
    // 9, and tile 11 directly behind it at row 1, column 9.
    return {row, row % 2 == 0 ? raw : 9 - raw};
}

float VellamoorWorld::tileBaseY(int64_t tile) {
    const int64_t c = clampTile(tile) - 1;
    const int64_t row = c / 10;
    // The summit tile alone sits lower; only the exact number 100 gets it.
    const float terrace = tile == 100 ? 0.58f : static_cast<float>(c / 20) * 0.22f;
    // Each row rises by 0.52, and every second row adds a further 0.22. Tile 99 comes to 4.68 +
    // 0.15 + 0.88 = 5.71, and tile 100 to 5.41.
    return 0.52f * static_cast<float>(row) + 0.15f + terrace;
}

// Tile 42 is at row 4, column 1, so x = -3.5 x 2.08 = -7.28, z = 0.5 x 2.08 = 1.04 and y = 2.08 +
// 0.15 + 0.44 + 1.07 = 3.74.
plat::float3 VellamoorWorld::tileTopSurfacePosition(int64_t tile) {
    const auto [row, col] = rowAndCol(tile);
    const float x = (static_cast<float>(col) - 4.5f) * kTilePitch;
    const float z = (4.5f - static_cast<float>(row)) * kTilePitch;
    return {x, tileBaseY(tile) + 1.07f, z};
}

plat::float3 VellamoorWorld::pawnStandingPosition(int64_t tile, int64_t playerSlot, int64_t totalOnTile) {
    plat::float3 p = tileTopSurfacePosition(tile);
    // A lone pawn stands in the centre. The test also keeps a count of zero from reaching the
    // division below.
    if (totalOnTile < 2) return p;
    const float angle =
        static_cast<float>(playerSlot) / static_cast<float>(totalOnTile) * 2.0f * plat::kPiF + 0.45f;
    // Pawns that share a tile stand evenly on a circle of radius 0.38; two of them are half a turn
    // apart, on opposite sides of the centre.
    p.x += std::cos(angle) * 0.38f;
    p.z += std::sin(angle) * 0.38f;
    return p;
}

float VellamoorWorld::islandTerrainHeightAt(float x, float z) {
    const float r = std::sqrt(x * x + z * z);
    // Flat ground under the whole board, whose corner tiles have their centres about 13.2 from the
    // middle. Farther out the land falls by 0.08 per unit until the slope reaches -0.85, near r =
    // 29.9, with a small ripple added.
    if (r < 16.5f) return 0.12f;
    return std::max(0.22f - 0.08f * (r - 16.5f), -0.85f) + std::sin(0.15f * x) * std::cos(0.15f * z) * 0.36f * 0.35f;
}

plat::float3 VellamoorWorld::catmullRom(plat::float3 p0, plat::float3 p1, plat::float3 p2, plat::float3 p3,
                                        float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    // The curve is at p1 when t is 0 and at p2 when t is 1; p0 and p3 only shape how it passes
    // through them. Joined segments therefore meet at the spine's own points.
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

// Returns a position on the body and a unit direction pointing from head to tail, with t = 0 at
// the head. It works from the number of points stored, so a spine read from JSON need not have
// nineteen.
std::pair<plat::float3, plat::float3> VellamSerpentLink::sampleSpine(float t) const {
    const int64_t n = static_cast<int64_t>(spinePoints.size());
    if (n < 2) return {plat::float3{0.0f}, plat::float3{0.0f, 0.0f, 1.0f}};
    // std::clamp would let a NaN through, and the conversion to an index below would then be
    // undefined; any t that is not finite counts as 0.
    const float tc = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
    const float s = tc * static_cast<float>(n - 1);
    // Held to the last segment so that i + 1 exists. With 19 points, t = 1 gives s = 18, i = 17
    // and f = 1, which is exactly the tail.
    const int64_t i = std::min(static_cast<int64_t>(std::floor(s)), n - 2);
    const float f = s - static_cast<float>(i);
    const plat::float3& p0 = spinePoints[static_cast<size_t>(std::max<int64_t>(i - 1, 0))];
    const plat::float3& p1 = spinePoints[static_cast<size_t>(i)];
    const plat::float3& p2 = spinePoints[static_cast<size_t>(i + 1)];
    const plat::float3& p3 = spinePoints[static_cast<size_t>(std::min<int64_t>(i + 2, n - 1))];
    const plat::float3 position = VellamoorWorld::catmullRom(p0, p1, p2, p3, f);
    const plat::float3 ahead = VellamoorWorld::catmullRom(p0, p1, p2, p3, std::min(f + 0.05f, 1.0f));
    const plat::float3 delta = ahead - position;
    const float len = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z);
    // At the end of a segment the point ahead coincides with the position and gives no direction,
    // so the straight line from p1 to p2 is used instead.
    if (len > 0.00001f) return {position, delta / len};
    return {position, normalizeOr(p2 - p1, plat::float3{0.0f, 0.0f, 1.0f})};
}

// ---- Board content -----------------------------------------------------------------------------------------

void VellamoorWorld::buildMonumentBoardLinks() {
    // Both lists are emptied first, so building the links again replaces them and does not add
    // duplicates.
    ladders.clear();
    for (const auto& row : kLadders) {
        ladders.push_back({row.foot, row.top, row.title, row.tint});
    }
    serpents.clear();
    int64_t index = 0;
    for (const auto& row : kSerpents) {
        serpents.push_back({row.head, row.tail, row.species, row.tint, 0, buildSpine(index, row.head, row.tail)});
        ++index;
    }
}

void VellamoorWorld::seedElementalTilesAndEcologyGrid() {
    std::set<int64_t> excluded;
    for (const auto& ladder : ladders) excluded.insert(ladder.startTile);
    for (const auto& ladder : ladders) excluded.insert(ladder.endTile);
    for (const auto& serpent : serpents) excluded.insert(serpent.headTile);
    excluded.insert(1);
    excluded.insert(100);

    tileElementMap.clear();
    for (const auto& [tile, element] : kElementSeeds) {
        if (!excluded.contains(tile)) tileElementMap[tile] = element;
    }
    refreshSixElementGroundTexture();
}

void VellamoorWorld::refreshSixElementGroundTexture() {
    const size_t bytes = static_cast<size_t>(gridWidth * gridDepth * 4);
    ecologyPixelsRGBA.resize(bytes);
    const float time = elapsedSeconds;
    for (int64_t z = 0; z < gridDepth; ++z) {
        // Green depends only on z and is computed once per row; it lies between 0 and 200, and red
        // between 0 and 180. Both shift with elapsedSeconds, so each refresh redraws the pattern
        // for the current moment.
        const float gWave = (std::cos(static_cast<float>(z) / 63.0f * 7.0f - 0.7f * time) * 0.5f + 0.5f) * 200.0f;
        const int64_t g = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(gWave)), 0, 255);
        for (int64_t x = 0; x < gridWidth; ++x) {
            const float rWave = (std::sin(static_cast<float>(x) / 31.0f * 9.0f + time) * 0.5f + 0.5f) * 180.0f;
            const int64_t r = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(rWave)), 0, 255);
            const size_t at = static_cast<size_t>((z * gridWidth + x) * 4);
            ecologyPixelsRGBA[at + 0] = static_cast<uint8_t>(r);
            ecologyPixelsRGBA[at + 1] = static_cast<uint8_t>(g);
            ecologyPixelsRGBA[at + 2] = static_cast<uint8_t>((r + g) / 2);
            ecologyPixelsRGBA[at + 3] = 255;
        }
    }
}

// ---- Coded forms -------------------------------------------------------------------------------------------

plat::ordered_json float3ToJSON(const plat::float3& v) { return plat::float3ToJSON(v); }

plat::float3 float3FromJSON(const plat::ordered_json& array, std::string_view what) {
    return plat::float3FromJSON(array, what);
}

// An ordered_json keeps its keys in the order they are inserted, so the order of these assignments
// is the order in the output. The key names must match those read by ladderLinkFromCodedForm.
plat::ordered_json toCodedForm(const VellamLadderLink& ladder) {
    plat::ordered_json out;
    out["startTile"] = ladder.startTile;
    out["endTile"] = ladder.endTile;
    out["title"] = ladder.title;
    out["tintRGB"] = float3ToJSON(ladder.tintRGB);
    return out;
}

plat::ordered_json toCodedForm(const VellamSerpentLink& serpent) {
    plat::ordered_json out;
    out["headTile"] = serpent.headTile;
    out["tailTile"] = serpent.tailTile;
    out["speciesName"] = serpent.speciesName;
    out["scaleTintRGB"] = float3ToJSON(serpent.scaleTintRGB);
    out["frozenTurnsRemaining"] = serpent.frozenTurnsRemaining;
    plat::ordered_json spine = plat::ordered_json::array();
    for (const auto& p : serpent.spinePoints) spine.push_back(float3ToJSON(p));
    out["spinePoints"] = std::move(spine);
    return out;
}

VellamLadderLink ladderLinkFromCodedForm(const plat::ordered_json& coded) {
    VellamLadderLink out;
    out.startTile = plat::readInt64(coded, "startTile");
    out.endTile = plat::readInt64(coded, "endTile");
    out.title = plat::readString(coded, "title");
    out.tintRGB = float3FromJSON(plat::requireKey(coded, "tintRGB"), "tintRGB");
    return out;
}

VellamSerpentLink serpentLinkFromCodedForm(const plat::ordered_json& coded) {
    VellamSerpentLink out;
    out.headTile = plat::readInt64(coded, "headTile");
    out.tailTile = plat::readInt64(coded, "tailTile");
    out.speciesName = plat::readString(coded, "speciesName");
    out.scaleTintRGB = float3FromJSON(plat::requireKey(coded, "scaleTintRGB"), "scaleTintRGB");
    out.frozenTurnsRemaining = plat::readInt64(coded, "frozenTurnsRemaining");
    const auto& spine = plat::readArray(coded, "spinePoints");
    out.spinePoints.reserve(spine.size());
    // The curve comes back as it was stored and is not rebuilt from the head and tail, so a later
    // change to buildSpine does not alter serpents that are read from JSON.
    for (const auto& point : spine) out.spinePoints.push_back(float3FromJSON(point, "spinePoints"));
    return out;
}
