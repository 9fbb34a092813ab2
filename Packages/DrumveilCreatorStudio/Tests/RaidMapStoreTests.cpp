// The raid-map store: the vault's listing, deploying and clearing, saving and publishing to the public
// records with and without an account or server, and two machines sharing one published map.
#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Services/GameCenter.hpp"
#include "Tests/Support/PostgresServer.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <set>

namespace {

namespace fs = std::filesystem;
using Store = KivCloudKitUGCBrowserStoreV1175;
using Vault = KivUGCVaultStorageV1175;
using Map = KivUGCRaidMapRecordV1175;

Map userMap(std::string id, std::string title, std::string createdISO = "2026-12-14T10:00:00Z") {
    return {std::move(id), std::move(title), "ADA-7", "Lower East Side", "Crates everywhere.",
            {{"p1", "Corner Crate", "crate", 1.5f, 0.0f, -3.25f, 0.1f, 1.0f}}, 3, false, std::move(createdISO)};
}

std::vector<std::string> idsOf(const std::vector<Map>& maps) {
    std::vector<std::string> ids;
    for (const auto& m : maps) ids.push_back(m.id);
    return ids;
}

// The public database as the store sees it: a real SQLite store behind a gate the test opens, and a
// switch that makes saves fail.
struct GatedDatabase {
    std::mutex mutex;
    // Starts as an already kept promise, so saves pass straight through until a test closes the
    // gate. It is a shared_future because several saves may wait on the same one.
    std::shared_future<void> gate = [] {
        std::promise<void> open;
        open.set_value();
        return open.get_future().share();
    }();
    bool failSaves = false;
    // Counts how often a store opened the database, so a test can tell that nothing was sent at
    // all or that one connection was reused.
    int opens = 0;
};

class GatedStore final : public plat::RecordStore {
public:
    // The control is shared with the fixture, so it stays alive whichever of the two goes first.
    GatedStore(std::unique_ptr<plat::RecordStore> inner, std::shared_ptr<GatedDatabase> control)
        : inner_(std::move(inner)), control_(std::move(control)) {}
    std::string_view backendName() const override { return inner_->backendName(); }
    int64_t saveRecord(const std::string& t, const std::string& n, const std::map<std::string, std::string>& f,
                       int64_t at) override {
        std::shared_future<void> gate;
        bool fail = false;
        {
            // The gate and the switch are copied under the lock, but the wait happens outside it.
            // Waiting with the mutex held would block closeGate() and the opening of another
            // database. A save therefore keeps the gate and the failure choice it started with.
            std::lock_guard lock(control_->mutex);
            gate = control_->gate;
            fail = control_->failSaves;
        }
        gate.wait();
        // Thrown before the inner store is called, so a failed save leaves no trace in the SQLite
        // file.
        if (fail) throw plat::DomainError("plat.recordstore", plat::RecordStore::unavailable, "server gone");
        return inner_->saveRecord(t, n, f, at);
    }
    // Reading passes by the gate, so a browse is not held up while saves are.
    std::vector<plat::PublicRecord> records(const std::string& t, size_t limit) override {
        return inner_->records(t, limit);
    }
    void deleteRecord(const std::string& t, const std::string& n) override { inner_->deleteRecord(t, n); }
    void submitScores(const std::vector<plat::LeaderboardEntry>& e, int64_t at) override { inner_->submitScores(e, at); }
    std::vector<plat::LeaderboardEntry> dayScores(const std::string& b, const std::string& d) override {
        return inner_->dayScores(b, d);
    }

private:
    std::unique_ptr<plat::RecordStore> inner_;
    std::shared_ptr<GatedDatabase> control_;
};

// Stores made by one test share its vault folder, public database file and main queue, so a second
// store sees what the first one left on disk. Replies are handled on the test's own thread, when
// settle() runs the queue.
class RaidMapStoreTest : public ::testing::Test {
protected:
    // The account is a plain flag here, so the tests do not depend on who is logged in. The
    // callbacks capture this, so a store must not outlive the fixture.
    std::unique_ptr<Store> makeStore(bool account = true) {
        Store::Dependencies d;
        d.queue = &queue_;
        d.vaultDirectory = vault();
        d.hasAccount = [account] { return account; };
        d.openPublicDatabase = [this, control = control_] {
            std::lock_guard lock(control->mutex);
            control->opens += 1;
            return std::make_unique<GatedStore>(openDatabase(), control);
        };
        // Each call gives a later time than the one before, so two writes do not share a
        // timestamp.
        d.nowMs = [this] { return ++clockMs_; };
        return std::make_unique<Store>(std::move(d));
    }
    std::unique_ptr<plat::RecordStore> openDatabase() const {
        return plat::openSQLiteRecordStore(scratch_ / "public.sqlite3");
    }
    fs::path vault() const { return scratch_ / "vault"; }
    // Holds the public database's saves until the returned promise is kept.
    std::promise<void> closeGate() {
        std::promise<void> release;
        std::lock_guard lock(control_->mutex);
        control_->gate = release.get_future().share();
        return release;
    }
    // Runs the main queue until the store has heard back from the public database.
    void settle(Store& store) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store.cloudRequestsInFlight() > 0 && std::chrono::steady_clock::now() < end) {
            queue_.waitForTask(std::chrono::milliseconds(50));
            queue_.runPending();
        }
        ASSERT_EQ(store.cloudRequestsInFlight(), 0u);
    }
    // Opens its own connection to the same file, so it sees what was really stored and not what
    // the store remembers.
    std::vector<plat::PublicRecord> publicRecords() const {
        return openDatabase()->records(std::string(Vault::recordType), 100);
    }

    // Declared first and so destroyed last: the folder is removed after the queue and the control
    // are gone.
    vellamtest::ScratchFolder scratch_{"vellam_raidstore"};
    plat::MainQueue queue_;
    std::shared_ptr<GatedDatabase> control_ = std::make_shared<GatedDatabase>();
    int64_t clockMs_ = 1000;
};

