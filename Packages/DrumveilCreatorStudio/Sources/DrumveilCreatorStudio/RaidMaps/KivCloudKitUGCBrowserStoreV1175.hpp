#pragma once
// The browser store of the community raid maps: it lists the vault's and the flagship maps, deploys one
// live and publishes maps to the public database.
// - Main thread only: its public-database work runs in order on one worker thread of its own, and every
//   result comes back through the main queue.
// - Publishing saves to the vault, then to the public database (the record store of Platform/Services,
//   shared between machines when a server is configured). A map is one public record named after its id,
//   so publishing it again updates that record. A publish that completes late never overwrites a newer
//   local edit of the map, and "Synced" is shown only when the public save and the vault rewrite both
//   succeeded.

#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"

#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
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
    plat::ChangeCallbacks<> changed_;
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
