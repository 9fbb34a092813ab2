/*
 * Keeps the list of raid maps, the deployed map and a status text on the main thread, and hands
 * public-database work to one worker thread. A publish writes the vault, reloads the list and
 * queues a public save, whose outcome returns through the main queue to finishPublish, where the
 * vault copy is marked as synced. A browse takes the same route and replaces the published list.
 * The job queue and the stop flag are shared under workerMutex_, while publicDatabase_ is touched
 * by the worker's jobs alone.
 */
#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Services/GameCenter.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace fs = std::filesystem;
using Store = KivCloudKitUGCBrowserStoreV1175;
using Map = KivUGCRaidMapRecordV1175;

namespace {

std::string quoted(const std::string& title) { return "'" + title + "'"; }

}  // namespace

Store& Store::shared() {
    // The store is held through a pointer that is not deleted, so its destructor does not run at
    // program exit and exit does not wait there for queued jobs to finish.
    static auto* store = [] {
        Dependencies d;
        d.queue = &plat::MainQueue::shared();
        d.openPublicDatabase = plat::openConfiguredRecordStore;
        d.hasAccount = cloudAccountAvailable;
        return new Store(std::move(d));
    }();
    return *store;
}

bool Store::cloudAccountAvailable() {
    // Without a server the record store is this machine's own file: nothing would be shared.
    return plat::configuredRecordServer().has_value() && plat::GameCenter::osUserPlayer().isAuthenticated;
}

Store::KivCloudKitUGCBrowserStoreV1175(Dependencies d)
    : queue_(d.queue ? *d.queue : plat::MainQueue::shared()),
      vaultDirectory_(std::move(d.vaultDirectory)),
      openPublicDatabase_(d.openPublicDatabase ? std::move(d.openPublicDatabase)
                                               : std::function<std::unique_ptr<plat::RecordStore>()>(
                                                     plat::openConfiguredRecordStore)),
      hasAccount_(d.hasAccount ? std::move(d.hasAccount) : [] { return false; }),
      nowMs_(d.nowMs ? std::move(d.nowMs) : [] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
      }) {
    // Started in the constructor body, once all members are initialised, because workerLoop locks
    // the mutex and waits on the condition variable straight away.
    worker_ = std::thread([this] { workerLoop(); });
    reloadAll();
}

Store::~KivCloudKitUGCBrowserStoreV1175() {
    *alive_ = false;
    {
        std::lock_guard lock(workerMutex_);
        // Set under the mutex, so the worker cannot miss it between testing its wait condition and
        // falling asleep.
        stopping_ = true;
    }
    workerWake_.notify_all();
    // The members the remaining jobs use must outlive them, so destruction waits here for the last
    // job.
    worker_.join();
}

fs::path Store::vaultDirectory() const {
    return vaultDirectory_ ? *vaultDirectory_ : KivUGCVaultStorageV1175::localVaultDirectory();
}

void Store::reloadAll() {
    auto list = KivUGCVaultStorageV1175::loadLocalVault(vaultDirectory());
    std::set<std::string> ids;
    for (const auto& map : list) ids.insert(map.id);
    // A vault map hides the flagship with the same id. With flagships A, B and C and a vault
    // holding B, the list is the vault's maps followed by A and C.
    for (auto& flagship : KivUGCVaultStorageV1175::flagshipRaidPacks()) {
        if (!ids.contains(flagship.id)) list.push_back(std::move(flagship));
    }
    maps_ = std::move(list);
    notify();
}

void Store::deployMapLive(const Map& map) {
    activeDeployedMapID_ = map.id;
    // The placements are copied, so reloading the list or saving an edit of the map leaves the
    // deployed props as they are until the next deploy or clear.
    activePlacements_ = map.placements;
    statusMessage_ = "Deployed " + quoted(map.title) + " (" + std::to_string(map.placements.size()) +
                     " live props on 6th Ave)";
    notify();
}

void Store::clearDeployedMap() {
    activeDeployedMapID_.reset();
    activePlacements_.clear();
    statusMessage_ = std::string(kClearedStatus);
    notify();
}

std::map<std::string, std::string> Store::publicRecordFields(const Map& map) {
    std::map<std::string, std::string> fields{
        {"mapID", map.id}, {"title", map.title}, {"author", map.authorCallsign}, {"district", map.district}};
    try {
        // The right side is evaluated first, so a throwing encoder leaves no empty "payloadJSON"
        // entry behind. decodePublishedMap then skips such a record because the key is absent.
        fields["payloadJSON"] = map.compactJSON();
    } catch (const plat::JsonError& error) {
        // A map that cannot be encoded is still announced, without its payload.
        plat::noteFailure("kiv.raidMapStore", "map " + map.id + " announced without its payload: " + error.what());
    }
    return fields;
}

std::optional<Map> Store::decodePublishedMap(const plat::PublicRecord& record) {
    const auto payload = record.fields.find("payloadJSON");
    const auto mapID = record.fields.find("mapID");
    if (payload == record.fields.end() || mapID == record.fields.end()) return std::nullopt;
    try {
        Map map = Map::decodeJSON(payload->second);
        // A record whose payload names another map is not that map.
        if (map.id != mapID->second || map.id != record.recordName) return std::nullopt;
        // The payload was encoded before its public save completed, so the flag inside it can
        // still be false.
        map.syncedToCloudKit = true;
        return map;
    } catch (const plat::JsonError&) {
        return std::nullopt;
    }
}

