/*
 * Turns static scene nodes into flattened chunks by estimated vertex count. Each input node's
 * subtree is listed as geometry leaves with world transforms, and the leaves gather in the
 * builder's bucket. The bucket is flushed into a chunk when the next node would overfill it, and
 * once more after the last node, or the remaining leaves would be lost. Bucket and vertex count
 * are the state shared between the loop and the flush, and they have to change together.
 */
#include "DrumveilCreatorStudio/RenderBudget/KivStaticChunkBatcherV1300.hpp"

#include "Platform/Core/Rounding.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>

namespace {

using plat::scene::Geometry;
using plat::scene::Node;

constexpr int64_t kLeastLeafVertices = 4;

// A sum can only overflow when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t saturatedAdd(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

// An overflowing product has no zero factor, so differing signs mean it went below the minimum.
int64_t saturatedMul(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return out;
}

// 2 segments are raised to 3 and give 4; 48 give 49, which makes a sphere of 48 segments 49 × 49 =
// 2401 vertices.
int64_t ringCount(int64_t segments) { return saturatedAdd(std::max<int64_t>(segments, 3), 1); }

struct GeometryLeaf {
    std::shared_ptr<Geometry> geometry;
    plat::float4x4 transform;
    int64_t verts;
};

// Depth first, a node's own geometry before its children's. Transforms accumulate from the one
// passed in, so the caller's identity matrix places leaves relative to whatever space the input
// node itself sits in.
void collectLeaves(const Node& node, const plat::float4x4& parentTransform, std::vector<GeometryLeaf>& out) {
    const plat::float4x4 world = parentTransform * node.transform;
    if (node.geometry) {
        // The floor keeps the bucket's count above zero whenever it holds geometry, which the cap
        // test relies on. A mesh with one position vector counts 4 here but 1 in
        // estimateVertexCount.
        const int64_t verts = std::max(KivStaticChunkBatcherV1300::estimateGeometryVertices(*node.geometry), kLeastLeafVertices);
        out.push_back({node.geometry, world, verts});
    }
    for (const Node& child : node.childNodes()) collectLeaves(child, world, out);
}

// Fully opaque materials blended the ordinary way hide their back faces behind their front ones.
constexpr double kOpaqueTransparency = 0.98;

struct ChunkBuilder {
    int64_t categoryBitMask;
    bool disableBackfaceDoubleSided;
    std::vector<Node> chunks;
    Node bucket;
    int64_t bucketVerts = 0;

    void flush() {
        // Nodes without geometry add no leaves, so a non-empty input can still end with no chunks.
        if (bucket.childNodes().empty()) return;
        // The edits below go to the clone, because the bucket's children were built from the input
        // nodes' own geometry pointers.
        Node chunk = bucket.flattenedClone();
        chunk.castsShadow = false;
        chunk.categoryBitMask = categoryBitMask;
        if (disableBackfaceDoubleSided && chunk.geometry) {
            for (auto& material : chunk.geometry->materials()) {
                if (static_cast<double>(material.transparency) >= kOpaqueTransparency &&
                    material.blendMode == plat::scene::BlendMode::alpha) {
                    material.isDoubleSided = false;
                }
            }
        }
        chunks.push_back(std::move(chunk));
        bucket = Node{};
        bucketVerts = 0;
    }
};

}  // namespace

