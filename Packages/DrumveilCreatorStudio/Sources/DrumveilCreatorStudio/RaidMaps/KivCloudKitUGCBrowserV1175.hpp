#pragma once
// Community raid maps: the map and prop records, the local vault of one JSON file per map, the three
// built-in flagship maps, and the browser store that lists, deploys and publishes them.
// - Records are plain values with one field table each; the vault writes them pretty-printed with sorted
//   keys, the public database carries them compact in declared order. Readers are strict: a missing key or a
//   value of the wrong type refuses the whole record.
// - The vault lives under the user's data folder ($XDG_DATA_HOME, "DrumveilFab/UGCBlueprints"); when no home
//   is known it falls back to this user's own temporary folder, never a shared one. Writes are atomic
//   (temporary file, fsync, rename), so a reader sees the old file or the whole new one.
// - The vault reader never fails: unlistable folders, unreadable, oversized or undecodable files are left
//   out. Files are taken in file-name order, so the result does not depend on the file system's listing,
//   and a map id found in several files is listed once, the newest copy winning.
// - The records and the vault are stateless and safe from any thread. The browser store is main-thread
//   only: its public-database work runs in order on one worker thread of its own, and every result comes
//   back through the main queue.
// - Publishing saves to the vault, then to the public database (the record store of Platform/Services,
//   shared between machines when a server is configured). A map is one public record named after its id,
//   so publishing it again updates that record. A publish that completes late never overwrites a newer
//   local edit of the map, and "Synced" is shown only when the public save and the vault rewrite both
//   succeeded.

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/Signal.hpp"
#include "Platform/Services/RecordStore.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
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

// The process-wide raid-map store behind the map browser. Main thread only.
class KivCloudKitUGCBrowserStoreV1175 final {
public:
    static constexpr std::string_view kInitialStatus = "Flagship + Local Vault Ready";
    static constexpr std::string_view kClearedStatus = "Cleared custom UGC props";
    // At most this many public maps are listed by one browse.
    static constexpr size_t kMaxPublishedMaps = 5000;

    struct Dependencies {
        plat::MainQueue* queue = nullptr;                      // where results come back; the shared one if null
        std::optional<std::filesystem::path> vaultDirectory;   // the user's vault folder if absent
        // Opens the public database, on the worker, at its first use and again after a failed open.
        std::function<std::unique_ptr<plat::RecordStore>()> openPublicDatabase;
        // The account check: publishing reaches the public database only for a signed-in player.
        std::function<bool()> hasAccount;
        std::function<int64_t()> nowMs;  // the public record's save time; the system clock if null
    };

    // The account check of the OS user's store: a signed-in player and a record server named by the
    // environment (without one, maps stay in the vault and the status says so).
    static bool cloudAccountAvailable();
    // The OS user's store: the configured record store, the user's vault. Created on first use (then it
    // reads the vault), never released.
    static KivCloudKitUGCBrowserStoreV1175& shared();
    explicit KivCloudKitUGCBrowserStoreV1175(Dependencies dependencies);
    // Finishes the public-database work already asked for, then stops the worker.
    ~KivCloudKitUGCBrowserStoreV1175();
    KivCloudKitUGCBrowserStoreV1175(const KivCloudKitUGCBrowserStoreV1175&) = delete;
    KivCloudKitUGCBrowserStoreV1175& operator=(const KivCloudKitUGCBrowserStoreV1175&) = delete;

    // ---- Published state (observers are told after a change) --------------------------------------
    // The vault's maps, newest first, then the flagship maps whose ids the vault does not hold.
    const std::vector<KivUGCRaidMapRecordV1175>& maps() const { return maps_; }
    const std::optional<std::string>& activeDeployedMapID() const { return activeDeployedMapID_; }
    const std::vector<KivUGCPropPlacementV1175>& activePlacements() const { return activePlacements_; }
    const std::string& statusMessage() const { return statusMessage_; }
    // The public database's maps as the last browse found them, most recently published first.
    const std::vector<KivUGCRaidMapRecordV1175>& publishedMaps() const { return publishedMaps_; }
    [[nodiscard]] plat::ObserverToken observe(std::function<void()> onChange) {
        return changed_.connect(std::move(onChange));
    }

    // ---- Operations --------------------------------------------------------------------------------
    void reloadAll();
    void deployMapLive(const KivUGCRaidMapRecordV1175& map);
    void clearDeployedMap();
    // Saves to the vault at once; the public save's outcome arrives later as a status change.
    void publishRaidMap(const KivUGCRaidMapRecordV1175& map);
    // Lists the public database's maps; `publishedMaps` changes when the listing arrives.
    void reloadPublishedMaps();
    // Public-database requests asked for and not yet answered on the main thread.
    size_t cloudRequestsInFlight() const { return inFlight_.load(); }

    // ---- The public record of a map ----------------------------------------------------------------
    // "mapID", "title", "author", "district" and, when the map can be encoded, "payloadJSON".
    static std::map<std::string, std::string> publicRecordFields(const KivUGCRaidMapRecordV1175& map);
    // The map a public record carries, or nothing when its payload is missing, does not decode or names
    // another map than the record. A listed map is in the public database, so it reads as synced.
    static std::optional<KivUGCRaidMapRecordV1175> decodePublishedMap(const plat::PublicRecord& record);
    // Lists and decodes the public maps of a store (what a browse does on the worker).
    static std::vector<KivUGCRaidMapRecordV1175> listPublishedMaps(plat::RecordStore& store,
                                                                  size_t limit = kMaxPublishedMaps);

private:
    void notify() { changed_.emit(); }
    std::filesystem::path vaultDirectory() const;
    // Runs `work` on the worker with the public database (opened if needed); `done` gets its error, if
    // any, back on the main thread, unless the store is gone by then.
    void askPublicDatabase(std::function<void(plat::RecordStore&)> work,
                           std::function<void(const std::optional<plat::DomainError>&)> done);
    void finishPublish(const KivUGCRaidMapRecordV1175& published, const std::optional<plat::DomainError>& error);
    void workerLoop();

    plat::MainQueue& queue_;
    std::optional<std::filesystem::path> vaultDirectory_;
    std::function<std::unique_ptr<plat::RecordStore>()> openPublicDatabase_;
    std::function<bool()> hasAccount_;
    std::function<int64_t()> nowMs_;

    std::vector<KivUGCRaidMapRecordV1175> maps_;
    std::optional<std::string> activeDeployedMapID_;
    std::vector<KivUGCPropPlacementV1175> activePlacements_;
    std::string statusMessage_{kInitialStatus};
    std::vector<KivUGCRaidMapRecordV1175> publishedMaps_;
    plat::Signal<> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::atomic<size_t> inFlight_{0};

    // The worker's own: its queue of jobs and the public database it opened.
    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::unique_ptr<plat::RecordStore> publicDatabase_;
    std::thread worker_;
};
