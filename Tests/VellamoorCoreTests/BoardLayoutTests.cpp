/*
 * Checks the board's fixed geometry and its starting content. The static layout functions come
 * first, turning tile numbers into terrace positions, shared standing places and island height.
 * The fixture then builds a new world for each test and reads its ladders, serpents, element tiles
 * and ground texture as construction left them. Serpent spines are checked against the same tile
 * positions, so a change to the layout also moves what those tests expect.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace boardlayouttests {
namespace {

using W = VellamoorWorld;

void expectNear3(plat::float3 actual, plat::float3 expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Columns and rows are 2.08 apart, and odd rows run backwards: tile 99 is ninth in row 9, so its
// column is 9 - 8 = 1. Numbers below 1 are treated as tile 1. Tile 100 has a surface height of its
// own, 6.48, where tile 99 in the same row has 6.78.
TEST(BoardLayout, TilePositionsFollowTheTerracedBoustrophedon) {
    struct Case { int64_t tile; int64_t row, col; plat::float3 top; };
    const Case cases[] = {
        {1, 0, 0, {-9.36f, 1.22f, 9.36f}},     {10, 0, 9, {9.36f, 1.22f, 9.36f}},
        {11, 1, 9, {9.36f, 1.74f, 7.28f}},     {20, 1, 0, {-9.36f, 1.74f, 7.28f}},
        {21, 2, 0, {-9.36f, 2.48f, 5.2f}},     {41, 4, 0, {-9.36f, 3.52f + 0.22f, 1.04f}},
        {99, 9, 1, {-7.28f, 6.78f, -9.36f}},   {100, 9, 0, {-9.36f, 6.48f, -9.36f}},
        {0, 0, 0, {-9.36f, 1.22f, 9.36f}},     {-7, 0, 0, {-9.36f, 1.22f, 9.36f}},
        // Above 100: the place of tile 100 but the terrace of its row.
        {101, 9, 0, {-9.36f, 6.78f, -9.36f}},
    };
    for (const auto& c : cases) {
        const auto [row, col] = W::rowAndCol(c.tile);
        EXPECT_EQ(row, c.row) << c.tile;
        EXPECT_EQ(col, c.col) << c.tile;
        expectNear3(W::tileTopSurfacePosition(c.tile), c.top, 1e-5f, "tile " + std::to_string(c.tile));
    }
    EXPECT_FLOAT_EQ(W::tileBaseY(100), 5.41f);
    // Where the path turns, the next tile lies directly behind the last one, so x must match
    // exactly and only the row and height change.
    EXPECT_EQ(W::tileTopSurfacePosition(10).x, W::tileTopSurfacePosition(11).x);
    EXPECT_EQ(W::tileTopSurfacePosition(20).x, W::tileTopSurfacePosition(21).x);
}

// The arguments are the tile, the totem's index and how many share the tile. A count of 0 or 1
// gives the tile's centre. Otherwise totems stand on a circle of radius 0.38 with the first at
// 0.45 radians, so two of them face each other 0.76 apart, at the tile's own height.
TEST(BoardLayout, TotemsShareATileOnARing) {
    EXPECT_EQ(W::pawnStandingPosition(37, 0, 1), W::tileTopSurfacePosition(37));
    EXPECT_EQ(W::pawnStandingPosition(37, 0, 0), W::tileTopSurfacePosition(37));
    const auto a = W::pawnStandingPosition(5, 0, 2);
    const auto b = W::pawnStandingPosition(5, 1, 2);
    EXPECT_NEAR(glm::length(a - b), 0.76f, 1e-5f);
    EXPECT_EQ(a.y, W::tileTopSurfacePosition(5).y);
    const auto top = W::tileTopSurfacePosition(5);
    EXPECT_NEAR(a.x - top.x, std::cos(0.45f) * 0.38f, 1e-6f);
    EXPECT_NEAR(a.z - top.z, std::sin(0.45f) * 0.38f, 1e-6f);
}

TEST(BoardLayout, IslandHeight) {
    EXPECT_EQ(W::islandTerrainHeightAt(0.0f, 0.0f), 0.12f);
    EXPECT_EQ(W::islandTerrainHeightAt(16.4f, 0.0f), 0.12f);
    // Past the flat ground a wave is added to a base height. At 16.5 the base is 0.22 and the wave
    // about 0.08; by 200 the base has sunk to -0.85, but the wave keeps its full strength.
    const float wave = std::sin(0.15f * 16.5f) * std::cos(0.0f) * 0.36f * 0.35f;
    EXPECT_NEAR(W::islandTerrainHeightAt(16.5f, 0.0f), 0.22f + wave, 1e-6f);
    const float far = W::islandTerrainHeightAt(200.0f, 0.0f);
    EXPECT_NEAR(far, -0.85f + std::sin(0.15f * 200.0f) * 0.36f * 0.35f, 1e-6f);
}

class BoardContent : public ::testing::Test {
protected:
    VellamoorWorld world{42};
};

TEST_F(BoardContent, LaddersAndSerpentsFollowTheirTables) {
    // The size checks are assertions because the lines below index into the lists, and a short
    // list must stop the test first. Entries are checked by position, so reordering a table fails
    // here too.
    ASSERT_EQ(world.ladders.size(), 8u);
    ASSERT_EQ(world.serpents.size(), 8u);
    EXPECT_EQ(world.ladders[5].startTile, 28);
    EXPECT_EQ(world.ladders[5].endTile, 84);
    EXPECT_EQ(world.ladders[5].title, "Great Canopy Skybridge");
    EXPECT_EQ(world.serpents[7].headTile, 98);
    EXPECT_EQ(world.serpents[7].tailTile, 28);
    EXPECT_EQ(world.serpents[7].speciesName, "Ancient Emperor Cobra");
    for (const auto& s : world.serpents) EXPECT_EQ(s.frozenTurnsRemaining, 0);
}

TEST_F(BoardContent, SpinesRunFromHeadToTailAboveTheTerraces) {
    for (size_t i = 0; i < world.serpents.size(); ++i) {
        const auto& s = world.serpents[i];
        ASSERT_EQ(s.spinePoints.size(), 19u);
        EXPECT_EQ(s.spinePoints.front(), W::tileTopSurfacePosition(s.headTile));
        // The tail is reached through the float sum head + (tail − head): equal to within rounding.
        expectNear3(s.spinePoints.back(), W::tileTopSurfacePosition(s.tailTile), 1e-5f, "tail point");
        // Both end points are left out, since the lower one could not be strictly above itself.
        for (size_t k = 1; k + 1 < s.spinePoints.size(); ++k) {
            const auto& p = s.spinePoints[k];
            EXPECT_GT(p.y, std::min(s.spinePoints.front().y, s.spinePoints.back().y)) << i << ":" << k;
        }
        const auto [p0, t0] = s.sampleSpine(0.0f);
        EXPECT_EQ(p0, s.spinePoints.front());
        const auto [p1, t1] = s.sampleSpine(1.0f);
        expectNear3(p1, s.spinePoints.back(), 1e-5f, "tail of serpent " + std::to_string(i));
        EXPECT_NEAR(glm::length(t0), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::length(t1), 1.0f, 1e-5f);
        // Out-of-range parameters clamp to the ends.
        EXPECT_EQ(s.sampleSpine(-3.0f).first, p0);
        EXPECT_EQ(s.sampleSpine(7.0f).first, p1);
    }
    // Serpents 0 and 1 sway to opposite sides of their head-to-tail lines.
    auto swaySide = [&](size_t i) {
        const auto& s = world.serpents[i];
        const auto d = s.spinePoints.back() - s.spinePoints.front();
        const auto mid = s.spinePoints[5] - s.spinePoints.front();
        // The sign of this cross product in the ground plane tells on which side of the
        // head-to-tail line the sixth point lies. Opposite sides give opposite signs, hence a
        // negative product below.
        return d.x * mid.z - d.z * mid.x;
    };
    EXPECT_LT(swaySide(0) * swaySide(1), 0.0f);
}

// A link that was given no spine still yields a usable answer: the origin and a direction of unit
// length, with no division by a zero length.
TEST_F(BoardContent, SpineSampleOfAShortSpineFallsBack) {
    VellamSerpentLink s;
    const auto [p, t] = s.sampleSpine(0.5f);
    EXPECT_EQ(p, plat::float3(0.0f));
    EXPECT_EQ(t, plat::float3(0.0f, 0.0f, 1.0f));
}

TEST_F(BoardContent, EighteenElementTilesAvoidLinkEnds) {
    EXPECT_EQ(world.tileElementMap.size(), 18u);
    std::set<int64_t> forbidden{1, 100};
    for (const auto& l : world.ladders) { forbidden.insert(l.startTile); forbidden.insert(l.endTile); }
    // Only heads are added. Serpent tails are not ruled out as such, though tile 28, the tail of
    // the last serpent, is excluded as the start of a ladder.
    for (const auto& s : world.serpents) forbidden.insert(s.headTile);
    for (const auto& [tile, element] : world.tileElementMap) EXPECT_FALSE(forbidden.contains(tile)) << tile;
    EXPECT_EQ(world.tileElementMap.at(40), VellamTileElement::aegisWard);
    EXPECT_EQ(world.tileElementMap.at(96), VellamTileElement::starlightCrown);
    EXPECT_EQ(world.tileElementMap.at(81), VellamTileElement::galeUpdraft);
}

TEST_F(BoardContent, GroundTextureFollowsItsWaves) {
    // At four bytes a pixel this is 2048 pixels. The check must come before the raw pointer is
    // read.
    ASSERT_EQ(world.ecologyPixelsRGBA.size(), 8192u);
    // Written at creation with T = 0: pixel (x, z) = (0, 0).
    const auto* px = world.ecologyPixelsRGBA.data();
    EXPECT_EQ(px[0], 90);   // trunc(0.5 × 180)
    EXPECT_EQ(px[1], 200);  // trunc(1 × 200)
    EXPECT_EQ(px[2], 145);
    EXPECT_EQ(px[3], 255);
}

}  // namespace
}  // namespace boardlayouttests
