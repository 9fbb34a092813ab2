/*
 * The tests check how a session's event log is reduced to one small signal. They start with the
 * token cleaner, whose rules the distilled text fields then show, go on to the choice of stage,
 * hook, friction and duration bucket, and end with the JSON form and equality of the records. Each
 * test builds its own values, so they share no state and can run in any order.
 */
#include "DrumveilTelemetry/DrumveilSessionDistiller.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Event = DrumveilTelemetryEvent;
using D = DrumveilSessionDistiller;

TEST(SanitizeToken, CleansTrimsAndCapsTokens) {
    struct Case { std::string in; std::string out; };
    // The order of steps shows in the last case: 47 x's and "!yz" become 47 x's and "_yz", nothing
    // is trimmed because the "_" is not at an end, and the cut to 48 leaves that "_" last. So a
    // result can end in "_" although "__x__" loses its own. Runs are not collapsed ("two  words"
    // keeps two underscores), and hyphens survive even at the edges.
    const Case cases[] = {
        {"", "unknown"},
        {" \t\n ", "unknown"},
        {"___", "unknown"},
        {"!?.,", "unknown"},
        {"---", "---"},
        {"Roll_Carved Bone", "roll_carved_bone"},
        {"roll_Carved Bone", "roll_carved_bone"},
        {"a_b-c", "a_b-c"},
        {"-edge-", "-edge-"},
        {"Caf\u00e9", "caf\u00e9"},
        {"Cafe\u0301", "cafe\u0301"},                  // a combining accent stays with its letter
        {"two  words", "two__words"},
        {"  Main Menu!  ", "main_menu"},
        {"\u00a0Hindi \u0928\u092e\u0938\u094d\u0924\u0947\u2003", "hindi_\u0928\u092e\u0938\u094d\u0924\u0947"},
        {"\u0663\u0664 \u2167", "\u0663\u0664_\u2177"},  // other scripts' digits and letter numbers are numbers
        {"__x__", "x"},
        {"\xF0\x9F\x8E\xB2 roll", "roll"},             // the emoji becomes "_" and is stripped
        {"a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b", "a_b"},  // one character with its skin-tone modifier
        {std::string(60, 'x'), std::string(48, 'x')},
        {std::string(47, 'x') + "!yz", std::string(47, 'x') + "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(D::sanitizeToken(c.in), c.out) << c.in;
}

TEST(Distill, StageHookFrictionAndBucketsFollowTheLog) {
    const auto empty = D::distill("vellamoor", "1.3", "Linux", {}, 3);
    EXPECT_EQ(empty, (CompressedSessionSignal{"vellamoor", "1.3", "linux", "opened", "none", "none", "0-15s"}));

    const auto onboarded = D::distill("v", "1", "Linux", {Event::onboardingComplete(), Event::screen("Home")}, 20);
    EXPECT_EQ(onboarded.stage, "onboarded");
    EXPECT_EQ(onboarded.hook, "none");

    // After cleaning, roll_carved_bone counts 2 against 1 for roll_jungle_drums, and lag counts 2
    // against 1 for crash. Without lowercasing and trimming first, "Lag" and "lag " would be
    // separate tokens and every friction would tie at 1.
    const std::vector<Event> log = {Event::coreAction("roll_Jungle Drums"), Event::coreAction("roll_Carved Bone"),
                                    Event::friction("Lag"), Event::coreAction("Roll_Carved Bone"),
                                    Event::friction("lag "), Event::friction("crash")};
    const auto core = D::distill("Vellamoor!", std::string(30, '9'), "Linux", log, 61);
    EXPECT_EQ(core.stage, "core_use");
    EXPECT_EQ(core.hook, "roll_carved_bone");
    EXPECT_EQ(core.friction, "lag");
    EXPECT_EQ(core.app, "vellamoor");
    EXPECT_EQ(core.ver, std::string(20, '9'));

    // Ties go to the first token to reach the top count.
    EXPECT_EQ(D::distill("a", "1", "p", {Event::coreAction("b"), Event::coreAction("a")}, 0).hook, "b");

    struct Bucket { double d; const char* bucket; };
    // Each lower bound belongs to its own bucket: 14.999 is still "0-15s", 15 is already "15-60s".
    // A negative duration falls into the lowest bucket, NaN and infinity into the open top one.
    const Bucket buckets[] = {{-5, "0-15s"}, {14.999, "0-15s"}, {15, "15-60s"}, {60, "1-5m"}, {300, "5-15m"},
                              {899.9, "5-15m"}, {900, "15m+"}, {std::nan(""), "15m+"},
                              {std::numeric_limits<double>::infinity(), "15m+"}};
    for (const auto& b : buckets) EXPECT_EQ(D::distill("a", "1", "p", {}, b.d).durBucket, b.bucket) << b.d;
}

TEST(TelemetryBodies, EncodeCompactWithTheirKeysInOrder) {
    const HeartbeatBody beat{"dv-0123abcd-ef01-23", "vellamoor", "Linux", "1.3", "home"};
    // The whole string is compared, so a changed key order or an added space fails the test as
    // well as a wrong value.
    EXPECT_EQ(plat::dumpChecked(beat.toJSON()),
              R"({"sessionKey":"dv-0123abcd-ef01-23","app":"vellamoor","platform":"Linux","ver":"1.3","screen":"home"})");
    const CompressedSessionSignal signal{"vellamoor", "1.3", "linux", "core_use", "roll_carved_bone", "none", "1-5m"};
    const std::string text = plat::dumpChecked(signal.toJSON());
    EXPECT_EQ(text, R"({"app":"vellamoor","ver":"1.3","platform":"linux","stage":"core_use","hook":"roll_carved_bone","friction":"none","durBucket":"1-5m"})");
    EXPECT_EQ(CompressedSessionSignal::fromJSON(plat::parseOrderedJson(text)), signal);
    // A record without one of its keys must be refused with JsonError, not filled in with a
    // default.
    auto missing = signal.toJSON();
    missing.erase("durBucket");
    EXPECT_THROW(CompressedSessionSignal::fromJSON(missing), plat::JsonError);
}

TEST(TelemetryEvents, EqualAndHashedByCaseAndText) {
    EXPECT_EQ(Event::coreAction("x"), Event::coreAction("x"));
    EXPECT_NE(Event::coreAction("x"), Event::friction("x"));
    EXPECT_EQ(std::hash<Event>{}(Event::screen("a")), std::hash<Event>{}(Event::screen("a")));
}

TEST(TelemetryBodies, PassTheStrictRecordChecks) {
    plat::expectStrictRecord(
        CompressedSessionSignal{"vellamoor", "1.3", "linux", "core_use", "roll_carved_bone", "none", "1-5m"});
    plat::expectStrictRecord(HeartbeatBody{"dv-0123abcd-ef01-23", "vellamoor", "Linux", "1.3", "home"});
}

}  // namespace
