// The render budget under heat: the thermal tier choice and its budgets, static batching into chunks,
// and the crowd culler's cone, admission count, staggered far actors and cloth and hair budgets.
#include "DrumveilCreatorStudio/RenderBudget/KivCameraConeCrowdCullerV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivStaticChunkBatcherV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace thermalrenderbudgettests {
namespace {

using plat::scene::BoxShape;
using plat::scene::Geometry;
using plat::scene::Material;
using plat::scene::Node;
using Tier = KivThermalTierV1300;
using Controller = KivThermalBudgetControllerV1300;
using Batcher = KivStaticChunkBatcherV1300;
using Culler = KivCameraConeCrowdCullerV1300;

// ---- Render profile ------------------------------------------------------------------------------

TEST(ThermalRenderProfile, FirstHoldingConditionChoosesTheTier) {
    // Comparisons with NaN are false, so an unknown frame time never passes the frame limit and
    // the tier is left to the other two readings.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case { int64_t state; bool lowPower; double frameMs; Tier tier; };
    // The rows pin the order of the checks. State 3 wins whatever else is set, then state 2 or low
    // power gives hotConservation, then state 1 or a frame over 22 ms gives warmBalanced. The
    // limit is exclusive: 22.0 stays coolNominal and 22.01 does not. The last row shows that a
    // state outside the range still lets a slow frame count, as 30 ms with state -1 gives
    // warmBalanced.
    const Case cases[] = {
        {3, true, 10, Tier::criticalCoolDown},
        {3, false, 40, Tier::criticalCoolDown},
        {2, false, 10, Tier::hotConservation},
        {0, true, 10, Tier::hotConservation},
        {1, true, 10, Tier::hotConservation},
        {1, false, 10, Tier::warmBalanced},
        {0, false, 22.0, Tier::coolNominal},
        {0, false, 22.01, Tier::warmBalanced},
        {0, false, kNaN, Tier::coolNominal},
        {4, false, 10, Tier::coolNominal},   // outside 0–3 counts as nominal
        {-1, false, 30, Tier::warmBalanced},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Controller::evaluateProfile(c.state, c.lowPower, c.frameMs).tier, c.tier)
            << "state " << c.state << " low power " << c.lowPower << " frame " << c.frameMs;
    }
}

// The expected rows are filled by position in the order of the record's fields, which is also the
// key order in the JSON test below. A field added or moved in the struct shifts the values here,
// so change both together.
TEST(ThermalRenderProfile, EachTierCarriesItsBudgets) {
    const KivThermalRenderProfileV1300 expected[] = {
        {Tier::coolNominal, 60, false, 1.65, 1024, true, 0, 12, 26, 4, 4},
        {Tier::warmBalanced, 60, false, 1.45, 1024, true, 0, 9, 21, 2, 2},
        {Tier::hotConservation, 45, false, 1.25, 512, true, 0, 6, 16, 1, 1},
        {Tier::criticalCoolDown, 30, false, 1.0, 512, false, 0, 4, 12, 0, 0},
    };
    // 16 ms is below the 22 ms limit and low power is off, so the state alone picks the row in
    // these four checks.
    EXPECT_EQ(Controller::evaluateProfile(0, false, 16), expected[0]);
    EXPECT_EQ(Controller::evaluateProfile(1, false, 16), expected[1]);
    EXPECT_EQ(Controller::evaluateProfile(2, false, 16), expected[2]);
    EXPECT_EQ(Controller::evaluateProfile(3, false, 16), expected[3]);
    // The live reading answers with one of them.
    const auto live = Controller::currentProfile(16);
    EXPECT_NE(std::find(std::begin(expected), std::end(expected), live), std::end(expected));
}

