#pragma once
// The hero kit: six showcase meshes in the mesh format's version 2, found on disk by name and read by
// a loader of their own into two shared GPU buffers, with an audit record per mesh.
// - The catalog keeps no state; everything runs on the caller's thread and blocks while it reads.
// - The loader is a second reader of the mesh format with its own rules: version 2 only, vertex records
//   kept byte for byte, every index checked against the vertex table (a bad one is dropped alone), and
//   the mesh never moved or copied into GPU-only memory.
// - Outside bytes are never trusted: every offset is checked in 64 bits against the file, the index loop
//   never runs past the bytes the file holds (a crafted triangle count cannot spin), and nothing is
//   allocated from a claimed size. Every failure gives nothing; nothing throws, nothing is printed.
// - The CPU half (`decodeDVMSv2`) needs no device, so it can be fuzzed and benchmarked on its own.

#include "Platform/Core/Json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::gpu {
class Buffer;
class Device;
}  // namespace plat::gpu

// One version-2 vertex record as the file stores it (the showcase shader decodes `packedMat`).
struct KivHeroVertexV1040 {
    float px = 0, py = 0, pz = 0;
    float nx = 0, ny = 0, nz = 0;
    float u = 0, v = 0;
    float r = 0, g = 0, b = 0;
    float packedMat = 0;

    bool operator==(const KivHeroVertexV1040&) const = default;
};
static_assert(sizeof(KivHeroVertexV1040) == 48);
static_assert(offsetof(KivHeroVertexV1040, packedMat) == 44);

struct KivHeroKitAuditV1040 {
    std::string filename;
    int64_t meshletCount = 0;
    int64_t vertexCount = 0;
    int64_t triangleCount = 0;
    float minY = 0;
    float maxY = 0;
    int64_t fileSizeBytes = 0;
    bool groundedOK = false;

    static constexpr auto jsonFields() {
        using R = KivHeroKitAuditV1040;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("filename", &R::filename),
                                plat::field("meshletCount", &R::meshletCount),
                                plat::field("vertexCount", &R::vertexCount),
                                plat::field("triangleCount", &R::triangleCount),
                                plat::field("minY", &R::minY),
                                plat::field("maxY", &R::maxY),
                                plat::field("fileSizeBytes", &R::fileSizeBytes),
                                plat::field("groundedOK", &R::groundedOK));
    }

    bool operator==(const KivHeroKitAuditV1040&) const = default;

    // Strict: all eight keys with their types; throws plat::JsonError otherwise.
    plat::json toJson() const { return plat::writeRecord(*this); }
    static KivHeroKitAuditV1040 fromJson(const plat::json& object) { return plat::readRecord<KivHeroKitAuditV1040>(object); }
};

// What the loader reads before any GPU buffer exists.
struct KivDecodedDVMSv2HeroV1040 {
    KivHeroKitAuditV1040 audit;
    std::vector<KivHeroVertexV1040> vertices;  // vertexCount records
    std::vector<uint32_t> indices;             // the kept indices, each below vertexCount
};

struct KivLoadedDVMSv2HeroV1040 {
    KivHeroKitAuditV1040 audit;
    std::shared_ptr<plat::gpu::Buffer> vertexBuffer;  // vertexCount x 48 bytes, shared storage
    std::shared_ptr<plat::gpu::Buffer> indexBuffer;   // indexCount x 4 bytes, shared storage
    int64_t indexCount = 0;
};

// The folders the kit looks in. `standard()` is the build's setting and the running program's bundle;
// tests and tools name their own.
struct KivHeroAssetFolders {
    std::optional<std::filesystem::path> heroDeveloper;    // the developer's working copy of the hero files
    std::optional<std::filesystem::path> engineDeveloper;  // the engine's developer resource folder
    std::optional<std::filesystem::path> bundle;           // the application's resources folder

    static KivHeroAssetFolders standard();
};

namespace KivBlenderHeroKitCatalogV1040 {

inline constexpr std::array<std::string_view, 6> canonicalFilenames{
    "Hero_GrandPiano_V1040.dvmesh",     "Hero_CrystalChandelier_V1040.dvmesh", "Hero_CoopMoverBot_V1040.dvmesh",
    "Hero_PlasmaCoreTank_V1040.dvmesh", "Hero_GolfProAvatar_V1040.dvmesh",     "Hero_SiliconDiePackage_V1040.dvmesh"};

// No hero mesh comes near this: a larger file is not read.
inline constexpr uint64_t kMaxHeroFileBytes = uint64_t(256) << 20;

// The first existing of: the hero developer folder, the bundle's "GoldenVaultPack", the bundle itself,
// each joined with `filename`. Nothing when none exists, or when `filename` is not a plain file name.
std::optional<std::filesystem::path> locateHeroAsset(std::string_view filename,
                                                     const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

// Reads a version-2 mesh file's bytes; `filename` goes into the audit. Nothing for anything that is not
// such a mesh with at least one index kept.
std::optional<KivDecodedDVMSv2HeroV1040> decodeDVMSv2(std::span<const uint8_t> bytes, std::string filename);

// Locates, reads and decodes the file, then makes its two shared buffers on `device`. Nothing when any
// step fails or there is no device.
std::optional<KivLoadedDVMSv2HeroV1040> loadDVMSv2(std::string_view filename,
                                                   const std::shared_ptr<plat::gpu::Device>& device,
                                                   const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

}  // namespace KivBlenderHeroKitCatalogV1040
