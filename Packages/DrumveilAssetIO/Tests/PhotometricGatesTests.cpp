// The frame gates on small synthetic frames: each gate passed and failed, in gate order, with the
// measured values in the codes.
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace photometricgatestests {
namespace {

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;
using Strings = std::vector<std::string>;

// A frame painted pixel by pixel with straight R, G, B, A in the given layout.
Image paint(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& rgba, PixelOrder order = PixelOrder::rgba,
            AlphaMode alpha = AlphaMode::opaque) {
    Image image(w, h, order, alpha);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto [r, g, b, a] = rgba(x, y);
            // The products are computed as int, so 255 * 255 does not overflow, and the division
            // truncates: 200 at alpha 128 becomes 100, and at alpha 0 every colour becomes 0.
            if (alpha == AlphaMode::premultiplied) r = r * a / 255, g = g * a / 255, b = b * a / 255;
            if (order == PixelOrder::bgra) std::swap(r, b);
            // Rows are packed without padding, four bytes a pixel: (3, 2) in a frame 20 wide
            // starts at (2 * 20 + 3) * 4 = 172. The cast makes the whole product size_t.
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            // An opaque frame gets 255 whatever alpha the painter returned.
            p[0] = r, p[1] = g, p[2] = b, p[3] = alpha == AlphaMode::opaque ? 255 : a;
        }
    }
    return image;
}

Image flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    return paint(w, h, [=](int, int) { return std::array<uint8_t, 4>{r, g, b, 255}; });
}

// Mid-grey diagonal stripes: textured, well exposed.
std::array<uint8_t, 4> stripes(int x, int y) {
    // The remainder is 0 to 159, so v runs from 40 to 199, green from 60 to 139 and blue from 56
    // to 215. No channel reaches 0 or 255, which keeps the stripes clear of the black and
    // highlight gates.
    const auto v = static_cast<uint8_t>(40 + (x * 7 + y * 13) % 160);
    return {v, static_cast<uint8_t>(v / 2 + 40), static_cast<uint8_t>(255 - v), 255};
}

struct GateCase {
    const char* behaviour;
    Image frame;
    Strings violations;
};

TEST(PhotometricGates, FailEachBrokenFrameWithItsCodesInGateOrder) {
    // 20 × 20 frames are read at every pixel: 400 samples.
    const auto blownShare = [](int blownPixels) {
        // Whitens the first blownPixels pixels in row order and leaves stripes elsewhere. 20 of
        // 400 is exactly 5 %, which still passes; 22 of 400 is 5.5 %.
        return paint(20, 20, [=](int x, int y) {
            return y * 20 + x < blownPixels ? std::array<uint8_t, 4>{255, 255, 255, 255} : stripes(x, y);
        });
    };
    const GateCase cases[] = {
        {"a textured, well-exposed frame passes", paint(300, 260, stripes), {}},
        {"all white fails four gates",
         flat(64, 48, 255, 255, 255),
         {"HIGHLIGHT_BLOWOUT_100.0PCT", "OVEREXPOSED_WASHED_OUT_FRAME_LUMA_1.00", "FLAT_DYNAMIC_RANGE_0.00",
          "FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000"}},
        {"all black fails three gates",
         flat(64, 48, 0, 0, 0),
         {"CRUSHED_BLACK_OR_BLANK_FRAME_100.0PCT", "FLAT_DYNAMIC_RANGE_0.00", "FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000"}},
        {"all magenta is a shader fault but not overexposed",
         flat(64, 48, 255, 0, 255),
         {"FLAT_DYNAMIC_RANGE_0.00", "MISSING_TEXTURE_MAGENTA_SHADER_FAULT_100.0PCT", "FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000"}},
        {"a blown share of exactly 5 % passes", blownShare(20), {}},
        {"a blown share above 5 % fails with one decimal", blownShare(22), {"HIGHLIGHT_BLOWOUT_5.5PCT"}},
        {"transparent pixels count as black (premultiplied)",
         paint(32, 32, [](int, int) { return std::array<uint8_t, 4>{200, 180, 160, 0}; }, PixelOrder::bgra, AlphaMode::premultiplied),
         {"CRUSHED_BLACK_OR_BLANK_FRAME_100.0PCT", "FLAT_DYNAMIC_RANGE_0.00", "FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000"}},
        {"a 1 × 1 frame is a 2 × 2 grid of one pixel with no texture",
         flat(1, 1, 120, 120, 120),
         {"FLAT_DYNAMIC_RANGE_0.00", "FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000"}},
        {"a frame without pixels fails without reading", Image(0, 1488), {"EMPTY_FRAME_0X1488"}},
        {"malformed bytes fail without reading", [] { Image i(4, 4); i.pixels.resize(10); return i; }(), {"EMPTY_FRAME_4X4"}},
    };
    for (const GateCase& c : cases) {
        const auto report = KivVisualPhotorealismAuditorV1310::auditFrame(c.frame, "frame");
        // The lists are compared element by element, so a code in the wrong place fails just as a
        // missing one does.
        EXPECT_EQ(report.violations, c.violations) << c.behaviour;
        EXPECT_EQ(report.passed, c.violations.empty()) << c.behaviour;
        // Refused frames report their size too: the 4 × 4 frame with only 10 bytes still gives
        // width 4.
        EXPECT_EQ(report.width, c.frame.width) << c.behaviour;
    }
}