TEST(ThermalRenderProfile, CodedWithItsFieldNamesInOrderAndReadStrictly) {
    // The dumped text is compared whole, so key order and number form both count: a whole-valued
    // float must be written as 1.0 or 0.0, an integer without a point.
    EXPECT_EQ(plat::dumpChecked(Controller::evaluateProfile(3, false, 0).toJSON()),
              R"({"tier":"criticalCoolDown","preferredFPS":30,"enable2XMSAA":false,"contentScaleCap":1.0,)"
              R"("shadowMapPixels":512,"allowDirectionalShadows":false,"floorReflectivity":0.0,"maxVisibleActors":4,)"
              R"("actorCullDistanceMeters":12.0,"clothSimBudget":0,"hairSimBudget":0})");
    plat::expectStrictRecord(Controller::evaluateProfile(0, true, 0));
    // The factor is raw nodes over chunks, kept to one decimal: 5 / 3 = 1.67 is held as 1.7.
    plat::expectStrictRecord(KivDrawCallAuditReceiptV1300{5, 3, 1.7, 60});
    EXPECT_EQ(plat::dumpChecked(KivDrawCallAuditReceiptV1300{5, 3, 1.7, 60}.toJSON()),
              R"({"rawNodeCount":5,"batchedChunkCount":3,"reductionFactor":1.7,"totalTrianglesApprox":60})");

    // The loop runs over the text table itself, so a tier added there is checked for its round
    // trip without a change here.
    for (Tier tier : kThermalTierTextV1300.allCases()) {
        EXPECT_EQ(toJSON(tier), plat::ordered_json(std::string(kThermalTierTextV1300.text(tier))));
        EXPECT_EQ(thermalTierFromJSON(toJSON(tier)), tier);
    }
    // Reading is exact: a different case of the first letter is refused, and so is a number, even
    // one that could pass for the tier's position.
    EXPECT_THROW(thermalTierFromJSON(plat::ordered_json("CoolNominal")), plat::JsonError);
    EXPECT_THROW(thermalTierFromJSON(plat::ordered_json(0)), plat::JsonError);
}

// ---- Static batching -----------------------------------------------------------------------------

std::shared_ptr<Geometry> geometryOf(plat::scene::GeometryShape shape, std::vector<Material> materials = {Material{}}) {
    // Each call makes a new Geometry, so nodes built from separate calls share none.
    return std::make_shared<Geometry>(std::move(shape), std::move(materials));
}

Node boxAt(plat::float3 position) {
    Node node(geometryOf(BoxShape{}));
    node.transform = glm::translate(plat::float4x4(1.0f), position);
    return node;
}

// Counts the positions really built, not the estimate the batcher plans with. The two can differ,
// as for a mesh with an empty position source.
size_t chunkVertices(const Node& chunk) { return chunk.geometry->triangles().positions.size(); }

