/*
 * Checks how C++ structs become JSON text and come back, driven by tables that pair each key with
 * a member pointer. The sample structs at the top carry the tables; encodeRecord or writeRecord
 * takes a filled struct to JSON, and decodeRecord rebuilds one or throws JsonError. Exact output
 * strings pin key order and number spelling, while the failure cases start from the valid text of
 * fullHarbour and spoil one spot at a time. The structs have defaulted equality, so a round trip
 * can be compared in one step.
 */
#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

enum class Tide { ebb, flood };
// The texts differ from the enumerator names, so reading "Flood Tide" shows that the table was
// used.
constexpr auto kTideTexts = plat::makeEnumTextTable<Tide>(std::pair{Tide::ebb, std::string_view("Ebb Tide")},
                                                          std::pair{Tide::flood, std::string_view("Flood Tide")});

// Nested inside Harbour and Tally. Its table asks for declared order, yet inside the sorted Tally
// its keys come out as drift, name: the enclosing record decides the order.
struct Buoy {
    std::string name;
    plat::float2 drift{0.0f};
    bool operator==(const Buoy&) const = default;

    static constexpr auto jsonFields() {
        return plat::jsonFields(plat::declaredOrder, plat::field("name", &Buoy::name),
                                plat::field("drift", &Buoy::drift));
    }
};

// One field of every kind, in a deliberately unsorted declared order.
struct Harbour {
    float depth = 0;
    double tonnage = 0;
    int64_t berth = 0;
    int32_t pier = 0;
    uint64_t seed = 0;
    uint8_t gate = 0;
    bool open = false;
    std::string title;
    Tide tide = Tide::ebb;
    plat::float3 beacon{0.0f};
    Buoy mainBuoy;
    std::vector<Buoy> buoys;
    std::vector<Tide> tides;
    std::vector<float> soundings;
    // `override` is special only in certain places of a declaration, so it is allowed as an
    // ordinary member name.
    std::optional<float> override;
    std::optional<Buoy> spare;
    // Same type as `berth`, but its table entry adds wholeNumber, so 20.0 reads as 20 here while
    // 20.5 is refused.
    int64_t count = 0;
    bool operator==(const Harbour&) const = default;

    static constexpr auto jsonFields() {
        using R = Harbour;
        // The order of these entries is the order of the keys in the text, and the expected
        // strings below depend on it. For the vector `tides` the text table applies to each
        // element. Neither optional is given nullAsAbsent, so their keys may be left out but a
        // null is refused.
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("depth", &R::depth),
                                plat::field("tonnage", &R::tonnage),
                                plat::field("berth", &R::berth),
                                plat::field("pier", &R::pier),
                                plat::field("seed", &R::seed),
                                plat::field("gate", &R::gate),
                                plat::field("open", &R::open),
                                plat::field("title", &R::title),
                                plat::field("tide", &R::tide, kTideTexts),
                                plat::field("beacon", &R::beacon),
                                plat::field("mainBuoy", &R::mainBuoy),
                                plat::field("buoys", &R::buoys),
                                plat::field("tides", &R::tides, kTideTexts),
                                plat::field("soundings", &R::soundings),
                                plat::field("override", &R::override),
                                plat::field("spare", &R::spare),
                                plat::field("count", &R::count, plat::wholeNumber));
    }
};

// The same kind of report with its keys sorted.
struct Tally {
    // Declared as zulu, alpha, mike so that sorted output (alpha, mike, zulu) cannot be mistaken
    // for declared order.
    int64_t zulu = 0;
    double alpha = 0;
    Buoy mike;
    bool operator==(const Tally&) const = default;

    static constexpr auto jsonFields() {
        return plat::jsonFields(plat::sortedOrder, plat::field("zulu", &Tally::zulu), plat::field("alpha", &Tally::alpha),
                                plat::field("mike", &Tally::mike));
    }
};

// A record without a table of its own, and an optional that also reads from null.
struct Mooring {
    std::string name;
    std::optional<std::string> note;
    bool operator==(const Mooring&) const = default;
};

// Whole numbers that other writers may emit with a fraction, unsigned and optional ones among them.
struct Ledger {
    uint64_t bytes = 0;
    std::optional<uint64_t> spareBytes;
    std::optional<int64_t> misses;
    bool operator==(const Ledger&) const = default;

