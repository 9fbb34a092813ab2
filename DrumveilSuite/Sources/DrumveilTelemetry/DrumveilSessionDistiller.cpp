/*
 * Reduces free text and a session's event list to seven short strings. distill passes the app, the
 * platform and each core action or friction text through sanitizeToken, then keeps the most
 * frequent token of each of the two event kinds and a coarse duration range. Text is split into
 * grapheme clusters, so replacing and cutting act on whole characters. Nothing is kept between
 * calls.
 */
#include "DrumveilTelemetry/DrumveilSessionDistiller.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int32_t kMaxTokenCharacters = 48;

bool isTrimmed(UChar32 c) {
    // White space and line breaks: the White_Space property plus every separator.
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// A character counts as a letter or number by its first code point, as user-perceived characters do.
bool isLetterOrNumber(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The first count characters (grapheme clusters) of the text, by UTF-8 text.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data, fall back to code points so the token is still well formed.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            out.push_back(icu::UnicodeString(text.char32At(i)));
        }
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries encloses one cluster. Empty text reports DONE at once
    // and gives an empty list.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(icu::UnicodeString(text, start, end - start));
    }
    return out;
}

// Counts while walking in event order, and the strict comparison keeps the earlier holder of a
// count. For a, b, b, a the answer is b, which reaches 2 first; an empty list gives "none".
std::string mostFrequent(const std::vector<std::string>& tokensInOrder) {
    // The first token to reach the highest count wins ties.
    std::map<std::string, int> counts;
    std::string best;
    int bestCount = 0;
    for (const auto& token : tokensInOrder) {
        const int c = ++counts[token];
        if (c > bestCount) {
            bestCount = c;
            best = token;
        }
    }
    return bestCount > 0 ? best : "none";
}

// Upper bounds are exclusive: exactly 15 gives "15-60s" and exactly 900 gives "15m+". A negative
// duration, possible when the clock was set back, lands in "0-15s".
std::string durationBucket(double d) {
    if (std::isnan(d)) return "15m+";
    if (d < 15) return "0-15s";
    if (d < 60) return "15-60s";
    if (d < 300) return "1-5m";
    if (d < 900) return "5-15m";
    return "15m+";
}

}  // namespace

// Works in the order trim, lower-case, replace, strip, cut. " Open File! " becomes "open file!",
// then "open_file_", then "open_file".
std::string DrumveilSessionDistiller::sanitizeToken(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t begin = 0, end = s.length();
    while (begin < end && isTrimmed(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
    // end is exclusive, so the code point before it is tested; moveIndex32 steps over a surrogate
    // pair as one.
    while (end > begin) {
        const int32_t previous = s.moveIndex32(end, -1);
        if (!isTrimmed(s.char32At(previous))) break;
        end = previous;
    }
    icu::UnicodeString trimmed(s, begin, end - begin);
    // The root locale keeps tokens the same whatever the user's language; Turkish rules, for one,
    // lower-case "I" differently.
    trimmed.toLower(icu::Locale::getRoot());

    std::vector<icu::UnicodeString> chars = characters(trimmed);
    // One cluster becomes one "_" and runs are not merged: "a, b" turns into "a__b".
    for (auto& c : chars) {
        if (c == icu::UnicodeString(u"_") || c == icu::UnicodeString(u"-")) continue;
        if (!isLetterOrNumber(c.char32At(0))) c = icu::UnicodeString(u"_");
    }
    // Only underscores are stripped here, so a "-" at either end stays.
    size_t first = 0, last = chars.size();
    while (first < last && chars[first] == icu::UnicodeString(u"_")) ++first;
    while (last > first && chars[last - 1] == icu::UnicodeString(u"_")) --last;
    if (first == last) return "unknown";
    // Cutting after the strip means leading underscores do not use up any of the 48 characters.
    last = std::min(last, first + static_cast<size_t>(kMaxTokenCharacters));
    icu::UnicodeString token;
    for (size_t i = first; i < last; ++i) token += chars[i];
    return toUTF8(token);
}

CompressedSessionSignal DrumveilSessionDistiller::distill(std::string_view app, std::string_view version,
                                                          std::string_view platform,
                                                          const std::vector<DrumveilTelemetryEvent>& events,
                                                          double durationSeconds) {
    std::vector<std::string> coreActions, frictions;
    bool onboarded = false;
    for (const auto& e : events) {
        switch (e.kind) {
            case DrumveilTelemetryEvent::Kind::screen: break;
            case DrumveilTelemetryEvent::Kind::onboardingComplete: onboarded = true; break;
            case DrumveilTelemetryEvent::Kind::coreAction: coreActions.push_back(sanitizeToken(e.text)); break;
            case DrumveilTelemetryEvent::Kind::friction: frictions.push_back(sanitizeToken(e.text)); break;
        }
    }
    CompressedSessionSignal s;
    s.app = sanitizeToken(app);
    // The version travels as given, cut to 20 characters (whole characters, never half a UTF-8 sequence).
    {
        const auto chars = characters(icu::UnicodeString::fromUTF8(icu::StringPiece(version.data(), static_cast<int32_t>(version.size()))));
        icu::UnicodeString ver;
        for (size_t i = 0; i < chars.size() && i < 20; ++i) ver += chars[i];
        s.ver = toUTF8(ver);
    }
    s.platform = sanitizeToken(platform);
    // The furthest stage wins whatever the event order: one core action outranks a completed
    // onboarding.
    s.stage = !coreActions.empty() ? "core_use" : onboarded ? "onboarded" : "opened";
    s.hook = mostFrequent(coreActions);
    s.friction = mostFrequent(frictions);
    s.durBucket = durationBucket(durationSeconds);
    return s;
}