TEST_F(RaidMapStoreTest, ListsTheVaultNewestFirstThenTheFlagshipsItDoesNotHold) {
    auto empty = makeStore();
    EXPECT_EQ(idsOf(empty->maps()), (std::vector<std::string>{"flagship_6th_ave_mercy_siege",
                                                              "flagship_coned_blackout_gauntlet",
                                                              "flagship_squall_killbox"}));
    EXPECT_EQ(empty->statusMessage(), "Flagship + Local Vault Ready");

    // Saved under a flagship's id, this map takes that flagship's place and must not be listed
    // beside it.
    Map replaced = userMap("flagship_coned_blackout_gauntlet", "My Gauntlet", "2026-01-01T00:00:00Z");
    Vault::saveLocally(replaced, vault());
    Vault::saveLocally(userMap("mine", "Mine", "2026-12-14T10:00:00Z"), vault());
    auto store = makeStore();
    // The two vault maps come first, December before January, and then the two flagships whose ids
    // the vault does not hold, in their usual order.
    EXPECT_EQ(idsOf(store->maps()), (std::vector<std::string>{"mine", "flagship_coned_blackout_gauntlet",
                                                              "flagship_6th_ave_mercy_siege", "flagship_squall_killbox"}));
    EXPECT_EQ(store->maps()[1].title, "My Gauntlet");
}

TEST_F(RaidMapStoreTest, DeployAndClearChangeTheActiveMapAndTheStatus) {
    auto store = makeStore();
    int changes = 0;
    // The token has to be kept in a variable: dropping it ends the observation and the count would
    // stay at 0.
    auto token = store->observe([&] { ++changes; });
    Map bare = userMap("bare", "Bare Streets");
    // A map without placements can still be deployed; it reports 0 props and is not treated as an
    // error.
    bare.placements.clear();
    store->deployMapLive(bare);
    EXPECT_EQ(store->statusMessage(), "Deployed 'Bare Streets' (0 live props on 6th Ave)");
    const Map flagship = store->maps()[0];
    store->deployMapLive(flagship);
    EXPECT_EQ(store->activeDeployedMapID(), flagship.id);
    EXPECT_EQ(store->activePlacements(), flagship.placements);
    EXPECT_EQ(store->statusMessage(), "Deployed '6th Ave Mercy Hospital Siege' (4 live props on 6th Ave)");
    store->clearDeployedMap();
    EXPECT_FALSE(store->activeDeployedMapID());
    EXPECT_TRUE(store->activePlacements().empty());
    EXPECT_EQ(store->statusMessage(), "Cleared custom UGC props");
    // Two deploys and one clear give one notice each, although each of them changes the active
    // map, the placements and the status together.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(store->maps().size(), 3u);  // deploying touches no list
}

