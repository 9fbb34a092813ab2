// Which meshes enclose space, so that the renderer may skip their back faces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VellamoorCore/Render/VellamMeshClosure.hpp"

using plat::float3;

namespace {

// A triangle list: each three indices make one triangle, and their order gives the side it faces.
struct Fixture {
    std::vector<float3> positions;
    std::vector<uint32_t> indices;
};

// A unit cube, eight shared corners, every face counter-clockwise seen from outside.
Fixture cube(float3 offset = float3(0.0f)) {
    Fixture f;
    for (int i = 0; i < 8; ++i) {
        // The bits of the corner number are its coordinates, x from bit 0, y from bit 1 and z from
        // bit 2, so corner 5 lies at (1, 0, 1).
        f.positions.push_back(offset + float3(i & 1 ? 1.0f : 0.0f, i & 2 ? 1.0f : 0.0f, i & 4 ? 1.0f : 0.0f));
    }
    f.indices = {0, 2, 3, 0, 3, 1,   // -z
                 4, 5, 7, 4, 7, 6,   // +z
                 0, 1, 5, 0, 5, 4,   // -y
                 2, 6, 7, 2, 7, 3,   // +y
                 0, 4, 6, 0, 6, 2,   // -x
                 1, 3, 7, 1, 7, 5};  // +x
    return f;
}

// The same cube with four vertices of its own per face, as split normals and uvs make it.
Fixture cubeWithSeams() {
    const Fixture shared = cube();
    Fixture f;
    for (size_t face = 0; face < 6; ++face) {
        const uint32_t base = static_cast<uint32_t>(f.positions.size());
        const uint32_t* tri = &shared.indices[face * 6];
        // The six indices of a face run a, b, c, a, c, d, so its four corners are entries 0, 1, 2
        // and 5; the -z face 0, 2, 3, 0, 3, 1 gives 0, 2, 3, 1. Each cube corner ends up as three
        // vertices, which only a comparison by position can bring together.
        const uint32_t corners[4] = {tri[0], tri[1], tri[2], tri[5]};
        for (const uint32_t c : corners) f.positions.push_back(shared.positions[c]);
        for (const uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) f.indices.push_back(base + k);
    }
    return f;
}

Fixture reversed(Fixture f) {
    // Swapping two corners of a triangle turns its winding and leaves its shape alone.
    for (size_t t = 0; t < f.indices.size(); t += 3) std::swap(f.indices[t + 1], f.indices[t + 2]);
    return f;
}

Fixture joined(Fixture a, const Fixture& b) {
    // Taken before the vertices are appended: the second mesh's indices count from its own start
    // and have to move up by this much.
    const auto base = static_cast<uint32_t>(a.positions.size());
    a.positions.insert(a.positions.end(), b.positions.begin(), b.positions.end());
    for (const uint32_t i : b.indices) a.indices.push_back(base + i);
    return a;
}

}  // namespace

// Each fixture breaks or bends one condition, so a wrong answer points at the rule behind it.
TEST(MeshClosure, ClosedOnlyWhenEveryEdgeIsSharedOnceEachWay) {
    using C = VellamSurfaceClosure;
    Fixture flipped = cube();
    std::swap(flipped.indices[1], flipped.indices[2]);  // the -z face turned over
    std::swap(flipped.indices[4], flipped.indices[5]);
    Fixture halfFlipped = cube();
    std::swap(halfFlipped.indices[1], halfFlipped.indices[2]);
    Fixture missing = cube();
    // Drops one triangle of the +x face, leaving its three edges with a single user each.
    missing.indices.resize(missing.indices.size() - 3);
    Fixture degenerate = cube();
    degenerate.indices.insert(degenerate.indices.end(), {0, 2, 0, 5, 5, 5});  // weld to lines and points
    Fixture outOfRange = cube();
    // The cube has vertices 0 to 7, so 8 is the first index past them.
    outOfRange.indices.back() = 8;
    Fixture partial = cube();
    partial.indices.pop_back();
    Fixture card{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}};
    Fixture twoSidedCard = joined(card, reversed(card));  // its diagonal is shared by four triangles
    Fixture triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};
    // Each edge is used once in either direction, so this counts as closed although it holds no
    // volume. In the card above, the diagonal is used twice each way and the answer is open.
    Fixture twoSidedTriangle = joined(triangle, reversed(triangle));
    Fixture doubledCube = joined(cube(), cube());  // every edge used twice in the same direction
    // Corner 7 of the first cube and corner 0 of the second share the point (1, 1, 1). No edge is
    // shared, so the edge rule still holds.
    Fixture touching = joined(cube(), cube(float3(1.0f, 1.0f, 1.0f)));  // meet at one corner only

    const struct {
        std::string name;
        Fixture mesh;
        C expected;
    } cases[] = {
        {"cube", cube(), C::counterClockwiseOutside},
        {"cube turned inside out", reversed(cube()), C::clockwiseOutside},
        {"cube with seams welded by position", cubeWithSeams(), C::counterClockwiseOutside},
        {"two separate cubes", joined(cube(), cube(float3(3.0f))), C::counterClockwiseOutside},
        {"cubes meeting at a corner", touching, C::counterClockwiseOutside},
        {"degenerate triangles are ignored", degenerate, C::counterClockwiseOutside},
        {"triangle seen from both sides", twoSidedTriangle, C::counterClockwiseOutside},
        {"card seen from both sides", twoSidedCard, C::open},
        {"open card", card, C::open},
        {"cube with a flipped face", flipped, C::open},
        {"cube with half a face flipped", halfFlipped, C::open},
        {"cube with a hole", missing, C::open},
        {"cube drawn twice", doubledCube, C::open},
        {"one cube inside out beside another", joined(cube(), reversed(cube(float3(3.0f)))), C::open},
        {"index past the vertices", outOfRange, C::open},
        {"not whole triangles", partial, C::open},
        {"nothing", Fixture{}, C::open},
    };
    // Among the rows, one cube inside out beside another is the case where both shells are closed
    // but face opposite ways: no single winding is the outside of the whole mesh, so it has to be
    // open.
    for (const auto& c : cases) {
        EXPECT_EQ(vellamSurfaceClosure(c.mesh.positions, c.mesh.indices), c.expected) << c.name;
    }
}