    static constexpr auto jsonFields() {
        // `misses` takes two options: null reads as empty, and -4.0 reads as -4. `spareBytes` has
        // just wholeNumber, so its key may be left out but may not hold null.
        return plat::jsonFields(plat::sortedOrder, plat::field("bytes", &Ledger::bytes, plat::wholeNumber),
                                plat::field("spareBytes", &Ledger::spareBytes, plat::wholeNumber),
                                plat::field("misses", &Ledger::misses, plat::nullAsAbsent, plat::wholeNumber));
    }
};

}  // namespace

// A specialization has to be declared in a namespace that encloses the template, which the unnamed
// namespace does not, so that one is closed here and reopened after. It must also come before the
// first use of Mooring as a record.
template <>
struct plat::JsonFieldsOf<Mooring> {
    static constexpr auto jsonFields() {
        return plat::jsonFields(plat::sortedOrder, plat::field("name", &Mooring::name),
                                plat::field("note", &Mooring::note, plat::nullAsAbsent));
    }
};

namespace {

// Gives each field a value unlike its default, so one skipped in writing or reading shows up in a
// comparison. Other tests search for fragments of its encoded text, so a value changed here must
// also change in the expected string and in the `from` fragments.
Harbour fullHarbour() {
    Harbour h;
    h.depth = 0.78f;
    h.tonnage = 0.1;
    // The lowest int64_t; a failure case goes one lower to show where the range ends.
    h.berth = INT64_MIN;
    h.pier = -7;
    h.seed = UINT64_MAX;
    h.gate = 255;
    h.open = true;
    h.title = "Quay \"7\"";
    h.tide = Tide::flood;
    h.beacon = {1.05f, -9.36f, 3.4028235e38f};
    h.mainBuoy = {"North", {0.5f, -0.25f}};
    h.buoys = {{"East", {1, 2}}, {"West", {3, 4}}};
    h.tides = {Tide::flood, Tide::ebb};
    h.soundings = {24.5f, 0.1f};
    h.override = 85.0f;
    h.spare = Buoy{"Spare", {0, 0}};
    h.count = 20;
    return h;
}

TEST(JsonRecord, WritesEveryKindInDeclaredOrderWithShortestFloats) {
    // 0.78f widened to double is 0.7799999713897705, so the expected 0.78 shows that floats are
    // written by their own shortest form. Whole-valued floats keep a fraction, 1 becoming 1.0,
    // while an integer such as `count` stays 20.
    EXPECT_EQ(plat::encodeRecord(fullHarbour()),
              R"({"depth":0.78,"tonnage":0.1,"berth":-9223372036854775808,"pier":-7,"seed":18446744073709551615,)"
              R"("gate":255,"open":true,"title":"Quay \"7\"","tide":"Flood Tide","beacon":[1.05,-9.36,3.4028235e+38],)"
              R"("mainBuoy":{"name":"North","drift":[0.5,-0.25]},"buoys":[{"name":"East","drift":[1.0,2.0]},)"
              R"({"name":"West","drift":[3.0,4.0]}],"tides":["Flood Tide","Ebb Tide"],"soundings":[24.5,0.1],)"
              R"("override":85.0,"spare":{"name":"Spare","drift":[0.0,0.0]},"count":20})");
    Harbour empty;
    EXPECT_EQ(plat::encodeRecord(empty),
              R"({"depth":0.0,"tonnage":0.0,"berth":0,"pier":0,"seed":0,"gate":0,"open":false,"title":"","tide":"Ebb Tide",)"
              R"("beacon":[0.0,0.0,0.0],"mainBuoy":{"name":"","drift":[0.0,0.0]},"buoys":[],"tides":[],"soundings":[],"count":0})")
        << "empty optionals leave their keys out";
    // The absent `override` and `spare` keys read back as empty optionals.
    EXPECT_EQ(plat::decodeRecord<Harbour>(plat::encodeRecord(empty)), empty);
}

