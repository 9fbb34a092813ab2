#include "VellamoorCore/Render/VellamMeshFormat.hpp"

#include "Platform/Core/ByteIO.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

VellamGPUVertex::VellamGPUVertex(plat::float3 pos, plat::float3 normal, plat::float2 uv, plat::float3 color,
                                 float roughness, float metallic, float emissive)
    : posAndPad(pos, 1.0f),
      normAndPad(normal, 0.0f),
      uvRoughMetal(uv.x, uv.y, std::clamp(roughness, 0.04f, 1.0f), std::clamp(metallic, 0.0f, 1.0f)),
      colorAndEm(color, std::clamp(emissive, 0.0f, 1.0f)) {}

VellamLoadedMesh::VellamLoadedMesh(std::string stem_, uint32_t dvmsVersion_, int64_t meshletCount_,
                                   int64_t vertexCount_, std::vector<VellamGPUVertex> vertices_,
                                   std::vector<uint32_t> indices_, plat::float3 minBounds_, plat::float3 maxBounds_,
                                   bool loadedFromDVPak_, bool centeredOrigin_,
                                   std::shared_ptr<plat::gpu::Buffer> vertexBuffer_,
                                   std::shared_ptr<plat::gpu::Buffer> indexBuffer_)
    : stem(std::move(stem_)),
      dvmsVersion(dvmsVersion_),
      meshletCount(meshletCount_),
      vertexCount(vertexCount_),
      indexCount(static_cast<int64_t>(indices_.size())),
      triangleCount(static_cast<int64_t>(indices_.size()) / 3),
      vertices(std::move(vertices_)),
      indices(std::move(indices_)),
      minBounds(minBounds_),
      maxBounds(maxBounds_),
      loadedFromDVPak(loadedFromDVPak_),
      centeredOrigin(centeredOrigin_),
      vertexBuffer(std::move(vertexBuffer_)),
      indexBuffer(std::move(indexBuffer_)) {}

