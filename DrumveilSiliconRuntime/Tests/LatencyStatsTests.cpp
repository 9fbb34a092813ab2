/*
 * Checks the summary that DSRLatencyStatsMs::from computes from a list of samples, and its JSON
 * form. Expected summaries are written in field order: count, minimum, p50, p95, p99, maximum. The
 * first two tests fix which sample a percentile picks and how times are rounded; the later ones
 * fix that the input is left alone, what the JSON reader accepts and which bytes the writer gives.
 */
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

std::vector<double> oneTo(int n) {
    std::vector<double> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

TEST(LatencyStats, SummariesFollowTheNearestRankRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> samples;
        DSRLatencyStatsMs expected;
    };
    // Times are kept to three decimals: 0.0625 becomes 0.063. A positive 0.0004 would round to 0
    // and is lifted to 0.001, while 0.0 and -0.0004 both give 0. NaN samples do not count, so two
    // of four leave iterations at 2.
    const Case cases[] = {
        {"empty", {}, {0, 0, 0, 0, 0, 0}},
        {"single sample rounds to a thousandth", {3.14159}, {1, 3.142, 3.142, 3.142, 3.142, 3.142}},
        {"even count takes the upper middle", {4, 1, 3, 2}, {4, 1, 3, 4, 4, 4}},
        {"hundred: p99 is not the maximum", oneTo(100), {100, 1, 51, 95, 99, 100}},
        {"twenty", oneTo(20), {20, 1, 11, 19, 20, 20}},
        {"equal samples count individually", std::vector<double>(10, 2.0), {10, 2, 2, 2, 2, 2}},
        {"halves round away from zero", {0.0625}, {1, 0.063, 0.063, 0.063, 0.063, 0.063}},
        {"a tiny time shows the smallest step, never none", {0.0004, 12.3456}, {2, 0.001, 12.346, 12.346, 12.346, 12.346}},
        {"a time of none stays none", {0.0, 0.0004}, {2, 0, 0.001, 0.001, 0.001, 0.001}},
        {"a tiny negative time is not raised", {-0.0004}, {1, 0, 0, 0, 0, 0}},
        {"NaN samples are left out", {nan, 5, nan, 1}, {2, 1, 5, 5, 5, 5}},
        {"only NaN is an empty summary", {nan}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DSRLatencyStatsMs::from(c.samples), c.expected) << c.name;
    }
}

TEST(LatencyStats, RankTableForTellingSizes) {
    // Sample k holds the value k, so each percentile shows the index it picked.
    struct Case { int n; int p50, p95, p99; };
    // The expected indices agree with (n - 1) * q rounded to the nearest whole number, halves up:
    // for n = 64, 63 * 0.95 = 59.85 gives 60 and 63 * 0.99 = 62.37 gives 62.
    const Case cases[] = {{1, 0, 0, 0},      {2, 1, 1, 1},      {4, 2, 3, 3},        {10, 5, 9, 9},
                          {20, 10, 18, 19},  {64, 32, 60, 62},  {100, 50, 94, 98},   {120, 60, 113, 118},
                          {256, 128, 242, 252}};
    for (const auto& c : cases) {
        std::vector<double> v(static_cast<size_t>(c.n));
        std::iota(v.begin(), v.end(), 0.0);
        const auto s = DSRLatencyStatsMs::from(v);
        EXPECT_EQ(s.p50Ms, c.p50) << c.n;
        EXPECT_EQ(s.p95Ms, c.p95) << c.n;
        EXPECT_EQ(s.p99Ms, c.p99) << c.n;
    }
}

TEST(LatencyStats, CallersListKeepsItsOrder) {
    // The list has to be unsorted, since sorting an ordered one in place would leave no trace.
    const std::vector<double> samples{4, 1, 3, 2};
    (void)DSRLatencyStatsMs::from(samples);
    EXPECT_EQ(samples, (std::vector<double>{4, 1, 3, 2}));
}

TEST(LatencyStats, JsonRoundTripAndStrictReading) {
    const auto stats = DSRLatencyStatsMs::from(oneTo(20));
    EXPECT_EQ(DSRLatencyStatsMs::fromJSON(plat::parseJson(plat::dumpChecked(stats.toJSON()))), stats);

    const auto empty = DSRLatencyStatsMs{}.toJSON();
    EXPECT_EQ(empty.size(), 6u);
    EXPECT_TRUE(empty["iterations"].is_number_integer());

    const auto broken = [&](auto edit) {
        auto j = stats.toJSON();
        edit(j);
        return j;
    };
    // The last two counts are whole numbers but lie above the signed 64-bit maximum of about
    // 9.22e18, so they must be refused rather than wrapped.
    const plat::json bad[] = {
        broken([](plat::json& j) { j.erase("p99Ms"); }),
        broken([](plat::json& j) { j["p50Ms"] = nullptr; }),
        broken([](plat::json& j) { j["p50Ms"] = "1.0"; }),
        broken([](plat::json& j) { j["iterations"] = 12.5; }),
        broken([](plat::json& j) { j["iterations"] = 1e19; }),
        broken([](plat::json& j) { j["iterations"] = 18446744073709551615ull; }),
    };
    for (const auto& j : bad) EXPECT_THROW(DSRLatencyStatsMs::fromJSON(j), plat::JsonError) << j.dump();

    auto extra = stats.toJSON();
    extra["note"] = "ignored";
    extra["iterations"] = 20.0;  // a whole number written with a fraction
    EXPECT_EQ(DSRLatencyStatsMs::fromJSON(extra), stats);
}

TEST(LatencyStats, JsonBytesSortTheirKeys) {
    // The maximum is below p99 here, so the writer does not need values that form a possible
    // summary. Whole times keep their decimal (1.0) and the count has none.
    EXPECT_EQ(plat::dumpChecked(DSRLatencyStatsMs{4, 1, 3, 4, 4.125, 0.001}.toJSON()), R"({"iterations":4,"maxMs":0.001,"minMs":1.0,"p50Ms":3.0,"p95Ms":4.0,"p99Ms":4.125})");
}

TEST(LatencyStats, PassesTheStrictRecordChecks) {
    plat::expectStrictRecord(DSRLatencyStatsMs{4, 1, 3, 4, 4.125, 0.001});
}

}  // namespace
