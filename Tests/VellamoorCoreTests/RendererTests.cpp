// The board renderer: GPU records, static meshes, the number atlas, scene instancing, the per-frame
// uniforms, frame timing and offscreen frames (small sizes: lavapipe is a CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "RenderedBoardSuite.hpp"

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using namespace plat::gpu;
using plat::float3;
using plat::float4;

namespace {

// Pins the board renderer to hand-computed numbers, from raw records up to finished pixels. Scene
// building fills instance lists and lights from a world, packing turns those lists into ring
// records and a draw list, and the offscreen frames run the renderer from end to end. The plain
// tests call free and static functions and create what they need; the fixture tests also use the
// suite's device, vault, world and renderer. Tests that alter the suite world's camera or scope
// flag, or the renderer's overlay hook, put them back, since a changed value would alter later
// frames.
constexpr float kTol = 1e-5f;

// Compares x, y and z only. A float4 argument drops its w on the way in, so values kept there,
// such as a light's radius or power, need a check of their own.
void expectNear3(float3 a, float3 b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

using RendererTest = RenderedBoardSuite<0x5EEDu>;

// Copies the buffer's whole length, not just the part a test cares about, so a size mismatch shows
// up too. The buffer must be readable by the CPU, because the bytes come straight from contents().
std::vector<uint8_t> bufferBytes(const std::shared_ptr<Buffer>& buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer->contents());
    return {p, p + buffer->length()};
}

}  // namespace

// The GPU reads these records by byte offset, so a changed member must change the shader side as
// well. For example, 112 bytes is a 64-byte matrix and three 16-byte vectors. Sizes alone would
// not notice two members of equal size trading places, which is why two offsets are pinned as
// well.
TEST(RendererRecords, LayoutsMatchTheShaderRecords) {
    EXPECT_EQ(sizeof(VellamGPUVertex), 64u);
    EXPECT_EQ(sizeof(VellamPointLightGPU), 32u);
    EXPECT_EQ(sizeof(VellamInstanceGPU), 112u);
    EXPECT_EQ(sizeof(VellamGlobalUniforms), 400u);
    EXPECT_EQ(offsetof(VellamInstanceGPU, animParams), 80u);
    EXPECT_EQ(offsetof(VellamGlobalUniforms, lensDOFParams), 336u);
}

TEST(RendererRecords, ProgramCompilesWithEveryFunction) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    // The full program and its lean variant.
    for (const std::string prefix : {"", "#define VELLAM_LEAN_SHADING 1\n"}) {
        // The define goes in front of the source because a preprocessor symbol only affects the
        // text after it. The empty prefix leaves the full program.
        auto library = device->newLibrary(prefix + std::string(vellamRendererShaderSource()), &log);
        ASSERT_NE(library, nullptr) << log;
        for (const char* name :
             {"vs_vellam_shadow", "vs_fullscreen_post", "fs_vellam_sky_hdr", "vs_vellam_terrain", "vs_vellam_instanced",
              "fs_vellam_pbr_hdr", "vs_vellam_water", "fs_vellam_water_hdr", "fs_extract_bloom_and_godrays",
              "fs_cinema_dof_bloom_composite", "fs_overlay_composite", "fs_vellam_gbuffer", "fs_vellam_deferred_pbr_hdr",
              "fs_view_upscale"}) {
            EXPECT_NE(library->newFunction(name), nullptr) << name;
        }
        // The count matches the fourteen names above, so a function added to the program fails
        // here until it joins both the list and the count.
        EXPECT_EQ(library->functionNames().size(), 14u);
    }
}