TEST(StaticBatching, VertexEstimatesFollowEachShapesParameters) {
    using namespace plat::scene;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case { const char* name; GeometryShape shape; int64_t verts; };
    // A plain box has 4 vertices on each of 6 faces, 24 in all. The sphere values fit (segments +
    // 1) squared: 48 gives 49 × 49 = 2401, while 2 gives 16 = 4 × 4, as if raised to 3. The
    // cylinder and cone fit 4 × (segments + 1) with the same minimum. A mesh counts its position
    // source alone, so the normal is ignored; without such a source it falls back to the 24 of a
    // box, but an empty one gives 0.
    const Case cases[] = {
        {"plain box", BoxShape{1, 1, 1, 0, 5}, 24},
        {"box at the chamfer threshold", BoxShape{1, 1, 1, 0.0001f, 5}, 24},
        {"chamfered box", BoxShape{1, 1, 1, 0.5f, 3}, 168},
        {"sphere of two segments", SphereShape{1, 2}, 16},
        {"sphere", SphereShape{1, 48}, 2401},
        {"cylinder", CylinderShape{1, 1, 48}, 196},
        {"cone of one segment", ConeShape{0, 1, 1, 1}, 16},
        {"pyramid", PyramidShape{}, 16},
        {"plane", PlaneShape{}, 4},
        {"mesh", MeshShape{{{SourceSemantic::normal, {{0, 0, 1}}}, {SourceSemantic::vertex, std::vector<plat::float3>(7)}}, {}}, 7},
        {"mesh without positions", MeshShape{}, 24},
        {"empty position source", MeshShape{{{SourceSemantic::vertex, {}}}, {}}, 0},
        {"sphere of huge segments saturates", SphereShape{1, kMax}, kMax},
        {"chamfer of huge segments saturates", BoxShape{1, 1, 1, 0.5f, kMax / 2}, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(Batcher::estimateGeometryVertices(Geometry(c.shape)), c.verts) << c.name;

    Node group;
    group.addChildNode(boxAt({0, 0, 0}));
    Node inner(geometryOf(SphereShape{1, 2}));
    inner.addChildNode(Node(geometryOf(PlaneShape{})));
    group.addChildNode(inner);
    // The estimate walks the whole tree: box 24, sphere 16 and the plane below the sphere 4, so
    // 44. The group has no geometry and adds nothing.
    EXPECT_EQ(Batcher::estimateVertexCount(group), 24 + 16 + 4);
}

// Chunks are filled in the order of the nodes, and a node that would pass the cap starts the next
// chunk. With boxes of 24 and a cap of 50, two make 48 and a third would make 72, hence 48, 48 and
// 24.
TEST(StaticBatching, NodesFillChunksUpToTheCapWithoutBeingSplit) {
    struct Case { const char* name; std::vector<Node> nodes; int64_t cap; KivDrawCallAuditReceiptV1300 receipt; std::vector<size_t> chunkVerts; };
    std::vector<Node> fiveBoxes;
    for (int i = 0; i < 5; ++i) fiveBoxes.push_back(boxAt({float(i), 0, 0}));
    // 10,000 positions and no faces: the size alone matters here, to pass the cap with a single
    // node.
    Node huge(geometryOf(plat::scene::MeshShape{{{plat::scene::SourceSemantic::vertex, std::vector<plat::float3>(10'000)}}, {}}));
    // A leaf whose estimate is 0 still counts 4 vertices.
    Node hollow(geometryOf(plat::scene::MeshShape{{{plat::scene::SourceSemantic::vertex, {}}}, {}}));
    // Receipts read raw nodes, chunks, factor, triangles. Triangles are half the estimated
    // vertices: five boxes give 120 / 2 = 60, and two hollow leaves give 8 / 2 = 4 although
    // nothing is drawn. The factor stays defined without chunks: two nodes and no chunk give 2.0,
    // and no nodes at all give 1.0.
    const Case cases[] = {
        {"five boxes, cap 50", fiveBoxes, 50, {5, 3, 1.7, 60}, {48, 48, 24}},
        {"a node over the cap alone", {huge}, 500, {1, 1, 1.0, 5000}, {10'000}},
        {"a small node after one over the cap", {huge, boxAt({})}, 500, {2, 2, 1.0, 5012}, {10'000, 24}},
        {"no nodes", {}, 50, {0, 0, 1.0, 0}, {}},
        {"a zero estimate counts four", {hollow, hollow}, 100, {2, 1, 2.0, 4}, {0}},
        {"nodes without geometry make no chunk", {Node{}, Node{}}, 100, {2, 0, 2.0, 0}, {}},
    };
    for (const auto& c : cases) {
        // The last two arguments are the category mask for the chunks and the switch that drops
        // back faces, which is off here.
        const auto result = Batcher::batchStaticNodes(c.nodes, c.cap, 4, false);
        EXPECT_EQ(result.receipt, c.receipt) << c.name;
        // This must stop the test on a mismatch, because the loop below indexes chunkVerts by the
        // number of chunks.
        ASSERT_EQ(result.chunks.size(), c.chunkVerts.size()) << c.name;
        for (size_t i = 0; i < result.chunks.size(); ++i) {
            // Checked first because chunkVertices reads through the geometry pointer.
            ASSERT_TRUE(result.chunks[i].geometry) << c.name;
            EXPECT_EQ(chunkVertices(result.chunks[i]), c.chunkVerts[i]) << c.name << " chunk " << i;
        }
    }
}

TEST(StaticBatching, ChunksHoldTheNodesAtTheirWorldPlacesAndCastNoShadow) {
    Node parent = boxAt({10, 0, 0});
    // The child's offset is relative to its parent, so its place in the world is (10, 5, 0).
    parent.addChildNode(boxAt({0, 5, 0}));
    const auto result = Batcher::batchStaticNodes(std::vector<Node>{parent}, 1000, 0x40, false);
    ASSERT_EQ(result.chunks.size(), 1u);
    const Node& chunk = result.chunks[0];
    EXPECT_FALSE(chunk.castsShadow);
    EXPECT_EQ(chunk.categoryBitMask, 0x40);
    // World places are baked into the vertices, so the chunk's own transform must stay identity;
    // anything else would move the nodes twice.
    EXPECT_EQ(chunk.transform, plat::float4x4(1.0f));
    const auto positions = chunk.geometry->triangles().positions;
    ASSERT_EQ(positions.size(), 48u);
    plat::float3 low(1e9f), high(-1e9f);
    // The parent's 24 vertices come first and the child's follow, so this range measures the child
    // alone. It relies on the parent being visited before its children.
    for (size_t i = 24; i < 48; ++i) {
        low = glm::min(low, positions[i]);
        high = glm::max(high, positions[i]);
    }
    // A unit box around (10, 5, 0) reaches half a metre each way. Halves are exact in a float, so
    // plain equality is enough.
    EXPECT_EQ(low, plat::float3(9.5f, 4.5f, -0.5f));
    EXPECT_EQ(high, plat::float3(10.5f, 5.5f, 0.5f));
    // Only the chunk gives up its shadow; the node passed in is left as it was.
    EXPECT_TRUE(parent.castsShadow);
}

TEST(StaticBatching, OnlyOpaqueAlphaBlendedMaterialsLoseTheirBackFaces) {
    auto material = [](float transparency, plat::scene::BlendMode blend) {
        return Material{{1, 1, 1}, transparency, blend, true};
    };
    // The materials sit on both sides of each condition: 0.98 still counts as opaque and 0.97 does
    // not, and additive blending keeps its back faces even at 1.0.
    const std::vector<Material> materials{material(1.0f, plat::scene::BlendMode::alpha), material(0.98f, plat::scene::BlendMode::alpha),
                                          material(0.97f, plat::scene::BlendMode::alpha), material(1.0f, plat::scene::BlendMode::add)};
    std::vector<Node> nodes;
    for (const auto& m : materials) nodes.push_back(Node(geometryOf(BoxShape{}, {m})));

    const auto batched = Batcher::batchStaticNodes(nodes, 1000, 1, true);
    // Four boxes make 96 vertices, well below the cap of 1000, so all four materials land in one
    // chunk and can be compared in node order.
    ASSERT_EQ(batched.chunks.size(), 1u);
    std::vector<bool> doubleSided;
    for (const auto& m : batched.chunks[0].geometry->materials()) doubleSided.push_back(m.isDoubleSided);
    EXPECT_EQ(doubleSided, (std::vector<bool>{false, false, true, true}));
    // The inputs keep theirs, and without the switch the chunk does too.
    for (const auto& node : nodes) EXPECT_TRUE(node.geometry->materials()[0].isDoubleSided);
    const auto kept = Batcher::batchStaticNodes(nodes, 1000, 1, false);
    for (const auto& m : kept.chunks.at(0).geometry->materials()) EXPECT_TRUE(m.isDoubleSided);
}

// ---- Crowd culling -------------------------------------------------------------------------------

KivThermalRenderProfileV1300 profileWith(int64_t maxActors, float cullMeters, int64_t cloth, int64_t hair) {
    // Starts from the coolNominal profile and replaces only the four limits that the crowd tests
    // vary.
    KivThermalRenderProfileV1300 p = Controller::evaluateProfile(0, false, 0);
    p.maxVisibleActors = maxActors;
    p.actorCullDistanceMeters = cullMeters;
    p.clothSimBudget = cloth;
    p.hairSimBudget = hair;
    return p;
}

using Decision = KivCrowdCullDecisionV1300;

TEST(CrowdCulling, NearActorsAreSeenAllAroundFarOnesOnlyInsideTheCone) {
    const plat::float2 camera{0, 0}, forward{0, 1};
    struct Case { const char* name; plat::float2 position; bool visible; };
    // With the camera looking along +Y, the cone reaches somewhat behind the side. The actor at
    // (9.9, -1.5) has a direction cosine of about -0.15 and is seen; the one at (9.0, -4.36) has
    // about -0.44 and is not. The actor 3 m behind is seen because closeness overrides the cone.
    // The cull distance itself is still inside.
    const Case cases[] = {
        {"3 m behind", {0, -3}, true},
        {"10 m behind", {0, -10}, false},
        {"10 m ahead", {0, 10}, true},
        {"10 m to the side", {10, 0}, true},
        {"10 m a little behind the side", {9.9f, -1.5f}, true},
        {"10 m well behind the side", {9.0f, -4.36f}, false},
        {"at the cull distance", {0, 26}, true},
        {"past the cull distance", {0, 26.01f}, false},
    };
    for (const auto& c : cases) {
        // One actor per call, so the admission count of 12 can't be what hides it.
        const std::vector<plat::float2> actors{c.position};
        const auto d = Culler::evaluateCrowd(actors, {}, camera, forward, profileWith(12, 26, 4, 4), 0);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].isVisible, c.visible) << c.name;
        // The distance is reported for hidden actors too.
        EXPECT_FLOAT_EQ(d[0].distanceMeters, glm::length(c.position)) << c.name;
    }
    EXPECT_TRUE(Culler::evaluateCrowd({}, {}, camera, forward, profileWith(12, 26, 4, 4), 0).empty());
}

// A zero vector has no direction, and normalising it would divide by zero and spread NaN through
// the cone test, so a fixed direction stands in.
TEST(CrowdCulling, AZeroForwardVectorLooksAlongPlusY) {
    const std::vector<plat::float2> actors{{0, 10}, {0, -10}};
    const auto d = Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 0}, profileWith(12, 26, 4, 4), 0);
    EXPECT_EQ(d, Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 1}, profileWith(12, 26, 4, 4), 0));
    EXPECT_TRUE(d[0].isVisible);
    EXPECT_FALSE(d[1].isVisible);
    // A long forward vector is normalised, not taken at its length.
    EXPECT_EQ(Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 40}, profileWith(12, 26, 4, 4), 0), d);
}

TEST(CrowdCulling, TheNearestActorsInTheConeAreAdmittedUpToTheProfilesCount) {
    // Six actors in the cone, listed far to near, and one behind the camera.
    const std::vector<plat::float2> actors{{0, 9}, {0, 8}, {0, 7}, {0, -10}, {0, 6}, {0, 5}, {0, 4}};
    const auto d = Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 1}, profileWith(4, 26, 0, 0), 0);
    // Decisions come back in the order of the input, not by distance. The four places go to 4, 5,
    // 6 and 7 m, so 8 and 9 m lose out. The actor behind the camera is outside the cone and takes
    // no place.
    const std::vector<bool> visible{false, false, true, false, true, true, true};
    for (size_t i = 0; i < actors.size(); ++i) {
        EXPECT_EQ(d[i].isVisible, visible[i]) << "actor " << i;
        EXPECT_FLOAT_EQ(d[i].distanceMeters, std::fabs(actors[i].y));
        if (!visible[i]) {
            // The distance is copied from the result itself, so this checks that all four flags
            // are off for a hidden actor.
            EXPECT_EQ(d[i], (Decision{false, false, false, false, d[i].distanceMeters}));
        }
    }
}

TEST(CrowdCulling, FarActorsStepOnStaggeredFrames) {
    struct Case { float meters; int64_t frame; size_t index; bool steps; };
    // The rows fit a rule on frame + index. Up close an actor steps on every frame; at 15 m the
    // sum must be even, so frame 7 steps index 1 (8) but not index 2 (9); at 20 m it must be a
    // multiple of 4, so index 2 steps on frame 2 (4) but not on 3 or 4 (5, 6). The sum must
    // survive the largest frame number without signed overflow, and negative frames follow the
    // same rule.
    const Case cases[] = {
        {10.9f, 7, 2, true},
        {15, 7, 1, true},
        {15, 7, 2, false},
        {20, 2, 2, true},
        {20, 3, 2, false},
        {20, 4, 2, false},
        {20, std::numeric_limits<int64_t>::max(), 1, true},  // 2^63 is a multiple of 4
        {15, -3, 1, true},
        {20, -3, 2, false},
    };
    for (const auto& c : cases) {
        // The stagger depends on the position in the list, so fillers are needed to give the actor
        // its index. At 100 m they are past the cull distance of 26 and take no place.
        std::vector<plat::float2> actors(c.index + 1, plat::float2(0, -100));  // the others out of view
        actors[c.index] = {0, c.meters};
        const auto d = Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 1}, profileWith(12, 26, 4, 4), c.frame);
        EXPECT_TRUE(d[c.index].isVisible);
        EXPECT_EQ(d[c.index].shouldStepAnimationThisFrame, c.steps) << c.meters << " m, frame " << c.frame << ", index " << c.index;
        // An actor that does not step uses no budget.
        if (!c.steps) {
            EXPECT_FALSE(d[c.index].allowClothSim || d[c.index].allowHairSim);
        }
    }
}

