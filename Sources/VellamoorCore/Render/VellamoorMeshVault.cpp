#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/Publishing/OpenFolder.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamResourceFolders.hpp"

using namespace plat::gpu;

namespace {

std::filesystem::path meshFile(const std::filesystem::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + ".dvmesh");
}

// A file's modification time to the nanosecond, as the file system keeps it.
using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

FileTime modificationTimeOf(const struct stat& entry) {
    return FileTime(std::chrono::seconds(entry.st_mtim.tv_sec) + std::chrono::nanoseconds(entry.st_mtim.tv_nsec));
}

// The time of whatever stands at `path` (links followed); nothing when nothing does.
std::optional<FileTime> modificationTime(const std::filesystem::path& path) {
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) return std::nullopt;
    return modificationTimeOf(entry);
}

// The one comparison the packer and the loader share: a loose mesh is newer than the archive only when
// its time is strictly later, so a mesh of the archive's own time is the one packed in it.
bool isNewer(FileTime loose, FileTime archive) { return loose > archive; }

// The archive as it stands: the plain file open, and its time, both of that one file. Nothing for a
// missing archive or anything but a plain file at its name; never blocks on a pipe put there.
struct ArchiveOnDisk {
    plat::UniqueFd file;
    std::optional<FileTime> time;
};

ArchiveOnDisk openArchive(const std::filesystem::path& path) {
    plat::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat entry {};
    if (!file || ::fstat(file.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) return {};
    return {std::move(file), modificationTimeOf(entry)};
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

    // The archive is packed only when it is missing or older than a loose mesh: an installed vault whose
    // archive is up to date is only read, and a missing folder is not made.
    const auto archive = jungleVaultDirectory / std::string(kArchiveName);
    std::array<std::optional<FileTime>, VellamoorDVMSForge::bespokeVellamStems.size()> looseTimes;
    std::vector<std::filesystem::path> looseFiles;
    for (size_t i = 0; i < looseTimes.size(); ++i) {
        const auto path = meshFile(jungleVaultDirectory, VellamoorDVMSForge::bespokeVellamStems[i]);
        looseTimes[i] = modificationTime(path);
        if (looseTimes[i]) looseFiles.push_back(path);
    }
    ArchiveOnDisk onDisk = openArchive(archive);
    if (looseFiles.size() == looseTimes.size()) {
        const FileTime newest = **std::max_element(looseTimes.begin(), looseTimes.end());
        if (!onDisk.time || isNewer(newest, *onDisk.time)) {
            try {
                std::optional<KivDVPakVulkanStreamDevice> stream;
                if (device) stream.emplace(device);
                // The archive takes the newest mesh's time: a mesh changed from now on is newer than it,
                // and one dated ahead of the clock does not have it packed again at every start.
                dvpakStreamReceipt_ = KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(
                    looseFiles, plat::OpenFolder::existing(jungleVaultDirectory), std::string(kArchiveName),
                    stream ? &*stream : nullptr, newest);
            } catch (const plat::DomainError& failure) {
                // The receipt stays empty; loading goes on from whatever is on disk.
                plat::noteFailure("vellam.meshVault", "the mesh archive was not packed: " + std::string(failure.what()));
            }
            onDisk = openArchive(archive);
        }
    }

    // The archive is read once; each entry is looked up by name in the same bytes.
    const auto archiveBytes = onDisk.file ? plat::readWholeFile(onDisk.file.get(), kMaxMeshBytes) : std::nullopt;
    for (size_t i = 0; i < looseTimes.size(); ++i) {
        const auto stem = VellamoorDVMSForge::bespokeVellamStems[i];
        const bool groundNormalize = stem != kCenteredStem;
        const std::string name(stem);
        const auto loose = meshFile(jungleVaultDirectory, stem);
        // A loose file newer than the archive wins: the archive would hand out stale bytes.
        const bool archiveIsStale = looseTimes[i] && onDisk.time && isNewer(*looseTimes[i], *onDisk.time);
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