std::vector<Map> Store::listPublishedMaps(plat::RecordStore& store, size_t limit) {
    std::vector<Map> maps;
    // The limit counts records before decoding: if 5000 records come back and 3 do not decode,
    // 4997 maps are listed.
    for (const auto& record : store.records(std::string(KivUGCVaultStorageV1175::recordType), limit)) {
        if (auto map = decodePublishedMap(record)) maps.push_back(std::move(*map));
    }
    return maps;
}

void Store::publishRaidMap(const Map& map) {
    try {
        // The vault comes first: when this save fails with a DomainError, nothing is sent to the
        // public database.
        KivUGCVaultStorageV1175::saveLocally(map, vaultDirectory());
    } catch (const plat::DomainError& e) {
        statusMessage_ = "Save error: " + e.message();
        notify();
        return;
    }
    reloadAll();
    statusMessage_ = "Saved " + quoted(map.title) + " to Vault \u00b7 Publishing to the Record Store\u2026";
    notify();
    if (!hasAccount_()) {
        statusMessage_ = "Published " + quoted(map.title) + " to Local Kiv Vault (Ready for Gloamfall)";
        notify();
        return;
    }
    // The record is named after the map, so publishing the map again updates the one record.
    const int64_t savedAt = nowMs_();
    // The fields, id and save time are captured by value on the main thread, so the worker sends
    // the map as it was when publishing was asked for, however long the job waits in the queue.
    askPublicDatabase(
        [fields = publicRecordFields(map), id = map.id, savedAt](plat::RecordStore& db) {
            db.saveRecord(std::string(KivUGCVaultStorageV1175::recordType), id, fields, savedAt);
        },
        [this, map](const std::optional<plat::DomainError>& error) { finishPublish(map, error); });
}

void Store::finishPublish(const Map& published, const std::optional<plat::DomainError>& error) {
    if (error) {
        statusMessage_ = "Saved " + quoted(published.title) + " locally (the record store did not take it)";
        notify();
        return;
    }
    // A newer local edit of the map (saved while this publish was under way) is kept: its own publish, if
    // any, reports for it.
    const fs::path file = vaultDirectory() / (published.id + ".json");
    // The comparison covers every field. If "One" was published and the file now holds the title
    // "Two", the file stays as it is. A file that is missing or does not decode does not count as
    // a newer edit, and the synced copy is written.
    if (const auto bytes = plat::readFileBytes(file, KivUGCVaultStorageV1175::kMaxVaultFileBytes)) {
        const auto current = KivUGCVaultStorageV1175::decodeVaultFile(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (current && *current != published) {
            statusMessage_ = "Published " + quoted(published.title) + " to the Record Store \u00b7 newer local edit kept";
            notify();
            return;
        }
    }
    Map synced = published;
    synced.syncedToCloudKit = true;
    try {
        KivUGCVaultStorageV1175::saveLocally(synced, vaultDirectory());
    } catch (const plat::DomainError& e) {
        statusMessage_ = "Published " + quoted(published.title) + " to the Record Store \u00b7 Vault save error: " + e.message();
        notify();
        return;
    }
    reloadAll();
    statusMessage_ = "Synced " + quoted(published.title) + " live to the Public Record Store!";
    notify();
}

void Store::reloadPublishedMaps() {
    // Shared by both closures: the worker fills the list, and the main thread reads it only after
    // the work has returned, so the two do not touch it at the same time.
    auto listed = std::make_shared<std::vector<Map>>();
    askPublicDatabase([listed](plat::RecordStore& db) { *listed = listPublishedMaps(db); },
                      [this, listed](const std::optional<plat::DomainError>& error) {
                          if (error) {
                              // A failed browse changes the status only; the list from the last
                              // successful one stays.
                              statusMessage_ = "Public raid maps unavailable: " + error->message();
                          } else {
                              publishedMaps_ = std::move(*listed);
                          }
                          notify();
                      });
}

void Store::askPublicDatabase(std::function<void(plat::RecordStore&)> work,
                              std::function<void(const std::optional<plat::DomainError>&)> done) {
    // Raised before the job is queued and lowered just before `done` runs, so waiting, running and
    // posted requests are all counted, and `done` no longer sees its own.
    inFlight_ += 1;
    auto job = [this, work = std::move(work), done = std::move(done), alive = std::weak_ptr<bool>(alive_)] {
        std::optional<plat::DomainError> error;
        try {
            if (!publicDatabase_) publicDatabase_ = openPublicDatabase_();
            // A DomainError from the work leaves the database open for the next job, and `done`
            // receives it in the same form as a failed open.
            work(*publicDatabase_);
        } catch (const plat::DomainError& e) {
            error = e;
        }
        queue_.post([this, done, error, alive] {
            const auto owner = alive.lock();
            // This check must precede any use of `this`. The store is destroyed on the main
            // thread, where this closure also runs, so the flag cannot change between the check
            // and the call.
            if (!owner || !*owner) return;
            inFlight_ -= 1;
            done(error);
        });
    };
    {
        std::lock_guard lock(workerMutex_);
        jobs_.push_back(std::move(job));
    }
    workerWake_.notify_one();
}

void Store::workerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(workerMutex_);
            // The condition is tested before sleeping and after every wake-up, so a job queued
            // before the wait began is still found.
            workerWake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, with every job asked for done
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so the main thread can queue more work during a slow request.
        job();
    }
}
