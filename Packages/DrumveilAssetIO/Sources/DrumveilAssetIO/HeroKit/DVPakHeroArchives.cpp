/*
 * Finds hero mesh files by name in the given folders and packs those that exist into one archive,
 * or looks for an archive already on disk. Both packers split a full archive path into an open
 * folder and a file name, then hand over to their folder overload, which does the work. The
 * three-prop route leaves writing and receipt to packFilesToDVPak. The hero kit route assembles
 * the bytes itself, then writes, reads back, verifies and times them, in that order, because each
 * step needs the file left by the write.
 */
#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"

#include <system_error>
#include <vector>

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/DomainError.hpp"

namespace KivDVPakBinaryArchiveStreamerV1085 {
namespace {

constexpr char kErrorDomain[] = "DrumveilAssetIO.dvpak";

enum ErrorCode : int64_t {
    archiveNotReadable = 4,
};

// A hero archive holds six meshes; the written file is read back whole up to this size.
constexpr uint64_t kMaxHeroArchiveBytes = uint64_t(1) << 32;

// The error_code overload gives false on a failed lookup instead of throwing, so a folder that
// cannot be examined is passed over and the search goes on.
bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::optional<std::filesystem::path> resolveDefaultGloamfallDVPakURL(
    const std::optional<std::filesystem::path>& directoryOverride, const KivHeroAssetFolders& folders) {
    std::vector<std::filesystem::path> candidates;
    if (directoryOverride) candidates.push_back(*directoryOverride / kGloamfallHeroArchiveName);
    if (folders.bundle) {
        candidates.push_back(*folders.bundle / "GoldenVaultPack" / kGloamfallHeroArchiveName);
        candidates.push_back(*folders.bundle / "Assets3D" / kGloamfallHeroArchiveName);
        candidates.push_back(*folders.bundle / kGloamfallHeroArchiveName);
    }
    // The engine folder comes last, so an archive in the bundle wins over the developer's.
    // locateHeroAsset does the reverse and tries its developer folder first.
    if (folders.engineDeveloper) candidates.push_back(*folders.engineDeveloper / "GoldenVaultPack" / kGloamfallHeroArchiveName);
    for (const auto& candidate : candidates) {
        if (pathExists(candidate)) return candidate;
    }
    return std::nullopt;
}

KivDVPakStreamReceiptV1085 packGloamfallV90HeroesArchive(KivDVPakGPUStreamDevice* device,
                                                         const std::filesystem::path& archiveURL,
                                                         const KivHeroAssetFolders& folders) {
    return packGloamfallV90HeroesArchive(device, createArchiveFolder(archiveURL), archiveURL.filename(), folders);
}

KivDVPakStreamReceiptV1085 packGloamfallV90HeroesArchive(KivDVPakGPUStreamDevice* device, const plat::OpenFolder& into,
                                                         const std::filesystem::path& archiveName,
                                                         const KivHeroAssetFolders& folders) {
    std::vector<std::filesystem::path> found;
    for (const auto name : gloamfallV90HeroFilenames) {
        // A prop that is not found is left out without an error, so the list may hold fewer than
        // three paths, in the order of the name table.
        if (auto url = KivBlenderHeroKitCatalogV1040::locateHeroAsset(name, folders)) found.push_back(std::move(*url));
    }
    return packFilesToDVPak(found, into, archiveName, device);
}

KivDVPakStreamReceiptV1085 packVerifyAndStreamHeroKits(KivDVPakGPUStreamDevice& device,
                                                       const std::filesystem::path& archiveURL,
                                                       const KivHeroAssetFolders& folders) {
    return packVerifyAndStreamHeroKits(device, createArchiveFolder(archiveURL), archiveURL.filename(), folders);
}

KivDVPakStreamReceiptV1085 packVerifyAndStreamHeroKits(KivDVPakGPUStreamDevice& device, const plat::OpenFolder& into,
                                                       const std::filesystem::path& archiveName,
                                                       const KivHeroAssetFolders& folders) {
    // Each catalog name travels beside the path it was found at, so an entry's name does not
    // depend on which folder supplied the file.
    std::vector<std::pair<std::string, std::filesystem::path>> namedFiles;
    for (const auto name : KivBlenderHeroKitCatalogV1040::canonicalFilenames) {
        if (auto url = KivBlenderHeroKitCatalogV1040::locateHeroAsset(name, folders)) {
            namedFiles.emplace_back(std::string(name), std::move(*url));
        }
    }
    const PackedArchive packed = assembleArchive(namedFiles, kHeroKitManifestVersion);
    into.writeFile(archiveName, packed.bytes);
    const std::filesystem::path shown = into.shownAs() / archiveName;

    // Read back from the folder it was written into, never by its path.
    const auto written = into.readFile(archiveName, kMaxHeroArchiveBytes);
    // By now the archive has been written, so this throw leaves the new file in the folder.
    if (!written) {
        throw plat::DomainError(kErrorDomain, archiveNotReadable, "cannot read back " + plat::shownText(shown.string()));
    }
    // The expected count comes from the manifest just packed, not from the catalog's six: with
    // four meshes found, four entries are what the check asks for.
    const bool verified = verifyHeroKitArchive(*written, packed.manifest.entries.size());

    const auto read = streamWrittenFile(device, into, archiveName, packed.bytes.size());
    return makeStreamReceipt(shown.string(), static_cast<int64_t>(packed.manifest.entries.size()),
                             packed.totalRawBytes, static_cast<int64_t>(packed.bytes.size()), verified, read,
                             kHeroKitNoReadLatencyMs);
}

}  // namespace KivDVPakBinaryArchiveStreamerV1085
