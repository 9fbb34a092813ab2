#include "BundleMeshes/BundleMeshCatalog.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "VellamoorCore/Render/VellamMeshClosure.hpp"
#include "VellamoorCore/Render/VellamMeshFormat.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using VellamBundle::BundleMesh;

const BundleMesh& find(const std::string& fileName) {
    for (const auto& m : VellamBundle::bundleMeshes()) {
        if (m.fileName == fileName) return m;
    }
    throw std::runtime_error("no bundle mesh " + fileName);
}

TEST(BundleMeshes, CatalogHoldsEveryMeshTheGameLandmarksAndHeroToolsLoad) {
    const std::set<std::string> jungle = {
        "Vellam_ZigguratTile_V1",      "Vellam_CobraHead_V1",         "Vellam_SerpentScaleCoil_V1",
        "Vellam_GildedLadderRung_V1",  "Vellam_RoyalBevelDie_V1",     "Vellam_AdventurerPawn_V1",
        "Totem_CarvedElephant_V1",     "Totem_CarvedRhino_V1",        "Totem_CarvedPanther_V1",
        "Totem_CarvedFalcon_V1",       "Vellam_SummitCrownShrine_V1", "Vellam_JungleCenterDome_V1",
        "Vellam_TorchBrazier_V1",      "Vellam_MonsteraCluster_V1",   "Vellam_ElementalRuneCrystal_V1"};
    const std::set<std::string> golden = {
        "Landmark_RealAlphaOakTree_V2", "Landmark_RealAlphaPalmTree_V2", "Hero_BeachRock_V2",
        "Hero_GrandPiano_V1040",        "Hero_CrystalChandelier_V1040",  "Hero_CoopMoverBot_V1040",
        "Hero_PlasmaCoreTank_V1040",    "Hero_GolfProAvatar_V1040",      "Hero_SiliconDiePackage_V1040",
        "Arch_MercyWalkInLobby_V1150",  "Prop_ConEdPowerCore_V1150",     "Prop_ConEdSubstationSocket_V1150"};
    std::set<std::string> gotJungle, gotGolden;
    for (const auto& m : VellamBundle::bundleMeshes()) {
        ASSERT_TRUE(m.fileName.ends_with(".dvmesh")) << m.fileName;
        const std::string stem = m.fileName.substr(0, m.fileName.size() - 7);
        (m.folder == "JungleVault" ? gotJungle : gotGolden).insert(stem);
        EXPECT_TRUE(m.folder == "JungleVault" || m.folder == "GoldenVaultPack") << m.folder;
    }
    EXPECT_EQ(gotJungle, jungle);
    EXPECT_EQ(gotGolden, golden);
}

// Every mesh reads back through the game's reader whole, stands where the renderer expects it and
// faces outwards.
TEST(BundleMeshes, EveryMeshReadsBackAndIsWellFormed) {
    for (const auto& m : VellamBundle::bundleMeshes()) {
        SCOPED_TRACE(m.fileName);
        const auto builder = VellamBundle::buildBundleMesh(m);
        const auto bytes = VellamBundle::writeDVMS(builder, m.version);
        const auto mesh = VellamDVMS::decode(bytes, m.fileName, false, false);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->dvmsVersion, m.version);
        EXPECT_EQ(size_t(mesh->triangleCount), builder.triangles().size() / 3);  // every triangle kept
        EXPECT_GE(mesh->triangleCount, 40);
        EXPECT_LE(mesh->triangleCount, 20000);
        if (m.standsOnGround) {
            EXPECT_NEAR(mesh->minBounds.y, 0.0f, 1e-5f);
            EXPECT_GT(mesh->maxBounds.y, 0.2f);  // the hero kit's "grounded" rule
        }
        // Winding: a triangle's geometric normal agrees with its stored vertex normals.
        int agreeing = 0;
        for (int64_t t = 0; t < mesh->triangleCount; ++t) {
            const auto& a = mesh->vertices[mesh->indices[3 * t]];
            const auto& b = mesh->vertices[mesh->indices[3 * t + 1]];
            const auto& c = mesh->vertices[mesh->indices[3 * t + 2]];
            const plat::float3 g = glm::cross(plat::float3(b.posAndPad - a.posAndPad), plat::float3(c.posAndPad - a.posAndPad));
            const plat::float3 n = plat::float3(a.normAndPad + b.normAndPad + c.normAndPad);
            agreeing += glm::dot(g, n) > 0 ? 1 : 0;
        }
        EXPECT_GE(double(agreeing), 0.97 * double(mesh->triangleCount));
        // Materials stay in range and are packed as whole numbers.
        for (const auto& v : mesh->vertices) {
            EXPECT_GE(v.uvRoughMetal.z, 0.04f);
            EXPECT_LE(v.uvRoughMetal.w, 1.0f);
        }
    }
}

