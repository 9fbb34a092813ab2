// The 2-D layer as the renderer receives it: size and layout, re-rendering only on change, and the
// pop-ups drawn where and while they live.

#include "RootViewRig.hpp"

#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Font.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using roottest::RootViewRig;

namespace {

// The bounding box of the pixels that differ between two images of one size; nothing when none do.
std::optional<plat::draw2d::Rect> changedBox(const plat::Image& a, const plat::Image& b) {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0) {
                x0 = std::min<int>(x0, x), y0 = std::min<int>(y0, y), x1 = std::max<int>(x1, x), y1 = std::max<int>(y1, y);
            }
        }
    }
    if (x1 < 0) return std::nullopt;
    return plat::draw2d::Rect{double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

// The laid-out text view showing exactly `s`, if any.
const plat::draw2d::TextView* findStageText(RootViewRig& r, std::string_view s) {
    using plat::draw2d::TextView;
    const TextView* found = nullptr;
    std::function<void(const plat::draw2d::View&)> walk = [&](const plat::draw2d::View& v) {
        if (const auto* t = dynamic_cast<const TextView*>(&v); t && t->string() == s) found = t;
        for (const auto& child : v.children()) walk(*child);
    };
    r.view.host().takesPointer({0.0, 0.0});  // lays the tree out
    walk(*r.view.host().root());
    return found;
}

}  // namespace

TEST(RootViewOverlay, ImageHasTheAskedSizeAndIsRenderedOnlyWhenSomethingChanged) {
    RootViewRig r;
    r.view.setViewSize(1160.0, 740.0, 2.0);
    EXPECT_EQ(r.view.overlayImage(0, 1480), nullptr);
    EXPECT_EQ(r.view.overlayImage(2320, -1), nullptr);

    const plat::Image* image = r.view.overlayImage(2320, 1480);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2320);
    EXPECT_EQ(image->height, 1480);
    EXPECT_EQ(image->stride(), 2320 * 4);
    EXPECT_EQ(image->pixels.size(), size_t(2320) * 4 * 1480);
    EXPECT_EQ(image->alpha, plat::AlphaMode::premultiplied);
    EXPECT_EQ(r.view.host().size(), (plat::draw2d::Size{1160.0, 740.0}));  // laid out in points
    const auto count = r.view.overlayRenderCount();

    // Nothing changed: the same image, not drawn again, also after the shell repeats the size.
    r.view.setViewSize(1160.0, 740.0, 2.0);
    EXPECT_EQ(r.view.overlayImage(2320, 1480), image);
    EXPECT_EQ(r.view.overlayRenderCount(), count);

    // The session republishes every few frames; unchanged, that draws nothing.
    r.session().syncPublishedHUD();
    r.session().stepFrame(1.0f / 120.0f);
    EXPECT_EQ(r.view.overlayImage(2320, 1480), image);
    EXPECT_EQ(r.view.overlayRenderCount(), count);

    // A change the HUD shows, a new size, the sheet: drawn again, once each.
    const plat::Image before = *image;
    r.session().toggleMute();
    r.view.overlayImage(2320, 1480);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 1);
    EXPECT_NE(*image, before);  // the sound button shows the muted state
    r.view.overlayImage(2320, 1480);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 1);

    // An offscreen capture of another size gets nothing; a resized window gets its new size.
    EXPECT_EQ(r.view.overlayImage(2266, 1488), nullptr);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 1);
    r.view.setViewSize(1160.0, 740.0, 1.0);
    const plat::Image* smaller = r.view.overlayImage(1161, 740);  // the drawable rounded up
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(smaller->width, 1161);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 2);

    r.session().setShowPartySheet(true);
    r.view.overlayImage(1160, 740);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 3);
    r.view.scrollWheel(580.0, 370.0, -40.0);  // scrolls the sheet, if it overflows; never re-renders twice
    r.view.overlayImage(1160, 740);
    r.view.overlayImage(1160, 740);
    EXPECT_LE(r.view.overlayRenderCount(), count + 4);
}

