#include "HUDTestSupport.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudcompositortests {
namespace {

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;
using Snapshotter = VellamTurnByTurnHUDSnapshotter;

TEST(VellamTurnByTurnHUDSnapshotter, OutputHasTheFramesSizeAndShowsTheFrameBetweenSections) {
    const auto state = hudtest::defaultMatch();
    const Image frame = hudtest::syntheticFrame(2266, 1488);
    for (const bool opaque : {false, true}) {
        const auto out = Snapshotter::compositeLiveSwiftUIHUD(frame, state, 2.0, opaque);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->width, 2266);
        EXPECT_EQ(out->height, 1488);
        EXPECT_EQ(out->order, PixelOrder::bgra);
        EXPECT_EQ(out->alpha, opaque ? AlphaMode::opaque : AlphaMode::premultiplied);
        bool allOpaque = true;
        for (size_t i = 3; i < out->pixels.size(); i += 4) allOpaque = allOpaque && out->pixels[i] == 255;
        EXPECT_TRUE(allOpaque);
        // The middle of the board, between banner and dock, is the frame's own pixel.
        for (const auto& [x, y] : {std::pair{1133, 744}, std::pair{20, 744}, std::pair{2200, 900}}) {
            EXPECT_EQ(out->rgbaAt(x, y), frame.rgbaAt(x, y)) << x << "," << y;
        }
        // The header is drawn over the frame at the top-left (title block at 22 + 12 points in).
        EXPECT_NE(out->rgbaAt(2 * 40, 2 * 30), frame.rgbaAt(2 * 40, 2 * 30));
    }
}

TEST(VellamTurnByTurnHUDSnapshotter, TransparentFramePixelsShowTheDarkGreenFill) {
    const auto state = hudtest::defaultMatch();
    Image frame(1200, 800);  // all transparent
    // A straight-alpha RGBA square of opaque red in the open middle.
    Image rgba = frame.converted(PixelOrder::rgba, AlphaMode::straight);
    for (int y = 380; y < 420; ++y) {
        for (int x = 700; x < 740; ++x) {
            uint8_t* p = &rgba.pixels[(static_cast<size_t>(y) * 1200 + x) * 4];
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
    }
    const auto out = Snapshotter::compositeLiveSwiftUIHUD(rgba, state, 1.0, false);
    ASSERT_TRUE(out.has_value());
    const auto fill = out->rgbaAt(600, 420);
    EXPECT_NEAR(fill[0], 10, 1);
    EXPECT_NEAR(fill[1], 20, 1);
    EXPECT_NEAR(fill[2], 15, 1);
    EXPECT_EQ(fill[3], 255);
    EXPECT_EQ(out->rgbaAt(720, 400), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(VellamTurnByTurnHUDSnapshotter, GivesNothingWhenItCannotDraw) {
    const auto state = hudtest::defaultMatch();
    const Image frame = hudtest::syntheticFrame(64, 48);
    EXPECT_FALSE(Snapshotter::compositeLiveSwiftUIHUD(Image{}, state, 2.0, true));
    EXPECT_FALSE(Snapshotter::compositeLiveSwiftUIHUD(frame, state, 0.0, true));
    EXPECT_FALSE(Snapshotter::compositeLiveSwiftUIHUD(frame, state, std::numeric_limits<double>::quiet_NaN(), true));
    Image broken = frame;
    broken.pixels.resize(10);
    EXPECT_FALSE(Snapshotter::compositeLiveSwiftUIHUD(broken, state, 2.0, true));
    EXPECT_TRUE(Snapshotter::compositeLiveSwiftUIHUD(frame, state, 2.0, true)) << "a tiny frame still composites";
}

}  // namespace
}  // namespace hudcompositortests
