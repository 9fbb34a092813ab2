#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <system_error>
#include <vector>

#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamResourceFolders.hpp"

using namespace plat::gpu;

namespace {

std::filesystem::path meshFile(const std::filesystem::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + ".dvmesh");
}

std::optional<std::filesystem::file_time_type> modificationTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

}  // namespace

VellamoorMeshVault::VellamoorMeshVault(std::shared_ptr<Device> device_,
                                       std::optional<std::filesystem::path> customJungleDir,
                                       std::optional<std::filesystem::path> customGoldenVaultDir)
    : device(std::move(device_)),
      jungleVaultDirectory(customJungleDir ? *customJungleDir : resolveJungleVaultDirectory()),
      goldenVaultDirectory(customGoldenVaultDir ? *customGoldenVaultDir : resolveGoldenVaultDirectory()) {
    loadVellamMeshesAndPBR();
}

std::shared_ptr<const VellamLoadedMesh> VellamoorMeshVault::mesh(std::string_view stem) const {
    auto it = meshes_.find(stem);
    return it == meshes_.end() ? nullptr : it->second;
}

std::filesystem::path VellamoorMeshVault::resolveJungleVaultDirectory() {
    namespace folders = VellamResourceFolders;
    std::vector<std::optional<std::filesystem::path>> candidates;
    if (const auto bundle = folders::bundleResourceDirectory()) candidates.push_back(*bundle / "JungleVault");
    candidates.push_back(folders::productDeveloperResourceDirectory() / "JungleVault");
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (!error) candidates.push_back(cwd / "Resources" / "JungleVault");
    return folders::firstExisting(candidates, folders::productDeveloperResourceDirectory() / "JungleVault");
}

std::filesystem::path VellamoorMeshVault::resolveGoldenVaultDirectory() {
    namespace folders = VellamResourceFolders;
    std::vector<std::optional<std::filesystem::path>> candidates;
    if (const auto bundle = folders::bundleResourceDirectory()) candidates.push_back(*bundle / "GoldenVaultPack");
    candidates.push_back(folders::productDeveloperResourceDirectory() / "GoldenVaultPack");
    candidates.push_back(folders::engineDeveloperResourceDirectory() / "GoldenVaultPack");
    return folders::firstExisting(candidates, folders::engineDeveloperResourceDirectory() / "GoldenVaultPack");
}

std::shared_ptr<VellamLoadedMesh> VellamoorMeshVault::decodeDVMS(std::span<const uint8_t> data, const std::string& stem,
                                                                 const std::shared_ptr<Device>& device,
                                                                 const std::shared_ptr<CommandQueue>& commandQueue,
                                                                 bool fromDVPak, bool groundNormalize) {
    if (!device) return nullptr;
    auto decoded = VellamDVMS::decode(data, stem, fromDVPak, groundNormalize);
    if (!decoded) return nullptr;
    const uint64_t vertexBytes = decoded->vertices.size() * sizeof(VellamGPUVertex);
    const uint64_t indexBytes = decoded->indices.size() * sizeof(uint32_t);
    auto vertexBuffer = device->newBuffer(decoded->vertices.data(), vertexBytes, StorageMode::shared, stem + " vertices");
    auto indexBuffer = device->newBuffer(decoded->indices.data(), indexBytes, StorageMode::shared, stem + " indices");
    if (!vertexBuffer || !indexBuffer) return nullptr;

    // Meshes drawn every frame end in GPU-only memory: one blocking copy per mesh.
    if (commandQueue) {
        auto privateVertices = device->newBuffer(vertexBytes, StorageMode::gpuPrivate, stem + " vertices");
        auto privateIndices = device->newBuffer(indexBytes, StorageMode::gpuPrivate, stem + " indices");
        auto commandBuffer = privateVertices && privateIndices ? commandQueue->commandBuffer() : nullptr;
        auto blit = commandBuffer ? commandBuffer->blitCommandEncoder() : nullptr;
        if (blit) {
            blit->copyBuffer(vertexBuffer, 0, privateVertices, 0, vertexBytes);
            blit->copyBuffer(indexBuffer, 0, privateIndices, 0, indexBytes);
            blit->endEncoding();
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
            if (commandBuffer->status() == CommandBufferStatus::completed) {
                vertexBuffer = std::move(privateVertices);
                indexBuffer = std::move(privateIndices);
            }
        }
    }
    const auto& m = *decoded;
    return std::make_shared<VellamLoadedMesh>(m.stem, m.dvmsVersion, m.meshletCount, m.vertexCount, m.vertices,
                                              m.indices, m.minBounds, m.maxBounds, m.loadedFromDVPak,
                                              m.centeredOrigin, std::move(vertexBuffer), std::move(indexBuffer));
}

