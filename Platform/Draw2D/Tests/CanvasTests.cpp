#include "Platform/Draw2D/Draw2D.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plat::draw2d;

// Rows (top row 0) where the pixel column holds any ink.
std::vector<int> inkedRows(const plat::Image& image, int x0, int x1) {
    std::vector<int> rows;
    for (int y = 0; y < image.height; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (image.pixel(x, y)[3] > 64) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST(Draw2DCanvas, BottomLeftOriginPutsShapesAndBaselinesFromTheBottomEdge) {
    auto image = plat::Image(120, 60);
    {
        Canvas canvas(image, Canvas::Origin::bottomLeft);
        ASSERT_TRUE(canvas.isValid());
        canvas.fill({0, 0, 10, 10}, Color::rgb(1, 0, 0));
        canvas.drawText("H", Font::system(20, FontWeight::bold), Color::white(), {40, 20});
        canvas.drawText("T", Font::system(20, FontWeight::bold), Color::white(), {80, 20});
    }
    // The red square is in the bottom-left corner (BGRA, premultiplied).
    EXPECT_EQ(image.pixel(0, 59)[2], 255);
    EXPECT_EQ(image.pixel(9, 50)[2], 255);
    EXPECT_EQ(image.pixel(0, 49)[3], 0);
    // The caps sit on the baseline 20 px above the bottom edge (row 40) and stand upright: the T's bar is
    // at the top of the ink.
    const auto rows = inkedRows(image, 40, 120);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(double(rows.back()), 39.0, 1.0);
    EXPECT_NEAR(double(rows.back() - rows.front()), 14.0, 2.5) << "cap height of a 20 px bold face";
    const auto inkWidth = [&](int y) {
        int n = 0;
        for (int x = 75; x < 120; ++x) n += image.pixel(x, y)[3] > 64;
        return n;
    };
    EXPECT_GT(inkWidth(rows.front() + 1), 2 * inkWidth(rows.back() - 1));
}

// A fitted line is whole when it fits, shrunk when it nearly does, and cut with an ellipsis at the
// smallest scale otherwise; its ink never passes the width.
TEST(Draw2DCanvas, FittedLinesShrinkThenTruncateWithinTheirWidth) {
    const Font font = Font::system(20, FontWeight::bold);
    const double natural = TextLayout("HIGHLIGHT", font).size().width;
    struct Case {
        const char* name;
        std::string text;
        double width;
        bool whole;
        bool shrunk;
    };
    for (const Case& c : {Case{"fits", "HIGHLIGHT", natural + 4, true, false},
                          Case{"shrinks", "HIGHLIGHT", natural * 0.8, true, true},
                          Case{"truncates", "HIGHLIGHT OF THE LIVING JUNGLE BOARD", natural * 0.8, false, true}}) {
        SCOPED_TRACE(c.name);
        auto image = plat::Image(400, 40);
        std::pair<std::string, double> drawn;
        {
            Canvas canvas(image, Canvas::Origin::bottomLeft);
            drawn = canvas.drawText(c.text, font, Color::white(), {10, 10}, c.width, 0.6);
        }
        EXPECT_EQ(drawn.first == c.text, c.whole) << drawn.first;
        if (!c.whole) {
            EXPECT_TRUE(drawn.first.ends_with("…")) << drawn.first;
        }
        EXPECT_EQ(drawn.second < 1.0, c.shrunk) << drawn.second;
        EXPECT_GE(drawn.second, 0.6);
        int rightmost = -1;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (image.pixel(x, y)[3] > 32) rightmost = std::max(rightmost, int(x));
            }
        }
        EXPECT_GT(rightmost, 10);
        EXPECT_LE(rightmost, 10 + int(std::ceil(c.width)));
    }
}

TEST(Draw2DCanvas, ImagesAreScaledUprightAndMalformedTargetsDrawNothing) {
    auto source = plat::Image(2, 2, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    source.pixel(0, 0)[1] = 255;  // green top-left, black elsewhere
    for (const auto origin : {Canvas::Origin::topLeft, Canvas::Origin::bottomLeft}) {
        auto image = plat::Image(40, 40);
        {
            Canvas canvas(image, origin);
            canvas.drawImage(source, {0, 0, 40, 40});
        }
        EXPECT_EQ(image.pixel(2, 2)[1], 255) << "top-left stays top-left";
        EXPECT_EQ(image.pixel(37, 37)[1], 0);
        EXPECT_EQ(image.pixel(37, 37)[3], 255) << "an opaque source is opaque";
    }

    plat::Image broken = plat::Image(10, 10);
    broken.pixels.resize(10);
    Canvas canvas(broken);
    EXPECT_FALSE(canvas.isValid());
    canvas.fill({0, 0, 10, 10}, Color::white());
}

// What a check of shown texts reads: every text drawn on this thread, by a canvas or a view, whole even
// where the view cuts it with an ellipsis; the innermost trace collects, and none collects once gone.
TEST(Draw2DTextTrace, CollectsEveryTextDrawnOnItsThreadWhileItLives) {
    plat::Image image(200, 40);
    Canvas canvas(image);
    canvas.drawText("before", Font::system(12), Color::white(), {2, 20});
    DrawnTextTrace outer;
    canvas.drawText("on a canvas", Font::system(12), Color::white(), {2, 20});
    ViewHost host([] { return text("a line far too long for its frame", Font::system(12)).lineLimit(1).frame(40, 20); }, {200, 40});
    host.render(1.0);
    std::vector<std::string> inner;
    {
        DrawnTextTrace nested;
        canvas.drawText("nested", Font::system(12), Color::white(), {2, 20});
        inner = nested.texts();
    }
    std::thread([] {
        plat::Image other(50, 20);
        Canvas elsewhere(other);
        elsewhere.drawText("another thread", Font::system(12), Color::white(), {2, 15});
    }).join();
    EXPECT_EQ(inner, std::vector<std::string>{"nested"});
    EXPECT_EQ(outer.texts(), (std::vector<std::string>{"on a canvas", "a line far too long for its frame"}));
}

}  // namespace