TEST(CrowdCulling, ClothAndHairBudgetsGoToTheNearestQualifyingActors) {
    // Cloth at 17, 8 and 5 m; no cloth entry for the last two (the list is short). On frame 0 the
    // actors at 13 and 17 m step too, their index being even.
    const std::vector<plat::float2> actors{{0, 17}, {0, 8}, {0, 5}, {0, 3}, {0, 13}};
    // An actor beyond the end of this list counts as wearing no cloth, so the nearest one, at 3 m,
    // leaves the single cloth place to the one at 5 m.
    const std::vector<bool> cloth{true, true, true};
    // The cloth and hair budgets differ, 1 and 3, so a mix-up of the two would show.
    const auto d = Culler::evaluateCrowd(actors, cloth, {0, 0}, {0, 1}, profileWith(12, 26, 1, 3), 0);
    const bool expectCloth[] = {false, false, true, false, false};
    // Hair below 14 m, nearest first, three of them: 3, 5 and 8 m; the one at 13 m is past the budget.
    const bool expectHair[] = {false, true, true, true, false};
    for (size_t i = 0; i < actors.size(); ++i) {
        // All five are visible and step on this frame, so a refusal below can come only from
        // cloth, distance or budget.
        EXPECT_TRUE(d[i].isVisible && d[i].shouldStepAnimationThisFrame) << i;
        EXPECT_EQ(d[i].allowClothSim, expectCloth[i]) << "actor " << i;
        EXPECT_EQ(d[i].allowHairSim, expectHair[i]) << "actor " << i;
    }
    // The 17 m actor wears cloth but is past the cloth distance, whatever the budget.
    EXPECT_FALSE(Culler::evaluateCrowd(actors, cloth, {0, 0}, {0, 1}, profileWith(12, 26, 9, 9), 0)[0].allowClothSim);
}