void VellamoorMeshVault::loadVellamMeshesAndPBR() {
    std::shared_ptr<CommandQueue> queue = device ? device->newCommandQueue("mesh vault") : nullptr;
    if (queue) pbrBank_ = VellamKivPBRAndIBLBank::create(device, queue, jungleVaultDirectory);

    const auto archive = jungleVaultDirectory / std::string(kArchiveName);
    std::error_code error;
    std::filesystem::create_directories(jungleVaultDirectory, error);  // a failure is ignored

    std::vector<std::filesystem::path> looseFiles;
    for (const auto stem : VellamoorDVMSForge::bespokeVellamStems) {
        const auto path = meshFile(jungleVaultDirectory, stem);
        if (std::filesystem::exists(path, error)) looseFiles.push_back(path);
    }
    if (looseFiles.size() == VellamoorDVMSForge::bespokeVellamStems.size()) {
        try {
            std::optional<KivDVPakVulkanStreamDevice> stream;
            if (device) stream.emplace(device);
            dvpakStreamReceipt_ = KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(
                looseFiles, archive, stream ? &*stream : nullptr);
        } catch (const plat::DomainError& failure) {
            // The receipt stays empty; loading goes on from whatever is on disk.
            plat::noteFailure("vellam.meshVault", "the mesh archive was not packed: " + std::string(failure.what()));
        }
    }

    // The archive is read once; each entry is looked up by name in the same bytes.
    const auto archiveBytes = plat::readFileBytes(archive, kMaxMeshBytes);
    const auto archiveTime = modificationTime(archive);
    for (const auto stem : VellamoorDVMSForge::bespokeVellamStems) {
        const bool groundNormalize = stem != kCenteredStem;
        const std::string name(stem);
        const auto loose = meshFile(jungleVaultDirectory, stem);
        // A loose file newer than the archive wins: the archive would hand out stale bytes.
        const auto looseTime = modificationTime(loose);
        const bool archiveIsStale = looseTime && archiveTime && *looseTime > *archiveTime;
        if (archiveBytes && !archiveIsStale) {
            namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;
            if (auto entry = dvpak::extractEntryData(name + ".dvmesh", *archiveBytes, kMaxMeshBytes)) {
                if (auto mesh = decodeDVMS(*entry, name, device, queue, true, groundNormalize)) {
                    meshes_[name] = std::move(mesh);
                    ++dvpakExtractedCount_;
                    continue;
                }
            }
        }
        const auto bytes = plat::readFileBytes(loose, kMaxMeshBytes);
        if (!bytes) continue;
        if (auto mesh = decodeDVMS(*bytes, name, device, queue, false, groundNormalize)) meshes_[name] = std::move(mesh);
    }

    for (const auto stem : VellamoorDVMSForge::curatedGoldenVaultStems) {
        const std::string name(stem);
        const auto bytes = plat::readFileBytes(meshFile(goldenVaultDirectory, stem), kMaxMeshBytes);
        if (!bytes) continue;
        if (auto mesh = decodeDVMS(*bytes, name, device, queue, false, true)) meshes_[name] = std::move(mesh);
    }
    queue.reset();  // the loader's queue is released when loading ends
}
