#pragma once
// 8-bit, four-byte pixel images: what the renderer reads back, the 2-D toolkit draws into, the recorders
// encode and the critics read.
// - Rows are exactly width × 4 bytes, top row first. Frames that come with padded rows (a GPU read-back)
//   are repacked once, by `fromRows`.
// - `order` says where red and blue sit; `alpha` how the fourth byte is meant. The toolkit's and the
//   renderer's pictures are `bgra` (blue, green, red, alpha in memory: Cairo's ARGB32 on little-endian
//   machines and a B8G8R8A8 texture), either `premultiplied` or `opaque`. An opaque image's fourth byte is
//   unused: readers take it as 255, and images made here set it so.
// - Images are plain values; nothing here keeps state or touches a thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

class OpenFolder;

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

    // `height` rows of `bytesPerRow` bytes each (the first width × 4 of them pixels) packed into an image;
    // for `opaque` every fourth byte becomes 255. Nothing when a side is 0 or beyond kMaxSide, the rows are
    // shorter than the width, or `rows` holds too few bytes.
    static std::optional<Image> fromRows(int width, int height, uint64_t bytesPerRow, std::span<const uint8_t> rows,
                                         PixelOrder order, AlphaMode alpha);

    int stride() const { return width * 4; }
    bool empty() const { return width == 0 || height == 0; }
    bool isWellFormed() const;
    // The four bytes of one pixel, in `order`; (x, y) must lie inside (top row 0).
    const uint8_t* pixel(int x, int y) const { return pixels.data() + offset(x, y); }
    uint8_t* pixel(int x, int y) { return pixels.data() + offset(x, y); }
    // The pixel as straight-alpha red, green, blue, alpha. (x, y) must lie inside.
    std::array<uint8_t, 4> rgbaAt(int x, int y) const;
    // The same picture in another layout; premultiplied ↔ straight conversions round to nearest.
    // Converting to `opaque` composites over black.
    Image converted(PixelOrder order, AlphaMode alpha) const;

    bool operator==(const Image&) const = default;

private:
    size_t offset(int x, int y) const { return (size_t(y) * size_t(width) + size_t(x)) * 4u; }
};

// PNG bytes: RGB for opaque images, RGBA (straight alpha) otherwise. Nothing for a malformed image.
std::optional<std::vector<uint8_t>> encodePNG(const Image& image);
// Encodes and writes atomically; false when encoding or writing fails, with why in `whyNot`.
bool writePNG(const Image& image, const std::filesystem::path& path, std::string* whyNot = nullptr);
// The same into the file `relative` of an open folder (OpenFolder.hpp), following no link.
bool writePNG(const Image& image, const OpenFolder& folder, const std::filesystem::path& relative, std::string* whyNot = nullptr);

// The picture of PNG bytes as BGRA with premultiplied alpha (every alpha byte 255 for a PNG without
// transparency, which is then marked `opaque`). Nothing, with why in `whyNot`, for bytes that are not a
// whole PNG, whose picture has a side beyond kMaxSide or more than `maxPixels` pixels, or whose header
// claims more pixels than its image data could inflate to (deflate gives at most 1032 bytes a byte).
// The size is checked before any pixel memory is taken.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes, uint64_t maxPixels = uint64_t(1) << 26,
                               std::string* whyNot = nullptr);
// The PNG file at `path`; nothing when it cannot be read or decoded, with why in `whyNot`.
std::optional<Image> readPNG(const std::filesystem::path& path, uint64_t maxPixels = uint64_t(1) << 26,
                             std::string* whyNot = nullptr);

}  // namespace plat
