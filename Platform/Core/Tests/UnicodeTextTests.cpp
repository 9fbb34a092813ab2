/*
 * Checks the UTF-8 helpers with tables: each row pairs an input with its expected result, and a
 * title or the expected text is printed on failure to identify the row. Non-ASCII bytes are
 * written as hex escapes, and a literal is split where the next letter would otherwise be read as
 * one more hex digit. A doubled backslash in an expected string stands for the visible escape, not
 * for the byte.
 */
#include "Platform/Core/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnicodeText, WellFormedUTF8) {
    struct Case { const char* title; std::string text; bool wellFormed; };
    // The row with a NUL passes its length, since a plain literal would end there. Of the refused
    // ones, C0 AF spells "/" in two bytes, ED A0 80 would be U+D800 and F4 90 80 80 would be
    // U+110000.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "Grand Piano", true},
        {"two-byte letter", "Caf\xC3\xA9", true},
        {"four-byte emoji", "\xF0\x9F\x8E\xB9", true},
        {"embedded NUL", std::string("a\0b", 3), true},
        {"lone continuation byte", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"0xFF", "\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::isWellFormedUTF8(c.text), c.wellFormed) << c.title;
}

TEST(UnicodeText, CanonicalEquivalence) {
    struct Case { const char* title; std::string a, b; bool equal; };
    // The jamo U+1100 and U+1161 compose to U+AC00. The dots below and above have different
    // combining classes, so normalising sorts them into one order whichever came first.
    const Case cases[] = {
        {"identical ASCII", "chip-7", "chip-7", true},
        {"different ASCII", "chip-7", "Chip-7", false},
        {"precomposed and combining accent", "Caf\xC3\xA9", "Cafe\xCC\x81", true},
        {"accent on another letter", "Caf\xC3\xA9", "Cafa\xCC\x81", false},
        {"Hangul syllable and its jamo", "\xEA\xB0\x80", "\xE1\x84\x80\xE1\x85\xA1", true},
        {"combining marks in either order", "a\xCC\xA3\xCC\x87", "a\xCC\x87\xCC\xA3", true},
        {"compatibility is not canonical", "\xEF\xAC\x81", "fi", false},  // the ligature fi
        {"ill-formed texts compare by bytes", "\xFF" "a", "\xFF" "a", true},
        {"ill-formed never equals its repair", "\xFF", "\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        // Checked both ways round, because equivalence has to be symmetric.
        EXPECT_EQ(plat::canonicallyEquivalent(c.a, c.b), c.equal) << c.title;
        EXPECT_EQ(plat::canonicallyEquivalent(c.b, c.a), c.equal) << c.title;
    }
    EXPECT_EQ(plat::toNFC("Cafe\xCC\x81"), "Caf\xC3\xA9");
    // One bad byte keeps the whole text as it was, even the "e" and accent that could have been
    // composed.
    EXPECT_EQ(plat::toNFC("\xFF" "e\xCC\x81"), "\xFF" "e\xCC\x81");
}

TEST(UnicodeText, RepairReplacesEachIllFormedSubpart) {
    struct Case { const char* title; std::string bytes, repaired; };
    // E2 82 is a valid start of a sequence and so one subpart. After ED only 80 to 9F may follow,
    // so A0 breaks the sequence at once and each of the three bytes is replaced separately.
    const Case cases[] = {
        {"well-formed text is kept", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"a lone 0xFF", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a cut-off three-byte sequence is one replacement", "N\xE2\x82", "N\xEF\xBF\xBD"},
        {"two bad bytes are two replacements", "\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::repairedUTF8(c.bytes), c.repaired) << c.title;
        EXPECT_TRUE(plat::isWellFormedUTF8(plat::repairedUTF8(c.bytes))) << c.title;
    }
}

TEST(UnicodeText, ShownTextIsOneLineWithControlsAndBrokenBytesEscaped) {
    struct Case { std::string bytes; const char* shown; };
    // C2 85 is well-formed, but it encodes the control U+0085, so both its bytes are escaped.
    const Case cases[] = {
        {"map-1", "map-1"},
        {"Caf\xC3\xA9 \xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xF0\x9F\x8E\xB9"},
        {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c"},
        {"\x1B[31mred", "\\x1B[31mred"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x85 next line", "c1 \\xC2\\x85 next line"},
        {"tree\xFF", "tree\\xFF"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::shownText(c.bytes), c.shown) << c.shown;
}

TEST(UnicodeText, LeadingGraphemesCountUserPerceivedCharacters) {
    struct Case { const char* title; std::string text; size_t count; std::string leading; };
    // Counts are clusters, not code points or bytes: the flag is two code points in eight bytes
    // and still counts as one. The replacement for 0xFF counts as a character of its own.
    const Case cases[] = {
        {"ASCII", "KORIN-M6", 4, "KORI"},
        {"shorter than asked", "ab", 16, "ab"},
        {"none asked", "ab", 0, ""},
        {"CR LF is one character", "a\r\nb", 2, "a\r\n"},
        {"letter with combining accent", "e\xCC\x81" "e\xCC\x81" "x", 2, "e\xCC\x81" "e\xCC\x81"},
        {"Devanagari consonant with vowel sign", "\xE0\xA4\x95\xE0\xA4\xBF" "a", 1, "\xE0\xA4\x95\xE0\xA4\xBF"},
        {"flag of two regional indicators", "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3" "x", 1,
         "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB3"},
        {"ill-formed text is repaired first", "\xFF" "abc", 2, "\xEF\xBF\xBD" "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::leadingGraphemes(c.text, c.count), c.leading) << c.title;
}

TEST(UnicodeText, ShortenedToBytesKeepsWholeCharacters) {
    struct Case { const char* title; std::string text; size_t maxBytes; std::string shortened; };
    // The limit covers the kept text only, so "abcdef" cut at 4 gives seven bytes with the dots.
    // The emoji needs four bytes and has two, so nothing but the ellipsis remains.
    const Case cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"cut after ASCII", "abcdef", 4, "abcd..."},
        {"a two-byte character is not split", "ab\xC3\xA9" "cd", 3, "ab..."},
        {"a two-byte character that fits stays", "ab\xC3\xA9" "cd", 4, "ab\xC3\xA9..."},
        {"a four-byte character at the start goes whole", "\xF0\x9F\x8E\xB2" "x", 2, "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::shortenedToBytes(c.text, c.maxBytes, "..."), c.shortened) << c.title;
}

}  // namespace
