/*
 * Checks the JSON helpers beneath the record tables: number formatting, checked writing, parsing,
 * and typed reads by key. Text goes through parseJson or parseOrderedJson into a document, from
 * which the read functions take single values; dumpChecked goes the other way. The common rule is
 * that bad input surfaces as JsonError, with a code and a message that names the place, and not as
 * the library's own exceptions. The exception is exhausted memory, which must pass through as
 * std::bad_alloc.
 */
#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include "Support/AllocationHook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

TEST(Json, FloatsAreWrittenInTheirShortestForm) {
    struct Case { float value; const char* text; };
    // Widened to double, 0.1f would print as 0.10000000149011612. The last entry is the largest
    // float, whose short text lies slightly above its exact value.
    const Case cases[] = {{0.78f, "0.78"}, {0.1f, "0.1"}, {1.05f, "1.05"}, {-9.36f, "-9.36"}, {24.5f, "24.5"},
                          {3.4028235e38f, "3.4028235e+38"}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::json(plat::jsonFloat(c.value)).dump(), c.text) << c.value;
    }
}

TEST(Json, NonFiniteNumbersAreRefused) {
    EXPECT_THROW(plat::jsonFloat(std::numeric_limits<float>::quiet_NaN()), plat::JsonError);
    EXPECT_THROW(plat::jsonDouble(std::numeric_limits<double>::infinity()), plat::JsonError);
    // The NaN is put in directly, without jsonDouble, so dumpChecked has to find it inside the
    // nested array. The library's plain dump would write it as null without complaint.
    plat::json nested = {{"a", {1.0, std::nan("")}}};
    EXPECT_THROW(plat::dumpChecked(nested), plat::JsonError);
    plat::ordered_json ok = {{"b", 1}, {"a", 2.5}};
    EXPECT_EQ(plat::dumpChecked(ok), R"({"b":1,"a":2.5})");
}

