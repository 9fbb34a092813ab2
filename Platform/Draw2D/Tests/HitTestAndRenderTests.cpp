/*
 * Drives a ViewHost with pointer, scroll and cancel calls and checks what the controls report and
 * what the rendered pixels hold. Each host gets a builder lambda and a size in points; the
 * handlers inside the tree write to locals captured by reference, which the tests then read.
 * Control frames come back in host coordinates, so a press is aimed at a frame's centre. State
 * that the builder reads shows up after invalidate(). The rendering tests instead turn points into
 * pixels by the render scale and sample single pixels or scan the whole image.
 */
#include "Platform/Draw2D/Draw2D.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace plat::draw2d;
using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;

Node chip(const std::string& title) {
    return text(title, Font::system(12, FontWeight::bold)).lineLimit(1).padding(10, 6).background(Shape::capsule(), Color::white().opacity(0.2));
}

// The scene's handlers hold a reference to this, so it is declared before the host that uses it.
// The optional tells a switch that never reported from one that reported false.
struct Clicks {
    int a = 0, b = 0, disabled = 0;
    std::optional<bool> toggled;
};

// A bar of two buttons and a disabled one at the top, a switch at the bottom, and open space between.
Node testScene(Clicks& clicks, bool rotated) {
    Node bar = hstack(VerticalAlignment::center, 12,
                      nodes(button("a", chip("Alpha"), [&] { ++clicks.a; }), button("b", chip("Beta"), [&] { ++clicks.b; }),
                            button("off", chip("Off"), [&] { ++clicks.disabled; }, false)))
                   .padding(8)
                   .background(Shape::roundedRectangle(12), Color::black().opacity(0.72));
    // A half turn maps the bar's box onto itself, so the rest of the layout stays put while the
    // buttons swap sides.
    if (rotated) bar = std::move(bar).rotation(std::numbers::pi);
    return vstack(HorizontalAlignment::center, 10,
                  nodes(std::move(bar), spacer(12), toggle("switch", false, [&](bool on) { clicks.toggled = on; })))
        .padding(20);
}

Point center(const Rect& r) { return r.center(); }

TEST(Draw2DHitTest, ControlsFireOnReleaseAndGapsFallThrough) {
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated bar" : "upright bar");
        Clicks clicks;
        ViewHost host([&] { return testScene(clicks, rotated); }, {600, 400});
        // Looked up once for the whole pass: none of the handlers changes the layout, so these
        // frames stay valid through the clicks below.
        const auto a = host.control("a"), b = host.control("b"), off = host.control("off"), sw = host.control("switch");
        ASSERT_TRUE(a && b && off && sw);
        // Rotated by π about the bar's centre, the order of the buttons reverses on screen.
        EXPECT_EQ(a->frame.x < b->frame.x, !rotated);

        EXPECT_TRUE(host.pointerDown(center(a->frame)));
        EXPECT_EQ(clicks.a, 0) << "nothing fires on press";
        EXPECT_TRUE(host.pointerUp(center(a->frame)));
        EXPECT_EQ(clicks.a, 1);

        host.pointerDown(center(b->frame));
        host.pointerUp(center(b->frame));
        EXPECT_EQ(clicks.b, 1);

        // Pressed on one control, released on another: nothing fires.
        host.pointerDown(center(a->frame));
        host.pointerUp(center(b->frame));
        EXPECT_EQ(clicks.a, 1);
        EXPECT_EQ(clicks.b, 1);

        // A disabled control swallows the click without acting.
        EXPECT_FALSE(off->enabled);
        // The press counts as taken although nothing will fire, so it does not fall through to
        // whatever lies behind the view.
        EXPECT_TRUE(host.pointerDown(center(off->frame)));
        host.pointerUp(center(off->frame));
        EXPECT_EQ(clicks.disabled, 0);

        host.pointerDown(center(sw->frame));
        host.pointerUp(center(sw->frame));
        // The scene is built with the switch off, so its first click reports the opposite value,
        // true.
        EXPECT_EQ(clicks.toggled, std::optional(true));

        // Open space between the bar and the switch, the outer padding and the row beside the bar
        // are transparent: the pointer falls through.
        const Rect controlsArea = a->frame.united(b->frame).united(off->frame);
        // (5, 5) and (595, 395) lie within the 20 points of outer padding. The last point is 20
        // left of the buttons, which is 12 beyond the bar's own 8 points of padding.
        for (const Point p : {Point{300, 200}, Point{5, 5}, Point{595, 395}, Point{controlsArea.minX() - 20, controlsArea.midY()}}) {
            EXPECT_FALSE(host.takesPointer(p)) << p.x << "," << p.y;
            EXPECT_FALSE(host.pointerDown(p));
            EXPECT_FALSE(host.pointerUp(p));
        }
        // The bar's own fill takes the pointer even where no control is.
        EXPECT_TRUE(host.takesPointer({controlsArea.midX(), controlsArea.minY() - 5}));
        // Six points right of "a" is the middle of the 12-point gap when upright. When rotated,
        // "a" is the rightmost button, and the point still falls within the bar's 8 points of
        // padding.
        EXPECT_TRUE(host.takesPointer({a->frame.maxX() + 6, a->frame.midY()}));
    }
}