TEST(RendererStatic, TerrainGridMatchesTheIsland) {
    auto [vertices, indices] = VellamoorMetalRenderer::buildTerrainMesh();
    // A grid of 61 x 61 vertices makes 3721, stored row by row, so a vertex is found at row * 61 +
    // column. The assertion stops the test before the fixed indices below could run past the end.
    ASSERT_EQ(vertices.size(), 3721u);
    // 60 x 60 cells, two triangles each, three indices a triangle: 21600.
    ASSERT_EQ(indices.size(), 21600u);
    // The centre vertex (n = i = 30) lies at the origin under the board.
    const auto& centre = vertices[30 * 61 + 30];
    expectNear3(centre.posAndPad, {0.0f, 0.12f, 0.0f});
    expectNear3(centre.normAndPad, {0, 1, 0});
    expectNear3(centre.colorAndEm, {0.34f, 0.18f, 0.10f});
    EXPECT_NEAR(centre.uvRoughMetal.z, 0.23f, kTol);
    EXPECT_NEAR(centre.uvRoughMetal.w, 0.06f, kTol);
    // x = 44, z = 0 lies outside the board's ellipse: moss.
    const auto& rim = vertices[30 * 61 + 60];
    EXPECT_NEAR(rim.posAndPad.x, 44.0f, kTol);
    EXPECT_NEAR(rim.posAndPad.z, 0.0f, kTol);
    expectNear3(rim.colorAndEm, {0.16f, 0.32f, 0.16f});
    EXPECT_NEAR(rim.uvRoughMetal.z, 0.75f, kTol);
    // Index 60 is the last vertex of the first row, where the unscaled coordinate has reached 1.
    EXPECT_NEAR(vertices[60].uvRoughMetal.x, 12.0f, kTol);  // uv repeats twelve times
    // Triangles of the first and last cell.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.begin() + 6), (std::vector<uint32_t>{0, 61, 1, 1, 61, 62}));
    // The corner of the last cell: row 59, column 59, index 3658. Its opposite corner, u + 62 =
    // 3720, is the last vertex of the mesh, so the index list ends exactly at the vertex list's
    // end.
    const uint32_t u = 59 * 61 + 59;
    EXPECT_EQ(std::vector<uint32_t>(indices.end() - 6, indices.end()),
              (std::vector<uint32_t>{u, u + 61, u + 1, u + 1, u + 61, u + 62}));

    auto [water, waterIndices] = VellamoorMetalRenderer::buildWaterMesh();
    ASSERT_EQ(water.size(), 4u);
    // Both triangles share the diagonal from corner 0 to corner 2, and the order of the corners
    // fixes which way they face.
    EXPECT_EQ(waterIndices, (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
    // The water reaches 62 where the terrain stops at 44. Its level of -0.18 is also the third
    // value of worldBoundsXZ in the frame uniforms, so the two have to change together.
    expectNear3(water[2].posAndPad, {62, -0.18f, 62});
    EXPECT_EQ(water[3].uvRoughMetal, float4(0, 1, 0.06f, 0.2f));
}

TEST_F(RendererTest, GpuBuffersHoldTheStaticMeshes) {
    auto [vertices, indices] = VellamoorMetalRenderer::buildTerrainMesh();
    EXPECT_EQ(renderer_->terrainIndexCount(), 21600);
    const auto vb = bufferBytes(renderer_->terrainVB());
    // The sizes must agree before memcmp runs, as it reads vb.size() bytes from both sides. The
    // comparison also needs buildTerrainMesh to give identical bytes on every call.
    ASSERT_EQ(vb.size(), vertices.size() * 64);
    EXPECT_EQ(std::memcmp(vb.data(), vertices.data(), vb.size()), 0);
    const auto ib = bufferBytes(renderer_->terrainIB());
    ASSERT_EQ(ib.size(), indices.size() * 4);
    EXPECT_EQ(std::memcmp(ib.data(), indices.data(), ib.size()), 0);
    EXPECT_EQ(renderer_->waterVB()->length(), 4u * 64);
    EXPECT_EQ(renderer_->waterIB()->length(), 6u * 4);
    ASSERT_EQ(renderer_->instanceRingBuffers().size(), 3u);
    // Each ring has room for 2560 instance records of 112 bytes. There are three rings because
    // frameRingIndex goes round modulo 3, one step a frame.
    for (const auto& ring : renderer_->instanceRingBuffers()) EXPECT_EQ(ring->length(), 2560u * 112);
    EXPECT_EQ(renderer_->canonicalTargetHeights().at("Landmark_RealAlphaPalmTree_V2"), 6.8f);
}

TEST_F(RendererTest, AtlasHasRowZeroAtTheTopAndOnlyOneHundredInGold) {
    const uint32_t size = VellamoorMetalRenderer::kAtlasSize;
    std::vector<uint8_t> pixels(size * size * 4);
    ASSERT_TRUE(renderer_->tileNumberAtlasTexture()->getBytes(pixels.data(), size * 4, {0, 0, size, size}, 0, 0));
    // The texture must hold the CPU drawing byte for byte, so the pixel checks below speak for
    // both.
    EXPECT_EQ(pixels, VellamoorMetalRenderer::drawTileNumberAtlas());
    // Per cell: count opaque text pixels inside the outline, split into gold (red well above blue)
    // and ebony (dark).
    auto census = [&](int k) {
        // Cells are 102.4 pixels wide, so their origins are cut down to whole pixels: k = 99 is
        // column 9, row 9, and 921.6 becomes 921.
        const int left = static_cast<int>((k % 10) * 102.4);
        const int top = static_cast<int>((k / 10) * 102.4);
        int gold = 0, dark = 0;
        // Offsets 16 to 85 stay clear of the outline, which starts 10 pixels in, and would
        // otherwise be counted as gold.
        for (int y = top + 16; y < top + 86; ++y) {
            for (int x = left + 16; x < left + 86; ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
                // Bytes run blue, green, red, alpha. Partly covered edge pixels are skipped
                // because their blended colours could fall into either class.
                if (p[3] < 250) continue;
                if (p[2] > 180 && p[0] < 100) ++gold;
                if (p[2] < 80 && p[1] < 80) ++dark;
            }
        }
        return std::pair{gold, dark};
    };
    // k counts from zero and the tile shows k + 1, so this loop covers 1 to 99 and leaves 100 for
    // the gold check.
    for (int k = 0; k < 99; ++k) {
        auto [gold, dark] = census(k);
        EXPECT_EQ(gold, 0) << "number " << k + 1;
        EXPECT_GT(dark, 40) << "number " << k + 1;
    }
    auto [gold, dark] = census(99);  // bottom-right cell
    EXPECT_GT(gold, 100);
    EXPECT_EQ(dark, 0);
    // The gold outline of the top-left cell starts 10 pixels in from its corner.
    const uint8_t* outline = &pixels[(static_cast<size_t>(50) * size + 10) * 4];
    EXPECT_GT(outline[3], 100);
    EXPECT_GT(outline[2], outline[0]);
    EXPECT_EQ(pixels[(static_cast<size_t>(50) * size + 3) * 4 + 3], 0);  // outside the outline: clear
}

TEST(RendererInstancing, RungCounts) {
    struct Case {
        float length;
        int64_t rungs;
    };
    // At 0.25 or less there are no rungs; just above it there are already two, as 0.3 shows.
    // Longer ladders gain roughly one rung a unit: 5.2 gives 5 and 10.4 gives 10. NaN has to be
    // caught and give 0, since converting it to an integer is undefined.
    for (const Case c : {Case{0.2f, 0}, Case{0.25f, 0}, Case{1.0f, 2}, Case{5.2f, 5}, Case{0.3f, 2}, Case{10.4f, 10},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(vellamLadderRungCount(c.length), c.rungs) << c.length;
    }
}

TEST_F(RendererTest, SceneHasTheBoardsInstancesAndTenLights) {
    // A world of its own, so that the realm and rules set here do not reach the suite's shared
    // world.
    VellamoorWorld world(77, device_);
    world.realm = VellamWorldRealm::obsidianCaldera;
    world.ruleset = VellamRulesetMode::classicPure;
    VellamSceneInstances scene;
    buildVellamSceneInstances(world, *vault_, renderer_->canonicalTargetHeights(), scene);

    ASSERT_EQ(scene.lights.size(), 10u);
    // The light's height is measured from the terrain under it, so the expected value follows the
    // ground function instead of a fixed number.
    const float g = VellamoorWorld::islandTerrainHeightAt(-11.4f, 11.6f);
    expectNear3(scene.lights[0].posAndRadius, {-11.4f, g + 2.55f, 11.6f});
    EXPECT_EQ(scene.lights[0].posAndRadius.w, 14.5f);
    expectNear3(scene.lights[9].posAndRadius, {-9.36f, 9.28f, -9.36f});
    EXPECT_EQ(scene.lights[9].colorAndPower, float4(1.0f, 0.82f, 0.28f, 2.1f));

    // 100 tiles and the tray slab; no crystals under the classic rules.
    EXPECT_EQ(scene.instanceCount("Vellam_ZigguratTile_V1"), 101u);
    EXPECT_EQ(scene.instanceCount("Vellam_ElementalRuneCrystal_V1"), 0u);
    EXPECT_EQ(scene.instanceCount("Vellam_TorchBrazier_V1"), 8u);
    EXPECT_EQ(scene.instanceCount("Vellam_MonsteraCluster_V1"), 8u);
    EXPECT_EQ(scene.instanceCount("Vellam_SerpentScaleCoil_V1"), world.serpents.size() * 22);
    size_t rungs = 0;
    for (const auto& ladder : world.ladders) {
        rungs += static_cast<size_t>(vellamLadderRungCount(
            glm::length(VellamoorWorld::tileTopSurfacePosition(ladder.endTile) -
                        VellamoorWorld::tileTopSurfacePosition(ladder.startTile))));
    }
    // Without this check the next comparison could pass as zero against zero.
    EXPECT_GT(rungs, 0u);
    EXPECT_EQ(scene.instanceCount("Vellam_GildedLadderRung_V1"), rungs);

    // Tile colours: obsidian checker on plain tiles, ladder feet first, 100 always gold.
    const auto& tiles = scene.instanceMap.at("Vellam_ZigguratTile_V1");
    // Sets, because several players may share a tile and the glow is added once, however many
    // stand there. A tile may also be in more than one set, so the order of the branches below is
    // the order of precedence.
    std::set<int64_t> feet, heads, occupied;
    for (const auto& l : world.ladders) feet.insert(l.startTile);
    for (const auto& s : world.serpents) heads.insert(s.headTile);
    for (const auto& p : world.players) occupied.insert(p.currentTile);
    for (int64_t i = 1; i <= 100; ++i) {
        // Tile i is expected at index i - 1, which holds only while the tiles are pushed in board
        // order and ahead of the tray slab. The number in animParams.y confirms it.
        const auto& tile = tiles[static_cast<size_t>(i - 1)];
        EXPECT_EQ(tile.animParams.x, 10.0f);
        EXPECT_EQ(tile.animParams.y, static_cast<float>(i));
        const float occupiedGlow = occupied.contains(i) ? 0.24f : 0.0f;
        // Tested first, so 100 stays gold even with a serpent's head or a ladder's foot on it.
        // With a player there its glow is 0.42 + 0.24 = 0.66.
        if (i == 100) {
            expectNear3(tile.tintAndRough, {1.0f, 0.84f, 0.32f});
            EXPECT_NEAR(tile.animParams.z, 0.42f + occupiedGlow, kTol);
        } else if (feet.contains(i)) {
            expectNear3(tile.tintAndRough, {0.96f, 0.82f, 0.36f});
        } else if (heads.contains(i)) {
            expectNear3(tile.tintAndRough, {0.88f, 0.34f, 0.24f});
        } else {
            expectNear3(tile.tintAndRough, i % 2 == 1 ? float3(0.42f, 0.38f, 0.36f) : float3(0.58f, 0.32f, 0.24f));
            EXPECT_NEAR(tile.animParams.w, 0.68f, kTol);
            EXPECT_NEAR(tile.animParams.z, occupiedGlow, kTol);
        }
    }
    // Tile 1 stands on the ground and reaches its top surface.
    const float3 top = VellamoorWorld::tileTopSurfacePosition(1);
    // Column 3 of the matrix is the translation and column 1 holds the vertical scale, so this
    // carries a point 1.07 up the mesh into the world, where it must meet the surface that pieces
    // stand on.
    EXPECT_NEAR(tiles[0].modelMatrix[3].y + 1.07f * tiles[0].modelMatrix[1].y, top.y, 1e-4f);
}

TEST_F(RendererTest, SceneEdgeCases) {
    VellamoorWorld world(91, device_);
    world.ruleset = VellamRulesetMode::elementalVellam;
    ASSERT_FALSE(world.ladders.empty());
    ASSERT_FALSE(world.serpents.empty());
    // A tile that is both a ladder foot and a serpent head takes the ladder colour.
    world.serpents[0].headTile = world.ladders[0].startTile;
    world.serpents[0].frozenTurnsRemaining = 2;
    world.players[0].totemMeshStem = "No_Such_Totem";
    // Age 5 against a lifetime of 1: far past its end but still in the list, so the size rule has
    // to cope with more than a full life.
    VellamCelebrationParticle spent;
    spent.position = {1, 2, 3};
    spent.age = 5.0f;
    spent.lifetime = 1.0f;
    world.celebrationParticles = {spent};
    VellamSceneInstances scene;
    buildVellamSceneInstances(world, *vault_, renderer_->canonicalTargetHeights(), scene);

    const auto& foot = scene.instanceMap.at("Vellam_ZigguratTile_V1")[static_cast<size_t>(world.ladders[0].startTile - 1)];
    expectNear3(foot.tintAndRough, {0.96f, 0.82f, 0.36f});

    const auto& head = scene.instanceMap.at("Vellam_CobraHead_V1")[0];
    expectNear3(head.tintAndRough, {0.52f, 0.78f, 0.88f});
    EXPECT_EQ(head.animParams.x, 0.0f);  // frozen: no slither
    EXPECT_EQ(head.materialSliceAndScale.x, 0.0f);
    EXPECT_NEAR(head.animParams.z, 0.35f, kTol);

    // Element tiles carry crystals; the unknown totem falls back to the pawn.
    size_t elementTiles = 0;
    // The comparison adds 1 or 0, so plain marble tiles are left out of the count.
    for (const auto& [tile, element] : world.tileElementMap) elementTiles += element != VellamTileElement::neutralMarble;
    const size_t shields = std::count_if(world.players.begin(), world.players.end(),
                                         [](const VellamPlayer& p) { return p.hasAegisShield; });
    // Element tiles, aegis shields and celebration particles all share the crystal mesh; the final
    // 1 is the spent particle.
    EXPECT_EQ(scene.instanceCount("Vellam_ElementalRuneCrystal_V1"), elementTiles + shields + 1);
    EXPECT_GE(scene.instanceCount("Vellam_AdventurerPawn_V1"), 1u);
    EXPECT_EQ(scene.instanceCount("No_Such_Totem"), 0u);

    // The spent particle is drawn at 15 % of full size.
    const auto& particle = scene.instanceMap.at("Vellam_ElementalRuneCrystal_V1").back();
    // The length of column 1 is the vertical scale whatever the rotation. Full size is 0.28, and
    // 0.15 x 0.28 = 0.042. Reading back() relies on particles being pushed after the other
    // crystals.
    EXPECT_NEAR(glm::length(float3(particle.modelMatrix[1])), 0.042f, 1e-6f);

    // Landmarks stand at their canonical heights whatever their mesh's size.
    auto palm = vault_->mesh("Landmark_RealAlphaPalmTree_V2");
    ASSERT_NE(palm, nullptr);
    const auto& palms = scene.instanceMap.at("Landmark_RealAlphaPalmTree_V2");
    ASSERT_EQ(palms.size(), 4u);
    // Scale times the mesh's own height gives the standing height. The y component alone is the
    // whole scale only while the palm stands upright.
    EXPECT_NEAR(palms[0].modelMatrix[1].y * (palm->maxBounds.y - palm->minBounds.y), 6.8f, 1e-3f);
}

TEST_F(RendererTest, DrawListPacksStemsInOrderAndStopsAtCapacity) {
    VellamSceneInstances scene;
    buildVellamSceneInstances(*world_, *vault_, renderer_->canonicalTargetHeights(), scene);
    // No mesh is loaded under this stem, so packing must pass over it without leaving a gap in the
    // ring.
    scene.push("Unloaded_Stem", plat::float4x4(1.0f), VellamInstanceLook{});
    std::vector<VellamInstanceGPU> ring(2560);
    const int64_t written = packVellamDrawList(scene, *vault_, ring.data(), 2560);
    int64_t expected = 0;
    std::string previous;
    for (const auto& draw : scene.drawList) {
        EXPECT_EQ(draw.firstInstance, expected);
        // Strictly rising names show both that the stems are sorted and that each gets a single
        // draw. The empty starting string sorts before any real stem.
        EXPECT_LT(previous, draw.mesh->stem);
        previous = draw.mesh->stem;
        EXPECT_EQ(ring[static_cast<size_t>(draw.firstInstance)], scene.instanceMap.at(draw.mesh->stem)[0]);
        expected += draw.instanceCount;
    }
    EXPECT_EQ(written, expected);
    for (const auto& draw : scene.drawList) EXPECT_NE(draw.mesh->stem, "Unloaded_Stem");

    // A tight ring cuts the stem at the boundary and drops the later ones.
    const int64_t tiles = static_cast<int64_t>(scene.instanceCount("Vellam_ZigguratTile_V1"));
    // Room for everything but the tiles, plus five. Where the tile stem sorts last, its run is cut
    // to five instances.
    const int64_t capacity = written - tiles + 5;
    // Packing again has to replace the draw list, not extend it, or the total below would count
    // both passes.
    packVellamDrawList(scene, *vault_, ring.data(), capacity);
    int64_t total = 0;
    for (const auto& draw : scene.drawList) total += draw.instanceCount;
    EXPECT_EQ(total, capacity);
}

TEST_F(RendererTest, ProjectionShakeAndSunMatrices) {
    VellamoorWorld& world = *world_;
    const auto saved = world.activeCinemaCamera;
    world.activeCinemaCamera.eye = {0, 10, 30};
    world.activeCinemaCamera.target = {0, 2, 0};
    world.activeCinemaCamera.up = {0, 1, 0};
    // The shake depends on time and trauma. Fixing both keeps the eye exactly where it was put
    // until the trauma check below.
    world.elapsedSeconds = 0.0f;
    world.juiceKernel.trauma = 0.0;

    auto projectionOf = [&](const VellamGlobalUniforms& u) {
        const float3 eye(u.cameraPosAndTime);
        // The uniforms hold projection times view, so multiplying by the inverse view leaves the
        // projection alone. The eye is taken from the uniforms so that any shake is undone with
        // it.
        return u.viewProj * glm::inverse(VellamoorMetalRenderer::lookAtRH(eye, world.activeCinemaCamera.target, {0, 1, 0}));
    };
    world.activeCinemaCamera.focalLengthMm = 50.0f;
    auto u = renderer_->makeGlobalUniforms(2.0f, 10);
    auto P = projectionOf(u);
    // The vertical scale is the focal length over half the film height: 50 / 12 = 4.1667. Dividing
    // by the aspect of 2 gives the horizontal 2.0833.
    EXPECT_NEAR(P[1][1], 50.0f / 12.0f, 1e-4f);
    EXPECT_NEAR(P[0][0], 50.0f / 12.0f / 2.0f, 1e-4f);
    // These depth terms follow from a near plane of 0.25 and a far plane of 140, with depth from 0
    // to 1: 140 / 139.75 = 1.0017889 and 0.25 x 140 / 139.75 = 0.2504472. worldBoundsXZ carries
    // the same two distances.
    EXPECT_NEAR(P[2][2], -1.0017889f, 1e-5f);
    EXPECT_NEAR(P[2][3], -1.0f, 1e-5f);
    EXPECT_NEAR(P[3][2], -0.2504472f, 1e-5f);
    EXPECT_EQ(u.sunScreenUVAndGodRay.w, 10.0f);
    EXPECT_EQ(u.worldBoundsXZ, float4(0.25f, 140.0f, -0.18f, world.latestRippleAlpha));

    world.activeCinemaCamera.focalLengthMm = 10.0f;  // counts as 14 for the projection only
    u = renderer_->makeGlobalUniforms(0.05f, 10);     // aspect floor 0.1
    P = projectionOf(u);
    EXPECT_NEAR(P[1][1], 14.0f / 12.0f, 1e-4f);
    // With the floor this is 1.1667 / 0.1 = 11.667; the requested aspect of 0.05 would have
    // doubled it.
    EXPECT_NEAR(P[0][0], 14.0f / 12.0f / 0.1f, 1e-3f);
    // The lens parameters keep the real 10 mm, so the floor of 14 must not be written back to the
    // camera.
    EXPECT_EQ(u.lensDOFParams.z, 10.0f);

    // Trauma 1 at t = 0 lifts the eye by 0.18.
    world.juiceKernel.trauma = 1.0;
    u = renderer_->makeGlobalUniforms(1.5f, 10);
    expectNear3(float3(u.cameraPosAndTime), {0, 10.18f, 30});
    world.juiceKernel.trauma = 0.0;

    // The sun camera looks at (0, 3, 2) from 44 units: that point lands mid-map at depth 42/93.
    const float4 c = u.lightViewProj * float4(0, 3, 2, 1);
    EXPECT_NEAR(c.x, 0.0f, 1e-5f);
    EXPECT_NEAR(c.y, 0.0f, 1e-5f);
    // An orthographic depth: with near 2 and far 95, a point 44 away gives (44 - 2) / (95 - 2).
    // That w stays 1 confirms there is no perspective divide.
    EXPECT_NEAR(c.z, 42.0f / 93.0f, 1e-5f);
    EXPECT_NEAR(c.w, 1.0f, 1e-6f);
    const float3 sun = float3(u.sunDirAndMist);
    EXPECT_NEAR(glm::length(sun), 1.0f, 1e-6f);
    EXPECT_EQ(u.sunDirAndMist.w, 0.016f);

    // The sun behind the camera: god rays march towards (0.5, 0.18).
    world.activeCinemaCamera.eye = {0, 3, -20};
    world.activeCinemaCamera.target = {0, 2, 20};
    u = renderer_->makeGlobalUniforms(1.5f, 10);
    EXPECT_EQ(u.sunScreenUVAndGodRay.x, 0.5f);
    EXPECT_EQ(u.sunScreenUVAndGodRay.y, 0.18f);

    // The previous frame's view-projection follows each frame.
    const auto before = renderer_->previousViewProj();
    u = renderer_->makeGlobalUniforms(1.5f, 10);
    EXPECT_EQ(u.prevViewProj, before);
    EXPECT_EQ(renderer_->previousViewProj(), u.viewProj);
    EXPECT_EQ(u.invViewProj, glm::inverse(u.viewProj));
    world.activeCinemaCamera = saved;
}

TEST_F(RendererTest, FirstFrameUsesItsOwnViewProjectionAsThePrevious) {
    // A new renderer is needed, as the suite's may already have a previous frame behind it. Using
    // the current matrix as the previous one means the first frame sees no camera motion.
    VellamoorWorld world(5, device_);
    auto renderer = VellamoorMetalRenderer::create(device_, world, vault_);
    ASSERT_NE(renderer, nullptr);
    EXPECT_FALSE(renderer->hasPreviousVP());
    const auto u = renderer->makeGlobalUniforms(1.5f, 10);
    EXPECT_EQ(u.prevViewProj, u.viewProj);
    EXPECT_TRUE(renderer->hasPreviousVP());
}

// The frame step's clamp is the frame-step source's own (FrameStepSourceTests).
TEST(RendererTiming, CompletedFrameSmoothing) {
    // The rate is nine tenths old and one tenth new. A frame of 0.4 ms is reported as it is but
    // counts as 1 ms for the rate, so the result is 108 + 100 = 208.
    auto [ms, fps] = VellamoorMetalRenderer::completedFrameTiming(120.0, 0.0004);
    EXPECT_NEAR(ms, 0.4, 1e-9);
    EXPECT_NEAR(fps, 0.9 * 120.0 + 0.1 * 1000.0, 1e-9);  // 0.4 ms counts as 1 ms
    std::tie(ms, fps) = VellamoorMetalRenderer::completedFrameTiming(60.0, 0.020);
    EXPECT_NEAR(fps, 0.9 * 60.0 + 0.1 * 50.0, 1e-9);
}

TEST_F(RendererTest, CreationFailsWithoutDeviceOrWithABrokenProgram) {
    VellamoorWorld world(6, nullptr);
    EXPECT_EQ(VellamoorMetalRenderer::create(nullptr, world, vault_), nullptr);
    // This source does not compile. Creation answers with null, as it does without a device, so
    // callers have to test the result.
    EXPECT_EQ(VellamoorMetalRenderer::create(device_, world, vault_, "vertex void vs_vellam_shadow() { nope; }"),
              nullptr);
    // A program missing a function fails at its pipeline.
    EXPECT_EQ(VellamoorMetalRenderer::create(device_, world, vault_, "vertex void vs_other() { gl_Position = vec4(0); }"),
              nullptr);
}

TEST_F(RendererTest, TargetsFollowTheRequestedSize) {
    renderer_->ensureHDRTargets(40, 30);
    // 40 x 30 is raised to the smallest size of 64 on both sides, and the bloom target takes half
    // of that.
    EXPECT_EQ(renderer_->hdrColorTex()->width(), 64u);
    EXPECT_EQ(renderer_->sceneDepthTex()->height(), 64u);
    EXPECT_EQ(renderer_->bloomGodRayTex()->width(), 32u);
    EXPECT_EQ(renderer_->bloomGodRayTex()->height(), 32u);
    renderer_->ensureHDRTargets(161, 99);
    EXPECT_EQ(renderer_->hdrColorTex()->width(), 161u);
    // Halves are rounded down: 161 gives 80 and 99 gives 49.
    EXPECT_EQ(renderer_->bloomGodRayTex()->width(), 80u);
    EXPECT_EQ(renderer_->bloomGodRayTex()->height(), 49u);
}

TEST_F(RendererTest, OffscreenFrameIsOpaqueAndShowsTheBoard) {
    const int ringBefore = renderer_->frameRingIndex();
    auto frame = renderer_->renderOffscreenRetinaFrame(160, 100);
    ASSERT_TRUE(frame.image.has_value());
    EXPECT_GT(frame.gpuMs, 0.0);
    const auto& image = *frame.image;
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 100);
    EXPECT_EQ(image.stride(), 640);
    EXPECT_EQ(image.alpha, plat::AlphaMode::opaque);
    EXPECT_EQ(renderer_->frameRingIndex(), (ringBefore + 1) % 3);
    EXPECT_EQ(renderer_->hdrColorTex()->width(), 160u);
    // Opaque, not blank, and not one flat colour.
    int distinct = 0;
    const uint8_t* first = image.pixel(0, 50);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.pixel(x, y);
            ASSERT_EQ(p[3], 255);
            // The difference is summed over three channels against one pixel on the left edge, and
            // must pass 30 to count, so faint gradients do not make a flat picture look varied.
            if (std::abs(p[0] - first[0]) + std::abs(p[1] - first[1]) + std::abs(p[2] - first[2]) > 30) ++distinct;
        }
    }
    EXPECT_GT(distinct, 1000);
}

