/*
 * Pins the JSON contract of the two shared-play records by passing values and hand-written text
 * through their compact encoder and decoder. Accepted text is compared with messages built by the
 * factory functions, so decoding and equality are exercised together. Refused text must raise
 * plat::JsonError, in one table with a word identifying the field at fault. The cases sit in
 * tables whose loops keep going after a failure, so a single run reports every broken row. The
 * tests share no state and can run in any order.
 */
#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace shareplaymessagetests {
namespace {

using Message = VellamSharePlaySyncMessage;

// Compares whole strings, so key order, spacing and number formatting are all part of the
// contract. A reordered field would still decode, yet it fails here.
TEST(SharePlayMessage, EncodesOneCaseKeyWithValuesInTableOrder) {
    // UINT64_MAX has to print as 18446744073709551615. A detour through double would round it to
    // 2^64 and lose the generator state. The swipes 0.25 and -1.5 are exact in binary, so their
    // text has no rounding tail.
    const auto roll = Message::turnRoll(3, 1, UINT64_MAX, 0.25f, -1.5f, VellamTacticalDieKind::twinRoyalSurge);
    EXPECT_EQ(roll.encodedCompactJSON(),
              R"({"turnRoll":{"turnNumber":3,"actorSeat":1,"rngStateBeforeThrow":18446744073709551615,)"
              R"("swipeX":0.25,"swipeY":-1.5,"dieKind":"Twin Ivory Dice"}})");
    const auto reset = Message::matchReset(0, VellamRulesetMode::elementalVellam, VellamWorldRealm::astralStarlight);
    EXPECT_EQ(reset.encodedCompactJSON(),
              R"({"matchReset":{"seed":0,"ruleset":"Living Jungle Curse","realm":"Moonlit Canopy Sanctuary"}})");
    for (const auto& m : {roll, reset}) EXPECT_EQ(Message::decodeCompactJSON(m.encodedCompactJSON()), m);

    // JSON has no spelling for NaN or infinity, so the encoder must throw rather than write text
    // that the other side cannot read. Each swipe axis gets one of the two values.
    EXPECT_THROW((void)Message::turnRoll(1, 0, 1, std::nanf(""), 0, VellamTacticalDieKind::ivoryClassic).encodedCompactJSON(),
                 plat::JsonError);
    EXPECT_THROW((void)Message::turnRoll(1, 0, 1, 0, INFINITY, VellamTacticalDieKind::ivoryClassic).encodedCompactJSON(),
                 plat::JsonError);
}

TEST(SharePlayMessage, AcceptsWhatTheContractAllows) {
    struct Case {
        const char* json;
        Message expected;
    };
    // The first row lists the keys in reverse and uses a negative turn number, so neither key
    // order nor sign matters. The second takes the largest int64 and an exponent form, where
    // -2.5e1 must equal -25.0f, and 0.1 must land on the same float as the literal 0.1f.
    const Case cases[] = {
        {R"({"turnRoll":{"dieKind":"Carved Bone","swipeY":0,"swipeX":0,"rngStateBeforeThrow":18446744073709551615,"actorSeat":0,"turnNumber":-4}})",
         Message::turnRoll(-4, 0, UINT64_MAX, 0, 0, VellamTacticalDieKind::ivoryClassic)},
        {R"({"turnRoll":{"turnNumber":9223372036854775807,"actorSeat":3,"rngStateBeforeThrow":7,"swipeX":0.1,"swipeY":-2.5e1,"dieKind":"Steady Compass"}})",
         Message::turnRoll(INT64_MAX, 3, 7, 0.1f, -25.0f, VellamTacticalDieKind::precisionObsidian)},
        {R"({"matchReset":{"seed":0,"ruleset":"Classic Snakes & Ladders","realm":"Jungle Relic Shrine"}})",
         Message::matchReset(0, VellamRulesetMode::classicPure, VellamWorldRealm::jadeCanopy)},
        // Keys naming no case are passed over, at either level.
        {R"({"note":1,"matchReset":{"seed":5,"ruleset":"Living Jungle Curse","realm":"Volcanic Monsoon Temple","x":[]}})",
         Message::matchReset(5, VellamRulesetMode::elementalVellam, VellamWorldRealm::obsidianCaldera)},
    };
    for (const auto& c : cases) {
        // The exception is caught per row, so a wrongly refused text is reported with its reason
        // and the remaining rows still run.
        try {
            EXPECT_EQ(Message::decodeCompactJSON(c.json), c.expected) << c.json;
        } catch (const plat::JsonError& e) {
            ADD_FAILURE() << c.json << ": " << e.what();
        }
    }
}

TEST(SharePlayMessage, RejectsEverythingElseNamingTheFault) {
    // Five valid fields without dieKind. A row appends its own dieKind, or closes the object at
    // once to show that the field is required.
    const std::string roll = R"("turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0)";
    struct Case {
        std::string json;
        std::string fault;
    };
    // Exactly one known case key must be present: two fail, and so do none. "TurnRoll" differs
    // only in capitals, counts as an unknown key and so gives the same message as an empty object.
    // Enum text must match exactly, including case and trailing spaces. The last two rows leave
    // the fault empty because only the error type is fixed for them.
    const Case cases[] = {
        {R"({"turnRoll":{)" + roll + R"(,"dieKind":"Carved Bone"},"matchReset":{"seed":1,"ruleset":"Classic Snakes & Ladders","realm":"Jungle Relic Shrine"}})",
         "Invalid number of keys found, expected one."},
        {R"({})", "Invalid number of keys found, expected one."},
        {R"({"TurnRoll":{}})", "Invalid number of keys found, expected one."},
        {R"([{"turnRoll":{}}])", "keyed object"},
        {R"({"turnRoll":5})", "turnRoll"},
        {R"({"turnRoll":{)" + roll + R"(,"dieKind":"carved bone"}})", "dieKind"},
        {R"({"turnRoll":{)" + roll + R"(,"dieKind":"Carved Bone "}})", "dieKind"},
        {R"({"turnRoll":{)" + roll + R"(}})", "dieKind"},
        {R"({"turnRoll":{"turnNumber":1.5,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})", "turnNumber"},
        {R"({"turnRoll":{"turnNumber":9223372036854775808,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})", "turnNumber"},
        {R"({"turnRoll":{"turnNumber":1,"actorSeat":"0","rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})", "actorSeat"},
        {R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":-1,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})", "rngStateBeforeThrow"},
        {R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":1e39,"swipeY":0,"dieKind":"Carved Bone"}})", "swipeX"},
        {R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":null,"dieKind":"Carved Bone"}})", "swipeY"},
        {R"({"matchReset":{"seed":1,"ruleset":"Living Curse","realm":"Jungle Relic Shrine"}})", "ruleset"},
        {R"({"matchReset":{"seed":1,"ruleset":"Living Jungle Curse","realm":3}})", "realm"},
        {R"({"matchReset":{"seed":18446744073709551616,"ruleset":"Living Jungle Curse","realm":"Jungle Relic Shrine"}})", ""},
        {R"({"matchReset":)", ""},
    };
    for (const auto& c : cases) {
        try {
            (void)Message::decodeCompactJSON(c.json);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const plat::JsonError& e) {
            // Searching for an empty fault succeeds at position 0, so such a row only demands that
            // a JsonError was thrown.
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.json << " -> " << e.what();
        }
    }
}

