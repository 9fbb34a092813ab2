#include "Platform/Core/Image.hpp"

#include "Platform/Core/AtomicFile.hpp"

#include <png.h>

#include <algorithm>
#include <stdexcept>

namespace plat {

namespace {

uint8_t unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    return static_cast<uint8_t>(std::min(255u, (static_cast<unsigned>(c) * 255u + a / 2u) / a));
}

uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u); }

}  // namespace

Image::Image(int w, int h, PixelOrder o, AlphaMode am) : width(w), height(h), order(o), alpha(am) {
    if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) throw std::invalid_argument("image side out of range");
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u, 0);
    if (am == AlphaMode::opaque) {
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    }
}

bool Image::isWellFormed() const {
    return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide &&
           pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
}

std::array<uint8_t, 4> Image::rgbaAt(int x, int y) const {
    const size_t i = offset(x, y);
    uint8_t r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    const uint8_t a = alpha == AlphaMode::opaque ? 255 : pixels[i + 3];
    if (order == PixelOrder::bgra) std::swap(r, b);
    if (alpha == AlphaMode::premultiplied) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
    return {r, g, b, a};
}

Image Image::converted(PixelOrder o, AlphaMode am) const {
    if (o == order && am == alpha) return *this;
    Image out(width, height, o, am);
    const bool swap = o != order;
    // Opaque and premultiplied pixels are the same numbers when alpha is 255: only the order changes.
    const bool plainCopy = (alpha == AlphaMode::opaque && am != AlphaMode::straight) ||
                           (alpha == AlphaMode::premultiplied && am == AlphaMode::premultiplied);
    const size_t n = pixels.size();
    if (plainCopy) {
        for (size_t i = 0; i + 3 < n; i += 4) {
            out.pixels[i] = pixels[swap ? i + 2 : i];
            out.pixels[i + 1] = pixels[i + 1];
            out.pixels[i + 2] = pixels[swap ? i : i + 2];
            out.pixels[i + 3] = alpha == AlphaMode::opaque ? 255 : pixels[i + 3];
        }
        return out;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto [r, g, b, a] = rgbaAt(x, y);
            if (am == AlphaMode::premultiplied) r = premultiply(r, a), g = premultiply(g, a), b = premultiply(b, a);
            if (am == AlphaMode::opaque) r = premultiply(r, a), g = premultiply(g, a), b = premultiply(b, a), a = 255;
            if (o == PixelOrder::bgra) std::swap(r, b);
            const size_t i = offset(x, y);
            out.pixels[i] = r, out.pixels[i + 1] = g, out.pixels[i + 2] = b, out.pixels[i + 3] = a;
        }
    }
    return out;
}

std::optional<Image> Image::fromRows(int w, int h, uint64_t bytesPerRow, std::span<const uint8_t> rows, PixelOrder o,
                                    AlphaMode am) {
    const uint64_t rowBytes = uint64_t(w) * 4;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || bytesPerRow < rowBytes ||
        rows.size() < bytesPerRow * uint64_t(h)) {
        return std::nullopt;
    }
    Image out(w, h, o, am);
    for (int y = 0; y < h; ++y) {
        std::copy_n(rows.data() + bytesPerRow * uint64_t(y), rowBytes, out.pixels.data() + rowBytes * uint64_t(y));
    }
    if (am == AlphaMode::opaque) {
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    }
    return out;
}

std::optional<std::vector<uint8_t>> encodePNG(const Image& image) {
    if (!image.isWellFormed() || image.empty()) return std::nullopt;
    const bool opaque = image.alpha == AlphaMode::opaque;
    const int channels = opaque ? 3 : 4;
    // Straight-alpha RGB(A) rows; opaque images need no division.
    const Image rgba = image.converted(PixelOrder::rgba, opaque ? AlphaMode::opaque : AlphaMode::straight);
    std::vector<uint8_t> rows;
    if (opaque) {
        rows.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3u);
        for (size_t i = 0, j = 0; i + 3 < rgba.pixels.size(); i += 4, j += 3) {
            rows[j] = rgba.pixels[i], rows[j + 1] = rgba.pixels[i + 1], rows[j + 2] = rgba.pixels[i + 2];
        }
    } else {
        rows = rgba.pixels;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    const png_int_32 rowStride = image.width * channels;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), rowStride, nullptr) || size == 0) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size);
    const bool ok = png_image_write_to_memory(&png, bytes.data(), &size, 0, rows.data(), rowStride, nullptr);
    png_image_free(&png);
    if (!ok) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

bool writePNG(const Image& image, const std::filesystem::path& path, std::string* whyNot) {
    const auto bytes = encodePNG(image);
    if (!bytes) {
        if (whyNot) *whyNot = "the image cannot be encoded as PNG";
        return false;
    }
    try {
        writeFileAtomically(path, *bytes);
    } catch (const std::exception& error) {
        if (whyNot) *whyNot = error.what();
        return false;
    }
    return true;
}

std::optional<Image> decodePNG(std::span<const uint8_t> bytes, uint64_t maxPixels) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return std::nullopt;
    }
    if (png.width == 0 || png.height == 0 || png.width > static_cast<png_uint_32>(Image::kMaxSide) ||
        png.height > static_cast<png_uint_32>(Image::kMaxSide) || uint64_t(png.width) * png.height > maxPixels) {
        png_image_free(&png);
        return std::nullopt;
    }
    const bool opaque = (png.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    // libpng premultiplies when asked for the "linear" alpha format only in 16-bit; straight 8-bit BGRA
    // is read and premultiplied here.
    png.format = PNG_FORMAT_BGRA;
    Image image(static_cast<int>(png.width), static_cast<int>(png.height), PixelOrder::bgra,
                opaque ? AlphaMode::opaque : AlphaMode::straight);
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), image.stride(), nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png_image_free(&png);
    if (opaque) return image;
    return image.converted(PixelOrder::bgra, AlphaMode::premultiplied);
}

std::optional<Image> readPNG(const std::filesystem::path& path, uint64_t maxPixels) {
    // A PNG's compressed bytes are rarely more than its raw pixels; beyond that the file is not a picture
    // of an allowed size.
    const auto bytes = readFileBytes(path, maxPixels * 4 + (uint64_t(1) << 20));
    if (!bytes) return std::nullopt;
    return decodePNG(*bytes, maxPixels);
}

}  // namespace plat