TEST_F(RendererTest, AnamorphicScopeDrawsTheBars) {
    world_->vcam.anamorphicScopeEnabled = true;
    auto frame = renderer_->renderOffscreenRetinaFrame(96, 80);
    // Cleared before the assertions, because a failing one leaves the test at once and the shared
    // world would stay in scope mode.
    world_->vcam.anamorphicScopeEnabled = false;
    ASSERT_TRUE(frame.image.has_value());
    const auto& image = *frame.image;
    // Rows whose centre lies in the top or bottom 7.5 %: y < 6 and y >= 74 at 80 rows.
    for (uint32_t y : {0u, 5u, 74u, 79u}) {
        for (uint32_t x : {0u, 47u, 95u}) {
            const uint8_t* p = image.pixel(x, y);
            // 0.03 x 255 = 7.65, stored as 8; the tolerance of 1 allows for rounding.
            EXPECT_NEAR(p[0], 8, 1) << x << "," << y;  // blue 0.03
            EXPECT_NEAR(p[1], 5, 1);
            EXPECT_NEAR(p[2], 5, 1);
        }
    }
    const uint8_t* inside = image.pixel(47, 40);
    EXPECT_GT(inside[0] + inside[1] + inside[2], 60);
}

TEST_F(RendererTest, OverlayImageIsLaidOverTheFrame) {
    // Premultiplied BGRA: an opaque red square at the top left, half-transparent white below it,
    // clear elsewhere.
    // Drawn with padded rows, as a strided source would give them, and repacked.
    const size_t bytesPerRow = 64 * 4 + 16;
    std::vector<uint8_t> rows(bytesPerRow * 48, 0);
    for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 16; ++x) {
            uint8_t* p = &rows[y * bytesPerRow + x * 4];
            p[2] = 255, p[3] = 255;
            uint8_t* q = &rows[(y + 16) * bytesPerRow + x * 4];
            // White at half alpha is 128 in every channel, since premultiplied colours are already
            // scaled by alpha.
            q[0] = q[1] = q[2] = 128, q[3] = 128;
        }
    }
    const plat::Image overlay = *plat::Image::fromRows(64, 48, bytesPerRow, rows, plat::PixelOrder::bgra, plat::AlphaMode::premultiplied);
    // Twice, so that the previous view-projection (motion blur) is the same for both frames.
    (void)renderer_->renderOffscreenRetinaFrame(64, 48);
    auto plain = renderer_->renderOffscreenRetinaFrame(64, 48);
    int asked = 0;
    renderer_->overlayImage = [&](int w, int h) {
        ++asked;
        // The layer points at the local overlay and is handed out only for the frame's exact size,
        // so a wrong size request shows up as a missing overlay.
        return VellamOverlayLayer{w == 64 && h == 48 ? &overlay : nullptr, 1};
    };
    auto covered = renderer_->renderOffscreenRetinaFrame(64, 48);
    // The hook captures locals by reference, so it has to be removed before they go out of scope,
    // and before an assertion can end the test.
    renderer_->overlayImage = nullptr;
    ASSERT_TRUE(plain.image && covered.image);
    EXPECT_EQ(asked, 1);
    const uint8_t* red = covered.image->pixel(4, 4);
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 255);
    EXPECT_EQ(red[3], 255);
    // Half white over the frame: 128 + (1 - 0.5) x frame.
    const uint8_t* under = plain.image->pixel(8, 24);
    const uint8_t* mixed = covered.image->pixel(8, 24);
    // For a frame value of 100 this is 128 + 100 x 127 / 255 = 177. The tolerance of 2 takes up
    // rounding in the blend and in the integer division.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mixed[c], 128 + under[c] * 127 / 255, 2) << c;
    // Clear overlay pixels leave the frame as it was.
    EXPECT_EQ(std::memcmp(covered.image->pixel(40, 30), plain.image->pixel(40, 30), 4), 0);
}