// A refused id, and an id or title that is not UTF-8, are a one-line save error that sends nothing.
TEST_F(RaidMapStoreTest, ARefusedIdOrTextIsASaveErrorAndSendsNothing) {
    struct Case { const char* id; const char* title; };
    // The ids try to leave the vault folder or carry an escape code and a line break. Byte 0xff
    // does not occur in UTF-8, and e2 82 is a three-byte character cut after two.
    for (const Case c : {Case{"../escape", "Escape"}, Case{"../\x1b[2J\nboom", "Escape"}, Case{"map\xff", "Escape"},
                         Case{"mine", "Night\xff Shift"}, Case{"mine", "Cut \xe2\x82"}}) {
        SCOPED_TRACE(plat::shownText(c.id) + " / " + plat::shownText(c.title));
        auto store = makeStore();
        const auto before = store->maps();
        store->publishRaidMap(userMap(c.id, c.title));
        const std::string status = store->statusMessage();
        EXPECT_EQ(status.rfind("Save error: ", 0), 0u) << status;
        EXPECT_GT(status.size(), std::string("Save error: ").size());
        EXPECT_TRUE(plat::isWellFormedUTF8(status)) << plat::shownText(status);
        // The message may quote the refused id, so it has to come out as one readable line,
        // without the id's own newline or escape character.
        EXPECT_EQ(status.find_first_of("\n\x1b"), std::string::npos) << plat::shownText(status);
        EXPECT_EQ(idsOf(store->maps()), idsOf(before));
        EXPECT_EQ(store->cloudRequestsInFlight(), 0u);
        // The refusal comes before the database is even opened.
        EXPECT_EQ(control_->opens, 0);
    }
    // Two cases pair a usable id with a broken title. They must be refused before the vault file
    // is written, not after.
    EXPECT_FALSE(fs::exists(vault() / "mine.json"));
}

TEST_F(RaidMapStoreTest, WithoutAnAccountTheMapStaysLocal) {
    auto store = makeStore(false);
    store->publishRaidMap(userMap("mine", "Night Shift", "2027-01-01T00:00:00Z"));
    EXPECT_EQ(store->statusMessage(), "Published 'Night Shift' to Local Kiv Vault (Ready for Gloamfall)");
    // Without an account the map still goes into the vault and the list; just the public half is
    // left out.
    EXPECT_EQ(store->maps().front().id, "mine");
    EXPECT_TRUE(fs::exists(vault() / "mine.json"));
    EXPECT_EQ(store->cloudRequestsInFlight(), 0u);
    EXPECT_EQ(control_->opens, 0);
}

TEST(RaidMapStoreAccount, WithoutARecordServerNothingIsPublicSoThereIsNoAccount) {
    // With no server named, the record store is this machine's own file: a publish there would claim a
    // public share that did not happen.
    const char* saved = std::getenv(plat::kRecordStoreServerVariable);
    // Copied into a string of its own, since the pointer from getenv may no longer hold after
    // setenv or unsetenv.
    const std::optional<std::string> server = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* value;  // nullptr: not set
        bool account;
    };
    // An empty value counts like an unset one. The last case names a server that need not answer:
    // the check looks at the setting and does not connect.
    for (const Case c : {Case{nullptr, false}, Case{"", false}, Case{"host=/nowhere port=1", true}}) {
        if (c.value) setenv(plat::kRecordStoreServerVariable, c.value, 1); else unsetenv(plat::kRecordStoreServerVariable);
        // The expected value also asks for an authenticated system user, so the test holds on a
        // machine where there is none.
        EXPECT_EQ(Store::cloudAccountAvailable(), c.account && plat::GameCenter::osUserPlayer().isAuthenticated)
            << (c.value ? c.value : "(unset)");
    }
    // Puts the variable back as it was, set or unset, because later tests in the same process read
    // it too.
    if (server) setenv(plat::kRecordStoreServerVariable, server->c_str(), 1); else unsetenv(plat::kRecordStoreServerVariable);
}

