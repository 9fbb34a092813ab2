#pragma once
// Community raid maps as values: the map and prop records, the local vault of one JSON file per map and
// the three built-in flagship maps.
// - Records are plain values with one field table each; the vault writes them pretty-printed with sorted
//   keys, the public database carries them compact in declared order. Readers are strict: a missing key or a
//   value of the wrong type refuses the whole record.
// - The vault lives under the user's data folder ($XDG_DATA_HOME, "DrumveilFab/UGCBlueprints"); when no home
//   is known it falls back to this user's own temporary folder, never a shared one. Writes are atomic
//   (temporary file, fsync, rename), so a reader sees the old file or the whole new one.
// - The vault reader never fails: unlistable folders, unreadable, oversized or undecodable files are left
//   out. Files are taken in file-name order, so the result does not depend on the file system's listing,
//   and a map id found in several files is listed once, the newest copy winning.
// - The records and the vault are stateless and safe from any thread.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One prop of a raid map.
struct KivUGCPropPlacementV1175 {
    std::string id;
    std::string label;
    std::string meshKind;
    float x = 0;
    float y = 0;
    float z = 0;
    float yawRad = 0;
    float scale = 1;

    static constexpr auto jsonFields() {
        using R = KivUGCPropPlacementV1175;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("id", &R::id),
                                plat::field("label", &R::label),
                                plat::field("meshKind", &R::meshKind),
                                plat::field("x", &R::x),
                                plat::field("y", &R::y),
                                plat::field("z", &R::z),
                                plat::field("yawRad", &R::yawRad),
                                plat::field("scale", &R::scale));
    }

    bool operator==(const KivUGCPropPlacementV1175&) const = default;
};

// One user-made raid map.
struct KivUGCRaidMapRecordV1175 {
    std::string id;
    std::string title;
    std::string authorCallsign;
    std::string district;
    std::string summary;
    std::vector<KivUGCPropPlacementV1175> placements;
    int64_t likes = 0;
    bool syncedToCloudKit = false;
    std::string createdISO;  // UTC to whole seconds with "Z": the vault's sort key

    static constexpr auto jsonFields() {
        using R = KivUGCRaidMapRecordV1175;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("id", &R::id),
                                plat::field("title", &R::title),
                                plat::field("authorCallsign", &R::authorCallsign),
                                plat::field("district", &R::district),
                                plat::field("summary", &R::summary),
                                plat::field("placements", &R::placements),
                                plat::field("likes", &R::likes),
                                plat::field("syncedToCloudKit", &R::syncedToCloudKit),
                                plat::field("createdISO", &R::createdISO));
    }

    // The public database's form: compact, keys in declared order. Throws plat::JsonError for a
    // non-finite float or a text that is not UTF-8.
    std::string compactJSON() const { return plat::encodeRecord(*this); }
    // The vault's form: pretty-printed, every object's keys sorted. Throws like compactJSON.
    std::string vaultJSON() const;
    // A record from either form; every failure is a plat::JsonError.
    static KivUGCRaidMapRecordV1175 decodeJSON(std::string_view text) {
        return plat::decodeRecord<KivUGCRaidMapRecordV1175>(text);
    }

    bool operator==(const KivUGCRaidMapRecordV1175&) const = default;
};

// The result of the write-and-reload self-check.
struct KivUGCRoundTripResultV1175 {
    bool ok = false;
    int64_t byteSize = 0;
    int64_t propCount = 0;

    bool operator==(const KivUGCRoundTripResultV1175&) const = default;
};

// The vault's operations; no instances, no state.
struct KivUGCVaultStorageV1175 {
    KivUGCVaultStorageV1175() = delete;

    // The record type under which maps are published to the public database.
    static constexpr std::string_view recordType = "KivUGCStageBlueprint";
    static constexpr std::string_view kVaultSubfolder = "DrumveilFab/UGCBlueprints";
    // A vault file larger than this is not a map this program wrote; it is skipped unread.
    static constexpr uint64_t kMaxVaultFileBytes = 4u << 20;
    // Error domain of a refused id or a folder without a home.
    static constexpr std::string_view kErrorDomain = "KivUGCVaultStorageV1175";

    // "DrumveilFab/UGCBlueprints" under the user's data folder, or under this user's own temporary folder
    // when no home is known; empty when neither exists (saving then fails, loading finds nothing).
    // Working it out creates nothing but that private temporary folder.
    static std::filesystem::path localVaultDirectory();
    // The vault folder for a given data folder (nothing: no home is known).
    static std::filesystem::path localVaultDirectory(const std::optional<std::filesystem::path>& dataHome);

    // Writes the map as "<id>.json" into the folder (the vault folder when none is given) and returns the
    // file's path. Throws plat::DomainError for an id that is not one plain file name, plat::JsonError for a
    // non-finite float, and the file system's error when the folder or file cannot be written; nothing is
    // partly written.
    static std::filesystem::path saveLocally(const KivUGCRaidMapRecordV1175& map,
                                             const std::optional<std::filesystem::path>& directory = std::nullopt);

    // The maps of the folder's "*.json" files, newest createdISO first; never fails.
    static std::vector<KivUGCRaidMapRecordV1175> loadLocalVault(
        const std::optional<std::filesystem::path>& directory = std::nullopt);

    // The vault file's record, or nothing for bytes that are not one.
    static std::optional<KivUGCRaidMapRecordV1175> decodeVaultFile(std::string_view bytes);

    // The three built-in maps, stamped with the current time.
    static std::vector<KivUGCRaidMapRecordV1175> flagshipRaidPacks();

    // Saves flagship map 1 into the folder, reads it back and compares; (false, 0, 0) on any failure.
    static KivUGCRoundTripResultV1175 verifyPublishAndReloadRoundTrip(const std::filesystem::path& tempDirectory);
};
