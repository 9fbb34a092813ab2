/*
 * Checks the deterministic JSON form of a world snapshot from both ends: the text the writer
 * gives, the value the reader gets back from it, and the input that either side refuses. Snapshots
 * come from one shared sample full of edge values or are built small on the spot, then go through
 * encodeDeterministicJSON and decodeDeterministicJSON. Refusal cases start from something valid
 * and mostly spoil a single spot, so a failure points at one rule. No state is shared between
 * tests, so they may run in any order.
 */
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace worldsnapshottests {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The order of the lists matters to the callers: the writer test spells out the piano as the first
// body and c2 as the last chip, and other tests reach for cargo[1] and chips[1].
SimWorldSnapshot sampleSnapshot() {
    // The one value given, 1000, fills both initialValueUSD and currentValueUSD, and a new body
    // starts with integrity 1 and no cracks, as the expected text in the writer test shows.
    SimCargoBody piano("Grand Piano", {1.5, 0, -2}, 320, 1000, 2.4);
    piano.velocity = {0.1, -0.0, 1e-7};
    SimCargoBody vase("Vase", {0.25, 3, 1e300}, 2, 45.5, 0.8);
    vase.integrity = 1.0 / 3.0;
    // Far above 2^53, so a reader that took integers through a double would round it and break the
    // round trip.
    vase.crackCount = std::numeric_limits<int64_t>::max();
    return SimWorldSnapshot(3, "gloam", 42, {piano, vase},
                            {SimPlacedChip("c1", SimChipModuleKind::amxTensorCore, 0, 2, 2),
                             SimPlacedChip("c2", SimChipModuleKind::superconductor, std::numeric_limits<int64_t>::min(), -1, 7)});
}

TEST(WorldSnapshot, RecordsPassTheStrictRecordChecks) {
    plat::expectStrictRecord(sampleSnapshot());
    plat::expectStrictRecord(sampleSnapshot().chips[1]);
}

TEST(SimVec3, ArithmeticAndLength) {
    const SimVec3 a{1, 2, 3};
    const SimVec3 one{1, 1, 1};
    // The squares sum to 9 + 16 = 25, whose root is exact, so no tolerance is needed.
    EXPECT_EQ((SimVec3{3, 4, 0}.length()), 5.0);
    EXPECT_EQ(a + one, (SimVec3{2, 3, 4}));
    EXPECT_EQ(a - one, (SimVec3{0, 1, 2}));
    EXPECT_EQ(a * 2, (SimVec3{2, 4, 6}));
    EXPECT_EQ(SimVec3::zero, (SimVec3{-0.0, 0, 0}));  // +0 equals −0
    // Components compare as floating-point values, not as bits, so a vector holding NaN differs
    // even from its own copy.
    EXPECT_NE((SimVec3{kNaN, 0, 0}), (SimVec3{kNaN, 0, 0}));
}

TEST(WorldSnapshot, WritesCompactSortedJSONThatReadsBackEqual) {
    const SimWorldSnapshot snapshot = sampleSnapshot();
    const std::string bytes = snapshot.encodeDeterministicJSON();
    // Keys are sorted at each level, whole doubles lose their fraction (320, not 320.0), and the
    // piano's velocity.y of -0.0 comes out as 0.
    EXPECT_TRUE(bytes.starts_with(
              R"({"cargo":[{"crackCount":0,"currentValueUSD":1000,"impactThresholdG":2.4,"initialValueUSD":1000,)"
              R"("integrity":1,"label":"Grand Piano","massKg":320,"position":{"x":1.5,"y":0,"z":-2},"velocity":)"
              R"({"x":0.1,"y":0,"z":1e-07}},)"))
        << bytes;
    EXPECT_NE(bytes.find(R"("integrity":0.3333333333333333,)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("crackCount":9223372036854775807,)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("z":1e+300})"), std::string::npos);
    // The kind is written as its display text, not its enumerator name. Chips keep the order they
    // were given in; only keys are sorted.
    EXPECT_NE(bytes.find(R"({"col":-1,"id":"c2","kind":"Superconductor Rail","row":-9223372036854775808,"tier":7}],)"
                         R"("gameID":"gloam","schemaVersion":3,"tick":42})"),
              std::string::npos);
    // This holds although the piano's -0.0 reads back as 0, because equality treats the two zeros
    // alike.
    EXPECT_EQ(SimWorldSnapshot::decodeDeterministicJSON(bytes), snapshot);
    EXPECT_EQ(SimWorldSnapshot::decodeDeterministicJSON(bytes).encodeDeterministicJSON(), bytes);

    const SimWorldSnapshot empty(1, "x", 0, {}, {});
    // Empty lists are written as [] and their keys are not dropped.
    EXPECT_EQ(empty.encodeDeterministicJSON(), R"({"cargo":[],"chips":[],"gameID":"x","schemaVersion":1,"tick":0})");
    EXPECT_EQ(SimWorldSnapshot::decodeDeterministicJSON(empty.encodeDeterministicJSON()), empty);
}

// Every double reads back bit for bit from its text, the awkward ones included.
TEST(WorldSnapshot, DoublesRoundTripExactly) {
    // The list has the smallest subnormal, the largest finite double and the smallest normal
    // magnitude. 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
    // 9007199254740992 before it is written. Negative zero cannot join the list: it is written as
    // 0 and would lose its sign bit.
    const double values[] = {0.1, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(), -2.2250738585072014e-308,
                             123456789012345680.0, 0.30000000000000004, 9007199254740993.0, -1e-7};
    for (const double v : values) {
        // The mass stays at 1 because the constructor raises smaller masses to 1, so most of these
        // values would not survive there.
        SimCargoBody body("b", {v, -v, v * 0.5}, 1, v, v);
        const SimWorldSnapshot snapshot(0, "g", 0, {body}, {});
        const SimWorldSnapshot back = SimWorldSnapshot::decodeDeterministicJSON(snapshot.encodeDeterministicJSON());
        // An assertion, since indexing an empty cargo list below would be undefined behaviour.
        ASSERT_EQ(back.cargo.size(), 1u);
        EXPECT_EQ(std::bit_cast<uint64_t>(back.cargo[0].position.x), std::bit_cast<uint64_t>(v)) << v;
        EXPECT_EQ(std::bit_cast<uint64_t>(back.cargo[0].impactThresholdG), std::bit_cast<uint64_t>(v)) << v;
    }
}

// Equal snapshots give identical bytes: texts are written in NFC and −0 as 0.
TEST(WorldSnapshot, EqualSnapshotsWriteIdenticalBytes) {
    const std::string composed = "Caf\xC3\xA9";     // precomposed é
    const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute accent
    SimCargoBody a(composed, {0, -0.0, 0}, 5, 10, 1);
    SimCargoBody b(decomposed, {0, 0.0, 0}, 5, 10, 1);
    // The two spellings are crossed: where the first snapshot has the composed form the second has
    // the decomposed one, so game ID, label and chip ID must all be normalised for the bytes to
    // agree.
    const SimWorldSnapshot first(1, decomposed, 7, {a}, {SimPlacedChip(composed, SimChipModuleKind::l2CacheTile, 0, 0, 1)});
    const SimWorldSnapshot second(1, composed, 7, {b}, {SimPlacedChip(decomposed, SimChipModuleKind::l2CacheTile, 0, 0, 1)});
    ASSERT_EQ(first, second);
    EXPECT_EQ(first.encodeDeterministicJSON(), second.encodeDeterministicJSON());
    // The first snapshot was given the decomposed game ID, yet the composed bytes are what is
    // written.
    EXPECT_NE(first.encodeDeterministicJSON().find("\"gameID\":\"" + composed + "\""), std::string::npos);

    // Only equivalent spellings are folded together; letter case and accents still tell labels
    // apart.
    EXPECT_FALSE((SimCargoBody("cafe", {}, 1, 1, 1) == SimCargoBody(composed, {}, 1, 1, 1)));
    // Swapping two different bodies changes the bytes and the equality.
    SimWorldSnapshot swapped = sampleSnapshot();
    std::swap(swapped.cargo[0], swapped.cargo[1]);
    EXPECT_NE(swapped, sampleSnapshot());
    EXPECT_NE(swapped.encodeDeterministicJSON(), sampleSnapshot().encodeDeterministicJSON());
}

TEST(WorldSnapshot, ConstructorsAdjustButTheReaderKeepsWhatIsWritten) {
    EXPECT_EQ(SimCargoBody("x", {}, 0.5, 1, 1).massKg, 1.0);
    // NaN fails every ordered comparison, so a plain "if below 1" clamp would let it through; the
    // constructor has to catch it as well.
    EXPECT_EQ(SimCargoBody("x", {}, kNaN, 1, 1).massKg, 1.0);
    EXPECT_EQ(SimPlacedChip("x", SimChipModuleKind::overclockBus, 0, 0, -3).tier, 1);
    EXPECT_EQ(SimPlacedChip("x", SimChipModuleKind::overclockBus, 0, 0, 0).tier, 1);

    // A mass of 0.25 and a tier of 0 are values the constructors would raise to 1, so the reader
    // must not pass them through that adjustment. The unknown keys "comment" and "note" are
    // tolerated, and a negative schemaVersion is not refused.
    const auto snapshot = SimWorldSnapshot::decodeDeterministicJSON(
        R"({"cargo":[{"crackCount":0,"currentValueUSD":1,"impactThresholdG":1,"initialValueUSD":1,"integrity":1,)"
        R"("label":"x","massKg":0.25,"position":{"x":0,"y":0,"z":0},"velocity":{"x":0,"y":0,"z":0}}],)"
        R"("chips":[{"col":0,"id":"a","kind":"Photonic Bridge","row":0,"tier":0,"comment":"kept out"}],)"
        R"("gameID":"g","schemaVersion":-4,"tick":18446744073709551615,"note":{"any":[1,2]}})");
    // 2^64 - 1 fits neither a signed 64-bit integer nor a double exactly, so the tick has to be
    // parsed as unsigned.
    EXPECT_EQ(snapshot.tick, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(snapshot.schemaVersion, -4);
    EXPECT_EQ(snapshot.cargo.at(0).massKg, 0.25);
    EXPECT_EQ(snapshot.chips.at(0).tier, 0);
    EXPECT_EQ(snapshot.chips.at(0).kind, SimChipModuleKind::photonicBridge);
}

TEST(WorldSnapshot, KindsReadOnlyFromTheirExactDisplayText) {
    for (const auto kind : kSimChipModuleKindText.allCases()) {
        EXPECT_EQ(simChipModuleKind(displayText(kind)), kind);
        // The hash is that of the display text, so changing a text changes the hash too.
        EXPECT_EQ(std::hash<SimChipModuleKind>{}(kind), std::hash<std::string_view>{}(displayText(kind)));
    }
    // No case folding, trimming or prefix match: "Superconductor" is only the start of
    // "Superconductor Rail" and gives no kind.
    for (const char* text : {"amx tensor core", "AMX Tensor Core ", " AMX Tensor Core", "Superconductor", ""}) {
        EXPECT_FALSE(simChipModuleKind(text).has_value()) << text;
    }
}

TEST(WorldSnapshot, WriterRefusesNonFiniteNumbersAndTextThatIsNotUTF8) {
    // Gives 0 when the writer throws nothing; an exception of another type is not caught here and
    // fails the test.
    const auto codeOf = [](const SimWorldSnapshot& s) -> int64_t {
        try {
            (void)s.encodeDeterministicJSON();
        } catch (const plat::JsonError& e) {
            return e.code();
        }
        return 0;
    };
    // Spoils a fresh sample after construction, because the constructor would turn a NaN mass into
    // 1. The change lands in the second body, so the writer must check beyond the first.
    const auto withBody = [](auto change) {
        SimWorldSnapshot s = sampleSnapshot();
        change(s.cargo[1]);
        return s;
    };
    const int64_t notFinite = static_cast<int64_t>(plat::JsonErrorCode::notFinite);
    EXPECT_EQ(codeOf(withBody([](SimCargoBody& b) { b.integrity = kNaN; })), notFinite);
    EXPECT_EQ(codeOf(withBody([](SimCargoBody& b) { b.velocity.z = -kInf; })), notFinite);
    EXPECT_EQ(codeOf(withBody([](SimCargoBody& b) { b.massKg = kInf; })), notFinite);
    // 0xC3 opens a two-byte sequence whose second byte is missing.
    EXPECT_EQ(codeOf(withBody([](SimCargoBody& b) { b.label = "\xC3"; })),
              static_cast<int64_t>(plat::JsonErrorCode::badValue));
}

// The reader's refusals: anything but the exact form fails the whole document.
TEST(WorldSnapshot, ReaderRefusesEverythingButTheExactForm) {
    const std::string chip = R"({"col":0,"id":"a","kind":"L2 Cache Tile","row":0,"tier":1})";
    const std::string vec = R"({"x":0,"y":0,"z":0})";
    const std::string body = R"({"crackCount":0,"currentValueUSD":1,"impactThresholdG":1,"initialValueUSD":1,)"
                             R"("integrity":1,"label":"x","massKg":1,"position":)" + vec + R"(,"velocity":)" + vec + "}";
    // The tick is spliced in as raw text, so a case can pass 1.0, null or a quoted number.
    const auto document = [&](const std::string& tick, const std::string& cargo, const std::string& chips) {
        return R"({"cargo":[)" + cargo + R"(],"chips":[)" + chips + R"(],"gameID":"g","schemaVersion":1,"tick":)" + tick + "}";
    };
    // The unspoiled document must read, or the cases below could throw for a reason other than
    // their own.
    ASSERT_NO_THROW((void)SimWorldSnapshot::decodeDeterministicJSON(document("1", body, chip)));
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        // Replaces only the first match, so swapping the vector text spoils position and leaves
        // velocity valid. If the text is not found, replace throws std::out_of_range, so the
        // needles must match the templates above exactly.
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* title;
        std::string bytes;
    };
    // Integers are judged by how they are written: 1.0 and 1e2 are whole numbers but still
    // refused. The range cases sit one step outside: 2^64 for tick, 2^63 for crackCount and -2^63
    // - 1 for row.
    const Case cases[] = {
        {"not JSON", "{\"cargo\":["},
        {"empty input", ""},
        {"trailing garbage", document("1", body, chip) + "x"},
        {"an array at the top", "[]"},
        {"tick of -1", document("-1", body, chip)},
        {"tick of 1.5", document("1.5", body, chip)},
        {"tick of 1.0", document("1.0", body, chip)},
        {"tick of 1e2", document("1e2", body, chip)},
        {"tick of 2^64", document("18446744073709551616", body, chip)},
        {"tick as text", document("\"1\"", body, chip)},
        {"tick null", document("null", body, chip)},
        {"a number beyond a double", document("1", replaced(body, "\"massKg\":1", "\"massKg\":1e400"), chip)},
        {"crackCount above the signed range", document("1", replaced(body, "\"crackCount\":0", "\"crackCount\":9223372036854775808"), chip)},
        {"crackCount with a fraction", document("1", replaced(body, "\"crackCount\":0", "\"crackCount\":0.5"), chip)},
        {"row below the signed range", document("1", body, replaced(chip, "\"row\":0", "\"row\":-9223372036854775809"))},
        {"tier as a Boolean", document("1", body, replaced(chip, "\"tier\":1", "\"tier\":true"))},
        {"kind in other letter case", document("1", body, replaced(chip, "L2 Cache Tile", "l2 cache tile"))},
        {"kind with a trailing blank", document("1", body, replaced(chip, "L2 Cache Tile", "L2 Cache Tile "))},
        {"kind as a number", document("1", body, replaced(chip, "\"L2 Cache Tile\"", "1"))},
        {"missing label", document("1", replaced(body, "\"label\":\"x\",", ""), chip)},
        {"null position", document("1", replaced(body, "\"position\":" + vec, "\"position\":null"), chip)},
        {"vector missing z", document("1", replaced(body, vec, R"({"x":0,"y":0})"), chip)},
        {"vector component as text", document("1", replaced(body, vec, R"({"x":"0","y":0,"z":0})"), chip)},
        {"a chip that is not an object", document("1", body, "3")},
        {"cargo not an array", replaced(document("1", body, chip), "\"cargo\":[" + body + "]", "\"cargo\":{}")},
        {"ill-formed UTF-8 in a text", document("1", replaced(body, "\"label\":\"x\"", "\"label\":\"\xFF\""), chip)},
        {"missing gameID", replaced(document("1", body, chip), "\"gameID\":\"g\",", "")},
    };
    for (const auto& c : cases) {
        // Only plat::JsonError counts as a refusal; another exception type fails the case. The
        // loop goes on after a failure, so one run names all the cases that broke.
        EXPECT_THROW((void)SimWorldSnapshot::decodeDeterministicJSON(c.bytes), plat::JsonError) << c.title;
    }
}

}  // namespace
}  // namespace worldsnapshottests