TEST(JsonRecord, SortedRecordsSortTheirKeysAndTheirNestedRecordsKeys) {
    // json keeps its keys in a sorted map and ordered_json in insertion order, so the table's
    // order option picks the document type at compile time.
    static_assert(std::is_same_v<plat::JsonRecordForm<Tally>, plat::json>);
    static_assert(std::is_same_v<plat::JsonRecordForm<Harbour>, plat::ordered_json>);
    EXPECT_EQ(plat::encodeRecord(Tally{3, 2.5, {"m", {1, 0}}}), R"({"alpha":2.5,"mike":{"drift":[1.0,0.0],"name":"m"},"zulu":3})");
}

TEST(JsonRecord, PassesTheStrictRecordChecks) {
    plat::expectStrictRecord(fullHarbour());
    // 1e300 is far beyond the range of a float, so `alpha` has to travel as a double throughout.
    plat::expectStrictRecord(Tally{-3, 1e300, {"m", {1, 0}}});
}

TEST(JsonRecord, ReadingTakesWhatTheTableAllows) {
    // Keys the table does not name are passed over; order does not matter; an integer may fill a
    // float; a whole number with a fraction fills only a `wholeNumber` field.
    const auto h = plat::decodeRecord<Harbour>(
        R"({"count":20.0,"note":[1],"spare":{"drift":[0,0],"name":"S"},"tides":[],"soundings":[1],"buoys":[],)"
        R"("mainBuoy":{"name":"N","drift":[0,1]},"beacon":[1,2,3],"tide":"Ebb Tide","title":"t","open":false,"gate":0,)"
        R"("seed":5,"pier":2147483647,"berth":-1,"tonnage":7,"depth":1e-50})");
    EXPECT_EQ(h.count, 20);
    // 2147483647 is the last value an int32_t holds; the failure cases try the next one.
    EXPECT_EQ(h.pier, INT32_MAX);
    // 1e-50 lies below the smallest float above zero, about 1.4e-45, and rounds to zero instead of
    // failing.
    EXPECT_EQ(h.depth, 0.0f);
    EXPECT_EQ(h.tonnage, 7.0);
    EXPECT_FALSE(h.override.has_value());
    EXPECT_EQ(h.spare, (Buoy{"S", {0, 0}}));
}

TEST(JsonRecord, FailuresAreJsonErrorsNamingTheKey) {
    // Valid text to start from, so that after one replacement the fault can only lie in the
    // replaced part.
    const std::string good = plat::encodeRecord(fullHarbour());
    struct Case {
        std::string from, to;
        std::string fault;
    };
    // Several numbers sit just past their field: 2147483648 is 2^31, 256 is one over a uint8_t,
    // and 1e39 exceeds the largest float, about 3.4e38. The `tide` case differs only in letter
    // case. The `tides` case spoils the second element, and the message must still name the
    // field's key.
    const Case cases[] = {
        {R"("pier":-7)", R"("pier":2147483648)", "pier"},
        {R"("gate":255)", R"("gate":256)", "gate"},
        {R"("tide":"Flood Tide")", R"("tide":"flood tide")", "tide"},
        {R"("tides":["Flood Tide","Ebb Tide"])", R"("tides":["Flood Tide",1])", "tides"},
        {R"("drift":[0.5,-0.25])", R"("drift":[0.5])", "drift"},
        {R"("override":85.0)", R"("override":null)", "override"},
        {R"("count":20)", R"("count":20.5)", "count"},
        {R"("depth":0.78)", R"("depth":1e39)", "depth"},
        {R"("berth":-9223372036854775808)", R"("berth":-9223372036854775809)", "berth"},
    };
    for (const auto& c : cases) {
        // A fresh copy each time keeps one case's change out of the next.
        std::string text = good;
        const auto at = text.find(c.from);
        // Should the writer's format change, a fragment may no longer be found; stopping here
        // keeps replace from throwing out_of_range on npos.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        // A try block instead of EXPECT_THROW, because the message has to be searched for the key.
        try {
            (void)plat::decodeRecord<Harbour>(text);
            ADD_FAILURE() << "accepted " << c.to;
        } catch (const plat::JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.to << " -> " << e.what();
        }
    }
    EXPECT_THROW((void)plat::decodeRecord<Harbour>("[]"), plat::JsonError);
    // 1e400 is too large even for a double, so it already fails in the parser, before it is
    // matched to a field.
    EXPECT_THROW((void)plat::decodeRecord<Harbour>(R"({"depth":1e400})"), plat::JsonError);
}

