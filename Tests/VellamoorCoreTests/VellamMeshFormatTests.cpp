/*
 * Checks the decoder of the binary mesh format against files built in memory. buildMesh writes
 * header, meshlets, vertices and index bytes in that order, and the tests then bend single fields
 * or cut bytes to see what is refused. Decoding returns a null pointer for a refused file;
 * otherwise it gives expanded 32-bit indices, vertices with unpacked materials, and bounds. Damage
 * to single triangles only drops those triangles, and the file is refused when none remain.
 */
#include "VellamoorCore/Render/VellamMeshFormat.hpp"

#include "Platform/Core/ByteIO.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace vellammeshformattests {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the position has to be given; the rest defaults to an upward normal, white and material 0.
// Colour and material reach the file in version 2 only.
struct Vtx {
    plat::float3 pos;
    plat::float3 normal{0, 1, 0};
    plat::float2 uv{0, 0};
    plat::float3 color{1, 1, 1};
    float packedMaterial = 0;
};

// A corner is vOff plus the byte at iOff + 3 * triangle + corner in the index area. With vOff 4
// and iOff 0, the bytes 0, 1, 2 name vertices 4, 5 and 6.
struct MeshletRec {
    uint32_t vOff, iOff, triCount;
};

// Builds a mesh file field by field, as a foreign writer would.
Bytes buildMesh(uint32_t version, const std::vector<MeshletRec>& meshlets, const std::vector<Vtx>& vertices,
                const Bytes& indexArea, std::optional<uint32_t> indexByteCount = std::nullopt) {
    // The header takes 20 bytes: four letters and four 32-bit numbers. A meshlet follows with 32
    // bytes, and a vertex with 32 in version 1 or 48 in version 2, so a one-triangle version 2
    // file has 20 + 32 + 144 + 3 = 199 bytes.
    plat::ByteWriter w;
    w.writeText("DVMS");
    w.write<uint32_t>(version);
    w.write<uint32_t>(static_cast<uint32_t>(meshlets.size()));
    w.write<uint32_t>(static_cast<uint32_t>(vertices.size()));
    // The stated count can differ from the bytes really written, which lets a case claim more than
    // the file holds.
    w.write<uint32_t>(indexByteCount.value_or(static_cast<uint32_t>(indexArea.size())));
    for (const auto& m : meshlets) {
        w.write<uint32_t>(m.vOff);
        w.write<uint32_t>(0xDEADBEEF);  // not interpreted
        w.write<uint32_t>(m.iOff);
        w.write<uint32_t>(m.triCount);
        // Fills the meshlet record up to its 32 bytes with a value that would stand out if the
        // reader used it.
        for (int i = 0; i < 4; ++i) w.write<uint32_t>(0xABABABAB);
    }
    for (const auto& v : vertices) {
        for (int i = 0; i < 3; ++i) w.write<float>(v.pos[i]);
        for (int i = 0; i < 3; ++i) w.write<float>(v.normal[i]);
        w.write<float>(v.uv.x);
        w.write<float>(v.uv.y);
        if (version == 2) {
            for (int i = 0; i < 3; ++i) w.write<float>(v.color[i]);
            w.write<float>(v.packedMaterial);
        }
    }
    w.writeBytes(indexArea);
    return std::move(w).take();
}

std::vector<Vtx> triangleVerts() { return {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}; }

Bytes simpleMesh(uint32_t version = 2) { return buildMesh(version, {{0, 0, 1}}, triangleVerts(), {0, 1, 2}); }

// Covers the usual case with a fixed stem. Tests that look at the stem or the flag before ground
// call the decoder directly.
std::unique_ptr<VellamLoadedMesh> decode(const Bytes& b, bool ground = false) {
    return VellamDVMS::decode(b, "Stem", false, ground);
}

TEST(VellamGPUVertex, LayoutAndClamps) {
    // The last three arguments lie at or outside their limits: roughness 0 is raised to 0.04,
    // metallic 1.5 lowered to 1 and emissive -2 raised to 0.
    const VellamGPUVertex v({1, 2, 3}, {0, 1, 0}, {0.25f, 0.75f}, {2, -1, 0.5f}, 0.0f, 1.5f, -2.0f);
    EXPECT_EQ(v.posAndPad, plat::float4(1, 2, 3, 1));
    EXPECT_EQ(v.normAndPad, plat::float4(0, 1, 0, 0));
    EXPECT_EQ(v.uvRoughMetal, plat::float4(0.25f, 0.75f, 0.04f, 1.0f));
    EXPECT_EQ(v.colorAndEm, plat::float4(2, -1, 0.5f, 0.0f));  // colour unclamped
}

