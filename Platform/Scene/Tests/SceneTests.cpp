/*
 * Checks the scene graph through its public calls alone. Primitive shapes are turned into
 * triangles and held against facts of geometry: vertex counts, unit normals, winding and bounds.
 * Then small node trees are flattened, and the merged mesh is compared with corners, triangle
 * counts and materials worked out by hand. Each test builds its own trees, so nothing is shared
 * between tests and their order does not matter.
 */
#include "Platform/Scene/Scene.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace plat::scene;

// Each call makes a separate geometry. Calls that leave out the materials still get equal ones,
// and since materials are matched by value, such geometries merge into one element when flattened.
std::shared_ptr<Geometry> geometryOf(GeometryShape shape, std::vector<Material> materials = {Material{}}) {
    return std::make_shared<Geometry>(std::move(shape), std::move(materials));
}

plat::float4x4 translation(plat::float3 t) { return glm::translate(plat::float4x4(1.0f), t); }

TEST(PrimitiveMeshes, ClosedShapesHaveTheirVertexCountsUnitNormalsAndOutwardTriangles) {
    struct Case {
        const char* name;
        GeometryShape shape;
        size_t vertices;
        plat::float3 half;  // the shape's bounding half extents
    };
    // The counts can be checked by arithmetic: 625 is 25 × 25 for 24 segments, and a sphere asked
    // for 2 segments is raised to 3, giving 4 × 4 = 16. A chamfer of 3 segments gives 2 × (3 + 1)
    // = 8 points along each side of a face, so 6 × 8 × 8. A chamfer radius of 0 leaves 6 faces of
    // 4 corners, whatever its segment count.
    const Case cases[] = {
        {"plain box", BoxShape{2, 1, 4, 0, 5}, 24, {1, 0.5f, 2}},
        {"chamfered box", BoxShape{2, 1, 4, 0.25f, 3}, 6 * 8 * 8, {1, 0.5f, 2}},
        {"chamfer wider than the box", BoxShape{1, 1, 1, 5, 2}, 6 * 6 * 6, {0.5f, 0.5f, 0.5f}},
        {"sphere of too few segments", SphereShape{2, 2}, 16, {2, 2, 2}},
        {"sphere", SphereShape{1, 24}, 625, {1, 1, 1}},
        {"cylinder", CylinderShape{0.5f, 3, 48}, 196, {0.5f, 1.5f, 0.5f}},
        {"cone", ConeShape{0.0f, 1, 2, 8}, 36, {1, 1, 1}},
        {"truncated cone", ConeShape{0.5f, 1, 2, 5}, 24, {1, 1, 1}},
        {"pyramid", PyramidShape{2, 1, 2}, 16, {1, 0.5f, 1}},
    };
    for (const auto& c : cases) {
        const TriangleMesh mesh = Geometry(c.shape).triangles();
        EXPECT_EQ(mesh.positions.size(), c.vertices) << c.name;
        ASSERT_EQ(mesh.normals.size(), mesh.positions.size()) << c.name;
        ASSERT_EQ(mesh.elements.size(), 1u) << c.name;
        for (size_t i = 0; i < mesh.positions.size(); ++i) {
            EXPECT_NEAR(glm::length(mesh.normals[i]), 1.0f, 1e-5f) << c.name << " vertex " << i;
            for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(mesh.positions[i][a]), c.half[a] + 1e-5f) << c.name;
        }
        // Convex and centred on the origin: every triangle with an area faces away from the centre.
        const auto& indices = mesh.elements[0].indices;
        // Asserted rather than expected, because the loop below reads three indices at a time and
        // would run past the end of an incomplete triangle.
        ASSERT_EQ(indices.size() % 3, 0u) << c.name;
        size_t withArea = 0;
        for (size_t t = 0; t < indices.size(); t += 3) {
            // Must hold before the next line uses the indices to read positions.
            ASSERT_LT(std::max({indices[t], indices[t + 1], indices[t + 2]}), mesh.positions.size()) << c.name;
            const plat::float3 a = mesh.positions[indices[t]], b = mesh.positions[indices[t + 1]], d = mesh.positions[indices[t + 2]];
            const plat::float3 n = glm::cross(b - a, d - a);
            // Triangles collapse where vertices coincide, as at the tip of a cone whose top radius
            // is 0. Their cross product is almost zero and has no direction to test.
            if (glm::length(n) < 1e-6f) continue;
            ++withArea;
            EXPECT_GT(glm::dot(n, (a + b + d) / 3.0f), 0.0f) << c.name << " triangle " << t / 3;
        }
        // Without this count, a mesh made only of collapsed triangles would skip every check above
        // and pass.
        EXPECT_GT(withArea, 0u) << c.name;
    }
}

