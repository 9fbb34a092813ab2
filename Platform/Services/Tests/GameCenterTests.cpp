/*
 * Runs a GameCenter against real SQLite files in a temporary folder of each test's own. A score
 * goes to the game center's worker, and the submit helper blocks until the callback brings the
 * answer, so most tests read like plain sequential code. The clock is the fixture's now_, which
 * lets a test cross midnight by changing a field. Later tests spoil the store's path before the
 * first open and collect the notices that result, or replace the function that opens the store to
 * make it slow or make it throw.
 */
#include "Platform/Services/GameCenter.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

class GameCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test processes that run side by side apart. Removing the
        // folder first clears what a crashed run with the same id may have left.
        folder_ = fs::temp_directory_path() / ("vellam_gc_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The "store" folder is not created here, so its absence shows that no store was opened. The
    // clock reads now_ at each call, so changing the field also moves the time of a game center
    // already made.
    plat::GameCenter make(plat::LocalPlayer player = {"local:ada", "ada", true}) {
        return plat::GameCenter(folder_ / "store" / "records.sqlite3", std::move(player), [this] { return now_; });
    }
    // Submits and waits for the worker's answer.
    static std::optional<plat::DomainError> submit(plat::GameCenter& gc, int64_t score, const std::string& board = "b") {
        // Shared ownership makes the callback copyable, which a promise alone is not, and keeps
        // the promise alive for as long as the callback exists. An empty result means success,
        // hence the EXPECT_FALSE around successful submissions.
        auto answer = std::make_shared<std::promise<std::optional<plat::DomainError>>>();
        auto outcome = answer->get_future();
        gc.submitScore(score, 7, gc.localPlayer(), {board},
                       [answer](const std::optional<plat::DomainError>& e) { answer->set_value(e); });
        EXPECT_EQ(outcome.wait_for(seconds{30}), std::future_status::ready);
        return outcome.get();
    }

    fs::path folder_;
    // One minute before midnight UTC on 14 March 2025, so adding two minutes gives 00:01 on the
    // 15th.
    system_clock::time_point now_ = sys_days{year{2025} / 3 / 14} + hours{23} + minutes{59};
};

// The inner scope ends the first game center before the second opens the same file, so the scores
// checked below were read from disk and not remembered.
TEST_F(GameCenterTest, KeepsEachDaysBestAcrossRuns) {
    {
        auto gc = make();
        EXPECT_FALSE(submit(gc, 120));
        EXPECT_FALSE(submit(gc, 90));   // lower: the day's best stands
        EXPECT_FALSE(submit(gc, 150));  // higher: replaces it
        now_ += minutes{2};             // the next UTC day starts a fresh board
        EXPECT_FALSE(submit(gc, 10));
    }
    auto reopened = make();
    const auto first = reopened.dayScores("b", "2025-03-14");
    ASSERT_EQ(first.size(), 1u);
    // The 7 is the context that the submit helper passes with each score.
    EXPECT_EQ(first[0], (plat::LeaderboardEntry{"b", "local:ada", "ada", "2025-03-14", 150, 7}));
    const auto second = reopened.dayScores("b", "2025-03-15");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].score, 10);
    EXPECT_TRUE(reopened.dayScores("other", "2025-03-14").empty());
}

TEST_F(GameCenterTest, RanksPlayersAndStoresHostileTextLiterally) {
    auto gc = make();
    const std::string board = "x'); DROP TABLE leaderboard_scores; --";
    EXPECT_FALSE(submit(gc, 5, board));
    std::optional<plat::DomainError> outcome;
    gc.submitScore(9, 1, {"local:bob", "bob", true}, {board}, [&](const auto& e) { outcome = e; });
    EXPECT_FALSE(outcome);
    const auto scores = gc.dayScores(board, "2025-03-14");
    ASSERT_EQ(scores.size(), 2u);
    // Bob's 9 beats Ada's 5 although it came later: the order goes by score first.
    EXPECT_EQ(scores[0].playerID, "local:bob");
    EXPECT_EQ(scores[1].playerID, "local:ada");
}

TEST_F(GameCenterTest, SignedOutPlayersAndUnwritableStoresReportErrors) {
    auto signedOut = make({"", "", false});
    const auto e = submit(signedOut, 50);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), 1);
    EXPECT_FALSE(fs::exists(folder_));  // the store was never touched

    fs::create_directories(folder_);
    {
        // With a regular file at this path the store's folder cannot be created, so opening fails
        // before SQLite is involved.
        std::ofstream blocker(folder_ / "store");  // a file where the folder should be
    }
    auto blocked = make();
    const auto f = submit(blocked, 50);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->domain(), "plat.gamecenter");
}

