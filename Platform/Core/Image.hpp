#pragma once
// A CPU image of 8-bit channels in the memory order blue, green, red, alpha (32-bit little-endian
// words with alpha in the high byte) — the layout the renderer reads back and the 2-D compositors
// draw into. `alpha` says how the fourth byte is meant: premultiplied alpha, or ignored (opaque).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

enum class ImageAlpha { premultipliedFirst, noneSkipFirst };

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
    ImageAlpha alpha = ImageAlpha::noneSkipFirst;
    std::vector<uint8_t> pixels;  // height x bytesPerRow

    // All bytes zero (transparent, or black for `noneSkipFirst`), rows of exactly width × 4 bytes.
    static Image blank(uint32_t width, uint32_t height, ImageAlpha alpha = ImageAlpha::premultipliedFirst) {
        Image image;
        image.width = width;
        image.height = height;
        image.bytesPerRow = width * 4;
        image.alpha = alpha;
        image.pixels.assign(static_cast<size_t>(image.bytesPerRow) * height, 0);
        return image;
    }

    // Pointer to the four bytes (B, G, R, A) of one pixel; x < width, y < height (top row 0).
    const uint8_t* pixel(uint32_t x, uint32_t y) const {
        return pixels.data() + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
    }

    uint8_t* pixel(uint32_t x, uint32_t y) {
        return pixels.data() + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
    }

    bool operator==(const Image&) const = default;
};

}  // namespace plat
