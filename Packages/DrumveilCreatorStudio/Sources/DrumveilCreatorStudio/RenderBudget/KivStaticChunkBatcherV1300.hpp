#pragma once
// Static batching: static scene nodes merged into a few flattened chunks under a vertex cap, with a
// receipt of the draw calls saved.
// - Vertex counts of primitives are estimated from their parameters, never from their triangles; a
//   mesh counts the vectors of its first position source.
// - A node is never split across chunks: one larger than the cap forms a chunk of its own.
// - The input nodes are only read; chunks are new nodes with geometries (and materials) of their own.
// - Never fails; counts saturate at the largest 64-bit integer rather than overflow.

#include "Platform/Core/Json.hpp"
#include "Platform/Scene/Scene.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct KivDrawCallAuditReceiptV1300 {
    int64_t rawNodeCount = 0;         // static nodes handed in
    int64_t batchedChunkCount = 0;    // flattened chunks made
    double reductionFactor = 1.0;     // nodes per chunk, one decimal
    int64_t totalTrianglesApprox = 0;  // half the estimated vertex total

    static constexpr auto jsonFields() {
        using R = KivDrawCallAuditReceiptV1300;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("rawNodeCount", &R::rawNodeCount),
                                plat::field("batchedChunkCount", &R::batchedChunkCount),
                                plat::field("reductionFactor", &R::reductionFactor),
                                plat::field("totalTrianglesApprox", &R::totalTrianglesApprox));
    }

    // Keys in field order; reading requires all four. Throws plat::JsonError.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivDrawCallAuditReceiptV1300 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivDrawCallAuditReceiptV1300>(object);
    }

    bool operator==(const KivDrawCallAuditReceiptV1300&) const = default;
};

struct KivStaticBatchResultV1300 {
    std::vector<plat::scene::Node> chunks;
    KivDrawCallAuditReceiptV1300 receipt;
};

struct KivStaticChunkBatcherV1300 {
    KivStaticChunkBatcherV1300() = delete;

    // Nodes in order, each with its whole subtree, go into the current chunk until the next would push
    // it over `maxVertsPerChunk`. A chunk is the flattened clone of its nodes' geometries placed at their
    // world transforms, casting no shadow, with `categoryBitMask`; with `disableBackfaceDoubleSided`,
    // its opaque (transparency ≥ 0.98) alpha-blended materials are made single-sided.
    static KivStaticBatchResultV1300 batchStaticNodes(std::span<const plat::scene::Node> nodes, int64_t maxVertsPerChunk,
                                                      int64_t categoryBitMask, bool disableBackfaceDoubleSided);
    // Box 24 (24 + 48 × chamfer segments when its chamfer radius is above 0.0001), sphere
    // (max(segments, 3) + 1)², cylinder and cone 4 (max(radial segments, 3) + 1), pyramid 16, plane 4; a
    // mesh the vector count of its first position source (24 when it has none).
    static int64_t estimateGeometryVertices(const plat::scene::Geometry& geometry);
    // The estimate of the node's own geometry (0 without one) plus that of its whole subtree.
    static int64_t estimateVertexCount(const plat::scene::Node& node);
};