TEST(Draw2DHitTest, PressedFeedbackFollowsThePointerAndSurvivesARebuild) {
    Clicks clicks;
    ViewHost host([&] { return testScene(clicks, false); }, {600, 400});
    const Rect a = host.control("a")->frame;
    // The baseline for exact comparisons below, which rely on equal state rendering to identical
    // pixels.
    const Image idle = host.render(1);
    const uint64_t before = host.revision();
    host.pointerDown(center(a));
    EXPECT_GT(host.revision(), before) << "a press changes what is drawn";
    EXPECT_TRUE(host.interaction().pressedInside);
    host.invalidate();  // new state arrives mid-press
    const Image pressed = host.render(1);
    EXPECT_NE(idle, pressed);
    // Open space in this scene. Leaving the control removes the pressed look but keeps the press,
    // so coming back and releasing still fires once.
    host.pointerMoved({300, 200});
    EXPECT_FALSE(host.interaction().pressedInside);
    EXPECT_EQ(host.render(1), idle);
    host.pointerMoved(center(a));
    host.pointerUp(center(a));
    EXPECT_EQ(clicks.a, 1);
    EXPECT_EQ(host.render(1), idle);
}

TEST(Draw2DHitTest, SheetIsModalAndDismissesOnCancel) {
    int under = 0, inside = 0, dismissed = 0;
    bool presented = true;
    ViewHost host(
        [&] {
            Node base = button("under", chip("Board control"), [&] { ++under; }).frame(std::nullopt, std::nullopt, Alignment::center());
            Node sheet = presented ? vstack(HorizontalAlignment::leading, 10,
                                            nodes(text("Party", Font::title2()), button("inside", chip("Done"), [&] { ++inside; })))
                                         .padding(24)
                                   : Node::none();
            // Dismissal only changes the state the builder reads; the sheet leaves the tree at the
            // next rebuild, hence the invalidate() after cancel().
            return sheetHost(std::move(base), std::move(sheet), [&] { ++dismissed, presented = false; });
        },
        {800, 600});
    const auto in = host.control("inside");
    ASSERT_TRUE(in);
    host.pointerDown(center(in->frame));
    host.pointerUp(center(in->frame));
    EXPECT_EQ(inside, 1);
    // Empty space around the sheet is taken (modal), and the control beneath cannot be reached.
    EXPECT_TRUE(host.pointerDown({10, 10}));
    host.pointerUp({10, 10});
    const Point underCenter{400, 300};
    EXPECT_TRUE(host.takesPointer(underCenter));
    EXPECT_TRUE(host.cancel());
    // Exactly one, so the earlier click beside the sheet did not dismiss it.
    EXPECT_EQ(dismissed, 1);
    host.invalidate();
    EXPECT_FALSE(host.cancel());
    EXPECT_FALSE(host.takesPointer({10, 10}));
}

TEST(Draw2DHitTest, ScrollViewScrollsByWheelAndHitsFollowTheContent) {
    int pressedRow = -1;
    ViewHost host(
        [&] {
            std::vector<Node> rows;
            // The index is captured by value because the handler runs long after the loop variable
            // is gone.
            for (int i = 0; i < 30; ++i) rows.push_back(button("row" + std::to_string(i), chip("Row " + std::to_string(i)), [&, i] { pressedRow = i; }));
            return scrollView("list", vstack(HorizontalAlignment::leading, 4, std::move(rows))).frame(300, 200);
        },
        {300, 200});
    const Rect before = host.control("row5")->frame;
    EXPECT_TRUE(host.scroll({150, 100}, 60));
    // Read again after scrolling, since a control's frame includes the scroll offset: 60 points of
    // wheel move the row up by 60.
    const Rect after = host.control("row5")->frame;
    EXPECT_DOUBLE_EQ(after.y, before.y - 60);
    host.pointerDown(center(after));
    host.pointerUp(center(after));
    EXPECT_EQ(pressedRow, 5);
    // Scrolling stops at the end of the content.
    host.scroll({150, 100}, 1e6);
    // The root is the fixed frame around the scroll view, so the scroll view is its first child.
    auto* sv = dynamic_cast<ScrollViewView*>(host.root()->children()[0].get());
    ASSERT_NE(sv, nullptr);
    EXPECT_DOUBLE_EQ(sv->offset(), sv->maxOffset());
    EXPECT_FALSE(host.scroll({1000, 1000}, 10)) << "outside every scroll view";
}

