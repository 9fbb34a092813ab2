#include "Platform/Services/GameCenter.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

class GameCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("vellam_gc_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    plat::GameCenter make(plat::LocalPlayer player = {"local:ada", "ada", true}) {
        return plat::GameCenter(folder_ / "store" / "records.sqlite3", std::move(player), [this] { return now_; });
    }
    static std::optional<plat::DomainError> submit(plat::GameCenter& gc, int64_t score, const std::string& board = "b") {
        std::optional<plat::DomainError> outcome;
        bool called = false;
        gc.submitScore(score, 7, gc.localPlayer(), {board}, [&](const std::optional<plat::DomainError>& e) {
            outcome = e;
            called = true;
        });
        EXPECT_TRUE(called);
        return outcome;
    }

    fs::path folder_;
    system_clock::time_point now_ = sys_days{year{2025} / 3 / 14} + hours{23} + minutes{59};
};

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
        std::ofstream blocker(folder_ / "store");  // a file where the folder should be
    }
    auto blocked = make();
    const auto f = submit(blocked, 50);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->domain(), "plat.gamecenter");
}

TEST(GameCenter, TheOsUserIsTheSignedInLocalPlayer) {
    const auto player = plat::GameCenter::osUserPlayer();
    EXPECT_TRUE(player.isAuthenticated);
    EXPECT_EQ(player.playerID, "local:" + player.displayName);
    EXPECT_EQ(plat::recordStoreDatabasePath().filename(), "records.sqlite3");
}

}  // namespace
