/*
 * Checks that a haptic signature turns into one fixed event, that the player counts requests apart
 * from what its device accepted, and that a daily raid's score reaches the leaderboard as a single
 * entry. The player tests hand over a recording device and keep a raw pointer to it, so both sides
 * of a request can be compared. The leaderboard tests write to a record file in a folder of their
 * own and pass in the clock.
 */
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "Platform/Services/GameCenter.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using Sig = KivWeaponHapticSignatureV1250;
using plat::HapticEventType;

TEST(HapticSignatures, TableGivesEachSignaturesSingleEvent) {
    struct Case { Sig sig; const char* text; HapticEventType type; double duration; float intensity, sharpness; };
    const Case cases[] = {
        {Sig::mk18CrispSear, "mk18CrispSear", HapticEventType::transient, 0.04, 0.65f, 0.85f},
        {Sig::benelliM4HeavyThump, "benelliM4HeavyThump", HapticEventType::continuous, 0.11, 1.0f, 0.35f},
        {Sig::magnum50HandCannon, "magnum50HandCannon", HapticEventType::transient, 0.08, 0.92f, 0.60f},
        {Sig::headshotSkullPopCrunch, "headshotSkullPopCrunch", HapticEventType::transient, 0.06, 0.95f, 0.95f},
        {Sig::conEdCoreElectricHum, "conEdCoreElectricHum", HapticEventType::continuous, 0.18, 0.32f, 0.72f},
        {Sig::substationPowerSurge, "substationPowerSurge", HapticEventType::continuous, 0.35, 1.0f, 0.80f},
    };
    // The loop below reads allCases() with the same index as the table, so a signature added
    // without a row has to stop the test here.
    ASSERT_EQ(kWeaponHapticSignatureTextV1250.allCases().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kWeaponHapticSignatureTextV1250.allCases()[i], c.sig);
        EXPECT_EQ(kWeaponHapticSignatureTextV1250.text(c.sig), c.text);
        // A row lists duration before intensity and sharpness, while HapticEvent takes duration
        // last, so the fields are named one by one instead of copied in row order.
        EXPECT_EQ(KivWeaponCoreHapticsV1250::hapticEvent(c.sig),
                  (plat::HapticEvent{c.type, c.intensity, c.sharpness, 0.0, c.duration}))
            << c.text;
    }
    // Lookup by text is case-sensitive: the stored spelling starts with a small h, so a capital H
    // finds nothing.
    EXPECT_FALSE(kWeaponHapticSignatureTextV1250.fromText("HeadshotSkullPopCrunch"));
}

TEST(HapticPlayer, WithoutADeviceItCountsAndStaysSilent) {
    KivWeaponCoreHapticsV1250 player(nullptr);
    for (int i = 0; i < 3; ++i) player.play(Sig::mk18CrispSear);
    EXPECT_EQ(player.triggeredCount(), 3);
    EXPECT_FALSE(player.hasEngine());
    EXPECT_TRUE(player.playedEvents().empty());
}

TEST(HapticPlayer, PlaysOneEventPerRequestAndRecordsWhatTheDeviceTook) {
    auto device = std::make_unique<plat::RecordingHapticDevice>();
    // Moving the unique_ptr changes the owner but not the object's address, so this pointer stays
    // usable as long as the player keeps the device.
    auto* recorder = device.get();
    KivWeaponCoreHapticsV1250 player(std::move(device));
    player.play(Sig::substationPowerSurge);
    player.play(Sig::mk18CrispSear);
    ASSERT_EQ(recorder->patterns.size(), 2u);
    ASSERT_EQ(recorder->patterns[0].size(), 1u);
    EXPECT_EQ(recorder->patterns[0][0], KivWeaponCoreHapticsV1250::hapticEvent(Sig::substationPowerSurge));
    ASSERT_EQ(player.playedEvents().size(), 2u);
    EXPECT_EQ(player.playedEvents()[1].type, HapticEventType::transient);

    recorder->acceptsPatterns = false;  // a refusing device: counted, tried, not recorded as played
    player.play(Sig::magnum50HandCannon);
    EXPECT_EQ(player.triggeredCount(), 3);
    // The recorder keeps a pattern even when it refuses it, so three attempts stand against two
    // played events.
    EXPECT_EQ(recorder->patterns.size(), 3u);
    EXPECT_EQ(player.playedEvents().size(), 2u);

    recorder->acceptsPatterns = true;
    // Two events are already recorded and 100 more are accepted, 102 in all, so the history must
    // drop some to stay at its limit.
    for (int i = 0; i < 100; ++i) player.play(Sig::mk18CrispSear);
    EXPECT_EQ(player.playedEvents().size(), KivWeaponCoreHapticsV1250::kPlayedHistory);
}

class DailyLeaderboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart. The folder is removed but not
        // created, which the signed-out test relies on.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vellam_daily_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(DailyLeaderboardTest, SubmitsTheScoreWithTheSeedsLowBitsAsContext) {
    const auto day = std::chrono::sys_days{std::chrono::year{2025} / 7 / 4};
    const auto record = KivDailySeededManhattanRaidV1250::today(day + std::chrono::hours{20});
    // The clock reads 21:00 UTC on the day the record was made for at 20:00, so the score is
    // looked up under the same date.
    plat::GameCenter gc(folder_ / "records.sqlite3", {"local:ada", "ada", true}, [day] { return day + std::chrono::hours{21}; });
    record.submitDailyScoreToGameCenter(4200, gc);
    // The lower second score neither adds an entry nor replaces the 4200.
    record.submitDailyScoreToGameCenter(100, gc);
    const auto scores = gc.dayScores(record.leaderboardID, record.dateISO);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].score, 4200);
    // The mask keeps the low 16 bits, so a seed of 0x12345 would give 0x2345, and the context
    // cannot exceed 65535.
    EXPECT_EQ(scores[0].context, record.globalSeed & 0xFFFF);
    EXPECT_LE(scores[0].context, 65535u);
}

TEST_F(DailyLeaderboardTest, ASignedOutPlayerMakesNoRequestAtAll) {
    const auto record = KivDailySeededManhattanRaidV1250::forDateText("2025-07-04");
    plat::GameCenter gc(folder_ / "records.sqlite3", {}, [] { return std::chrono::system_clock::now(); });
    record.submitDailyScoreToGameCenter(4200, gc);
    EXPECT_EQ(gc.submissionCount(), 0);
    // Not even the folder may appear, so the record file must not be opened before a signed-in
    // player submits something.
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

}  // namespace
