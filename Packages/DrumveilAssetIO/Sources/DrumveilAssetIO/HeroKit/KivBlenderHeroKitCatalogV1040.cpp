/*
 * Turns a hero mesh's file name into a decoded mesh in two GPU buffers. loadDVMSv2 runs the whole
 * chain: locateHeroAsset picks the file, the bytes are read under a size cap, decodeDVMSv2 checks
 * and unpacks them, and the device makes the buffers. Each step needs the one before it, and the
 * first to fail ends the load with nothing.
 */
#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"

#include <system_error>

#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/GPU/GPU.hpp"

KivHeroAssetFolders KivHeroAssetFolders::standard() {
    // The developer's copy of the hero files is where the build writes them.
    // (Only a program run from a build tree has one; an installed one finds its files in its bundle.)
    const auto engine = KivEngineResourceFolders::engineDeveloperResourceDirectory();
    // Both developer folders hang on the same lookup: without an engine folder the hero folder is
    // empty too, and only the bundle is searched.
    return {engine ? std::optional(*engine / "GoldenVaultPack") : std::nullopt, engine,
            KivEngineResourceFolders::bundleResourceDirectory()};
}

namespace KivBlenderHeroKitCatalogV1040 {

std::optional<std::filesystem::path> locateHeroAsset(std::string_view filename, const KivHeroAssetFolders& folders) {
    // Names come from callers: only a plain file name may be joined to a folder.
    if (!plat::isPlainFileName(filename)) return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    // The developer's copy goes first, so a freshly built mesh hides the one of the same name in
    // the bundle.
    if (folders.heroDeveloper) candidates.push_back(*folders.heroDeveloper / filename);
    if (folders.bundle) {
        candidates.push_back(*folders.bundle / "GoldenVaultPack" / filename);
        candidates.push_back(*folders.bundle / filename);
    }
    for (const auto& candidate : candidates) {
        std::error_code error;
        // A lookup error counts as not found, which keeps this search from throwing on an
        // unreadable folder.
        if (std::filesystem::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<KivLoadedDVMSv2HeroV1040> loadDVMSv2(std::string_view filename,
                                                   const std::shared_ptr<plat::gpu::Device>& device,
                                                   const KivHeroAssetFolders& folders) {
    if (!device) return std::nullopt;
    const auto path = locateHeroAsset(filename, folders);
    if (!path) return std::nullopt;
    const auto bytes = plat::readFileBytes(*path, kMaxHeroFileBytes);
    if (!bytes) return std::nullopt;
    auto mesh = decodeDVMSv2(*bytes, std::string(filename));
    if (!mesh) return std::nullopt;

    const std::string label(filename);
    // Vertices are uploaded as 48-byte records, so 1,000 of them take 48,000 bytes; the indices
    // below take 4 bytes each.
    auto vertexBuffer = device->newBuffer(mesh->vertices.data(), mesh->vertices.size() * sizeof(KivHeroVertexV1040),
                                          plat::gpu::StorageMode::shared, label + " vertices");
    auto indexBuffer = device->newBuffer(mesh->indices.data(), mesh->indices.size() * sizeof(uint32_t),
                                         plat::gpu::StorageMode::shared, label + " indices");
    // One buffer without the other cannot be drawn, so a half-made pair is dropped here and its
    // shared pointer lets go of it.
    if (!vertexBuffer || !indexBuffer) return std::nullopt;
    return KivLoadedDVMSv2HeroV1040{std::move(mesh->audit), std::move(vertexBuffer), std::move(indexBuffer),
                                    static_cast<int64_t>(mesh->indices.size())};
}

}  // namespace KivBlenderHeroKitCatalogV1040