TEST(PrimitiveMeshes, ChamferedBoxIsRoundedAtItsCornersAndFlatInItsFaces) {
    // Sides of 2 with a radius of 0.5 leave an inner cube of half side 1 − 0.5 = 0.5, the cube the
    // clamp below uses.
    const TriangleMesh mesh = Geometry(BoxShape{2, 2, 2, 0.5f, 4}).triangles();
    // Grows to the largest distance from the centre: about 0.866 + 0.5 = 1.366 for the rounded
    // corner, against 1.732 for a sharp one.
    float farthest = 0;
    for (const auto& p : mesh.positions) {
        farthest = std::max(farthest, glm::length(p));
        // Every point lies on the rounded box: radius 0.5 from the inner cube of half side 0.5.
        EXPECT_NEAR(glm::length(p - glm::clamp(p, plat::float3(-0.5f), plat::float3(0.5f))), 0.5f, 1e-5f);
    }
    // A sharp corner would reach √3; the rounded one reaches the inner corner plus the radius.
    EXPECT_NEAR(farthest, std::sqrt(3.0f) * 0.5f + 0.5f, 1e-4f);
}

TEST(PrimitiveMeshes, PlaneFacesPlusZAndSourcesMatchTheTriangles) {
    const Geometry plane(PlaneShape{2, 1});
    const TriangleMesh mesh = plane.triangles();
    // Two triangles are six indices, which is what the loop below reads without further checks.
    ASSERT_EQ(mesh.elements[0].triangleCount(), 2);
    for (size_t t = 0; t < 6; t += 3) {
        const auto& ix = mesh.elements[0].indices;
        const plat::float3 n = glm::cross(mesh.positions[ix[t + 1]] - mesh.positions[ix[t]], mesh.positions[ix[t + 2]] - mesh.positions[ix[t]]);
        EXPECT_GT(n.z, 0.0f);
    }
    const auto vertexSources = plane.sources(SourceSemantic::vertex);
    ASSERT_EQ(vertexSources.size(), 1u);
    // Exact equality is right here: both calls make the triangles afresh from the same parameters,
    // so they must agree to the last bit.
    EXPECT_EQ(vertexSources[0].vectors, mesh.positions);
    EXPECT_EQ(plane.sources(SourceSemantic::normal)[0].vectors, mesh.normals);

    // A mesh answers with its own sources of the semantic asked for, in order.
    const Geometry mesh2(MeshShape{{{SourceSemantic::normal, {{0, 0, 1}}}, {SourceSemantic::vertex, {{1, 2, 3}}},
                                    {SourceSemantic::vertex, {{4, 5, 6}, {7, 8, 9}}}},
                                   {}});
    // The normal source stands first in the mesh, so the answer must skip it and still keep the
    // two vertex sources in order; the second is the one with two vectors.
    const auto meshSources = mesh2.sources(SourceSemantic::vertex);
    ASSERT_EQ(meshSources.size(), 2u);
    EXPECT_EQ(meshSources[1].vectorCount(), 2);
}

TEST(FlattenedClone, MergesTheSubtreeInTheRootsSpaceKeepingTheRootsOwnTransform) {
    Node root(geometryOf(PlaneShape{2, 2}));
    // An offset this large would show at once in the merged positions if the root's own transform
    // were applied to them.
    root.transform = translation({100, 0, 0});
    root.castsShadow = false;
    root.categoryBitMask = 6;
    Node child(geometryOf(PlaneShape{2, 2}));
    child.transform = translation({0, 0, 5});
    Node grandchild(geometryOf(PlaneShape{2, 2}));
    grandchild.transform = glm::scale(translation({0, 3, 0}), plat::float3(1, 1, 4));
    // Children are passed by value, so the grandchild has to be added before the child itself is
    // copied into the root; a later change to this variable would not reach the tree.
    child.addChildNode(grandchild);
    Node group;  // a node without geometry still carries its children's transforms
    group.transform = translation({-1, 0, 0});
    group.addChildNode(Node(geometryOf(PlaneShape{2, 2})));
    root.addChildNode(child);
    root.addChildNode(group);

    const Node clone = root.flattenedClone();
    EXPECT_EQ(clone.transform, root.transform);
    EXPECT_FALSE(clone.castsShadow);
    EXPECT_EQ(clone.categoryBitMask, 6);
    EXPECT_TRUE(clone.childNodes().empty());
    ASSERT_TRUE(clone.geometry);
    const TriangleMesh merged = clone.geometry->triangles();
    // Four planes of four vertices each. They lie depth first, a node before its children, so the
    // planes start at 0, 4, 8 and 12.
    ASSERT_EQ(merged.positions.size(), 16u);
    ASSERT_EQ(merged.normals.size(), 16u);
    // One material everywhere: one element of all eight triangles.
    ASSERT_EQ(merged.elements.size(), 1u);
    EXPECT_EQ(merged.elements[0].triangleCount(), 8);
    EXPECT_EQ(merged.positions[0], plat::float3(-1, -1, 0));     // the root's own plane, untransformed
    EXPECT_EQ(merged.positions[4], plat::float3(-1, -1, 5));     // the child's, moved by its transform
    // The corner (-1, -1, 0) is unchanged by the scale along z, moves to (-1, 2, 0) by the
    // grandchild's offset and to (-1, 2, 5) by the child's.
    EXPECT_EQ(merged.positions[8], plat::float3(-1, 2, 5));      // the grandchild's, through both
    EXPECT_EQ(merged.positions[12], plat::float3(-2, -1, 0));    // under the grouping node
    for (const auto& n : merged.normals) EXPECT_NEAR(glm::length(n), 1.0f, 1e-6f);

    // The input is untouched.
    EXPECT_EQ(root.childNodes().size(), 2u);
    EXPECT_EQ(root.childNodes()[0].childNodes().size(), 1u);
}