TEST(RootViewOverlay, PopupsAreDrawnCentredOnTheirPlaceAndRedrawnWhileAliveThenOnceMore) {
    RootViewRig r;
    const plat::Image plain = *r.view.overlayImage(1160, 740);
    const auto count = r.view.overlayRenderCount();
    const plat::draw2d::Point place{1160.0 * 0.25, 740.0 * 0.5};
    const bool takenWithout = r.view.host().takesPointer(place);

    r.session().juice().triggerImpact(0.1, 0.0, std::string("BOOM"), 0xFF0000, {0.25, 0.5});
    ASSERT_EQ(r.session().juice().popups().size(), 1u);
    const auto hudRenders = r.view.hudRenderCount();
    const plat::Image withPopup = *r.view.overlayImage(1160, 740);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 1);
    const auto box = changedBox(plain, withPopup);
    ASSERT_TRUE(box);
    // Centred on (W × 0.25, H × 0.5); the shadow falls 2 points lower and spreads by its radius.
    EXPECT_NEAR(box->midX(), 1160.0 * 0.25, 3.0);
    EXPECT_NEAR(box->midY(), 740.0 * 0.5 + 1.0, 3.0);
    EXPECT_GT(box->width, 40.0);
    EXPECT_LT(box->width, 160.0);

    // The pop-up's own colour is not used: the text is the system yellow.
    const auto centre = r.view.overlayImage(1160, 740);
    bool yellow = false;
    for (uint32_t x = uint32_t(box->minX()); x < uint32_t(box->maxX()) && !yellow; ++x) {
        const uint8_t* px = centre->pixel(x, uint32_t(740 * 0.5));
        yellow = px[3] == 255 && px[2] == 0xFF && px[1] == 0xD6 && px[0] == 0x0A;
    }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(r.view.overlayRenderCount(), count + 2);  // alive: made on every ask
    EXPECT_EQ(r.view.hudRenderCount(), hudRenders);     // over the HUD drawn once

    // Beneath the HUD: a pop-up under the seat chips shows through their translucent fill, never
    // through what the HUD draws opaque (the chips' texts).
    r.session().juice().triggerImpact(0.1, 0.0, std::string("UNDER THE CHIPS"), 0, {0.5, 40.0 / 740.0});
    const plat::Image covered = *r.view.overlayImage(1160, 740);
    size_t opaqueCovered = 0, opaqueChanged = 0;
    const auto underBox = changedBox(withPopup, covered);
    ASSERT_TRUE(underBox);
    for (uint32_t y = uint32_t(underBox->minY()); y < uint32_t(underBox->maxY()); ++y) {
        for (uint32_t x = uint32_t(underBox->minX()); x < uint32_t(underBox->maxX()); ++x) {
            if (plain.pixel(x, y)[3] != 255) continue;
            ++opaqueCovered;
            opaqueChanged += std::memcmp(covered.pixel(x, y), plain.pixel(x, y), 4) != 0;
        }
    }
    EXPECT_GT(opaqueCovered, 0u);
    EXPECT_EQ(opaqueChanged, 0u);

    // Pop-ups never take the pointer: a press on one is the stage's.
    EXPECT_EQ(r.view.host().takesPointer(place), takenWithout);

    while (!r.session().juice().popups().empty()) r.session().juice().step(0.1);
    const plat::Image gone = *r.view.overlayImage(1160, 740);
    EXPECT_FALSE(changedBox(plain, gone));
    const auto afterGone = r.view.overlayRenderCount();
    r.view.overlayImage(1160, 740);
    EXPECT_EQ(r.view.overlayRenderCount(), afterGone);
}

TEST(RootViewOverlay, AttachingWithoutARendererIsHarmless) {
    RootViewRig r;
    r.view.setViewSize(64.0, 64.0, 1.0);
    ASSERT_EQ(r.session().renderer(), nullptr);
    r.view.attachToRenderer();
    EXPECT_NE(r.view.overlayImage(64, 64), nullptr);
}

TEST(RootViewOverlay, AStageWithoutTheBoardSaysWhyInOneLineOfTheGamesLanguage) {
    using plat::draw2d::TextView;
    std::set<std::string_view> lines;
    const std::pair<VellamStageNotice, const char*> notices[] = {{VellamStageNotice::noVulkanDevice, " no device"},
                                                                 {VellamStageNotice::undrawableWindow, " undrawable"},
                                                                 {VellamStageNotice::missingBoardMeshes, " no board meshes"}};
    for (const auto& [notice, why] : notices) {
        for (const VellamLanguage language : kAllVellamLanguages) {
            SCOPED_TRACE(std::string(rawValue(language)) + why);
            RootViewRig r;
            r.session().setLanguage(language);
            r.session().syncPublishedHUD();
            const std::string_view line = VellamoorRootView::stageNoticeText(notice, language);
            ASSERT_FALSE(line.empty());
            lines.insert(line);
            EXPECT_EQ(findStageText(r, line), nullptr) << "a drawn board needs no notice";

            r.view.setStageNotice(notice);
            const TextView* shown = findStageText(r, line);
            ASSERT_NE(shown, nullptr);
            // Whole, on one line, every character drawn (Devanagari included).
            EXPECT_EQ(shown->shownText(), line);
            EXPECT_EQ(plat::draw2d::TextLayout(line, shown->font().scaled(shown->placedScale())).unknownGlyphCount(), 0);
            // On the stage: centred between the banner and the dock, and presses there still reach the stage.
            const plat::draw2d::Rect frame = shown->frame();
            EXPECT_NEAR(frame.midX(), RootViewRig::kWidth / 2, 1.0);
            EXPECT_GT(frame.minY(), findStageText(r, r.session().calloutText())->frame().maxY());
            EXPECT_LT(frame.maxY(), r.view.host().control(VellamTurnByTurnHUDView::kRollButtonKey)->frame.minY());
            EXPECT_FALSE(r.view.host().takesPointer(frame.center()));

            r.view.setStageNotice(VellamStageNotice::none);
            EXPECT_EQ(findStageText(r, line), nullptr);
        }
    }
    EXPECT_EQ(lines.size(), 12u) << "one line per reason and language";
}