TEST(JsonRecord, ATableBesideTheRecordAndNullAsAbsent) {
    EXPECT_EQ(plat::encodeRecord(Mooring{"m", "tide"}), R"({"name":"m","note":"tide"})");
    EXPECT_EQ(plat::encodeRecord(Mooring{"m", std::nullopt}), R"({"name":"m"})");
    EXPECT_EQ(plat::decodeRecord<Mooring>(R"({"name":"m","note":null})"), (Mooring{"m", std::nullopt}));
    EXPECT_THROW((void)plat::decodeRecord<Mooring>(R"({"name":"m","note":1})"), plat::JsonError);
    // Both calls build the same text, so the offset found in one is right for the other. The four
    // characters 85.0 become null, giving "override":null.
    EXPECT_THROW((void)plat::decodeRecord<Harbour>(plat::encodeRecord(fullHarbour()).replace(
                     plat::encodeRecord(fullHarbour()).find("85.0"), 4, "null")),
                 plat::JsonError)
        << "without nullAsAbsent an optional refuses null";
    plat::expectStrictRecord(Mooring{"m", "tide"});
}

TEST(JsonRecord, WholeNumbersUnsignedAndOptionalThatMayBeNull) {
    // The initialisers follow member order, so 7 is `spareBytes` and -3 is `misses`, although
    // sorting writes `misses` first.
    EXPECT_EQ(plat::encodeRecord(Ledger{UINT64_MAX, 7, -3}), R"({"bytes":18446744073709551615,"misses":-3,"spareBytes":7})");
    struct Case {
        const char* text;
        std::optional<Ledger> read;  // empty: refused with a JsonError
    };
    // Doubles just under 2^64 are 2048 apart, so 1.8446744073709550e19 reads as 2^64 - 2048 =
    // 18446744073709549568, the largest that still fits. 2^64 itself is out of range, and
    // converting it to uint64_t would be undefined. Both -1 and -1.0 are tried because the parser
    // stores them as different number kinds.
    const Case cases[] = {
        {R"({"bytes":5.0})", Ledger{5, std::nullopt, std::nullopt}},
        {R"({"bytes":1.8446744073709550e19,"spareBytes":2.0,"misses":-4.0})", Ledger{18446744073709549568u, 2, -4}},
        {R"({"bytes":0,"misses":null})", Ledger{}},
        {R"({"bytes":5.5})", std::nullopt},
        {R"({"bytes":-1.0})", std::nullopt},
        {R"({"bytes":-1})", std::nullopt},
        {R"({"bytes":1.8446744073709552e19})", std::nullopt},  // 2^64
        {R"({"bytes":0,"spareBytes":null})", std::nullopt},     // nullAsAbsent not given
        {R"({"bytes":0,"misses":0.5})", std::nullopt},
        {R"({"bytes":0,"misses":"1"})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.read) {
            EXPECT_EQ(plat::decodeRecord<Ledger>(c.text), *c.read) << c.text;
        } else {
            EXPECT_THROW((void)plat::decodeRecord<Ledger>(c.text), plat::JsonError) << c.text;
        }
    }
    plat::expectStrictRecord(Ledger{9, 8, 7});
}

TEST(JsonRecord, NonFiniteNumbersAreNotWritten) {
    // JSON has no spelling for infinity or NaN. The bad value goes into a vector element, a double
    // and an optional in turn, and `h` is rebuilt between them so that each throw has a single
    // cause.
    Harbour h = fullHarbour();
    h.soundings.push_back(std::numeric_limits<float>::infinity());
    EXPECT_THROW((void)plat::writeRecord(h), plat::JsonError);
    h = fullHarbour();
    h.tonnage = std::nan("");
    EXPECT_THROW((void)plat::writeRecord(h), plat::JsonError);
    h = fullHarbour();
    h.override = -std::numeric_limits<float>::infinity();
    EXPECT_THROW((void)plat::writeRecord(h), plat::JsonError);
}

}  // namespace
