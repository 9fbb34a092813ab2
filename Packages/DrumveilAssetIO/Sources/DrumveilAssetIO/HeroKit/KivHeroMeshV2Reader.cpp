// The hero kit's reader of version-2 mesh bytes (no device: the fuzz and benchmark programs use it alone).

#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KivBlenderHeroKitCatalogV1040 {
namespace {

constexpr uint64_t kHeaderBytes = 20;
constexpr uint64_t kMeshletBytes = 32;
constexpr uint64_t kVertexBytes = 48;
// Meshlets may point at the same index bytes again and again; more index reads than this many per file
// byte is a crafted file, refused rather than looped over.
constexpr uint64_t kMaxIndexReadsPerFileByte = 4;

// Callers keep `offset` + 4 inside the bytes.
uint32_t readU32(std::span<const uint8_t> bytes, uint64_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

float readF32(std::span<const uint8_t> bytes, uint64_t offset) {
    const uint32_t word = readU32(bytes, offset);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

struct MeshletRecord {
    uint64_t vOff;
    uint64_t start;  // file offset of the meshlet's first index byte
    uint64_t reads;  // index bytes to visit: the triangle corners that lie inside the file
};

}  // namespace

std::optional<KivDecodedDVMSv2HeroV1040> decodeDVMSv2(std::span<const uint8_t> bytes, std::string filename) {
    const uint64_t size = bytes.size();
    if (size <= kHeaderBytes) return std::nullopt;
    if (std::memcmp(bytes.data(), "DVMS", 4) != 0) return std::nullopt;
    const uint32_t version = readU32(bytes, 4);
    const uint32_t meshletCount = readU32(bytes, 8);
    const uint32_t vertexCount = readU32(bytes, 12);
    const uint32_t indexByteCount = readU32(bytes, 16);
    if (version != 2 || meshletCount < 1 || vertexCount < 1 || indexByteCount < 3) return std::nullopt;
    const uint64_t vertexStart = kHeaderBytes + kMeshletBytes * meshletCount;
    const uint64_t indexStart = vertexStart + kVertexBytes * vertexCount;
    if (size < indexStart + indexByteCount) return std::nullopt;

    // Both tables lie inside the file now, so their counts are bounded by its length.
    KivDecodedDVMSv2HeroV1040 mesh;
    mesh.vertices.resize(vertexCount);
    float minY = 1.0e9f;
    float maxY = -1.0e9f;
    for (uint64_t k = 0; k < vertexCount; ++k) {
        float fields[12];
        for (uint64_t f = 0; f < 12; ++f) fields[f] = readF32(bytes, vertexStart + kVertexBytes * k + 4 * f);
        std::memcpy(&mesh.vertices[k], fields, sizeof fields);
        const float py = fields[1];
        if (py < minY) minY = py;
        if (py >= maxY) maxY = py;
    }

    // Each meshlet's corners run from I + iOff for 3 x triCount bytes; those at or past the end of the
    // file are skipped, so the visit stops there.
    std::vector<MeshletRecord> meshlets;
    meshlets.reserve(meshletCount);
    uint64_t totalReads = 0;
    for (uint64_t i = 0; i < meshletCount; ++i) {
        const uint64_t record = kHeaderBytes + kMeshletBytes * i;
        const uint64_t start = indexStart + readU32(bytes, record + 8);
        const uint64_t corners = 3 * uint64_t(readU32(bytes, record + 12));
        const uint64_t reads = start >= size ? 0 : std::min(corners, size - start);
        meshlets.push_back({readU32(bytes, record), start, reads});
        totalReads += reads;
    }
    if (totalReads > kMaxIndexReadsPerFileByte * size) return std::nullopt;

    for (const auto& m : meshlets) {
        for (uint64_t j = 0; j < m.reads; ++j) {
            const uint64_t index = m.vOff + bytes[m.start + j];  // 64-bit: vOff near 2^32 cannot wrap
            if (index < vertexCount) mesh.indices.push_back(static_cast<uint32_t>(index));
        }
    }
    if (mesh.indices.empty()) return std::nullopt;

    mesh.audit.filename = std::move(filename);
    mesh.audit.meshletCount = meshletCount;
    mesh.audit.vertexCount = vertexCount;
    mesh.audit.triangleCount = static_cast<int64_t>(mesh.indices.size() / 3);
    mesh.audit.minY = minY;
    mesh.audit.maxY = maxY;
    mesh.audit.fileSizeBytes = static_cast<int64_t>(size);
    mesh.audit.groundedOK = maxY > 0.2f && std::fabs(minY) < 0.025f;
    return mesh;
}

}  // namespace KivBlenderHeroKitCatalogV1040