// Holds for whichever account runs the tests, since the id is compared with the reported name and
// not with a fixed one.
TEST(GameCenter, TheOsUserIsTheSignedInLocalPlayer) {
    const auto player = plat::GameCenter::osUserPlayer();
    EXPECT_TRUE(player.isAuthenticated);
    EXPECT_EQ(player.playerID, "local:" + player.displayName);
    EXPECT_EQ(plat::recordStoreDatabasePath().filename(), "records.sqlite3");
}

// The notices a game center gives, collected from its worker.
struct Notices {
    // Notices arrive on the worker's thread while the test reads them from its own.
    std::mutex mutex;
    std::vector<std::string> texts;
    // The returned function points back to this object, so the object has to exist for as long as
    // notices may still arrive.
    plat::GameCenter::NoticeHandler handler() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
    // Returns a copy and clears nothing, so repeated calls show every notice so far. That is how
    // the tests notice one given twice.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

TEST_F(GameCenterTest, ADamagedStoreIsKeptAsideOnceAndTheWinIsStillScored) {
    fs::create_directories(folder_ / "store");
    {
        std::ofstream garbage(folder_ / "store" / "records.sqlite3", std::ios::binary);
        // The bytes do not form an SQLite header, so the first open reports that the file is not a
        // database. The unusual length of 3000 is checked again below to show that the kept file
        // was not rewritten.
        garbage << std::string(3000, '\x17');
    }
    Notices notices;
    auto gc = make();
    gc.setNoticeHandler(notices.handler());
    EXPECT_FALSE(submit(gc, 40));
    // This second score meets the healthy replacement store and must not bring the notice again.
    EXPECT_FALSE(submit(gc, 60));
    EXPECT_EQ(notices.taken(), std::vector<std::string>{std::string(plat::GameCenter::kStoreSetAsideNotice)});
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(folder_ / "store")) {
        // rfind with position 0 tests only for a prefix, so the fresh records.sqlite3 beside it is
        // not counted.
        if (entry.path().filename().string().rfind("records.sqlite3.damaged-", 0) == 0) {
            ++kept;
            EXPECT_EQ(fs::file_size(entry.path()), 3000u);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(gc.dayScores("b", "2025-03-14").at(0).score, 60);
}

// Each case stops the store at a different point: creating the folder, opening the path as a file,
// or creating the file inside the folder. All must look the same to the player.
TEST_F(GameCenterTest, AStoreThatCannotBeWrittenIsToldOncePerRun) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> spoil;
    };
    const Case cases[] = {
        {"a file where the folder should be", [](const fs::path& store) { std::ofstream blocker(store); }},
        {"a folder where the file should be", [](const fs::path& store) { fs::create_directories(store / "records.sqlite3"); }},
        {"a read-only folder",
         [](const fs::path& store) {
             fs::create_directories(store);
             fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "a read-only folder" && geteuid() == 0) continue;  // root writes anyway
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        c.spoil(folder_ / "store");
        Notices notices;
        {
            auto gc = make();
            gc.setNoticeHandler(notices.handler());
            // Three failed submissions, each answered with an error, against the single notice
            // expected below.
            for (int n = 0; n < 3; ++n) EXPECT_TRUE(submit(gc, 50 + n));
        }
        EXPECT_EQ(notices.taken(), std::vector<std::string>{std::string(plat::GameCenter::kStoreUnwritableNotice)});
        // Write access is given back before the next remove_all, which needs it to delete entries
        // inside a folder.
        fs::permissions(folder_ / "store", fs::perms::owner_all, fs::perm_options::replace);
    }
}

// With a server set the local store is opened at once, to send what an earlier run left unsent: a notice
// about it comes before anyone listens, and is kept for the handler set afterwards (once, as every notice).
TEST_F(GameCenterTest, ANoticeRaisedBeforeAnyoneListensReachesTheFirstHandler) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> spoil;
        std::string_view notice;
    };
    const Case cases[] = {
        {"a damaged store",
         [](const fs::path& store) {
             fs::create_directories(store);
             std::ofstream(store / "records.sqlite3", std::ios::binary) << std::string(3000, '\x17');
         },
         plat::GameCenter::kStoreSetAsideNotice},
        {"a folder where the file should be", [](const fs::path& store) { fs::create_directories(store / "records.sqlite3"); },
         plat::GameCenter::kStoreUnwritableNotice},
        {"a read-only folder",
         [](const fs::path& store) {
             fs::create_directories(store);
             fs::permissions(store, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
         },
         plat::GameCenter::kStoreUnwritableNotice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).starts_with("a read-only") && geteuid() == 0) continue;  // root writes anyway
        fs::remove_all(folder_);
        c.spoil(folder_ / "store");
        Notices notices;
        {
            plat::GameCenter gc([this] { return plat::openSQLiteRecordStore(folder_ / "store" / "records.sqlite3"); },
                                []() -> std::unique_ptr<plat::RecordStore> {
                                    throw plat::DomainError(std::string(plat::RecordStore::kErrorDomain),
                                                            plat::RecordStore::unavailable, "no server answers");
                                },
                                {"local:ada", "ada", true}, [this] { return now_; }, hours{1});
            ASSERT_TRUE(gc.waitUntilIdle(seconds{30}));  // the store was opened and found wanting
            gc.setNoticeHandler(notices.handler());
            // Setting the handler hands the kept notice over through the worker, so the test waits
            // again before looking.
            ASSERT_TRUE(gc.waitUntilIdle(seconds{30}));
            EXPECT_EQ(notices.taken(), std::vector<std::string>{std::string(c.notice)});
            Notices later;  // a handler set afterwards is not told it again
            gc.setNoticeHandler(later.handler());
            ASSERT_TRUE(gc.waitUntilIdle(seconds{30}));
            EXPECT_TRUE(later.taken().empty());
        }
        // Checked again once the game center is gone, so a notice given during its shutdown would
        // show up too.
        EXPECT_EQ(notices.taken(), std::vector<std::string>{std::string(c.notice)});
        fs::permissions(folder_ / "store", fs::perms::owner_all, fs::perm_options::replace);
    }
}

