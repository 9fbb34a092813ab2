/*
 * Checks that a daily record is a pure function of the UTC date and that its JSON form is stable
 * down to the byte. Records come from today(), which takes a time point, or forDateText(), which
 * takes the date as text, and go through toJSON() and fromJSON() to be compared. The hash of
 * dateISO is the root: seed, cycle length and multiplier are recomputed from it here, so a change
 * to the date format changes them too.
 */
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/Core/Fnv1a.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono;
using Record = KivDailySeededManhattanRaidV1250;

sys_seconds utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(DailyChallenge, RecordFollowsFromTheDateTextAlone) {
    for (int day = 1; day <= 28; ++day) {
        const Record r = Record::today(utc(2025, 2, static_cast<unsigned>(day), 13));
        const uint64_t h = plat::fnv1a64(r.dateISO);
        ASSERT_EQ(r.dateISO.size(), 10u);
        EXPECT_EQ(r.globalSeed, h);
        // The remainder by 45 is 0 to 44, so the cycle lies between 95 and 139 seconds. For
        // 2025-06-01 the hash leaves 29, which gives 124.
        EXPECT_EQ(r.squallCycleSec, static_cast<int64_t>(h % 45 + 95));
        EXPECT_GE(r.squallCycleSec, 95);
        EXPECT_LE(r.squallCycleSec, 139);
        EXPECT_EQ(r.bonusScrapMultiplier, static_cast<double>(h & 3) * 0.25 + 1.5);
        EXPECT_EQ(r.leaderboardID, "com.drumveil.gloamfall.daily_raid_score");
    }
    const Record r = Record::today(utc(2025, 2, 3));
    EXPECT_EQ(r.dateISO, "2025-02-03");
}

TEST(DailyChallenge, TheUtcDayDecides) {
    EXPECT_EQ(Record::today(utc(2024, 12, 31, 0, 0, 0)), Record::today(utc(2024, 12, 31, 23, 59, 59)));
    EXPECT_NE(Record::today(utc(2024, 12, 31, 23, 59, 59)), Record::today(utc(2025, 1, 1, 0, 0, 0)));
    EXPECT_EQ(Record::today(utc(2025, 1, 1)).dateISO, "2025-01-01");
    EXPECT_EQ(Record::utcDateText(utc(1970, 1, 1)), "1970-01-01");
    // One second before the epoch must round down to the previous day; truncation toward zero
    // would give 1970-01-01.
    EXPECT_EQ(Record::utcDateText(sys_seconds{seconds{-1}}), "1969-12-31");
}

TEST(DailyChallenge, JsonKeepsDeclaredOrderAndRequiresEveryKey) {
    const Record r = Record::today(utc(2025, 6, 1));
    const std::string text = plat::dumpChecked(r.toJSON());
    // Index 1 is just after the opening brace, so dateISO must be the first key.
    EXPECT_EQ(text.find("\"dateISO\""), 1u);
    EXPECT_NE(text.find("\"globalSeed\":" + std::to_string(r.globalSeed)), std::string::npos);
    EXPECT_EQ(Record::fromJSON(plat::parseOrderedJson(text)), r);
    for (const char* key : {"dateISO", "globalSeed", "squallCycleSec", "featuredBossCallsign",
                            "bonusScrapMultiplier", "leaderboardID"}) {
        auto j = r.toJSON();
        j.erase(key);
        EXPECT_THROW(Record::fromJSON(j), plat::JsonError) << key;
    }
    auto wrong = r.toJSON();
    // The right digits as a string are still refused: the seed must be a JSON number.
    wrong["globalSeed"] = std::to_string(r.globalSeed);
    EXPECT_THROW(Record::fromJSON(wrong), plat::JsonError);
}

TEST(DailyChallenge, JsonBytes) {
    const Record r = Record::forDateText("2025-06-01");
    EXPECT_EQ(plat::dumpChecked(r.toJSON()), R"({"dateISO":"2025-06-01","globalSeed":3876927997031917049,"squallCycleSec":124,)"
              R"("featuredBossCallsign":"TIMES SQUARE HOWLER","bonusScrapMultiplier":1.75,)"
              R"("leaderboardID":"com.drumveil.gloamfall.daily_raid_score"})");
}

TEST(DailyChallenge, PassesTheStrictRecordChecks) {
    plat::expectStrictRecord(Record::forDateText("2025-06-01"));
}

}  // namespace