TEST(FlattenedClone, NormalsFollowTheInverseTransposeOfANonUniformScale) {
    Node root;
    Node tilted(geometryOf(PlaneShape{1, 1}));
    // A plane in x-z facing +y after a quarter turn about x, then squashed along y: the normal stays +y.
    tilted.transform = glm::scale(plat::float4x4(1.0f), plat::float3(1, 0.25f, 3)) *
                       glm::rotate(plat::float4x4(1.0f), -plat::kPiF / 2, plat::float3(1, 0, 0));
    root.addChildNode(tilted);
    const TriangleMesh merged = root.flattenedClone().geometry->triangles();
    // The quarter turn takes the plane's +z normal to +y. The inverse transpose then stretches y
    // by 1 / 0.25 = 4, so the result has to be normalised to come back to length 1.
    for (const auto& n : merged.normals) {
        EXPECT_NEAR(n.x, 0.0f, 1e-5f);
        EXPECT_NEAR(n.y, 1.0f, 1e-5f);
        EXPECT_NEAR(n.z, 0.0f, 1e-5f);
    }
}

TEST(FlattenedClone, GathersTrianglesByMaterialAndCopiesTheMaterials) {
    const Material red{{1, 0, 0}, 1.0f, BlendMode::alpha, true};
    const Material glass{{1, 1, 1}, 0.4f, BlendMode::alpha, true};
    auto redBox = geometryOf(BoxShape{}, {red});
    Node root;
    root.addChildNode(Node(redBox));
    root.addChildNode(Node(geometryOf(PlaneShape{}, {glass})));
    root.addChildNode(Node(geometryOf(SphereShape{1, 4}, {red})));
    // A mesh with two elements and two materials, one of them red again.
    root.addChildNode(Node(geometryOf(MeshShape{{{SourceSemantic::vertex, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
                                                {{{0, 1, 2}}, {{0, 2, 1}}}},
                                      {glass, red})));

    Node clone = root.flattenedClone();
    ASSERT_TRUE(clone.geometry);
    // Materials come in the order the walk first meets them: red from the box, then glass from the
    // plane. The last mesh lists them the other way round and adds no new ones.
    ASSERT_EQ(clone.geometry->materials(), (std::vector<Material>{red, glass}));
    const TriangleMesh merged = clone.geometry->triangles();
    ASSERT_EQ(merged.elements.size(), 2u);
    // Twelve triangles from the box, 32 from the sphere of 4 segments and one from the mesh's
    // second element, 45 in all.
    EXPECT_EQ(merged.elements[0].triangleCount(), 12 + 2 * 4 * 4 + 1);
    EXPECT_EQ(merged.elements[1].triangleCount(), 2 + 1);
    // The mesh brought no normals, so the merged mesh has none rather than a stream that does not line up.
    EXPECT_TRUE(clone.geometry->sources(SourceSemantic::normal).empty());

    // The box's geometry is still held here, so a material shared with the clone would show the
    // change.
    clone.geometry->materials()[0].isDoubleSided = false;
    EXPECT_TRUE(redBox->materials()[0].isDoubleSided);
}

TEST(FlattenedClone, DropsTrianglesThatPointPastTheVerticesAndGivesNoGeometryForAnEmptySubtree) {
    Node root(geometryOf(MeshShape{{{SourceSemantic::vertex, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
                                   {{{0, 1, 2, 0, 1, 3, 2, 1}}}}));
    const TriangleMesh merged = root.flattenedClone().geometry->triangles();
    // Of the eight indices, the first three make a good triangle, the next three name vertex 3
    // where the last is 2, and the remaining two make no triangle.
    EXPECT_EQ(merged.elements.at(0).indices, (std::vector<uint32_t>{0, 1, 2}));

    Node empty;
    empty.addChildNode(Node{});
    EXPECT_FALSE(empty.flattenedClone().geometry);
}

}  // namespace
