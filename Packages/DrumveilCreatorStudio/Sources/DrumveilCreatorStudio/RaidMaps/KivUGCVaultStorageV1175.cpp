/*
 * Stores each raid map as one JSON file in a vault folder, reads the folder back as a sorted list
 * without repeated ids, and supplies the built-in maps. Saving checks the id and folder, encodes,
 * creates the folder and then writes, reporting trouble by throwing; loading leaves out what it
 * cannot use. Both use localVaultDirectory when the caller names no folder. The round-trip check
 * sends one built-in map through both sides and compares what comes back.
 */
#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Codes thrown with kErrorDomain, which let a caller tell an unusable id from a missing folder.
enum VaultErrorCode : int64_t { refusedID = 1, noVaultFolder = 2 };

// Builds a prop with y fixed at 0, so the first two numbers are x and z. The call for "b1" with
// -8.5, -56, 0.4 and 1 gives x -8.5, y 0, z -56, yaw 0.4 and scale 1.
KivUGCPropPlacementV1175 prop(const char* id, const char* label, const char* meshKind, float x, float z, float yawRad,
                              float scale) {
    return {id, label, meshKind, x, 0.0f, z, yawRad, scale};
}

}  // namespace

std::string KivUGCRaidMapRecordV1175::vaultJSON() const {
    // The field table keeps declared order; the vault sorts every object's keys.
    return plat::dumpChecked(plat::json(plat::writeRecord(*this)), 2);
}

fs::path KivUGCVaultStorageV1175::localVaultDirectory() { return localVaultDirectory(plat::userDataHomeFolder()); }

fs::path KivUGCVaultStorageV1175::localVaultDirectory(const std::optional<fs::path>& dataHome) {
    // A known data folder takes precedence: "/data" gives "/data/DrumveilFab/UGCBlueprints".
    if (dataHome) return *dataHome / kVaultSubfolder;
    if (auto temporary = plat::userTemporaryFolder()) return *temporary / kVaultSubfolder;
    return {};
}

fs::path KivUGCVaultStorageV1175::saveLocally(const KivUGCRaidMapRecordV1175& map,
                                              const std::optional<fs::path>& directory) {
    const fs::path folder = directory ? *directory : localVaultDirectory();
    // The id becomes the file name unchanged, so it is checked before any folder or file is
    // touched.
    if (!plat::isPlainFileName(map.id)) {
        throw plat::DomainError(std::string(kErrorDomain), refusedID,
                                "The raid map id \"" + plat::shownText(map.id) + "\" cannot name a vault file");
    }
    if (folder.empty()) {
        throw plat::DomainError(std::string(kErrorDomain), noVaultFolder,
                                "There is no private folder for the raid-map vault");
    }
    // Encode before touching the disk, so a refused float leaves the folder and any older file as they were.
    const std::string text = map.vaultJSON();
    plat::createFolders(folder);
    // The name depends on the id alone, so saving "m1" again replaces "m1.json" instead of adding
    // a second file.
    const fs::path file = folder / (map.id + ".json");
    plat::writeFileAtomically(file, text);
    return file;
}

std::optional<KivUGCRaidMapRecordV1175> KivUGCVaultStorageV1175::decodeVaultFile(std::string_view bytes) {
    try {
        return KivUGCRaidMapRecordV1175::decodeJSON(bytes);
    } catch (const plat::JsonError&) {
        return std::nullopt;
    }
}

std::vector<KivUGCRaidMapRecordV1175> KivUGCVaultStorageV1175::loadLocalVault(const std::optional<fs::path>& directory) {
    const fs::path folder = directory ? *directory : localVaultDirectory();
    // A save killed midway leaves its temporary beside the map; a vault that is only read would keep it.
    if (!folder.empty()) plat::removeAbandonedTemporaries(folder, [](std::string_view name) { return name.ends_with(".json"); });
    std::vector<fs::path> files;
    std::error_code error;
    // This form reports through `error` instead of throwing, so a folder that does not exist yet
    // reads as an empty vault.
    fs::directory_iterator it(folder, error);
    if (error || folder.empty()) return {};
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return {};
        // The extension is compared exactly, so "m1.JSON" is passed over.
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    std::vector<KivUGCRaidMapRecordV1175> maps;
    for (const auto& file : files) {
        // Folders, pipes and devices named "*.json" are no maps (a pipe would block the read).
        if (!fs::is_regular_file(file, error)) continue;
        // The limit is 4 << 20, or 4194304 bytes. Files that yield no bytes are left out without a
        // log entry; those that were read but do not decode are noted below.
        const auto bytes = plat::readFileBytes(file, kMaxVaultFileBytes);
        if (!bytes) continue;
        auto map = decodeVaultFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!map) {
            plat::noteFailure("kiv.raidMapVault", file.filename().string() + " is not a raid map and is not listed");
            continue;
        }
        maps.push_back(std::move(*map));
    }
    // Newest first; equal stamps keep file-name order.
    std::stable_sort(maps.begin(), maps.end(),
                     [](const auto& a, const auto& b) { return a.createdISO > b.createdISO; });
    // A map copied under another file name would otherwise be listed (and shown active) twice.
    std::set<std::string> seen;
    // insert reports false for an id already seen, so the first copy stays. This relies on the
    // sort above: of two copies stamped 12:00 and 12:05 on the same day, the 12:05 one comes first
    // and is kept.
    std::erase_if(maps, [&](const auto& map) { return !seen.insert(map.id).second; });
    return maps;
}