TEST(VellamMeshReader, AcceptsAndRefuses) {
    const Bytes good = simpleMesh();
    Bytes badMagic = good;
    badMagic[0] = 'X';
    Bytes v3 = good;
    // Byte 4 is the first one after the four-letter magic, where the version begins.
    v3[4] = 3;
    Bytes shortByOne(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.insert(trailing.end(), {9, 9, 9, 9});
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    // The later cases have a sound header but no usable triangle. With iOff 1 a triangle needs
    // bytes 1 to 3 of an area that ends at 2; with vOff 1 the corners are 1, 2 and 3 while only
    // vertices 0 to 2 exist. For 0xFFFFFFFF the sum must not wrap, or index byte 1 would land on
    // vertex 0.
    const Case cases[] = {
        {"exact length", good, true},
        {"version 1", simpleMesh(1), true},
        {"extra bytes at the end are ignored", trailing, true},
        {"one byte short", shortByOne, false},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 19), false},
        {"empty", {}, false},
        {"wrong magic", badMagic, false},
        {"version 3", v3, false},
        {"no meshlets", buildMesh(2, {}, triangleVerts(), {0, 1, 2}), false},
        {"no vertices", buildMesh(2, {{0, 0, 1}}, {}, {0, 1, 2}), false},
        {"no index bytes", buildMesh(2, {{0, 0, 1}}, triangleVerts(), {}), false},
        {"every triangle outside the area", buildMesh(2, {{0, 1, 1}}, triangleVerts(), {0, 1, 2}), false},
        {"every corner past the vertex table", buildMesh(2, {{1, 0, 1}}, triangleVerts(), {0, 1, 2}), false},
        {"corner past 32 bits", buildMesh(2, {{0xFFFFFFFF, 0, 1}}, triangleVerts(), {0, 1, 2}), false},
        {"counts claiming far more than the file", buildMesh(2, {{0, 0, 1}}, triangleVerts(), {0, 1, 2}, 0xFFFFFFF0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes) != nullptr, c.accepted) << c.what;
    }
}

TEST(VellamMeshReader, Version1VerticesTakeTheFixedMaterial) {
    const auto mesh = decode(simpleMesh(1));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->dvmsVersion, 1u);
    // Version 1 files carry no colour or material, so these values come from the reader and not
    // from the defaults of Vtx.
    for (const auto& v : mesh->vertices) {
        EXPECT_EQ(v.colorAndEm, plat::float4(0.86f, 0.83f, 0.78f, 0.0f));
        EXPECT_EQ(v.uvRoughMetal.z, 0.42f);
        EXPECT_EQ(v.uvRoughMetal.w, 0.12f);
    }
}

TEST(VellamMeshReader, MaterialUnpacking) {
    struct Case {
        float packed;
        float roughness, metallic, emissive;
    };
    // The value is rounded to a whole number and split into groups of four bits. 37 is 2 * 16 + 5,
    // giving roughness 5/15 and metallic 2/15; 300 is 256 + 2 * 16 + 12, and the 256 turns
    // emissive on. For -1 emissive stays 0 although that bit is set there too.
    const Case cases[] = {
        {37.4f, 5 / 15.0f, 2 / 15.0f, 0},
        {36.5f, 5 / 15.0f, 2 / 15.0f, 0},  // halves round away from zero: 37, not the even 36
        {37.5f, 6 / 15.0f, 2 / 15.0f, 0},
        {300.0f, 12 / 15.0f, 2 / 15.0f, 1},
        {255.0f, 1.0f, 1.0f, 0},
        {256.0f, 0.0f, 0.0f, 1},
        {-0.5f, 1.0f, 1.0f, 0},  // -1: every low bit set
        {0.0f, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        const auto m = VellamDVMS::unpackMaterial(c.packed);
        ASSERT_TRUE(m.has_value()) << c.packed;
        EXPECT_EQ(*m, (VellamDVMS::Material{c.roughness, c.metallic, c.emissive})) << c.packed;
    }
    EXPECT_FALSE(VellamDVMS::unpackMaterial(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(VellamDVMS::unpackMaterial(std::numeric_limits<float>::infinity()));
    // The signed 64-bit range ends near 9.22e18 on both sides, so 9.3e18 lies outside it and
    // -9.2e18 inside.
    EXPECT_FALSE(VellamDVMS::unpackMaterial(9.3e18f));
    EXPECT_TRUE(VellamDVMS::unpackMaterial(-9.2e18f));

    // In a vertex: roughness 0 is clamped up to 0.04.
    auto verts = triangleVerts();
    verts[0].packedMaterial = 0;
    verts[1].packedMaterial = 300;
    verts[2].packedMaterial = std::numeric_limits<float>::infinity();
    // One vertex with an unusable material refuses the whole mesh, unlike a bad triangle, which is
    // only dropped.
    const auto refused = decode(buildMesh(2, {{0, 0, 1}}, verts, {0, 1, 2}));
    EXPECT_FALSE(refused);
    verts[2].packedMaterial = 37.5f;
    const auto mesh = decode(buildMesh(2, {{0, 0, 1}}, verts, {0, 1, 2}));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertices[0].uvRoughMetal.z, 0.04f);
    EXPECT_EQ(mesh->vertices[1].colorAndEm.w, 1.0f);
    EXPECT_EQ(mesh->vertices[2].uvRoughMetal.z, 6 / 15.0f);
}

TEST(VellamMeshReader, TrianglesAndMeshlets) {
    std::vector<Vtx> verts;
    for (int i = 0; i < 8; ++i) verts.push_back({{float(i), 0, 0}});
    // Area of 7 bytes: triangles at 0 and 3 fit, the one at 6 reaches past the end.
    const Bytes area = {0, 1, 2, 2, 1, 3, 4};
    {
        const auto mesh = decode(buildMesh(2, {{0, 0, 3}}, verts, area));
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
        EXPECT_EQ(mesh->indexCount, 6);
        EXPECT_EQ(mesh->triangleCount, 2);
    }
    {
        // Two meshlets naming the same bytes emit them twice, each with its own vertex offset.
        const auto mesh = decode(buildMesh(2, {{0, 0, 1}, {4, 0, 1}}, verts, area));
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6}));
        EXPECT_EQ(mesh->meshletCount, 2);
    }
    {
        // A triangle with a corner past the vertex table is dropped; the others stay.
        const auto mesh = decode(buildMesh(2, {{5, 0, 2}}, verts, area));
        ASSERT_TRUE(mesh);
        // With vOff 5 the second triangle, bytes 2, 1, 3, would name vertices 7, 6 and 8, and the
        // table ends at 7.
        EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{5, 6, 7}));
    }
    {
        // A triangle count far beyond the area costs nothing: only fitting triangles are visited.
        const auto mesh = decode(buildMesh(2, {{0, 3, 0xFFFFFFFF}}, verts, area));
        ASSERT_TRUE(mesh);
        // From offset 3 only one triangle fits, since the next would need bytes 6 to 8 of an area
        // of 7.
        EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{2, 1, 3}));
    }
    {
        // Thousands of meshlets re-reading one large area would emit far more than the file holds.
        Bytes bigArea(3000, 0);
        // These meshlets ask for 600 * 1000 * 3 = 1,800,000 indices, while the file has 20 + 19200
        // + 384 + 3000 = 22604 bytes. Each triangle is valid by itself, so only a limit on the
        // total can refuse the file.
        std::vector<MeshletRec> many(600, MeshletRec{0, 0, 1000});
        EXPECT_FALSE(decode(buildMesh(2, many, verts, bigArea)));
    }
}