// Numbers a peer may send that no field can hold: each must fail as the decoder's own error (an
// overflowing literal included), never as a parser exception that nobody above expects.
TEST(SharePlayMessage, NumbersNoFieldCanHoldFailAsDecodeErrors) {
    // Both lie outside even the range of double, about 1.8e308, so they overflow before any field
    // type is considered.
    const std::string huge[] = {"1e400", "-1e400"};
    // "1.0" is here on purpose: an integer field refuses a fraction or exponent spelling even when
    // the value is whole.
    const std::string notAnInteger[] = {"1e30", "3.5", "-2.5e-3", "1.0"};
    // One above the int64 maximum, one below its minimum, and 2^64, which does not fit in uint64
    // either.
    const std::string beyondInt64[] = {"9223372036854775808", "-9223372036854775809", "18446744073709551616"};
    const std::string beyondUInt64[] = {"18446744073709551616", "-9223372036854775809"};
    // The largest float is about 3.4028e38, so 3.5e38 is just past it. The last value is close to
    // the top of double, which shows that the limit applied is the field's and not the parser's.
    const std::string beyondFloat[] = {"1e39", "-1e39", "3.5e38", "1.7976931348623157e308"};
    const std::string notANumber[] = {"\"1\"", "true", "null", "[]", "{}"};

    struct Field {
        std::string key;
        std::function<std::string(const std::string&)> message;
        std::vector<std::string> refused;
    };
    // Values are pasted in as raw text. Formatting them from C++ numbers would make literals such
    // as 1e400 impossible to send.
    const auto roll = [](std::string turn, std::string seat, std::string rng, std::string sx, std::string sy) {
        return R"({"turnRoll":{"turnNumber":)" + turn + R"(,"actorSeat":)" + seat + R"(,"rngStateBeforeThrow":)" + rng +
               R"(,"swipeX":)" + sx + R"(,"swipeY":)" + sy + R"(,"dieKind":"Carved Bone"}})";
    };
    // Copies the strings into a vector owned by the row, so the spans are needed only during the
    // call.
    const auto join = [](std::initializer_list<std::span<const std::string>> lists) {
        std::vector<std::string> out;
        for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
        return out;
    };
    // Kept apart from the other lists because -1 is valid for the signed fields and must be
    // refused only by rngStateBeforeThrow and seed.
    const std::string minusOne[] = {"-1"};
    // Each row varies one field and keeps the others valid, so a refusal can only come from the
    // value under test. The integer rows take the fraction spellings, while the swipe rows leave
    // them out because a float accepts 3.5.
    const Field fields[] = {
        {"turnNumber", [&](const std::string& v) { return roll(v, "0", "5", "0", "0"); },
         join({huge, notAnInteger, beyondInt64, notANumber})},
        {"actorSeat", [&](const std::string& v) { return roll("1", v, "5", "0", "0"); },
         join({huge, notAnInteger, beyondInt64, notANumber})},
        {"rngStateBeforeThrow", [&](const std::string& v) { return roll("1", "0", v, "0", "0"); },
         join({huge, notAnInteger, minusOne, beyondUInt64, notANumber})},
        {"swipeX", [&](const std::string& v) { return roll("1", "0", "5", v, "0"); }, join({huge, beyondFloat, notANumber})},
        {"swipeY", [&](const std::string& v) { return roll("1", "0", "5", "0", v); }, join({huge, beyondFloat, notANumber})},
        {"seed",
         [](const std::string& v) {
             return R"({"matchReset":{"seed":)" + v + R"(,"ruleset":"Living Jungle Curse","realm":"Jungle Relic Shrine"}})";
         },
         join({huge, notAnInteger, minusOne, beyondUInt64, notANumber})},
    };
    for (const auto& field : fields) {
        for (const auto& value : field.refused) {
            const std::string text = field.message(value);
            EXPECT_THROW((void)Message::decodeCompactJSON(text), plat::JsonError) << field.key << " = " << value;
        }
    }
    // The activity has its own decoder, so its seed goes through the same kinds of bad number,
    // with a quoted number among them.
    const std::string seeds[] = {"1e400", "1e30", "-1", "3.5", "18446744073709551616", "\"7\""};
    for (const auto& seed : seeds) {
        const std::string text = R"({"initialSeed":)" + seed + R"(,"ruleset":"Living Jungle Curse"})";
        EXPECT_THROW((void)VellamoorSharePlayActivity::decodeCompactJSON(text), plat::JsonError) << seed;
    }
}