// Text that is not UTF-8 leaves the writer as the project's JsonError naming where it sits, never as the
// library's own type_error.
TEST(Json, TextThatIsNotUTF8IsRefusedWithItsKey) {
    struct Case {
        const char* title;
        plat::json value;
        // Part of the message that says where the bad text sits, as a path of keys and indexes:
        // placements[1] is the second element.
        const char* named;
    };
    const std::string bad = "tree\xff";
    // The byte 0xFF never occurs in UTF-8. The last two cases are subtler: 0xC3 opens a two-byte
    // sequence that never gets its second byte, and ED A0 80 encodes U+D800, a surrogate, which
    // UTF-8 forbids. When the key itself is bad it cannot be quoted raw, so its escaped form is
    // expected.
    const Case cases[] = {
        {"a top-level text", plat::json(bad), "the top level"},
        {"a field", plat::json{{"title", bad}, {"likes", 3}}, "\"title\""},
        {"a nested field", plat::json{{"map", {{"placements", {{{"label", "ok"}}, {{"label", bad}}}}}}},
         "\"map.placements[1].label\""},
        {"an array element", plat::json::array({"a", bad}), "\"[1]\""},
        {"a key", plat::json{{bad, 1}}, "(\"tree\\xFF\")"},
        {"a cut-off sequence", plat::json{{"os", "Deb\xc3"}}, "\"os\""},
        {"an encoded surrogate", plat::json{{"cpu", "\xed\xa0\x80"}}, "\"cpu\""},
    };
    for (const auto& c : cases) {
        // An indent of -1 gives compact text and 2 gives indented lines; both layouts must refuse
        // alike.
        for (const int indent : {-1, 2}) {
            try {
                (void)plat::dumpChecked(c.value, indent);
                ADD_FAILURE() << c.title << ": written";
            } catch (const plat::JsonError& e) {
                EXPECT_EQ(e.code(), static_cast<int64_t>(plat::JsonErrorCode::badValue)) << c.title;
                EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << c.title << ": " << e.what();
                // The message may show the byte as the four characters \xFF but must not contain
                // it raw, or the message would itself be invalid UTF-8.
                EXPECT_EQ(std::string(e.what()).find('\xff'), std::string::npos) << c.title << ": the raw byte is echoed";
            } catch (const std::exception& e) {
                // The library's type_error for invalid UTF-8 would land here if it were not
                // translated.
                ADD_FAILURE() << c.title << ": escaped as " << e.what();
            }
        }
        EXPECT_THROW((void)plat::dumpChecked(plat::ordered_json(c.value)), plat::JsonError) << c.title;
    }
    EXPECT_EQ(plat::dumpChecked(plat::json{{"title", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9"}}), "{\"title\":\"Caf\xc3\xa9 \xf0\x9f\x8e\xb9\"}");
    // 0x80 is a continuation byte with no lead byte before it.
    EXPECT_THROW(plat::requireJsonText("a\x80", "outputPath"), plat::JsonError);
    EXPECT_NO_THROW(plat::requireJsonText("/tmp/\xc3\xa9", "outputPath"));
}

TEST(Json, ReportsSortKeysAndRecordsKeepDeclaredOrder) {
    plat::json report;
    report["zeta"] = 1;
    report["alpha"] = 2;
    EXPECT_EQ(plat::dumpChecked(report), R"({"alpha":2,"zeta":1})");
    plat::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    EXPECT_EQ(plat::dumpChecked(record), R"({"zeta":1,"alpha":2})");
}

TEST(Json, StrictReadersRejectMissingKeysAndWrongTypes) {
    const auto j = plat::parseJson(R"({"i": 3, "f": 2.5, "s": "x", "b": true, "neg": -1, "big": 18446744073709551615})");
    EXPECT_EQ(plat::readInt64(j, "i"), 3);
    EXPECT_EQ(plat::readDouble(j, "f"), 2.5);
    // An integer may be read as a double; the reverse is refused below, where "f" holds 2.5.
    EXPECT_EQ(plat::readDouble(j, "i"), 3.0);
    EXPECT_EQ(plat::readString(j, "s"), "x");
    EXPECT_TRUE(plat::readBool(j, "b"));
    EXPECT_EQ(plat::readUInt64(j, "big"), UINT64_MAX);

    struct Bad { const char* key; plat::JsonErrorCode code; };
    // An absent key and a value of the wrong type have separate codes. The true in "b" must not
    // pass as the integer 1.
    const Bad bad[] = {{"missing", plat::JsonErrorCode::missingKey}, {"s", plat::JsonErrorCode::wrongType},
                       {"f", plat::JsonErrorCode::wrongType}, {"b", plat::JsonErrorCode::wrongType}};
    for (const auto& c : bad) {
        try {
            (void)plat::readInt64(j, c.key);
            ADD_FAILURE() << c.key;
        } catch (const plat::JsonError& e) {
            EXPECT_EQ(e.code(), static_cast<int64_t>(c.code)) << c.key;
        }
    }
    EXPECT_THROW((void)plat::readUInt64(j, "neg"), plat::JsonError);
    // 18446744073709551615 fits uint64_t but is about twice the largest int64_t, so it must be
    // refused and not wrap to -1.
    EXPECT_THROW((void)plat::readInt64(j, "big"), plat::JsonError);
    EXPECT_THROW((void)plat::parseJson("{\"a\":"), plat::JsonError);
}

// Every failure a reader of outside text meets comes back as JsonError: the parser's number overflow
// and its other exceptions included, and numbers that do not fit the field they are read into.
// A parse error quotes the bytes read last; outside bytes never reach the message raw, and a document
// nested without bound is refused before the readers that recurse over it see it.
TEST(Json, ParseErrorsShowTheBytesReadEscapedAndNestingIsBounded) {
    // nested(2) gives [[]], so the argument is the number of levels.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* title;
        std::string text;
        const char* said;
    };
    // U+009B as C2 9B is valid UTF-8; that case fails because the string never closes, and its
    // bytes must still be escaped. The object case is cut off too, with 600 open brackets, yet the
    // depth message is expected: the limit has to act during parsing, before the end is reached.
    const Case cases[] = {
        {"DEL", "[\x7f]", "'[\\x7F'"},
        {"a lone C1 byte", "\"\x9b\"", "'\"\\x9B'"},
        {"a C1 control in UTF-8", "\"\xc2\x9b", "\\xC2\\x9B"},
        {"one level too deep", nested(plat::kMaxJsonDepth + 1), "nested deeper than 512 levels"},
        {"an object too deep", std::string(600, '[') + "{\"a\":1}", "nested deeper than 512 levels"},
    };
    // Accepts just 0x20 to 0x7E, so even a line break in the message would fail. The cast makes
    // the comparison independent of whether char is signed.
    const auto clean = [](const std::string& text) {
        return std::none_of(text.begin(), text.end(), [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b < 0x20 || b >= 0x7F;
        });
    };
    for (const auto& c : cases) {
        for (const bool ordered : {false, true}) {
            try {
                if (ordered) {
                    (void)plat::parseOrderedJson(c.text);
                } else {
                    (void)plat::parseJson(c.text);
                }
                ADD_FAILURE() << c.title << ": parsed";
            } catch (const plat::JsonError& e) {
                EXPECT_EQ(e.code(), static_cast<int64_t>(plat::JsonErrorCode::parseFailed)) << c.title;
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.title << ": " << e.what();
                EXPECT_TRUE(clean(e.what())) << c.title << ": " << plat::shownText(e.what());
            }
        }
    }
    // Exactly 512 levels still parse. The size is 1 because the outermost array holds one element,
    // the next array.
    EXPECT_EQ(plat::parseJson(nested(plat::kMaxJsonDepth)).size(), 1u);
    EXPECT_EQ(plat::parseOrderedJson(nested(plat::kMaxJsonDepth)).size(), 1u);
}

// A minimal record whose decoding fills a vector, used by the out-of-memory test below.
struct NameList {
    std::vector<std::string> names;
    static constexpr auto jsonFields() { return plat::jsonFields(plat::sortedOrder, plat::field("names", &NameList::names)); }
};

// Memory that runs out at any allocation while a document is parsed or read leaves as std::bad_alloc
// for the caller to report: the document is never taken apart by a destructor that allocates.
TEST(Json, RunningOutOfMemoryWhileReadingLeavesAsBadAlloc) {
    std::string frames = "[";
    std::string names = "{\"names\":[";
    for (int i = 0; i < 40; ++i) {
        // The first pass adds {"name":"frame 0","values":[1,2.5,[3,{}]]} and later ones put a
        // comma in front. The inner array and empty object give the parser nested containers to
        // build and tear down.
        frames += (i ? "," : "") + std::string("{\"name\":\"frame ") + std::to_string(i) + "\",\"values\":[1,2.5,[3,{}]]}";
        names += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    }
    frames += "]";
    names += "]}";
    struct Reader {
        const char* title;
        std::function<size_t()> read;
        bool refused;  // the text is wrong: the read ends in a JsonError once memory suffices
    };
    const Reader readers[] = {
        {"records read from a document",
         [&] {
             return plat::readJsonText(frames, [](const plat::json& document) {
                        std::vector<std::string> out;
                        for (const auto& frame : document) out.push_back(plat::readString(frame, "name"));
                        return out;
                    }).size();
         },
         false},
        {"a record decoded", [&] { return plat::decodeRecord<NameList>(names).names.size(); }, false},
        {"a document refused at its end", [&] { return plat::parseJson(frames + "]").size(); }, true},
        {"an ordered document refused at its end", [&] { return plat::parseOrderedJson(frames + "x").size(); }, true},
    };
    for (const auto& reader : readers) {
        long failures = 0;
        // Each pass lets one more allocation succeed, so the failure moves step by step through
        // the read until it completes.
        for (long allowed = 0;; ++allowed) {
            enum class Outcome { ranOut, read, refused } outcome = Outcome::ranOut;
            size_t count = 0;
            try {
                // A local of the try block, so it is destroyed before a handler or the checks
                // below run.
                const vellamtest::AllocationsFailAfter failing(allowed);
                count = reader.read();
                outcome = Outcome::read;
            } catch (const std::bad_alloc&) {
                outcome = Outcome::ranOut;
            } catch (const plat::JsonError&) {
                outcome = Outcome::refused;
            }
            if (outcome == Outcome::ranOut) {
                ++failures;
                // Stops a read that never succeeds from looping without end.
                ASSERT_LT(allowed, 100000) << reader.title << ": never finished";
                continue;
            }
            EXPECT_EQ(outcome == Outcome::refused, reader.refused) << reader.title << " after " << allowed << " allocations";
            if (outcome == Outcome::read) {
                EXPECT_EQ(count, 40u) << reader.title;
            }
            // The first pass with enough memory settles the outcome; larger allowances would add
            // nothing.
            break;
        }
        // Without this, a hook that had no effect would let the first pass succeed and the test
        // would prove nothing.
        EXPECT_GT(failures, 10) << reader.title << ": memory ran out too few times to mean anything";
    }
}

TEST(Json, EveryParseAndRangeFailureIsAJsonError) {
    // Four numbers overflow a double; the rest are a cut-off object, an escaped lone surrogate, an
    // invalid byte and an empty text.
    const char* unparsable[] = {"1e400", "-1e400", R"({"a":1e400})", R"([0,1e999])", "{\"a\":", "\"\\ud800\"", "\"\xff\"", ""};
    for (const char* text : unparsable) {
        EXPECT_THROW((void)plat::parseJson(text), plat::JsonError) << text;
        EXPECT_THROW((void)plat::parseOrderedJson(text), plat::JsonError) << text;
    }

    const auto j = plat::parseJson(
        R"({"big":1e30,"half":3.5,"neg":-1,"beyondFloat":1e39,"negBeyondFloat":-3.5e38,"maxFloat":3.4028234663852886e38,)"
        R"("tiny":1e-50,"overInt":9223372036854775808,"underInt":-9223372036854775809})");
    // "overInt" is 2^63, one more than int64_t holds, and "underInt" is one below its minimum.
    for (const char* key : {"big", "half", "beyondFloat", "overInt", "underInt"}) {
        EXPECT_THROW((void)plat::readInt64(j, key), plat::JsonError) << key;
    }
    // "overInt" is left out here because 2^63 fits uint64_t, while "neg" joins the list.
    for (const char* key : {"big", "half", "neg", "beyondFloat", "underInt"}) {
        EXPECT_THROW((void)plat::readUInt64(j, key), plat::JsonError) << key;
    }
    for (const char* key : {"beyondFloat", "negBeyondFloat"}) {
        EXPECT_THROW((void)plat::readFloat(j, key), plat::JsonError) << key;
    }
    EXPECT_EQ(plat::readFloat(j, "maxFloat"), std::numeric_limits<float>::max());
    // The largest float as the writer puts it reads back: its shortest text is a double just above it.
    const auto written = plat::parseJson(plat::dumpChecked(plat::json{{"max", plat::jsonFloat(-std::numeric_limits<float>::max())}}));
    EXPECT_EQ(plat::readFloat(written, "max"), -std::numeric_limits<float>::max());
    // The shortest texts of the largest floats read back as themselves; halfway to 2^128 does not.
    const auto edges = plat::parseJson(R"([3.4028235e+38,-3.4028235e+38,3.4028235677973366e38,3.40282357e38])");
    EXPECT_EQ(plat::asFloat(edges[0], "max"), std::numeric_limits<float>::max());
    EXPECT_EQ(plat::asFloat(edges[1], "min"), -std::numeric_limits<float>::max());
    // A tie rounds to the even neighbour, which here would be 2^128, beyond any finite float.
    EXPECT_THROW((void)plat::asFloat(edges[2], "halfway"), plat::JsonError);
    EXPECT_THROW((void)plat::asFloat(edges[3], "beyond"), plat::JsonError);
    EXPECT_EQ(plat::readFloat(j, "tiny"), 0.0f) << "underflow rounds to zero like any float";
    // The same value that readFloat refuses is well within a double.
    EXPECT_EQ(plat::readDouble(j, "beyondFloat"), 1e39);

    // A document built in memory may hold a non-finite double; readers refuse it as well.
    const plat::json inMemory = {{"nan", std::nan("")}, {"inf", std::numeric_limits<double>::infinity()}};
    for (const char* key : {"nan", "inf"}) {
        EXPECT_THROW((void)plat::readDouble(inMemory, key), plat::JsonError) << key;
        EXPECT_THROW((void)plat::readFloat(inMemory, key), plat::JsonError) << key;
    }
}

enum class Colour { red, green };
constexpr auto kColourTable = plat::makeEnumTextTable<Colour>(std::pair{Colour::red, std::string_view("Red")},
                                                              std::pair{Colour::green, std::string_view("Green")});

TEST(Json, EnumerationsReadOnlyTheirExactTexts) {
    const auto j = plat::parseJson(R"({"c": "Green", "lower": "green", "n": 1})");
    EXPECT_EQ(plat::readEnum(j, "c", kColourTable), Colour::green);
    EXPECT_THROW((void)plat::readEnum(j, "lower", kColourTable), plat::JsonError);
    // 1 is the underlying value of green, but an enumeration is read from its text and not from
    // its number.
    EXPECT_THROW((void)plat::readEnum(j, "n", kColourTable), plat::JsonError);
    // Stepping past the last entry wraps round to the first.
    EXPECT_EQ(kColourTable.next(Colour::green), Colour::red);
}

}  // namespace