TEST(PhotometricGates, MeasuresDoNotDependOnPixelLayoutOfAnOpaqueFrame) {
    const auto reference = KivVisualPhotorealismAuditorV1310::auditFrame(paint(300, 250, stripes), "f");
    for (const auto order : {PixelOrder::rgba, PixelOrder::bgra}) {
        for (const auto alpha : {AlphaMode::opaque, AlphaMode::premultiplied, AlphaMode::straight}) {
            // The stripes have alpha 255, so premultiplying changes nothing and all six layouts
            // describe the same picture. The whole report is compared, which covers every measure
            // at once; a reader that mixed up red and blue would shift the luminance.
            EXPECT_EQ(KivVisualPhotorealismAuditorV1310::auditFrame(paint(300, 250, stripes, order, alpha), "f"), reference);
        }
    }
    // A grey frame's saturation is 0; black has none either.
    EXPECT_EQ(KivVisualPhotorealismAuditorV1310::auditFrame(flat(8, 8, 0, 0, 0), "f").meanColorSaturation, 0.0);
    // Full red and blue without green leave the Rec. 709 weights 0.2126 + 0.0722 = 0.2848.
    EXPECT_NEAR(KivVisualPhotorealismAuditorV1310::auditFrame(flat(8, 8, 255, 0, 255), "f").meanLuminance, 0.2848, 1e-4);
}

TEST(PhotometricGates, LargeFramesAreSampledOnAGridOfAboutTwoHundredFortyRows) {
    // 2266 × 1488 is read with step 6: 248 × 377 samples. A one-pixel line off the grid is not seen.
    Image frame = paint(2266, 1488, stripes);
    // Audited before the line is drawn, as the frame is then changed in place.
    const auto before = KivVisualPhotorealismAuditorV1310::auditFrame(frame, "f");
    for (int x = 0; x < frame.width; ++x) {
        // Row 7 is not a multiple of the step 6, so it falls between sampled rows.
        uint8_t* p = frame.pixels.data() + (static_cast<size_t>(7) * frame.width + x) * 4;
        p[0] = p[1] = p[2] = 255;
    }
    // Equality of the whole report also shows that the gradient score compares samples with each
    // other and does not look at the pixels between them.
    EXPECT_EQ(KivVisualPhotorealismAuditorV1310::auditFrame(frame, "f"), before);
}

}  // namespace
}  // namespace photometricgatestests
