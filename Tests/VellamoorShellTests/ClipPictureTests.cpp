// The highlight clip's picture from a real renderer: the board as the window draws it, with the HUD, and
// none of the creator overlay however much of it shows.
#include "VellamoorSessionTests/SessionRig.hpp"

#include "Vellamoor/App/VellamoorRootView.hpp"

#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace clippicturetests {
namespace {

using Overlay = KivCreatorStudioOverlayModifierV1045;
constexpr int kWidth = 480, kHeight = 320;

// The mean difference per channel of two pictures over a rectangle of pixels.
double meanDifference(const plat::Image& a, const plat::Image& b, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
        }
    }
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

TEST(ClipPicture, TheRenderersBoardAndHUDWithoutTheCreatorOverlay) {
    VELLAM_REQUIRE_GPU(device);
    sessiontest::SessionRig rig({}, device);
    ASSERT_NE(rig->renderer(), nullptr);
    VellamoorRootView view(std::move(rig.session));
    view.setViewSize(kWidth, kHeight, 1.0);
    VellamoorMetalRenderer& renderer = *view.session().renderer();
    view.session().world().convergeCameraImmediately();

    // The window's picture and the clip's, with the pill folded and then opened.
    const auto pictures = [&] {
        auto t = Overlay::Clock::now();
        for (int i = 0; i < 60 && view.creatorOverlay().isAnimating(); ++i) view.creatorOverlay().advance(t += std::chrono::milliseconds(50));
        view.overlayImage(kWidth, kHeight);
        auto window = renderer.renderOffscreenViewFrame(kWidth, kHeight).image;
        auto clip = view.clipFrame();
        return std::pair{std::move(window), clip ? std::optional(*clip) : std::nullopt};
    };
    const auto [folded, foldedClip] = pictures();
    view.creatorOverlay().toggleToolbar();
    const auto [opened, openedClip] = pictures();
    ASSERT_TRUE(folded && opened && foldedClip && openedClip);
    ASSERT_EQ(openedClip->width, kWidth);
    ASSERT_EQ(openedClip->height, kHeight);

    // Over the pill's half of the window the window's picture changed and the clip's did not.
    const auto pill = view.creatorHost().control(Overlay::kClipKey);
    ASSERT_TRUE(pill);
    const int y0 = std::max(0, int(pill->frame.minY()) - 10), y1 = std::min(kHeight, int(pill->frame.maxY()) + 10);
    const int x1 = std::min(kWidth, int(pill->frame.maxX()) + 10);
    EXPECT_GT(meanDifference(*folded, *opened, 0, y0, x1, y1), 8.0);
    EXPECT_LT(meanDifference(*foldedClip, *openedClip, 0, y0, x1, y1), 1.0);
    // Elsewhere the clip is the window's picture: the same board and HUD.
    EXPECT_LT(meanDifference(*opened, *openedClip, 0, 0, kWidth, y0), 1.0);
}

}  // namespace
}  // namespace clippicturetests