TEST_F(GameCenterTest, SubmittingReturnsBeforeTheStoreAnswers) {
    // A store that takes its time: the caller is not held up, and the score still lands.
    std::promise<void> release;
    // A shared future can be copied into the opening function, which a plain future cannot.
    auto gate = release.get_future().share();
    plat::GameCenter gc(
        [this, gate] {
            gate.wait();
            return plat::openSQLiteRecordStore(folder_ / "slow.sqlite3");
        },
        {"local:ada", "ada", true}, [this] { return now_; });
    bool answered = false;
    gc.submitScore(70, 1, gc.localPlayer(), {"b"}, [&answered](const auto&) { answered = true; });
    // Getting here at all shows that submitScore did not wait for the store, because the gate is
    // still shut. The worker is then held inside the opening function, so it cannot become idle
    // within the 50 ms.
    EXPECT_FALSE(gc.waitUntilIdle(std::chrono::milliseconds(50)));
    release.set_value();
    ASSERT_TRUE(gc.waitUntilIdle(seconds{30}));
    EXPECT_TRUE(answered);
    EXPECT_EQ(gc.dayScores("b", "2025-03-14").at(0).score, 70);
}

TEST_F(GameCenterTest, AJobThatMeetsSomethingElseThanAStoreErrorLeavesTheWorkerRunning) {
    // Running out of memory inside a job is not the store's own error: it used to leave the worker thread
    // and end the process. The next job runs as usual.
    int opened = 0;
    // Only the first call throws. The second submission therefore has to call the opening function
    // again to reach a real store.
    plat::GameCenter gc(
        [this, &opened]() -> std::unique_ptr<plat::RecordStore> {
            if (opened++ == 0) throw std::bad_alloc();
            return plat::openSQLiteRecordStore(folder_ / "records.sqlite3");
        },
        {"local:ada", "ada", true}, [this] { return now_; });
    // Taken as a baseline, because the count belongs to the process and earlier tests may have
    // added to it.
    const auto notedBefore = plat::failureCount("plat.gameCenter");
    // No callback is given, so the failure can be seen only through the failure count.
    gc.submitScore(10, 1, gc.localPlayer(), {"b"}, nullptr);
    ASSERT_TRUE(gc.waitUntilIdle(seconds{30}));
    EXPECT_EQ(plat::failureCount("plat.gameCenter"), notedBefore + 1);
    EXPECT_FALSE(submit(gc, 70).has_value());
    EXPECT_EQ(gc.dayScores("b", "2025-03-14").at(0).score, 70);
}

}  // namespace
