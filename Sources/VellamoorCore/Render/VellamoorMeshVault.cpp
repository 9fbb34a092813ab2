#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamResourceFolders.hpp"

using namespace plat::gpu;

namespace {

std::filesystem::path meshFile(const std::filesystem::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + ".dvmesh");
}

std::string meshName(std::string_view stem) { return std::string(stem) + ".dvmesh"; }

using FileRecord = KivDVPakSourceV1085;

// Size and modification time to the nanosecond, as the descriptor gives them. A time past what 64-bit
// nanoseconds hold (beyond the year 2262) is kept at that bound.
std::optional<FileRecord> recordOf(int fd) {
    struct stat entry {};
    if (::fstat(fd, &entry) != 0) return std::nullopt;
    int64_t ns = 0;
    if (__builtin_mul_overflow(int64_t(entry.st_mtim.tv_sec), int64_t(1000000000), &ns) ||
        __builtin_add_overflow(ns, int64_t(entry.st_mtim.tv_nsec), &ns)) {
        ns = entry.st_mtim.tv_sec < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return FileRecord{int64_t(entry.st_size), ns};
}

// One loose mesh as it stands: the plain file open with its record, or why there is none.
struct LooseMesh {
    plat::UniqueFd file;
    FileRecord record;
    std::string problem;  // empty when the file is open or nothing stands at the name
};

LooseMesh openLoose(const plat::OpenFolder& folder, const std::string& name) {
    LooseMesh loose;
    // Never follows a link and never waits on a pipe; anything but a plain file is refused.
    loose.file = folder.openFile(name);
    if (!loose.file) {
        const int error = errno;
        if (error != ENOENT) loose.problem = name + " is not a plain file that can be read (" + std::strerror(error) + ")";
        return loose;
    }
    if (const auto record = recordOf(loose.file.get())) {
        loose.record = *record;
    } else {
        loose.problem = name + " cannot be examined (" + std::strerror(errno) + ")";
        loose.file = {};
    }
    return loose;
}

// The first entry the reader would give for `name`.
const KivDVPakEntryV1085* entryNamed(const KivDVPakManifestV1085& manifest, const std::string& name) {
    for (const auto& entry : manifest.entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// The archive holds exactly the fifteen meshes, each packed from the very file that stands at its name
// now: same size, same time to the nanosecond. Times are only compared with what was recorded, never
// with the clock, so a mesh dated ahead of it or a clock set back changes nothing.
template <size_t N>
bool packedFromWhatStands(const KivDVPakManifestV1085& manifest, const std::array<LooseMesh, N>& loose) {
    if (manifest.entries.size() != N) return false;
    for (size_t i = 0; i < N; ++i) {
        const auto* entry = entryNamed(manifest, meshName(VellamoorDVMSForge::bespokeVellamStems[i]));
        if (!entry || !entry->source || !loose[i].file || *entry->source != loose[i].record) return false;
    }
    return true;
}

struct ArchiveOnDisk {
    std::optional<std::vector<uint8_t>> bytes;
    std::optional<KivDVPakManifestV1085> manifest;
    std::string problem;  // why an archive that stands there cannot be read; empty when it can or none stands
};

ArchiveOnDisk readArchive(const plat::OpenFolder& folder, uint64_t maxBytes) {
    ArchiveOnDisk archive;
    const std::string name(VellamoorMeshVault::kArchiveName);
    const plat::UniqueFd file = folder.openFile(name);
    if (!file) {
        if (errno != ENOENT) archive.problem = "the archive " + name + " cannot be read (" + std::strerror(errno) + ")";
        return archive;
    }
    archive.bytes = plat::readWholeFile(file.get(), maxBytes);
    if (archive.bytes) archive.manifest = KivDVPakBinaryArchiveStreamerV1085::readManifest(*archive.bytes);
    if (!archive.bytes) {
        archive.problem = "the archive " + name + " cannot be read whole";
    } else if (!archive.manifest) {
        archive.problem = "the archive " + name + " is not a mesh archive this game reads";
    }
    return archive;
}

// Why bytes that were read did not give a mesh.
std::string whyNotLoaded(std::span<const uint8_t> bytes, const std::string& stem, bool fromDVPak, bool groundNormalize) {
    return VellamDVMS::decode(bytes, stem, fromDVPak, groundNormalize) ? "cannot be put in GPU memory"
                                                                      : "is not a mesh this game reads";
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
    return jungleVaultDirectoryFor(KivEngineResourceFolders::runningResourcePlace());
}

std::filesystem::path VellamoorMeshVault::resolveGoldenVaultDirectory() {
    return goldenVaultDirectoryFor(KivEngineResourceFolders::runningResourcePlace());
}

std::filesystem::path VellamoorMeshVault::jungleVaultDirectoryFor(const KivEngineResourceFolders::ResourcePlace& place) {
    namespace folders = VellamResourceFolders;
    // An installed program has its own folder and nothing else: it never borrows the build's meshes, nor
    // packs an archive into the build.
    if (!place.fromBuildTree) return place.bundle ? *place.bundle / "JungleVault" : std::filesystem::path();
    const auto developer = *folders::productDeveloperResourceDirectory(place) / "JungleVault";
    std::vector<std::optional<std::filesystem::path>> candidates;
    if (place.bundle) candidates.push_back(*place.bundle / "JungleVault");
    candidates.push_back(developer);
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (!error) candidates.push_back(cwd / "Resources" / "JungleVault");
    return folders::firstExisting(candidates, developer);
}

std::filesystem::path VellamoorMeshVault::goldenVaultDirectoryFor(const KivEngineResourceFolders::ResourcePlace& place) {
    namespace folders = VellamResourceFolders;
    if (!place.fromBuildTree) return place.bundle ? *place.bundle / "GoldenVaultPack" : std::filesystem::path();
    const auto engine = *folders::engineDeveloperResourceDirectory(place) / "GoldenVaultPack";
    std::vector<std::optional<std::filesystem::path>> candidates;
    if (place.bundle) candidates.push_back(*place.bundle / "GoldenVaultPack");
    candidates.push_back(*folders::productDeveloperResourceDirectory(place) / "GoldenVaultPack");
    candidates.push_back(engine);
    return folders::firstExisting(candidates, engine);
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
    namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;
    constexpr auto& stems = VellamoorDVMSForge::bespokeVellamStems;

    // Everything is read through the one open folder; a missing folder is said, never made.
    std::optional<plat::OpenFolder> folder;
    if (jungleVaultDirectory.empty()) {
        missingBoardMeshes_ = "the program's resources folder is unknown";
        plat::noteFailure("vellam.meshVault", "no mesh folder: " + missingBoardMeshes_);
    } else {
        try {
            folder.emplace(plat::OpenFolder::existing(jungleVaultDirectory));
        } catch (const plat::DomainError& failure) {
            missingBoardMeshes_ = failure.message();
            plat::noteFailure("vellam.meshVault", "no meshes: " + failure.message());
        }
    }

    std::array<LooseMesh, stems.size()> loose;
    std::array<std::optional<std::vector<uint8_t>>, stems.size()> looseBytes;
    ArchiveOnDisk archive;
    if (folder) {
        std::vector<std::string> problems;
        bool allFifteen = true;
        for (size_t i = 0; i < stems.size(); ++i) {
            loose[i] = openLoose(*folder, meshName(stems[i]));
            if (!loose[i].problem.empty()) problems.push_back(loose[i].problem);
            allFifteen = allFifteen && loose[i].file;
        }
        archive = readArchive(*folder, kMaxMeshBytes);

        // Packed only from all fifteen plain files, each read whole through the descriptor its record came
        // from, and only when the archive is not already packed from exactly those files.
        const bool upToDate = archive.manifest && packedFromWhatStands(*archive.manifest, loose);
        if (!problems.empty()) {
            std::string reason = "the mesh archive was not packed: ";
            for (size_t i = 0; i < problems.size(); ++i) reason += (i ? "; " : "") + problems[i];
            plat::noteFailure("vellam.meshVault", reason);
        } else if (allFifteen && !upToDate) {
            try {
                std::vector<dvpak::PackSource> sources;
                for (size_t i = 0; i < stems.size(); ++i) {
                    const std::string name = meshName(stems[i]);
                    looseBytes[i] = plat::readWholeFile(loose[i].file.get(), kMaxMeshBytes);
                    if (!looseBytes[i]) {
                        throw plat::DomainError("vellam.meshVault", 1, name + " cannot be read whole");
                    }
                    // Written to while it was read: the record would not describe these bytes.
                    if (recordOf(loose[i].file.get()) != std::optional(loose[i].record)) {
                        looseBytes[i].reset();
                        throw plat::DomainError("vellam.meshVault", 2, name + " changed while it was read");
                    }
                    sources.push_back({name, *looseBytes[i], loose[i].record});
                }
                std::optional<KivDVPakVulkanStreamDevice> stream;
                if (device) stream.emplace(device);
                dvpakStreamReceipt_ =
                    dvpak::packSourcesToDVPak(sources, *folder, std::string(kArchiveName), stream ? &*stream : nullptr);
            } catch (const plat::DomainError& failure) {
                // The receipt stays empty; loading goes on from whatever is on disk.
                plat::noteFailure("vellam.meshVault", "the mesh archive was not packed: " + failure.message());
            }
            if (dvpakStreamReceipt_) archive = readArchive(*folder, kMaxMeshBytes);
        }
    }

    // Each board mesh that does not load, said as "<file> <why>". Without a device nothing is decoded:
    // only what cannot be read counts.
    std::vector<std::string> unloaded;
    for (size_t i = 0; folder && i < stems.size(); ++i) {
        const auto stem = stems[i];
        const bool groundNormalize = stem != kCenteredStem;
        const std::string name(stem);
        // The archive serves a mesh it was packed from as it stands, or one with no loose file; a loose file
        // that is not what was packed (or an entry with no record of its file) is served from its own bytes.
        const auto* entry = archive.manifest ? entryNamed(*archive.manifest, meshName(stem)) : nullptr;
        const bool archiveServes = entry && (!loose[i].file || (entry->source && *entry->source == loose[i].record));
        std::string archiveFault;
        if (archiveServes) {
            if (auto packed = dvpak::extractEntryData(meshName(stem), *archive.bytes, kMaxMeshBytes)) {
                if (!device) continue;
                if (auto mesh = decodeDVMS(*packed, name, device, queue, true, groundNormalize)) {
                    meshes_[name] = std::move(mesh);
                    ++dvpakExtractedCount_;
                    continue;
                }
                archiveFault = whyNotLoaded(*packed, name, true, groundNormalize) + " (in the archive)";
            } else {
                archiveFault = "is damaged in the archive";
            }
        }
        if (!loose[i].file) {
            if (!loose[i].problem.empty()) {
                unloaded.push_back(loose[i].problem);
            } else {
                unloaded.push_back(meshName(stem) + " " + (archiveFault.empty() ? "is missing" : archiveFault));
            }
            continue;
        }
        if (!looseBytes[i]) looseBytes[i] = plat::readWholeFile(loose[i].file.get(), kMaxMeshBytes);
        if (!looseBytes[i]) {
            unloaded.push_back(meshName(stem) + " cannot be read whole");
            continue;
        }
        if (!device) continue;
        if (auto mesh = decodeDVMS(*looseBytes[i], name, device, queue, false, groundNormalize)) {
            meshes_[name] = std::move(mesh);
        } else {
            unloaded.push_back(meshName(stem) + " " + whyNotLoaded(*looseBytes[i], name, false, groundNormalize));
        }
    }
    if (!unloaded.empty()) {
        missingBoardMeshes_ = std::to_string(unloaded.size()) + " of the board's " + std::to_string(stems.size()) +
                              " meshes cannot be loaded from " + plat::shownText(jungleVaultDirectory.string()) + ": ";
        for (size_t i = 0; i < unloaded.size(); ++i) missingBoardMeshes_ += (i ? "; " : "") + unloaded[i];
        if (!archive.problem.empty()) missingBoardMeshes_ += "; " + archive.problem;
    }

    // An empty folder is an unplaced one, never the working folder.
    for (const auto stem : VellamoorDVMSForge::curatedGoldenVaultStems) {
        if (goldenVaultDirectory.empty()) break;
        const std::string name(stem);
        const auto bytes = plat::readFileBytes(meshFile(goldenVaultDirectory, stem), kMaxMeshBytes);
        if (!bytes) continue;
        if (auto mesh = decodeDVMS(*bytes, name, device, queue, false, true)) meshes_[name] = std::move(mesh);
    }
    queue.reset();  // the loader's queue is released when loading ends
}