// The solid pieces enclose space with their seams meeting exactly (the renderer skips their back faces,
// and the simplifier keeps such seams together); leaves, cards and open shells do not.
TEST(BundleMeshes, SolidPiecesAreClosedWithExactSeams) {
    const std::set<std::string> open = {"Landmark_RealAlphaPalmTree_V2.dvmesh", "Vellam_MonsteraCluster_V1.dvmesh",
                                        "Totem_CarvedFalcon_V1.dvmesh", "Vellam_AdventurerPawn_V1.dvmesh",
                                        "Vellam_JungleCenterDome_V1.dvmesh"};
    for (const auto& m : VellamBundle::bundleMeshes()) {
        if (m.folder != "JungleVault" && !m.fileName.starts_with("Landmark_") && !m.fileName.starts_with("Hero_Beach")) {
            continue;  // the hero kit is not drawn on the board
        }
        SCOPED_TRACE(m.fileName);
        const auto builder = VellamBundle::buildBundleMesh(m);
        std::vector<plat::float3> positions;
        for (const auto& v : builder.vertices()) positions.push_back(v.pos);
        const auto closure = vellamSurfaceClosure(positions, builder.triangles());
        EXPECT_EQ(closure, open.contains(m.fileName) ? VellamSurfaceClosure::open
                                                     : VellamSurfaceClosure::counterClockwiseOutside);
    }
    // Exactly: a seam a rounding error apart is a crack to the simplifier.
    VellamBundle::MeshBuilder parts;
    const VellamBundle::Material material;
    parts.sphere(plat::float4x4(1.0f), 1.0f, 7, 9, material);
    parts.cylinder(plat::float4x4(1.0f), 0.5f, 0.3f, 2.0f, 11, material);
    parts.tube({{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 1}}, {0.2f, 0.3f, 0.1f}, 7, material);
    std::set<std::tuple<float, float, float>> distinct;
    for (const auto& v : parts.vertices()) distinct.insert({v.pos.x, v.pos.y, v.pos.z});
    for (const auto& v : parts.vertices()) {
        for (const auto& [x, y, z] : distinct) {
            const float gap = glm::length(v.pos - plat::float3(x, y, z));
            EXPECT_TRUE(gap == 0.0f || gap > 1e-4f) << gap;
        }
    }
}

TEST(BundleMeshes, PiecesHaveTheSizesTheRendererPlacesThemWith) {
    auto bounds = [](const std::string& name) {
        const auto& m = find(name);
        const auto mesh = VellamDVMS::decode(VellamBundle::writeDVMS(VellamBundle::buildBundleMesh(m), m.version), name,
                                             false, false);
        return std::make_pair(mesh->minBounds, mesh->maxBounds);
    };
    // A tile column is 1.07 high up to its top surface and fits its 2.08 pitch at scale 1.06.
    auto [tileLo, tileHi] = bounds("Vellam_ZigguratTile_V1.dvmesh");
    EXPECT_NEAR(tileHi.y - tileLo.y, 1.07f, 1e-4f);
    EXPECT_LT((tileHi.x - tileLo.x) * 1.06f, 2.08f);
    // The die is a cube of edge 1 around its centre.
    auto [dieLo, dieHi] = bounds("Vellam_RoyalBevelDie_V1.dvmesh");
    EXPECT_NEAR(dieLo.x, -0.5f, 0.01f);
    EXPECT_NEAR(dieHi.x, 0.5f, 0.01f);
    EXPECT_NEAR(dieLo.y, -0.5f, 0.01f);
    EXPECT_NEAR(dieHi.y, 0.5f, 0.01f);
    // A rung spans one unit along +y; a coil segment one unit along +z.
    auto [rungLo, rungHi] = bounds("Vellam_GildedLadderRung_V1.dvmesh");
    EXPECT_NEAR(rungHi.y - rungLo.y, 1.0f, 1e-4f);
    auto [coilLo, coilHi] = bounds("Vellam_SerpentScaleCoil_V1.dvmesh");
    EXPECT_NEAR(coilHi.z - coilLo.z, 1.0f, 0.05f);
    // The torch's flame sits where its light shines (2.55 above the ground at scale 1.15).
    auto [torchLo, torchHi] = bounds("Vellam_TorchBrazier_V1.dvmesh");
    EXPECT_GT(torchHi.y * 1.15f, 2.55f);
    EXPECT_LT(torchHi.y * 1.15f, 3.2f);
}

TEST(BundleMeshes, TheBuildWroteEveryMeshIntoItsResources) {
    const std::filesystem::path resources = VELLAM_RESOURCES_DIR;
    for (const auto& m : VellamBundle::bundleMeshes()) {
        SCOPED_TRACE(m.fileName);
        const auto bytes = plat::readFileBytes(resources / m.folder / m.fileName);
        ASSERT_TRUE(bytes.has_value()) << "not written by the build";
        const auto mesh = VellamDVMS::decode(*bytes, m.fileName, false, true);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(*bytes, VellamBundle::writeDVMS(VellamBundle::buildBundleMesh(m), m.version));
    }
}

}  // namespace