TEST(VellamMeshReader, BoundsAndGroundNormalisation) {
    const std::vector<Vtx> verts = {{{2, -1, 0}}, {{4, 3, 10}}, {{3, 0, 5}}};
    const Bytes file = buildMesh(1, {{0, 0, 1}}, verts, {0, 1, 2});

    const auto raw = VellamDVMS::decode(file, "Rock", true, false);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->minBounds, plat::float3(2, -1, 0));
    EXPECT_EQ(raw->maxBounds, plat::float3(4, 3, 10));
    EXPECT_EQ(raw->extent(), plat::float3(2, 4, 10));
    EXPECT_TRUE(raw->centeredOrigin);
    EXPECT_TRUE(raw->loadedFromDVPak);
    EXPECT_EQ(raw->stem, "Rock");

    const auto grounded = VellamDVMS::decode(file, "Rock", false, true);
    ASSERT_TRUE(grounded);
    // Grounding moves the middle of x and z to 0 and the lowest y to 0. Here the middle is x 3 and
    // z 5 and the lowest y is -1, so (2, -1, 0) becomes (-1, 0, -5) and the upper corner (4, 3,
    // 10) becomes (1, 4, 5).
    EXPECT_EQ(grounded->minBounds, plat::float3(-1, 0, -5));
    EXPECT_EQ(grounded->maxBounds, plat::float3(1, 4, 5));
    // The vertices have to move along with the bounds, or the box would no longer fit the mesh.
    EXPECT_EQ(plat::float3(grounded->vertices[0].posAndPad), plat::float3(-1, 0, -5));
    EXPECT_FALSE(grounded->centeredOrigin);
    EXPECT_FALSE(grounded->loadedFromDVPak);

    // A coordinate that is not a number takes no part in the bounds.
    std::vector<Vtx> withNaN = verts;
    // This vertex lies inside the box spanned by the other two, so the expected bounds are the
    // same as for the unchanged file, and the mesh is still accepted.
    withNaN[2].pos.x = std::numeric_limits<float>::quiet_NaN();
    const auto nanMesh = decode(buildMesh(1, {{0, 0, 1}}, withNaN, {0, 1, 2}));
    ASSERT_TRUE(nanMesh);
    EXPECT_EQ(nanMesh->minBounds, plat::float3(2, -1, 0));
    EXPECT_EQ(nanMesh->maxBounds, plat::float3(4, 3, 10));
}

}  // namespace
}  // namespace vellammeshformattests
