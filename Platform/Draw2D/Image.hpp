#pragma once
// 8-bit, four-byte pixel images: what the toolkit renders into and what a GPU renderer composites.
// - Rows are exactly width × 4 bytes, top row first.
// - The toolkit's own output is `bgra` + `premultiplied` (blue, green, red, alpha in memory; the
//   layout of Cairo's ARGB32 on little-endian machines and of a B8G8R8A8 texture), or `opaque`,
//   where every alpha byte is 255.
// - Images are plain values; nothing here keeps state or touches a thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Core/Image.hpp"

namespace plat::draw2d {

enum class PixelOrder : uint8_t { bgra, rgba };
enum class AlphaMode : uint8_t { premultiplied, straight, opaque };

struct Image {
    // Larger sides than this are refused (the limit of Cairo's image surfaces).
    static constexpr int kMaxSide = 32767;

    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::bgra;
    AlphaMode alpha = AlphaMode::premultiplied;
    std::vector<uint8_t> pixels;  // width × height × 4 bytes

    Image() = default;
    // A transparent (or, for `opaque`, black) image. Throws std::invalid_argument for a side outside
    // 0…kMaxSide.
    Image(int width, int height, PixelOrder order = PixelOrder::bgra, AlphaMode alpha = AlphaMode::premultiplied);

    int stride() const { return width * 4; }
    bool empty() const { return width == 0 || height == 0; }
    bool isWellFormed() const;
    // The pixel as straight-alpha red, green, blue, alpha. (x, y) must lie inside.
    std::array<uint8_t, 4> rgbaAt(int x, int y) const;
    // The same picture in another layout; premultiplied ↔ straight conversions round to nearest.
    // Converting to `opaque` composites over black.
    Image converted(PixelOrder order, AlphaMode alpha) const;

    bool operator==(const Image&) const = default;
};

// A read-back or Cairo picture (Platform/Core's image) in the toolkit's layout: BGRA, rows repacked to
// width × 4 bytes; opaque (every alpha byte 255) when its fourth byte is unused, else premultiplied. An
// empty image for a malformed one (rows shorter than its width, too few bytes, a side beyond kMaxSide).
Image fromCoreImage(const plat::Image& image);

// PNG bytes: RGB for opaque images, RGBA (straight alpha) otherwise. Nothing for a malformed image.
std::optional<std::vector<uint8_t>> encodePNG(const Image& image);
// Encodes and writes atomically; false when encoding or writing fails.
bool writePNG(const Image& image, const std::filesystem::path& path);

// The picture of PNG bytes as BGRA with premultiplied alpha (every alpha byte 255 for a PNG without
// transparency, which is then marked `opaque`). Nothing for bytes that are not a whole PNG, or whose
// picture has a side beyond kMaxSide or more than `maxPixels` pixels; the size is checked before any
// pixel memory is taken.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes, uint64_t maxPixels = uint64_t(1) << 26);
// The PNG file at `path`; nothing when it cannot be read or decoded.
std::optional<Image> readPNG(const std::filesystem::path& path, uint64_t maxPixels = uint64_t(1) << 26);

}  // namespace plat::draw2d
