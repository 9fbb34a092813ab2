#include "Platform/Core/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnicodeText, WellFormedUTF8) {
    struct Case { const char* title; std::string text; bool wellFormed; };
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
        EXPECT_EQ(plat::canonicallyEquivalent(c.a, c.b), c.equal) << c.title;
        EXPECT_EQ(plat::canonicallyEquivalent(c.b, c.a), c.equal) << c.title;
    }
    EXPECT_EQ(plat::toNFC("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(plat::toNFC("\xFF" "e\xCC\x81"), "\xFF" "e\xCC\x81");
}

}  // namespace