TEST_F(RaidMapStoreTest, APublishedMapIsOnePublicRecordAndShowsSynced) {
    auto store = makeStore();
    std::vector<std::string> statuses;
    auto token = store->observe([&] {
        if (statuses.empty() || statuses.back() != store->statusMessage()) statuses.push_back(store->statusMessage());
    });
    const Map map = userMap("mine", "Night Shift", "2027-01-01T00:00:00Z");
    store->publishRaidMap(map);
    // The vault copy is saved first and the public save follows. Its answer is handled on the main
    // queue, so this interim status stands until settle() runs it.
    EXPECT_EQ(store->statusMessage(), "Saved 'Night Shift' to Vault \u00b7 Publishing to the Record Store\u2026");
    settle(*store);
    EXPECT_EQ(store->statusMessage(), "Synced 'Night Shift' live to the Public Record Store!");
    EXPECT_TRUE(store->maps().front().syncedToCloudKit);
    // The synced mark is also written into the vault file, so a store made later would show it
    // again.
    EXPECT_TRUE(Vault::loadLocalVault(vault()).front().syncedToCloudKit);

    Map edited = map;
    edited.title = "Night Shift II";
    // The id is the same as before, so the save updates the record to version 2 instead of adding
    // a second one.
    store->publishRaidMap(edited);
    settle(*store);
    const auto records = publicRecords();
    ASSERT_EQ(records.size(), 1u);  // one map, one public record
    EXPECT_EQ(records[0].version, 2);
    EXPECT_EQ(records[0].recordName, "mine");
    EXPECT_EQ(records[0].fields.at("title"), "Night Shift II");
    EXPECT_EQ(records[0].fields.at("author"), "ADA-7");
    EXPECT_EQ(records[0].fields.at("district"), "Lower East Side");
    // The flag is still false in this copy, so the payload is made from the caller's map and not
    // from the one marked as synced.
    EXPECT_EQ(Map::decodeJSON(records[0].fields.at("payloadJSON")), edited);  // as the caller gave it
    // Two publishes share one opened database.
    EXPECT_EQ(control_->opens, 1);

    store->reloadPublishedMaps();
    settle(*store);
    ASSERT_EQ(store->publishedMaps().size(), 1u);
    EXPECT_EQ(store->publishedMaps()[0].title, "Night Shift II");
    // The stored payload says the map is not synced, so the mark is set while reading: a map that
    // came from the public records is public by that fact.
    EXPECT_TRUE(store->publishedMaps()[0].syncedToCloudKit);
}

TEST_F(RaidMapStoreTest, AFailedPublicSaveLeavesTheVaultFileAsSaved) {
    auto store = makeStore();
    {
        // Saves read this switch under the same mutex.
        std::lock_guard lock(control_->mutex);
        control_->failSaves = true;
    }
    const Map map = userMap("mine", "Night Shift");
    store->publishRaidMap(map);
    settle(*store);
    EXPECT_EQ(store->statusMessage(), "Saved 'Night Shift' locally (the record store did not take it)");
    // The whole record is compared, so the synced flag must still be false after the failed save.
    EXPECT_EQ(Vault::loadLocalVault(vault()), std::vector<Map>{map});
    EXPECT_TRUE(publicRecords().empty());
}

TEST_F(RaidMapStoreTest, ALatePublishNeverOverwritesANewerLocalEdit) {
    auto store = makeStore();
    // The gate is closed before the publish, which keeps the public save pending while the vault
    // is edited below.
    auto release = closeGate();
    const Map map = userMap("mine", "Night Shift");
    store->publishRaidMap(map);
    Map newer = map;
    newer.title = "Night Shift (edited)";
    Vault::saveLocally(newer, vault());  // edited while the publish was under way
    release.set_value();
    settle(*store);
    // The reply belongs to the older text. Marking it as synced by writing the published copy back
    // would undo the edit, so the file has to stay exactly as edited.
    EXPECT_EQ(Vault::loadLocalVault(vault()), std::vector<Map>{newer});
    // Not finding "Synced" at position 0 means the status does not start with it, whatever else it
    // says.
    EXPECT_EQ(store->statusMessage().rfind("Synced", 0), std::string::npos) << store->statusMessage();
}

TEST_F(RaidMapStoreTest, SyncedIsShownOnlyWhenTheVaultRewriteSucceeds) {
    auto store = makeStore();
    auto release = closeGate();
    store->publishRaidMap(userMap("mine", "Night Shift"));
    fs::remove_all(vault());
    // A plain file in place of the folder makes the rewrite fail even for a user whom folder
    // permissions would not stop. The temporary stream closes at the end of the statement, before
    // the save is released.
    std::ofstream(vault()) << "a file where the vault folder was";
    release.set_value();
    settle(*store);
    EXPECT_EQ(store->statusMessage().rfind("Published 'Night Shift' to the Record Store \u00b7 Vault save error: ", 0), 0u)
        << store->statusMessage();
    // The public save stands although the local rewrite failed, so the status has to report both
    // halves.
    EXPECT_EQ(publicRecords().size(), 1u);
}