TEST(Draw2DRender, PixelsScaleWithTheScaleAndPngKeepsOrDropsAlpha) {
    ViewHost host([] { return shape(Shape::roundedRectangle(8), Color::rgb(1, 0, 0, 0.5)).frame(40, 20); }, {40, 20});
    for (const int scale : {1, 2, 3}) {
        const Image img = host.render(scale);
        EXPECT_EQ(img.width, 40 * scale);
        EXPECT_EQ(img.height, 20 * scale);
        // The colour read here is not premultiplied: half-transparent red gives 255 for red and
        // about 128 for alpha.
        const auto mid = img.rgbaAt(img.width / 2, img.height / 2);
        EXPECT_NEAR(mid[0], 255, 2);
        EXPECT_NEAR(mid[3], 128, 2);
        EXPECT_EQ(img.rgbaAt(0, 0)[3], 0) << "rounded corner stays transparent";
    }
    const Image img = host.render(2);
    // Premultiplied BGRA in memory: blue, green, red (= alpha × red), alpha.
    const size_t i = (static_cast<size_t>(20) * img.width + 40) * 4;
    // At scale 2 the image is 80 × 40, so row 20, column 40 is its centre, at byte (20 × 80 + 40)
    // × 4 = 6560.
    EXPECT_EQ(img.pixels[i], 0);
    EXPECT_NEAR(img.pixels[i + 2], img.pixels[i + 3], 1);

    const auto rgba = encodePNG(img);
    const auto rgb = encodePNG(img.converted(PixelOrder::rgba, AlphaMode::opaque));
    ASSERT_TRUE(rgba && rgb);
    ASSERT_GT(rgba->size(), 26u);
    // Byte 25 follows the 8-byte signature, the header chunk's length and type (8), width and
    // height (8) and the bit depth (1).
    EXPECT_EQ((*rgba)[25], 6) << "colour type RGBA";
    EXPECT_EQ((*rgb)[25], 2) << "colour type RGB";
    EXPECT_FALSE(encodePNG(Image{}));
}

TEST(Draw2DRender, ShadowAndOpacityAndGradient) {
    ViewHost host(
        [] {
            return shape(Shape::rectangle(),
                         LinearGradient::between(Color::rgb(1, 0, 0), Color::rgb(0, 0, 1), UnitPoint::leading(), UnitPoint::trailing()))
                .frame(60, 20)
                .shadow(Color::black().opacity(0.85), 8, 0, 6)
                .padding(20);
        },
        {100, 60});
    // At scale 2 the 60 × 20 shape inside 20 points of padding covers pixels 40 to 160 across and
    // 40 to 80 down, so the two samples sit 2 pixels inside its ends.
    const Image img = host.render(2);
    const auto left = img.rgbaAt(42, 60), right = img.rgbaAt(158, 60);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 50);
    EXPECT_GT(right[2], 200);
    // Beneath the shape's bottom edge, the shadow darkens what was transparent.
    const auto below = img.rgbaAt(100, 2 * 40 + 8);
    // Sampled at row 88, 4 points below the shape. Noticeable alpha with almost no colour means
    // black shadow, not gradient.
    EXPECT_GT(below[3], 40);
    EXPECT_LT(below[0] + below[1] + below[2], 30);
    EXPECT_EQ(img.rgbaAt(0, 0)[3], 0);

    ViewHost faded([] { return shape(Shape::rectangle(), Color::white()).frame(10, 10).opacity(0.25); }, {10, 10});
    // A quarter of 255 is about 64.
    EXPECT_NEAR(faded.render(1).rgbaAt(5, 5)[3], 64, 2);
}

TEST(Draw2DIcons, EverySymbolDrawsInsideItsBox) {
    for (const std::string_view name : allSymbolNames()) {
        const Size s = symbolSize(name, 24);
        ViewHost host([&] { return symbol(std::string(name), 24, FontWeight::bold, Color::white()).padding(4); },
                      {s.width + 8, s.height + 8});
        const Image img = host.render(2);
        int inside = 0, outside = 0;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                const bool lit = img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 3] > 0;
                // The 4 points of padding are 8 pixels at scale 2. Starting the box at 6 allows 2
                // pixels of soft edge before ink counts as outside.
                const bool inBox = x >= 6 && y >= 6 && x < img.width - 6 && y < img.height - 6;
                (inBox ? inside : outside) += lit;
            }
        }
        // A minimum of lit pixels makes a symbol that draws nothing, or next to nothing, fail too.
        EXPECT_GT(inside, 150) << name;
        EXPECT_EQ(outside, 0) << name;
    }
    EXPECT_FALSE(hasSymbol("no.such.symbol"));
}

}  // namespace