int64_t KivStaticChunkBatcherV1300::estimateGeometryVertices(const Geometry& geometry) {
    return std::visit(
        [](const auto& shape) -> int64_t {
            using S = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<S, plat::scene::BoxShape>) {
                // The comparison is in double: a radius of 0.0001f widens to just under 0.0001 and
                // still counts as a plain box. With a larger radius and 5 chamfer segments the
                // estimate is 24 + 48 × 5 = 264.
                if (static_cast<double>(shape.chamferRadius) <= 0.0001) return 24;
                return saturatedAdd(24, saturatedMul(48, shape.chamferSegmentCount));
            } else if constexpr (std::is_same_v<S, plat::scene::SphereShape>) {
                const int64_t rings = ringCount(shape.segmentCount);
                return saturatedMul(rings, rings);
            } else if constexpr (std::is_same_v<S, plat::scene::CylinderShape> || std::is_same_v<S, plat::scene::ConeShape>) {
                return saturatedMul(4, ringCount(shape.radialSegmentCount));
            } else if constexpr (std::is_same_v<S, plat::scene::PyramidShape>) {
                return 16;
            } else if constexpr (std::is_same_v<S, plat::scene::PlaneShape>) {
                return 4;
            } else {
                // Only the first position source counts; adding other sources would count the same
                // vertices again.
                for (const auto& source : shape.sources) {
                    if (source.semantic == plat::scene::SourceSemantic::vertex) return source.vectorCount();
                }
                return 24;
            }
        },
        geometry.shape());
}

int64_t KivStaticChunkBatcherV1300::estimateVertexCount(const plat::scene::Node& node) {
    int64_t total = node.geometry ? estimateGeometryVertices(*node.geometry) : 0;
    for (const plat::scene::Node& child : node.childNodes()) total = saturatedAdd(total, estimateVertexCount(child));
    return total;
}

KivStaticBatchResultV1300 KivStaticChunkBatcherV1300::batchStaticNodes(std::span<const plat::scene::Node> nodes, int64_t maxVertsPerChunk,
                                                                       int64_t categoryBitMask, bool disableBackfaceDoubleSided) {
    KivStaticBatchResultV1300 result;
    if (nodes.empty()) return result;

    ChunkBuilder builder{categoryBitMask, disableBackfaceDoubleSided, {}, {}, 0};
    int64_t totalVerts = 0;
    std::vector<GeometryLeaf> leaves;
    for (const plat::scene::Node& node : nodes) {
        leaves.clear();
        collectLeaves(node, plat::float4x4(1.0f), leaves);
        // The whole node is summed before the cap test. With a cap of 100 and nodes of 60, 30 and
        // 50, the first two share a chunk of 90 and the third starts a new one, as 140 exceeds the
        // cap; a total of exactly 100 would still fit.
        int64_t nodeVerts = 0;
        for (const auto& leaf : leaves) nodeVerts = saturatedAdd(nodeVerts, leaf.verts);
        // A node stays whole: it starts a new chunk only when the current one already holds vertices.
        if (builder.bucketVerts > 0 && saturatedAdd(builder.bucketVerts, nodeVerts) > maxVertsPerChunk) builder.flush();
        // Leaves become direct children of the bucket, carrying only geometry and world transform;
        // other settings of the source nodes do not follow.
        for (auto& leaf : leaves) {
            plat::scene::Node placed(leaf.geometry);
            placed.transform = leaf.transform;
            builder.bucket.addChildNode(std::move(placed));
        }
        builder.bucketVerts = saturatedAdd(builder.bucketVerts, nodeVerts);
        totalVerts = saturatedAdd(totalVerts, nodeVerts);
    }
    builder.flush();

    const auto nodeCount = static_cast<int64_t>(nodes.size());
    const auto chunkCount = static_cast<int64_t>(builder.chunks.size());
    result.receipt.rawNodeCount = nodeCount;
    result.receipt.batchedChunkCount = chunkCount;
    // 10 nodes in 3 chunks give 3.3. With no chunks the divisor is 1, so 5 nodes without geometry
    // report 5.0.
    result.receipt.reductionFactor =
        plat::roundToDecimals(static_cast<double>(nodeCount) / static_cast<double>(std::max<int64_t>(chunkCount, 1)), 1);
    // Two vertices per triangle matches the estimates for flat quads: a plane's 4 give 2
    // triangles, a plain box's 24 give 12.
    result.receipt.totalTrianglesApprox = totalVerts / 2;
    result.chunks = std::move(builder.chunks);
    return result;
}