// Changes the first field and then the last, so a comparison that stops early is noticed. Negative
// zero equals zero, which a bytewise comparison would deny. The reset carries the same 9 as the
// roll's generator state, yet differs by its case.
TEST(SharePlayMessage, EqualityComparesCaseAndEveryValue) {
    const auto a = Message::turnRoll(1, 0, 9, 0.0f, 1.0f, VellamTacticalDieKind::ivoryClassic);
    EXPECT_NE(a, Message::turnRoll(2, 0, 9, 0.0f, 1.0f, VellamTacticalDieKind::ivoryClassic));
    EXPECT_NE(a, Message::turnRoll(1, 0, 9, 0.0f, 1.0f, VellamTacticalDieKind::emberHighRoller));
    EXPECT_EQ(a, Message::turnRoll(1, 0, 9, -0.0f, 1.0f, VellamTacticalDieKind::ivoryClassic)) << "floats compare as numbers";
    EXPECT_NE(Message::matchReset(9, VellamRulesetMode::classicPure, VellamWorldRealm::jadeCanopy), a);
}

TEST(SharePlayActivity, CodedFormAndMetadata) {
    const VellamoorSharePlayActivity activity{UINT64_MAX, VellamRulesetMode::elementalVellam};
    EXPECT_EQ(activity.encodedCompactJSON(), R"({"initialSeed":18446744073709551615,"ruleset":"Living Jungle Curse"})");
    EXPECT_EQ(VellamoorSharePlayActivity::decodeCompactJSON(activity.encodedCompactJSON()), activity);
    // Both fields are required, and a negative seed must be refused rather than wrapped into a
    // large unsigned number.
    EXPECT_THROW((void)VellamoorSharePlayActivity::decodeCompactJSON(R"({"initialSeed":1})"), plat::JsonError);
    EXPECT_THROW((void)VellamoorSharePlayActivity::decodeCompactJSON(R"({"initialSeed":-1,"ruleset":"Living Jungle Curse"})"),
                 plat::JsonError);
    EXPECT_EQ(VellamoorSharePlayActivity::activityIdentifier, "com.drumveil.vellamoor.tabletop2p");
    const auto meta = activity.metadata();
    EXPECT_EQ(meta.title, "Vellamoor: 2-Player Snakes & Ladders");
    EXPECT_EQ(meta.subtitle, "Roll the carved bone die turn-by-turn together!");
    EXPECT_EQ(meta.type, plat::GroupActivityType::playTogether);
    EXPECT_FALSE(meta.supportsContinuationOnTV);
}

// The records are filled with extremes such as INT64_MIN and UINT64_MAX and with 0.1f, which has
// no exact binary form, so narrowing or rounding on the way through JSON would show.
TEST(SharePlayMessage, RecordsPassTheStrictRecordChecks) {
    plat::expectStrictRecord(VellamoorSharePlayActivity{UINT64_MAX, VellamRulesetMode::elementalVellam});
    plat::expectStrictRecord(
        Message::MatchReset{7, VellamRulesetMode::elementalVellam, VellamWorldRealm::astralStarlight});
    plat::expectStrictRecord(
        Message::TurnRoll{INT64_MIN, 3, UINT64_MAX, 0.1f, -25.0f, VellamTacticalDieKind::precisionObsidian});
}

}  // namespace
}  // namespace shareplaymessagetests