// Each call stamps the maps anew, so results of two calls can differ in createdISO and compare
// unequal.
std::vector<KivUGCRaidMapRecordV1175> KivUGCVaultStorageV1175::flagshipRaidPacks() {
    std::vector<KivUGCRaidMapRecordV1175> maps;
    // The record is filled by position: after the props come likes (412), syncedToCloudKit (true)
    // and createdISO. Reordering the struct's members would change what these initialisers mean.
    maps.push_back({"flagship_6th_ave_mercy_siege", "6th Ave Mercy Hospital Siege", "DRUMVEIL-HQ", "Midtown 6th Ave",
                    "Walk-in Mercy Hospital sniper defense with fortified ConEd relay barricades and explosive barrel "
                    "chokepoints.",
                    {prop("b1", "East Chokepoint Barrel", "barrel", -8.5f, -56.0f, 0.4f, 1.0f),
                     prop("b2", "Mercy Doorway Barrel", "barrel", -12.0f, -63.0f, 1.1f, 1.0f),
                     prop("c1", "Substation Cover Crate", "crate", 4.2f, -44.0f, 0.25f, 1.25f),
                     prop("c2", "6th Ave Ambush Crate", "crate", -5.4f, -38.5f, -0.35f, 1.25f)},
                    412, true, plat::utcNowISO8601()});
    maps.push_back({"flagship_coned_blackout_gauntlet", "ConEd Blackout Convoy Gauntlet", "KORIN-M6",
                    "6th Ave Power Corridor",
                    "High-speed 4P Warthog escort corridor with dual explosive traps around the sparking ConEd Power "
                    "Core.",
                    {prop("g1", "Core Flanking Barrel L", "barrel", -4.2f, -26.0f, 0.0f, 1.0f),
                     prop("g2", "Core Flanking Barrel R", "barrel", 4.2f, -26.0f, 0.5f, 1.0f),
                     prop("g3", "Substation Sandbag Crate", "crate", 6.5f, -43.5f, 0.15f, 1.35f)},
                    289, true, plat::utcNowISO8601()});
    // The barrels form a chain: the first and second stand about 4.1 units apart, the second and
    // third about 5.6.
    maps.push_back({"flagship_squall_killbox", "Cat-4 Gloamfall Killbox", "DRUMVEIL-KIV", "Times Square South",
                    "Built for 3x Scrap Cat-4 Squalls \u2014 chained barrel dominoes designed to bait Screamers and "
                    "Acid Spitters.",
                    {prop("s1", "Domino Barrel 1", "barrel", 0.0f, -33.0f, 0.2f, 1.0f),
                     prop("s2", "Domino Barrel 2", "barrel", 2.2f, -36.5f, 0.8f, 1.0f),
                     prop("s3", "Domino Barrel 3", "barrel", -2.5f, -39.5f, 1.4f, 1.0f),
                     prop("s4", "Overwatch Crate", "crate", -6.0f, -29.0f, 0.45f, 1.2f)},
                    344, true, plat::utcNowISO8601()});
    return maps;
}

KivUGCRoundTripResultV1175 KivUGCVaultStorageV1175::verifyPublishAndReloadRoundTrip(const fs::path& tempDirectory) {
    // One copy is kept for both the save and the comparison, since a second call could carry a
    // later stamp and fail to match.
    const KivUGCRaidMapRecordV1175 flagship = flagshipRaidPacks().front();
    fs::path file;
    try {
        file = saveLocally(flagship, tempDirectory);
    } catch (const plat::DomainError& error) {
        plat::noteFailure("kiv.raidMapVault", std::string("the round trip could not save: ") + error.what());
        return {};
    }
    const auto bytes = plat::readFileBytes(file, kMaxVaultFileBytes);
    if (!bytes) return {};
    // Loading the whole folder, not just the saved file, puts listing, sorting and the removal of
    // repeated ids under the check too. The map is then found by id, so other maps in the folder
    // do no harm.
    const auto maps = loadLocalVault(tempDirectory);
    const auto it = std::find_if(maps.begin(), maps.end(), [&](const auto& map) { return map.id == flagship.id; });
    if (it == maps.end()) return {};
    const auto byteSize = static_cast<int64_t>(bytes->size());
    // Success needs equality in every field and a file under 4096 bytes. An equal map in a file of
    // exactly 4096 bytes gives ok false, yet its size and its prop count of 4 are still reported.
    return {*it == flagship && byteSize < 4096, byteSize, static_cast<int64_t>(it->placements.size())};
}