// The machine's reason, when known, goes under the notice in one short line: a long one is cut to the
// stage's width, and a notice taken away takes its reason with it.
TEST(RootViewOverlay, AnEmptyStageGivesTheMachinesReasonInOneShortLine) {
    using plat::draw2d::TextView;
    const std::string shortReason = "no Vulkan instance: VK_ERROR_INCOMPATIBLE_DRIVER";
    std::string longReason = "no device qualifies:";
    for (int i = 0; i < 40; ++i) longReason += " llvmpipe (LLVM 15.0.6, 256 bits): Vulkan 1.2 (1.3 needed);";
    for (const std::string& reason : {shortReason, longReason}) {
        SCOPED_TRACE(reason.size());
        RootViewRig r;
        r.view.setStageNotice(VellamStageNotice::noVulkanDevice, reason);
        const std::string_view line = VellamoorRootView::stageNoticeText(VellamStageNotice::noVulkanDevice, r.session().hudState().language);
        const TextView* notice = findStageText(r, line);
        const TextView* shown = findStageText(r, reason);
        ASSERT_NE(notice, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_GT(shown->frame().minY(), notice->frame().maxY()) << "under the notice";
        EXPECT_LE(shown->frame().width, RootViewRig::kWidth);
        EXPECT_LT(shown->frame().height, 2.0 * notice->frame().height) << "one line";
        if (reason == shortReason) {
            EXPECT_EQ(shown->shownText(), reason);
        } else {
            EXPECT_LT(shown->shownText().size(), reason.size()) << "cut to the stage";
        }
        EXPECT_FALSE(r.view.host().takesPointer(shown->frame().center()));

        r.view.setStageNotice(VellamStageNotice::none, reason);
        EXPECT_EQ(findStageText(r, reason), nullptr);
    }
}

TEST(CreatorStudioOverlayTexts, BadgeShowsTheHighestStepOrOneWithoutSeats) {
    using T = VellamCreatorStudioOverlayTexts;
    EXPECT_EQ(T::statBadgeText({}), "STEP 1/100 · LIVING BOARD");
    std::vector<VellamPlayer> players(3);
    players[0].currentTile = 17;
    players[1].currentTile = 64;
    players[2].currentTile = 9;
    EXPECT_EQ(T::statBadgeText(players), "STEP 64/100 · LIVING BOARD");

    RootViewRig r;
    const T texts = T::of(r.session());
    EXPECT_EQ(texts.gameTitle, "Vellamoor");
    EXPECT_EQ(texts.highlightHeadline, r.session().calloutText());
    EXPECT_EQ(texts.statBadge, "STEP 1/100 · LIVING BOARD");
}

namespace {

// WCAG relative luminance of an 8-bit sRGB colour (B, G, R order as the images hold it).
double luminance(const uint8_t* bgr) {
    const auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(bgr[2]) + 0.7152 * linear(bgr[1]) + 0.0722 * linear(bgr[0]);
}

}  // namespace

// A score notice is drawn over the Champion card (never under it), and its gold text stands out from its veil by at least 4.5 : 1 over the palest sky.
TEST(RootViewOverlay, APlayerNoticeIsReadableOverTheCardAndThePalestSky) {
    RootViewRig r;
    r.world().turnPhase = VellamTurnPhase::matchVictory(0);
    r.session().syncPublishedHUD();
    const std::string notice(plat::GameCenter::kStoreUnwritableNotice);
    r.session().showNotice(notice);
    r.session().stepFrame(1.0f / 60.0f);
    ASSERT_EQ(r.session().playerNotice(), notice);
    ASSERT_TRUE(r.showsText(victoryHeadline(VellamLanguage::english)));
    const std::vector<std::string> texts = r.texts();
    const auto card = std::find(texts.begin(), texts.end(), std::string(victoryHeadline(VellamLanguage::english)));
    const auto shown = std::find(texts.begin(), texts.end(), notice);
    ASSERT_NE(shown, texts.end());
    EXPECT_GT(shown, card) << "drawn after, so over, the card";

    for (const uint8_t sky : {uint8_t(255), uint8_t(222)}) {
        SCOPED_TRACE(int(sky));
        const int w = int(RootViewRig::kWidth), h = int(RootViewRig::kHeight);
        plat::Image frame(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (size_t i = 0; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255, frame.pixels[i + 1] = sky, frame.pixels[i + 2] = sky;
        {
            plat::draw2d::Canvas canvas(frame);
            canvas.drawImage(*r.view.overlayImage(w, h), {0, 0, double(w), double(h)});
        }
        // Along the banner's middle row: the darkest pixel is its veil, the brightest gold its text.
        const int y = int(h * 0.3);
        double veil = 1.0, gold = 0.0;
        for (int x = w / 2 - 150; x < w / 2 + 150; ++x) {
            const double l = luminance(frame.pixel(x, y));
            veil = std::min(veil, l);
            if (frame.pixel(x, y)[2] > frame.pixel(x, y)[0] + 60) gold = std::max(gold, l);
        }
        EXPECT_GE((gold + 0.05) / (veil + 0.05), 4.5);
    }
}
