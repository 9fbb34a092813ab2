/*
 * Serves image checks with independent helpers that read text from an image, count overlapping
 * rectangles, search recognised strings for unwanted terms and render known text into a fresh
 * image. No state is kept between calls, and what a caller gets depends on the arguments it
 * passes. The term search goes through a private splitter that cuts text at non-alphanumeric
 * characters, so that chosen terms match as whole tokens while the rest match as substrings.
 */
#include "DrumveilAssetIO/RealismQA/TextCriticSupport.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Font.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace textcritic {

plat::TextRecognitionResult recognizeWithFallback(const plat::TextRecognizer& recognizer, const plat::Image& image,
                                                  double fastMinimumTextHeight) {
    plat::TextRecognitionRequest accurate;
    accurate.level = plat::TextRecognitionLevel::accurate;
    accurate.usesLanguageCorrection = false;
    plat::TextRecognitionResult result = recognizer.recognize(image, accurate);
    // A failure returns at once, so the caller sees why the accurate pass could not run. Only a
    // pass that ran and found no lines leads on to the fast one.
    if (result.failure || !result.lines.empty()) return result;
    plat::TextRecognitionRequest fast;
    fast.level = plat::TextRecognitionLevel::fast;
    fast.usesLanguageCorrection = false;
    fast.minimumTextHeight = fastMinimumTextHeight;
    return recognizer.recognize(image, fast);
}

int64_t overlapPairs(std::span<const Box> boxes) {
    int64_t pairs = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Starting at i + 1 visits each pair once and never compares a box with itself.
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const Box& a = boxes[i];
            const Box& b = boxes[j];
            const double iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const double ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            // Both extents are tested before multiplying: boxes apart on both axes have two
            // negative extents, whose product would be a positive area.
            const double intersection = iw >= 0 && ih >= 0 ? iw * ih : 0.0;
            const double onion = a.width * a.height + b.width * b.height - intersection;
            // Two 10 × 10 boxes shifted by 9.6 along x share 4 of 196, about 0.0204, and count;
            // shifted by 9.7 they share 3 of 197, about 0.015, and do not. The floor keeps two
            // zero-area boxes from dividing 0 by 0.
            if (intersection / std::max(onion, 0.000001) > 0.02) ++pairs;
        }
    }
    return pairs;
}

namespace {

// The pieces of `text` between characters that are not Unicode letters or digits.
std::vector<std::string> alphanumericPieces(const std::string& text) {
    // One empty piece is there from the start, so back() is valid and the result is never empty,
    // even for empty text.
    std::vector<std::string> pieces(1);
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the whole sequence and sets c negative when the bytes are
        // ill-formed, so bad bytes act as separators.
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isalnum(c)) {
            pieces.back().append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
        } else if (!pieces.back().empty()) {
            // A new piece opens only after a filled one, so a run of separators cuts once. "A--B!"
            // gives "A", "B" and a trailing empty piece.
            pieces.emplace_back();
        }
    }
    return pieces;
}

}  // namespace

std::vector<std::string> jargonLeaks(std::span<const std::string> texts, std::span<const std::string_view> terms,
                                     std::span<const std::string_view> wholeTokenTerms) {
    std::vector<std::string> leaks;
    for (const std::string& text : texts) {
        // Only the text is upper-cased; terms are compared as given, so callers pass them in upper
        // case.
        const std::string upper = plat::draw2d::upperCased(text);
        std::vector<std::string> pieces;
        for (const std::string_view term : terms) {
            bool found = false;
            if (std::find(wholeTokenTerms.begin(), wholeTokenTerms.end(), term) != wholeTokenTerms.end()) {
                // The split runs at most once per text, and only if a whole-token term needs it.
                // The splitter returns at least one piece, so an empty vector means not split yet.
                if (pieces.empty()) pieces = alphanumericPieces(upper);
                found = std::find(pieces.begin(), pieces.end(), term) != pieces.end();
            } else {
                found = upper.find(term) != std::string::npos;
            }
            if (found) leaks.push_back(std::string(term) + " in '" + text + "'");
        }
    }
    return leaks;
}

std::optional<plat::Image> drawTrap(int width, int height, const plat::draw2d::Color& background, double pointSize,
                                            std::span<const TrapLine> lines) {
    plat::Image image(width, height, plat::PixelOrder::bgra, plat::AlphaMode::premultiplied);
    const auto font = plat::draw2d::Font::named("HelveticaNeue-Bold", pointSize);
    {
        // The canvas lets go of the pixels before they are handed on.
        plat::draw2d::Canvas canvas(image, plat::draw2d::Canvas::Origin::bottomLeft);
        // Both checks come before the first drawing call, because the font is dereferenced for
        // each line.
        if (!canvas.isValid() || !font) return std::nullopt;
        canvas.fill({0, 0, static_cast<double>(width), static_cast<double>(height)}, background);
        for (const TrapLine& line : lines) canvas.drawText(line.text, *font, line.color, line.baselineStart);
    }
    return image;
}

}  // namespace textcritic
