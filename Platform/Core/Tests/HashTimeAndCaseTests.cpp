// The small shared helpers whose bytes end up in seeds, digests, stamps and identifiers.
#include "Platform/Core/Fnv1a.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace {

TEST(Fnv1a64, PublishedVectorsAndValuesAsLittleEndianBytes) {
    struct Case { const char* text; uint64_t hash; };
    // Hashing no bytes leaves the starting state unchanged, so the empty text's hash is FNV-1a's
    // 64-bit offset basis.
    const Case cases[] = {{"", 0xcbf29ce484222325ull}, {"a", 0xaf63dc4c8601ec8cull}, {"foobar", 0x85944171f73967e8ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::fnv1a64(c.text), c.hash) << c.text;
        EXPECT_EQ(plat::Fnv1a64().bytes(c.text, std::char_traits<char>::length(c.text)).value(), c.hash) << c.text;
    }
    // Stops the build if the function can no longer run at compile time.
    static_assert(plat::fnv1a64("a") == 0xaf63dc4c8601ec8cull);
    // A value is its low bytes, least significant first, whatever the machine's order.
    EXPECT_EQ(plat::Fnv1a64().littleEndian(0x7261626f6f66ull, 6).value(), plat::fnv1a64("foobar"));
    // With no count given, all eight bytes are hashed: 0x61 goes in as 'a' and seven zeros. The
    // string needs its explicit 8, or it would end at the first NUL.
    EXPECT_EQ(plat::Fnv1a64().littleEndian(0x61).value(), plat::fnv1a64(std::string("a\0\0\0\0\0\0\0", 8)));
    // Feeding in pieces is feeding the whole.
    EXPECT_EQ(plat::Fnv1a64().bytes("foo").bytes("bar").value(), plat::fnv1a64("foobar"));
}

TEST(UtcTime, ExtendedAndBasicFormsInUtc) {
    struct Case { std::time_t instant; const char* extended; const char* basic; };
    // The instant -1 guards the rounding of negative times: division truncating towards zero would
    // put it on day 0, not on 31 December 1969.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "19700101T000000Z"},
        {951782400, "2000-02-29T00:00:00Z", "20000229T000000Z"},  // a leap day
        {1797182496, "2026-12-13T17:21:36Z", "20261213T172136Z"},
        {-1, "1969-12-31T23:59:59Z", "19691231T235959Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::utcISO8601(c.instant), c.extended) << c.instant;
        EXPECT_EQ(plat::utcISO8601(c.instant, plat::IsoForm::basic), c.basic) << c.instant;
    }
    const std::string now = plat::utcNowISO8601();
    // The clock's reading can't be predicted, so only its shape is checked: 10 characters of date,
    // 'T', 8 of time and 'Z' make 20. This asserts because the indexing below needs that length.
    ASSERT_EQ(now.size(), 20u) << now;
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

TEST(UnicodeText, AsciiLowercasingLeavesEveryOtherByte) {
    // The texts are std::string so that the embedded NUL case keeps all three bytes.
    struct Case { const char* title; std::string text, lowered; };
    const Case cases[] = {
        {"empty", "", ""},
        {"letters and digits", "Intel(R) Core i7-9700K", "intel(r) core i7-9700k"},
        {"the letters next to the range", "@AZ[`az{", "@az[`az{"},
        {"UTF-8 letters stay", "\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ"
        {"Latin-1 bytes stay", "\xC0\xDE", "\xC0\xDE"},
        {"embedded NUL", std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::asciiLowercased(c.text), c.lowered) << c.title;
}

}  // namespace
