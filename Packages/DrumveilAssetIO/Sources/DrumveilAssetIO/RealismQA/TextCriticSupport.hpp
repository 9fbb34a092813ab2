#pragma once
// What the two text critics share: recognition with its fast fallback, the overlap count, the
// forbidden-term search and the drawn trap lines.

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textcritic {

// The accurate reading of the image; when it finds no line, the fast reading (lines lower than
// `fastMinimumTextHeight` of the image left out). A recogniser that cannot run gives its failure.
plat::TextRecognitionResult recognizeWithFallback(const plat::TextRecognizer& recognizer, const plat::Image& image,
                                                  double fastMinimumTextHeight);

struct Box {
    double x, y, width, height;
};

// Unordered pairs whose intersection over union is above 0.02 (a union below 1e-6 counts as 1e-6).
int64_t overlapPairs(std::span<const Box> boxes);

// One entry per term found in a text, texts in order and terms in order within a text: the term,
// " in '", the text as recognised, "'". Texts are upper-cased by Unicode's rules first; a term in
// `wholeTokenTerms` must be a whole piece between characters that are not letters or digits.
std::vector<std::string> jargonLeaks(std::span<const std::string> texts, std::span<const std::string_view> terms,
                                     std::span<const std::string_view> wholeTokenTerms);

struct TrapLine {
    std::string_view text;
    plat::draw2d::Color color;
    plat::draw2d::Point baselineStart;  // origin at the lower-left corner
};

// A width × height opaque image filled with `background` and the lines drawn in the bold system font
// of `pointSize`; nothing when it cannot be drawn.
std::optional<plat::Image> drawTrap(int width, int height, const plat::draw2d::Color& background, double pointSize,
                                            std::span<const TrapLine> lines);

}  // namespace textcritic
