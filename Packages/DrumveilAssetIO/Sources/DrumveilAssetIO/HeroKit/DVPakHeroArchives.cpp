#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"

#include <system_error>
#include <vector>

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"

namespace KivDVPakBinaryArchiveStreamerV1085 {
namespace {

constexpr char kErrorDomain[] = "DrumveilAssetIO.dvpak";

enum ErrorCode : int64_t {
    archiveNotReadable = 4,
};

// A hero archive holds six meshes; the written file is read back whole up to this size.
constexpr uint64_t kMaxHeroArchiveBytes = uint64_t(1) << 32;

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
    if (folders.engineDeveloper) candidates.push_back(*folders.engineDeveloper / "GoldenVaultPack" / kGloamfallHeroArchiveName);
    for (const auto& candidate : candidates) {
        if (pathExists(candidate)) return candidate;
    }
    return std::nullopt;
}

KivDVPakStreamReceiptV1085 packGloamfallV90HeroesArchive(KivDVPakGPUStreamDevice* device,
                                                         const std::filesystem::path& archiveURL,
                                                         const KivHeroAssetFolders& folders) {
    std::vector<std::filesystem::path> found;
    for (const auto name : gloamfallV90HeroFilenames) {
        if (auto url = KivBlenderHeroKitCatalogV1040::locateHeroAsset(name, folders)) found.push_back(std::move(*url));
    }
    return packFilesToDVPak(found, archiveURL, device);
}

KivDVPakStreamReceiptV1085 packVerifyAndStreamHeroKits(KivDVPakGPUStreamDevice& device,
                                                       const std::filesystem::path& archiveURL,
                                                       const KivHeroAssetFolders& folders) {
    createArchiveFolder(archiveURL);
    std::vector<std::pair<std::string, std::filesystem::path>> namedFiles;
    for (const auto name : KivBlenderHeroKitCatalogV1040::canonicalFilenames) {
        if (auto url = KivBlenderHeroKitCatalogV1040::locateHeroAsset(name, folders)) {
            namedFiles.emplace_back(std::string(name), std::move(*url));
        }
    }
    const PackedArchive packed = assembleArchive(namedFiles, kHeroKitManifestVersion);
    plat::writeFileAtomically(archiveURL, packed.bytes);

    const auto written = plat::readFileBytes(archiveURL, kMaxHeroArchiveBytes);
    if (!written) {
        throw plat::DomainError(kErrorDomain, archiveNotReadable, "cannot read back " + plat::shownText(archiveURL.string()));
    }
    const bool verified = verifyHeroKitArchive(*written, packed.manifest.entries.size());

    const auto read = device.streamWholeFile(archiveURL, packed.bytes.size());
    return makeStreamReceipt(archiveURL.string(), static_cast<int64_t>(packed.manifest.entries.size()),
                             packed.totalRawBytes, static_cast<int64_t>(packed.bytes.size()), verified, read,
                             kHeroKitNoReadLatencyMs);
}

}  // namespace KivDVPakBinaryArchiveStreamerV1085
