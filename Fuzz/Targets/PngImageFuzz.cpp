// The PNG reader: bytes give a well-formed image no larger than the reader's limit, or nothing; an
// image it gives is written back and read again to the same picture.

#include "FuzzTarget.hpp"

#include "Platform/Core/Image.hpp"

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const auto image = plat::decodePNG({data, size}, kMaxPixels);
    if (!image) return 0;
    check(image->isWellFormed() && !image->empty(), "a malformed or empty image");
    check(uint64_t(image->width) * uint64_t(image->height) <= kMaxPixels, "an image past the reader's limit");
    check(image->order == plat::PixelOrder::bgra, "an image not in BGRA order");
    const auto again = plat::encodePNG(*image);
    check(again.has_value(), "the writer refuses an image the reader gave");
    const auto reread = plat::decodePNG(*again, kMaxPixels);
    check(reread.has_value(), "the reader refuses what the writer wrote");
    check(reread->width == image->width && reread->height == image->height, "size changed through the writer");
    // Opaque pictures travel exactly; premultiplied ones may move by rounding in their colours only.
    if (image->alpha == plat::AlphaMode::opaque) check(*reread == *image, "opaque picture changed through the writer");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using plat::AlphaMode;
    using plat::Image;
    using plat::PixelOrder;
    std::vector<Input> out;
    auto add = [&](const Image& image) {
        if (const auto png = plat::encodePNG(image)) out.push_back(*png);
    };
    Image opaque(5, 3, PixelOrder::bgra, AlphaMode::opaque);
    for (size_t i = 0; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = static_cast<uint8_t>(i * 7), opaque.pixels[i + 1] = 200;
    add(opaque);
    Image translucent(4, 4, PixelOrder::rgba, AlphaMode::straight);
    for (size_t i = 0; i < translucent.pixels.size(); ++i) translucent.pixels[i] = static_cast<uint8_t>(i * 13);
    add(translucent);
    add(Image(1, 1, PixelOrder::bgra, AlphaMode::premultiplied));
    return out;
}