namespace VellamDVMS {
namespace {

constexpr char kMagic[4] = {'D', 'V', 'M', 'S'};

// A crafted file may point many meshlets at the same index bytes; more kept indices than this many
// per file byte is refused rather than looped over and allocated.
constexpr uint64_t kMaxIndicesPerFileByte = 4;

float readF32(plat::ByteReader& r) { return *r.read<float>(); }

plat::float3 readFloat3(plat::ByteReader& r) {
    const float x = readF32(r);
    const float y = readF32(r);
    const float z = readF32(r);
    return {x, y, z};
}

}  // namespace

std::optional<Material> unpackMaterial(float packedMaterial) {
    if (!std::isfinite(packedMaterial)) return std::nullopt;
    const float rounded = std::round(packedMaterial);  // halves away from zero
    // 2^63 is exactly representable; anything at or past it does not fit a signed 64-bit integer.
    if (rounded >= 9223372036854775808.0f || rounded < -9223372036854775808.0f) return std::nullopt;
    const int64_t p = static_cast<int64_t>(rounded);
    Material m;
    m.roughness = static_cast<float>(p & 15) / 15.0f;
    m.metallic = static_cast<float>((p >> 4) & 15) / 15.0f;
    m.emissive = p > 255 ? 1.0f : 0.0f;
    return m;
}

std::unique_ptr<VellamLoadedMesh> decode(std::span<const uint8_t> data, const std::string& stem, bool fromDVPak,
                                         bool groundNormalize) {
    // Header, and the extent of the meshlet, vertex and index areas in 64-bit arithmetic so no sum wraps.
    plat::ByteReader reader(data);
    const auto magic = reader.bytes(4);
    if (!magic || std::memcmp(magic->data(), kMagic, 4) != 0) return nullptr;
    const auto version = reader.read<uint32_t>();
    const auto meshletCount = reader.read<uint32_t>();
    const auto vertexCount = reader.read<uint32_t>();
    const auto indexByteCount = reader.read<uint32_t>();
    if (!indexByteCount) return nullptr;
    if (*version != 1 && *version != 2) return nullptr;
    if (*meshletCount == 0 || *vertexCount == 0 || *indexByteCount == 0) return nullptr;
    const uint64_t stride = *version == 1 ? kVertexBytesV1 : kVertexBytesV2;
    const uint64_t vertexStart = kHeaderBytes + uint64_t(kMeshletBytes) * *meshletCount;
    const uint64_t indexStart = vertexStart + stride * *vertexCount;
    if (uint64_t(data.size()) < indexStart + *indexByteCount) return nullptr;

    // Meshlet records, in file order.
    std::vector<MeshletSlice> meshlets;
    meshlets.reserve(*meshletCount);
    for (uint32_t i = 0; i < *meshletCount; ++i) {
        MeshletSlice m;
        m.vOff = *reader.read<uint32_t>();
        reader.skip(4);
        m.iOff = *reader.read<uint32_t>();
        m.triCount = *reader.read<uint32_t>();
        reader.skip(16);
        meshlets.push_back(m);
    }

    // Vertex records, with the bounds of the stored positions (components that are not numbers
    // take no part).
    std::vector<VellamGPUVertex> vertices;
    vertices.reserve(*vertexCount);
    constexpr float kBig = std::numeric_limits<float>::max();
    plat::float3 lo(kBig, kBig, kBig);
    plat::float3 hi(-kBig, -kBig, -kBig);
    for (uint32_t i = 0; i < *vertexCount; ++i) {
        const plat::float3 pos = readFloat3(reader);
        const plat::float3 normal = readFloat3(reader);
        const float u = readF32(reader);
        const float v = readF32(reader);
        plat::float3 color = kDefaultColor;
        Material material{kDefaultRoughness, kDefaultMetallic, 0.0f};
        if (*version == 2) {
            color = readFloat3(reader);
            const auto unpacked = unpackMaterial(readF32(reader));
            if (!unpacked) return nullptr;  // a material that is no integer cannot be drawn
            material = *unpacked;
        }
        vertices.emplace_back(pos, normal, plat::float2(u, v), color, material.roughness, material.metallic,
                              material.emissive);
        for (int c = 0; c < 3; ++c) {
            if (pos[c] < lo[c]) lo[c] = pos[c];
            if (pos[c] > hi[c]) hi[c] = pos[c];
        }
    }

    // Ground normalisation: stand on y = 0, centred on x and z.
    if (groundNormalize && std::isfinite(lo.y)) {
        const float cx = (lo.x + hi.x) / 2.0f;
        const float cz = (lo.z + hi.z) / 2.0f;
        const float minY = lo.y;
        for (auto& vtx : vertices) {
            vtx.posAndPad.x -= cx;
            vtx.posAndPad.y -= minY;
            vtx.posAndPad.z -= cz;
        }
        lo = plat::float3(lo.x - cx, 0.0f, lo.z - cz);
        hi = plat::float3(hi.x - cx, hi.y - minY, hi.z - cz);
    }

    // Indices. Triangle t of a meshlet starts at iOff + 3t and is kept when its three bytes lie in
    // the index area; starts only grow with t, so the loop stops at the first that does not fit.
    const auto area = data.subspan(static_cast<size_t>(indexStart), *indexByteCount);
    const int64_t areaBytes = *indexByteCount;
    auto fittingTriangles = [&](const MeshletSlice& m) -> int64_t {
        if (m.iOff + 2 >= areaBytes) return 0;
        return std::min(m.triCount, (areaBytes - 3 - m.iOff) / 3 + 1);
    };
    uint64_t keptBound = 0;
    for (const auto& m : meshlets) keptBound += 3 * uint64_t(fittingTriangles(m));
    if (keptBound == 0 || keptBound > kMaxIndicesPerFileByte * data.size()) return nullptr;

    std::vector<uint32_t> indices;
    indices.reserve(static_cast<size_t>(std::min<uint64_t>(keptBound, *indexByteCount)));
    for (const auto& m : meshlets) {
        const int64_t triangles = fittingTriangles(m);
        for (int64_t t = 0; t < triangles; ++t) {
            const int64_t o = m.iOff + 3 * t;
            const uint64_t a = uint64_t(m.vOff) + area[o], b = uint64_t(m.vOff) + area[o + 1],
                           c = uint64_t(m.vOff) + area[o + 2];
            // A corner past the 32-bit range makes the mesh unreadable; one past the vertex table
            // would read outside the GPU buffer, so its triangle is dropped.
            if (a > UINT32_MAX || b > UINT32_MAX || c > UINT32_MAX) return nullptr;
            if (a >= *vertexCount || b >= *vertexCount || c >= *vertexCount) continue;
            indices.push_back(static_cast<uint32_t>(a));
            indices.push_back(static_cast<uint32_t>(b));
            indices.push_back(static_cast<uint32_t>(c));
        }
    }
    if (indices.empty()) return nullptr;

    // The GPU layer makes the buffers from these arrays.
    return std::make_unique<VellamLoadedMesh>(stem, *version, int64_t(*meshletCount), int64_t(*vertexCount),
                                              std::move(vertices), std::move(indices), lo, hi, fromDVPak,
                                              !groundNormalize);
}

}  // namespace VellamDVMS
