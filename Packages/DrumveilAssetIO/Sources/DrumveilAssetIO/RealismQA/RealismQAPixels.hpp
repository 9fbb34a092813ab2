#pragma once
// What the quality gates share: a frame's bytes read as 8-bit RGBA with premultiplied alpha (the way a
// bitmap the frame is drawn into holds them), the gates' luma, and their fixed-decimal number texts.

#include "Platform/Core/Image.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace realismqa {

// A frame the gates can read: well formed and not empty.
inline bool isReadable(const plat::Image& image) { return image.isWellFormed() && !image.empty(); }

// R, G, B, A of pixel (x, y), premultiplied; (x, y) must lie inside a readable image.
inline std::array<uint8_t, 4> premultipliedRGBA(const plat::Image& image, int x, int y) {
    const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4u;
    const bool bgra = image.order == plat::PixelOrder::bgra;
    uint8_t r = bgra ? p[2] : p[0], g = p[1], b = bgra ? p[0] : p[2], a = p[3];
    if (image.alpha == plat::AlphaMode::opaque) {
        a = 255;
    } else if (image.alpha == plat::AlphaMode::straight) {
        const auto pre = [a](uint8_t c) { return static_cast<uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u); };
        r = pre(r), g = pre(g), b = pre(b);
    }
    return {r, g, b, a};
}

// Luma of the stored values divided by 255, with no linearisation.
inline double luma(const std::array<uint8_t, 4>& rgba) {
    return 0.2126 * (rgba[0] / 255.0) + 0.7152 * (rgba[1] / 255.0) + 0.0722 * (rgba[2] / 255.0);
}

// "%.Nf": fixed point, rounded to `places`, a point and no grouping.
inline std::string fixed(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

}  // namespace realismqa
