/*
 * Validates, compares, repairs, escapes and cuts UTF-8 text, leaving the Unicode rules to ICU. The
 * validating and escaping functions walk the bytes with U8_NEXT, which gives a negative code point
 * for a broken sequence; normalising, repairing and grapheme counting convert to ICU's UTF-16
 * strings and back. That conversion replaces ill-formed bytes, so toNFC validates first to keep
 * them, while repairedUTF8 relies on the replacement. Several functions have a short cut for plain
 * ASCII that does without ICU.
 */
#include "Platform/Core/UnicodeText.hpp"

#include "Platform/Core/Json.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace plat {
namespace {

bool isASCII(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool isWellFormedUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        // ICU's offsets are 32-bit: walk long texts in windows that end on a code point boundary.
        const int32_t window = static_cast<int32_t>(std::min<int64_t>(length - i, INT32_MAX));
        // Each pass decodes one code point from `i`, and U8_NEXT stops at `window`, so a sequence
        // cut off by the end of the text is reported as broken instead of read past.
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + i, offset, window, c);
        if (c < 0) return false;
        i += offset;
    }
    return true;
}

std::string toNFC(std::string_view text) {
    // ASCII is already in NFC. Ill-formed text must leave here, or the conversion below would turn
    // 0xFF into U+FFFD and make it equal to its own repair.
    if (isASCII(text) || text.size() > INT32_MAX || !isWellFormedUTF8(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // NFC leaves ASCII alone, so two differing ASCII texts stay different. One ASCII side would
    // not be enough: U+212A, the Kelvin sign, normalises to a plain K.
    if (isASCII(a) && isASCII(b)) return false;
    return toNFC(a) == toNFC(b);
}

std::string shownText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto escape = [&](uint8_t b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int64_t>(bytes.size());
    int64_t i = 0;
    while (i < length) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) {
                escape(b);
            } else {
                out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // Four bytes are the longest UTF-8 sequence, so a wider window would gain nothing.
        const int32_t window = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
        int32_t offset = 0;
        UChar32 c = 0;
        U8_NEXT(data + i, offset, window, c);
        if (c < 0) {
            escape(b);  // one byte at a time, so the rest of a broken sequence is shown too
            ++i;
        } else if (c < 0xA0) {
            // ASCII was handled above, so this is U+0080 to U+009F, two bytes each: U+0085 comes
            // out as \xC2\x85.
            for (int32_t k = 0; k < offset; ++k) escape(data[i + k]);  // C1 controls
            i += offset;
        } else {
            out.append(bytes.substr(static_cast<size_t>(i), static_cast<size_t>(offset)));
            i += offset;
        }
    }
    return out;
}

std::string quotedShownText(std::string_view bytes) {
    std::string text = "\"";
    text += shownText(bytes);
    text += '"';
    return text;
}

void requireJsonText(std::string_view text, std::string_view key) {
    if (isWellFormedUTF8(text)) return;
    constexpr size_t kShown = 120;
    // The cut counts bytes and may split a character; shownText then escapes the leftover lead
    // bytes, so the message itself stays well-formed.
    const std::string shown = text.size() <= kShown ? shownText(text) : shownText(text.substr(0, kShown)) + "\u2026";
    throw JsonError(JsonErrorCode::badValue,
                    "key \"" + shownText(key) + "\" holds text that is not UTF-8: \"" + shown + "\"");
}

std::string repairedUTF8(std::string_view bytes) {
    if (isASCII(bytes) || (bytes.size() <= INT32_MAX && isWellFormedUTF8(bytes))) return std::string(bytes);
    if (bytes.size() > INT32_MAX) return {};
    // ICU substitutes U+FFFD per maximal subpart on the way in.
    const icu::UnicodeString decoded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::string out;
    decoded.toUTF8String(out);
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // An explicit range instead of tolower keeps the locale out. The bytes of multi-byte
        // characters lie outside it and pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string leadingGraphemes(std::string_view text, size_t count) {
    if (count == 0) return {};
    // Plain ASCII has one character per byte, except CR LF, which is one cluster.
    if (isASCII(text) && text.find('\r') == std::string_view::npos) return std::string(text.substr(0, count));
    const std::string repaired = repairedUTF8(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t end = source.length();
    if (U_SUCCESS(status) && it) {
        it->setText(source);
        int32_t boundary = it->first();
        // The first boundary is 0 and each step passes one cluster: "a\r\nb" with a count of 2
        // goes 0, 1, 3. If the text runs out first, DONE leaves `end` at the full length.
        for (size_t seen = 0; seen < count && boundary != icu::BreakIterator::DONE; ++seen) boundary = it->next();
        if (boundary != icu::BreakIterator::DONE) end = boundary;
    } else if (source.countChar32() > static_cast<int64_t>(count)) {
        // Without break data, code points are the nearest honest unit.
        end = source.moveIndex32(0, static_cast<int32_t>(count));
    }
    std::string out;
    // tempSubString refers to the buffer of `source` without copying, so it has to be used up
    // while `source` is alive.
    source.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::string shortenedToBytes(std::string_view text, size_t maxBytes, std::string_view ellipsis) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[cut] is the first byte to be dropped, and it exists because the text is longer than
    // `maxBytes`. While it is a continuation byte (10xxxxxx) the cut lies inside a character and
    // moves back to that character's lead byte.
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    return std::string(text.substr(0, cut)) + std::string(ellipsis);
}

}  // namespace plat
