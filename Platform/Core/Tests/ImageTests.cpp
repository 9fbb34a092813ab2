#include "Platform/Core/Image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;

TEST(Image, ReadBackRowsAreRepackedAndMalformedOnesGiveNothing) {
    // A read-back frame with padded rows and an unused fourth byte: opaque, rows packed, alpha 255.
    std::vector<uint8_t> rows(32, 0);
    const size_t last = 16 + 2 * 4;  // pixel (2, 1)
    rows[last] = 10, rows[last + 1] = 20, rows[last + 2] = 30, rows[last + 3] = 7;
    const auto opaque = Image::fromRows(3, 2, 16, rows, PixelOrder::bgra, AlphaMode::opaque);
    ASSERT_TRUE(opaque);
    ASSERT_EQ(opaque->width, 3);
    ASSERT_EQ(opaque->pixels.size(), 24u);
    EXPECT_TRUE(opaque->isWellFormed());
    EXPECT_EQ(opaque->alpha, AlphaMode::opaque);
    EXPECT_EQ(opaque->rgbaAt(2, 1), (std::array<uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(opaque->pixel(2, 1)[3], 255);
    EXPECT_EQ(opaque->rgbaAt(0, 0)[3], 255);

    // A Cairo picture keeps its premultiplied alpha.
    const std::vector<uint8_t> card = {0, 0, 64, 128};
    const auto premultiplied = Image::fromRows(1, 1, 4, card, PixelOrder::bgra, AlphaMode::premultiplied);
    ASSERT_TRUE(premultiplied);
    EXPECT_EQ(premultiplied->alpha, AlphaMode::premultiplied);
    EXPECT_EQ(premultiplied->pixels, card);

    struct Bad {
        const char* name;
        int width, height;
        uint64_t bytesPerRow;
        size_t bytes;
    };
    for (const Bad& bad : {Bad{"empty", 0, 0, 0, 0}, Bad{"short rows", 3, 2, 8, 32}, Bad{"too few bytes", 3, 2, 16, 20},
                           Bad{"side too long", Image::kMaxSide + 1, 1, uint64_t(Image::kMaxSide + 1) * 4, 0}}) {
        std::vector<uint8_t> bytes(bad.bytes == 0 ? size_t(bad.bytesPerRow) * size_t(bad.height) : bad.bytes, 0);
        EXPECT_FALSE(Image::fromRows(bad.width, bad.height, bad.bytesPerRow, bytes, PixelOrder::bgra, AlphaMode::opaque))
            << bad.name;
    }
}

TEST(Image, WellFormedMeansExactlyFourBytesAPixelWithinTheSideLimit) {
    EXPECT_TRUE(Image().isWellFormed());
    EXPECT_TRUE(Image(3, 2).isWellFormed());
    EXPECT_EQ(Image(2, 2, PixelOrder::bgra, AlphaMode::opaque).pixels, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    Image shorter(3, 2);
    shorter.pixels.pop_back();
    Image longer(3, 2);
    longer.pixels.push_back(0);
    Image negative;
    negative.width = -1;
    Image tooWide;
    tooWide.width = Image::kMaxSide + 1;
    for (const Image& bad : {shorter, longer, negative, tooWide}) EXPECT_FALSE(bad.isWellFormed());
    EXPECT_THROW(Image(Image::kMaxSide + 1, 1), std::invalid_argument);
    EXPECT_THROW(Image(1, -1), std::invalid_argument);
}

}  // namespace
