// The feature print's one promise: near-identical frames are close, unlike frames far apart; and a
// frame without pixels gives a reason, not a print.
#include "Platform/Vision/FeaturePrint/ImageFeaturePrint.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

using plat::Image;

// A lit scene: a sky-to-ground gradient, a bright "sun" disc and a dark "tree" bar, with grain.
Image scene(int sunX, uint32_t seed = 1, bool negative = false) {
    const int width = 320, height = 180;
    Image image(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same grain on each run
            // and the distance limits below stay repeatable.
            noise = noise * 1664525u + 1013904223u;
            int r = 60 + y, g = 120 + y / 2, b = 200 - y;
            // Squared distance below 400 is a disc of radius 20 around (sunX, 40).
            if ((x - sunX) * (x - sunX) + (y - 40) * (y - 40) < 400) r = g = 250, b = 200;
            if (x > 240 && x < 260 && y > 60) r = 40, g = 70, b = 30;
            // The top three bits give grain from 0 to 7.
            const int grain = static_cast<int>(noise >> 29);
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            // The sum is capped before the cast: 250 + 7 = 257 becomes 255, where a bare cast to a
            // byte would wrap to 1. The negative is taken after the grain, so it mirrors the
            // finished pixel.
            const auto v = [&](int c) { return static_cast<uint8_t>(negative ? 255 - std::min(c + grain, 255) : std::min(c + grain, 255)); };
            p[0] = v(b), p[1] = v(g), p[2] = v(r);
        }
    }
    return image;
}

// If either image gives a reason instead of a print, std::get throws and the test fails.
float distance(const Image& a, const Image& b) {
    return plat::featurePrintDistance(std::get<plat::ImageFeaturePrint>(plat::makeImageFeaturePrint(a)),
                                      std::get<plat::ImageFeaturePrint>(plat::makeImageFeaturePrint(b)));
}

TEST(ImageFeaturePrint, NearIdenticalFramesAreCloseAndUnlikeOnesFarApart) {
    struct Case {
        const char* behaviour;
        Image a, b;
        float atLeast, atMost;
    };
    Image grey(320, 180, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (size_t i = 0; i < grey.pixels.size(); i += 4) grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = 128;
    // The limits also rank the changes: the negative's floor of 1.35 lies above the 1.2 ceiling of
    // the sun moved across the sky. The same frame has both limits at zero, so its distance must
    // be exactly zero.
    const Case cases[] = {
        {"the same frame", scene(80), scene(80), 0.0f, 0.0f},
        {"other grain", scene(80, 1), scene(80, 2), 0.0f, 0.02f},
        {"the sun a few pixels on", scene(80), scene(86), 0.005f, 0.2f},
        {"the sun across the sky", scene(80), scene(200), 0.2f, 1.2f},
        {"the negative", scene(80), scene(80, 1, true), 1.35f, 2.0f},
        {"a flat grey card", scene(80), grey, 0.9f, 2.0f},
    };
    for (const Case& c : cases) {
        const float d = distance(c.a, c.b);
        EXPECT_GE(d, c.atLeast) << c.behaviour;
        EXPECT_LE(d, c.atMost) << c.behaviour;
        // The distance must not depend on which image comes first.
        EXPECT_FLOAT_EQ(d, distance(c.b, c.a)) << c.behaviour;
    }
}

TEST(ImageFeaturePrint, AFrameWithoutPixelsHasNoPrint) {
    for (const Image& image : {Image(0, 10), Image(10, 0)}) {
        const auto print = plat::makeImageFeaturePrint(image);
        ASSERT_TRUE(std::holds_alternative<std::string>(print));
        EXPECT_NE(std::get<std::string>(print).find("without pixels"), std::string::npos);
    }
    EXPECT_TRUE(plat::rgbThumbnail(Image(0, 10), 96, 54).empty());
    // Three bytes per pixel without row padding: 96 * 54 * 3 = 15552.
    EXPECT_EQ(plat::rgbThumbnail(scene(80), 96, 54).size(), 96u * 54u * 3u);
}

}  // namespace