TEST(RaidMapPublicRecords, ARecordIsReadOnlyWhenItsPayloadIsTheNamedMap) {
    const Map map = userMap("mine", "Night Shift");
    const auto fields = Store::publicRecordFields(map);
    EXPECT_EQ(Store::decodePublishedMap({"KivUGCStageBlueprint", "mine", fields, 1, 1})->title, "Night Shift");
    // The record name, the mapID field and the id inside the payload must all agree. This case
    // changes the first and the next one the second, each with an otherwise valid payload.
    EXPECT_FALSE(Store::decodePublishedMap({"KivUGCStageBlueprint", "other", fields, 1, 1}));
    auto spoofed = fields;
    spoofed["mapID"] = "other";
    EXPECT_FALSE(Store::decodePublishedMap({"KivUGCStageBlueprint", "mine", spoofed, 1, 1}));
    auto broken = fields;
    // The id is right but the rest of the map is absent, so decoding gives nothing instead of a
    // half-filled map.
    broken["payloadJSON"] = "{\"id\":\"mine\"}";
    EXPECT_FALSE(Store::decodePublishedMap({"KivUGCStageBlueprint", "mine", broken, 1, 1}));

    Map unencodable = map;
    // JSON has no way to write NaN, so the payload is left out while the other fields are still
    // made.
    unencodable.placements[0].z = std::nanf("");
    const auto partial = Store::publicRecordFields(unencodable);
    EXPECT_FALSE(partial.contains("payloadJSON"));
    EXPECT_EQ(partial.at("mapID"), "mine");
}

TEST(RaidMapPublicRecords, AMapAnnouncedWithoutItsPayloadIsNoted) {
    Map unencodable = userMap("mine", "Night Shift");
    unencodable.placements[0].x = std::numeric_limits<float>::infinity();
    // The failure log is shared by the whole process, so the test compares with the count from
    // before and not with a fixed number.
    const uint64_t before = plat::failureCount("kiv.raidMapStore");
    EXPECT_FALSE(Store::publicRecordFields(unencodable).contains("payloadJSON"));
    EXPECT_EQ(plat::failureCount("kiv.raidMapStore"), before + 1);
    EXPECT_EQ(plat::recentFailures().back().reason.rfind("map mine announced without its payload: ", 0), 0u)
        << plat::recentFailures().back().reason;
}

// The same publish and browse through a real PostgreSQL server: what two machines sharing it see.
TEST(RaidMapStoreOnServer, TwoMachinesPublishingOneMapShareOneRecord) {
    std::string whyNot;
    auto server = vellamtest::PostgresServer::start(whyNot);
    // A machine that cannot start PostgreSQL skips this test and says why, so its absence does not
    // count as a failure.
    if (!server) GTEST_SKIP() << "no private PostgreSQL server: " << whyNot;
    vellamtest::ScratchFolder scratch("vellam_raidstore_pg");
    plat::MainQueue queue;
    // Each machine gets its own vault folder but the same server and queue. The connection text is
    // copied into the callback, which then needs no reference to the server object.
    const auto machine = [&](const char* name) {
        Store::Dependencies d;
        d.queue = &queue;
        d.vaultDirectory = scratch / name;
        d.hasAccount = [] { return true; };
        d.openPublicDatabase = [conn = server->connectionString()] { return plat::openPostgresRecordStore(conn); };
        return std::make_unique<Store>(std::move(d));
    };
    auto first = machine("first");
    auto second = machine("second");
    const auto settle = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both stores post to the one queue, so it has to run until neither has a request open.
        while ((first->cloudRequestsInFlight() > 0 || second->cloudRequestsInFlight() > 0) &&
               std::chrono::steady_clock::now() < end) {
            queue.waitForTask(std::chrono::milliseconds(50));
            queue.runPending();
        }
    };
    first->publishRaidMap(userMap("shared", "From the first"));
    second->publishRaidMap(userMap("shared", "From the second"));
    second->publishRaidMap(userMap("other", "Another"));
    settle();
    EXPECT_EQ(first->statusMessage(), "Synced 'From the first' live to the Public Record Store!");
    first->reloadPublishedMaps();
    settle();
    // Three publishes leave two records, because both machines used the id "shared".
    ASSERT_EQ(first->publishedMaps().size(), 2u);
    std::set<std::string> titles;
    for (const auto& m : first->publishedMaps()) titles.insert(m.title);
    // Which machine's save of "shared" lands last is not fixed, so its title is left open. What is
    // certain is "Another" and one other title.
    EXPECT_TRUE(titles.contains("Another"));
    EXPECT_EQ(titles.size(), 2u);
}

}  // namespace
