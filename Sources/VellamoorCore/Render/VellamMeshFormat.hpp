#pragma once
// The mesh file format (".dvmesh", magic "DVMS", versions 1 and 2) and the mesh it loads into.
// - A file is a 20-byte header, 32-byte meshlet records, 32- or 48-byte vertex records and a byte
//   area of meshlet-local triangle corners; all little-endian. The game only reads it.
// - Reading never throws and keeps no state: bad bytes give no mesh. Every size is checked against
//   the file before it is read, and nothing is allocated beyond what the file's bytes can fill.
// - Loading happens in two halves: `VellamDVMS::decode` turns bytes into the vertex and index arrays
//   (any thread); the GPU layer then makes the mesh's buffers from those arrays on the loading thread.

#include "Platform/Core/MathTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The vertex of every mesh buffer; its layout equals the shaders' vertex record (std430: four vec4).
struct alignas(16) VellamGPUVertex {
    plat::float4 posAndPad{0, 0, 0, 1};
    plat::float4 normAndPad{0, 0, 0, 0};
    plat::float4 uvRoughMetal{0, 0, 0, 0};
    plat::float4 colorAndEm{0, 0, 0, 0};

    VellamGPUVertex() = default;
    // Roughness is clamped to 0.04...1, metallic and emissive to 0...1; the rest is stored as given.
    VellamGPUVertex(plat::float3 pos, plat::float3 normal, plat::float2 uv, plat::float3 color, float roughness,
                    float metallic, float emissive);

    bool operator==(const VellamGPUVertex&) const = default;
};
static_assert(sizeof(VellamGPUVertex) == 64);
static_assert(offsetof(VellamGPUVertex, posAndPad) == 0);
static_assert(offsetof(VellamGPUVertex, normAndPad) == 16);
static_assert(offsetof(VellamGPUVertex, uvRoughMetal) == 32);
static_assert(offsetof(VellamGPUVertex, colorAndEm) == 48);

// A meshlet record as the reader keeps it.
struct MeshletSlice {
    uint32_t vOff = 0;
    int64_t iOff = 0;
    int64_t triCount = 0;

    bool operator==(const MeshletSlice&) const = default;
};

namespace plat::gpu {
class Buffer;
}

// One loaded mesh. All fields are fixed at creation. The vault's reader adds the vertex and index
// buffers, made from `vertices` and `indices` (`VellamoorMeshVault::decodeDVMS`).
class VellamLoadedMesh final {
public:
    VellamLoadedMesh(std::string stem, uint32_t dvmsVersion, int64_t meshletCount, int64_t vertexCount,
                     std::vector<VellamGPUVertex> vertices, std::vector<uint32_t> indices, plat::float3 minBounds,
                     plat::float3 maxBounds, bool loadedFromDVPak, bool centeredOrigin,
                     std::shared_ptr<plat::gpu::Buffer> vertexBuffer = nullptr,
                     std::shared_ptr<plat::gpu::Buffer> indexBuffer = nullptr);

    const std::string stem;
    const uint32_t dvmsVersion;
    const int64_t meshletCount;
    const int64_t vertexCount;
    const int64_t indexCount;
    const int64_t triangleCount;
    const std::vector<VellamGPUVertex> vertices;  // vertexCount records
    const std::vector<uint32_t> indices;          // indexCount triangle-list indices
    const plat::float3 minBounds;
    const plat::float3 maxBounds;
    const bool loadedFromDVPak;
    const bool centeredOrigin;
    const std::shared_ptr<plat::gpu::Buffer> vertexBuffer;  // vertexCount x 64 bytes of VellamGPUVertex
    const std::shared_ptr<plat::gpu::Buffer> indexBuffer;   // indexCount x 4 bytes of UInt32

    plat::float3 extent() const { return maxBounds - minBounds; }
};

namespace VellamDVMS {

inline constexpr uint32_t kHeaderBytes = 20;
inline constexpr uint32_t kMeshletBytes = 32;
inline constexpr uint32_t kVertexBytesV1 = 32;
inline constexpr uint32_t kVertexBytesV2 = 48;

// A version-1 vertex carries no material: these stand in.
inline constexpr plat::float3 kDefaultColor{0.86f, 0.83f, 0.78f};
inline constexpr float kDefaultRoughness = 0.42f;
inline constexpr float kDefaultMetallic = 0.12f;

struct Material {
    float roughness = 0;
    float metallic = 0;
    float emissive = 0;

    bool operator==(const Material&) const = default;
};

// Unpacks a version-2 `packedMaterial`: the float rounded half away from zero to a 64-bit integer p,
// roughness = (p & 15) / 15, metallic = ((p >> 4) & 15) / 15, emissive when p > 255. Nothing for a
// value that is not finite or does not fit 64 bits.
std::optional<Material> unpackMaterial(float packedMaterial);

// Reads one mesh file. Nothing when the bytes are not a valid mesh (see the .cpp for every rule).
std::unique_ptr<VellamLoadedMesh> decode(std::span<const uint8_t> data, const std::string& stem, bool fromDVPak,
                                         bool groundNormalize);

}  // namespace VellamDVMS