TEST(CrowdCulling, ActorsAtANaNDistanceSortLastAndNeverDisturbTheOrderOfTheRest) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // With NaN compared directly, the near actor after it would never be moved past the far one before it.
    const std::vector<plat::float2> actors{{0, 2}, {0, 9}, {kNaN, 0}, {0, 3}, {kNaN, kNaN}};
    // Two places for 2, 9 and 3 m: the actor at 3 m must win the second one although 9 m is listed
    // before it.
    const auto d = Culler::evaluateCrowd(actors, {}, {0, 0}, {0, 1}, profileWith(2, 26, 4, 4), 0);
    const bool visible[] = {true, false, false, true, false};
    for (size_t i = 0; i < actors.size(); ++i) EXPECT_EQ(d[i].isVisible, visible[i]) << "actor " << i;
    // The distance stays NaN in the decision instead of being replaced. NaN is not equal to
    // itself, so isnan is needed here.
    EXPECT_TRUE(std::isnan(d[2].distanceMeters));
    EXPECT_FALSE(d[2].isVisible || d[2].shouldStepAnimationThisFrame);

    // A NaN camera puts every distance at NaN: nothing is seen, and nothing breaks.
    for (const auto& decision : Culler::evaluateCrowd(actors, {}, {kNaN, 0}, {0, 1}, profileWith(12, 26, 4, 4), 0)) {
        EXPECT_FALSE(decision.isVisible);
    }
}

}  // namespace
}  // namespace thermalrenderbudgettests
