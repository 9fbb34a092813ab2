#pragma once
// A compact descriptor of what an image shows, for telling near-identical frames from unlike ones, and
// the small thumbnails it is made from.
// - The print is the image's luma layout (a 32 × 18 area-averaged thumbnail with its mean taken away)
//   beside its colour layout (the mean chroma of a 4 × 4 grid), each part scaled to unit length, the two
//   weighted 3 : 1 and the whole scaled to unit length. The distance is the Euclidean one: 0 for the
//   same picture, small for a frame that moved a little, about 1.4 for unrelated pictures (orthogonal
//   prints) and up to 2 for a negative.
// - Pure functions on any thread (OpenCV's resize inside). An image without pixels, or malformed,
//   gives the reason instead of a print; nothing throws.

#include "Platform/Core/Image.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace plat {

struct ImageFeaturePrint {
    std::vector<float> values;  // unit length
    bool operator==(const ImageFeaturePrint&) const = default;
};

// The print, or why there is none.
std::variant<ImageFeaturePrint, std::string> makeImageFeaturePrint(const Image& image);
// Euclidean distance, 0–2; prints of different lengths are as far apart as can be (2).
float featurePrintDistance(const ImageFeaturePrint& a, const ImageFeaturePrint& b);

// The image stretched to width × height by area averaging, as straight RGB bytes (alpha composited
// over black), rows from the top; empty for an image without pixels or a size below 1.
std::vector<uint8_t> rgbThumbnail(const Image& image, int width, int height);

}  // namespace plat
