#include "Platform/Draw2D/Draw2D.hpp"

#include "Tests/Support/AddressSpaceLimit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

using namespace plat::draw2d;
using plat::Image;

// A fixed-size box that draws nothing (only its frame matters).
Node box(double w, double h) { return shape(Shape::rectangle(), Color::clear()).frame(w, h); }

TEST(Draw2DLayout, StacksShareFreeSpaceAmongSpacersAndRespectSpacingPaddingAndAlignment) {
    View* a = nullptr;
    View* b = nullptr;
    View* c = nullptr;
    ViewHost host(
        [&] {
            Node na = box(100, 40), nb = box(60, 20), nc = box(80, 30);
            a = na.get(), b = nb.get(), c = nc.get();
            return hstack(VerticalAlignment::top, 8, nodes(std::move(na), spacer(4), std::move(nb), spacer(4), std::move(nc)))
                .padding(EdgeInsets::symmetric(22, 16));
        },
        {1000, 300});
    host.root();
    // 1000 − 44 padding − 4 × 8 spacing − 240 content = 684 shared by two spacers.
    EXPECT_DOUBLE_EQ(a->frame().x, 22);
    EXPECT_DOUBLE_EQ(b->frame().x, 22 + 100 + 8 + 342 + 8);
    EXPECT_DOUBLE_EQ(c->frame().maxX(), 1000 - 22);
    // Top alignment: every box starts at the padded top edge of the row.
    EXPECT_DOUBLE_EQ(a->frame().y, b->frame().y);
    EXPECT_DOUBLE_EQ(c->frame().y, a->frame().y);

    // A vertical stack centres its children and stacks them with its spacing; a spacer of at least
    // 12 pushes the last child to the bottom edge.
    ViewHost column(
        [&] {
            Node na = box(100, 40), nc = box(80, 30);
            a = na.get(), c = nc.get();
            return vstack(HorizontalAlignment::center, 10, nodes(std::move(na), spacer(12), std::move(nc))).padding(16);
        },
        {400, 500});
    column.root();
    EXPECT_DOUBLE_EQ(a->frame().midX(), 200);
    EXPECT_DOUBLE_EQ(a->frame().y, 16);
    EXPECT_DOUBLE_EQ(c->frame().maxY(), 500 - 16);
}

TEST(Draw2DLayout, ARowPlacedAtItsOwnSizeCutsNothing) {
    // The less flexible view is the wider one: sharing out the row's exact total equally would cut it.
    const Font f = Font::system(12, FontWeight::bold);
    TextView* a = nullptr;
    TextView* b = nullptr;
    ViewHost host(
        [&] {
            Node na = text("A fairly long line of text here", f).lineLimit(1);
            Node nb = text("short", f).lineLimit(1);
            a = static_cast<TextView*>(na.get()), b = static_cast<TextView*>(nb.get());
            return hstack(VerticalAlignment::center, 10,
                          nodes(std::move(na), hstack(VerticalAlignment::center, 0, nodes(box(300, 10), std::move(nb)))))
                .frame(std::nullopt, std::nullopt, Alignment::leading());
        },
        {2000, 40});
    host.root();
    EXPECT_FALSE(a->placedTruncated());
    EXPECT_FALSE(b->placedTruncated());
    EXPECT_DOUBLE_EQ(a->frame().width, a->idealSize().width);
    EXPECT_DOUBLE_EQ(b->frame().width, b->idealSize().width);
}

TEST(Draw2DLayout, AbsentNodesTakeNoSpaceNorSpacing) {
    View* last = nullptr;
    ViewHost host(
        [&] {
            Node l = box(10, 10);
            last = l.get();
            return hstack(VerticalAlignment::center, 14, nodes(box(10, 10), Node::none(), std::move(l)))
                .frame(std::nullopt, std::nullopt, Alignment::leading());
        },
        {200, 50});
    host.root();
    EXPECT_DOUBLE_EQ(last->frame().x - host.root()->frame().x, 24);
}

TEST(Draw2DLayout, FlexibleFrameClampsBetweenBounds) {
    ViewHost host([] { return box(50, 50).frame(460, kInfinity, 430, std::nullopt, Alignment::center()); }, {1000, 200});
    const Rect f = host.root()->frame();
    EXPECT_DOUBLE_EQ(f.width, 1000);
    EXPECT_DOUBLE_EQ(f.height, 430);  // at least its minimum even when offered less
}

struct FitCase {
    const char* name;
    double offered;
    double minimumScale;
    bool expectScaled;
    bool expectTruncated;
};

TEST(Draw2DText, OneLineShrinksToItsMinimumScaleThenTruncates) {
    const std::string line = "PLAYER 1'S TURN · ROLL THE CARVED DIE (1–6)";
    const Font font = Font::system(13.5, FontWeight::black, FontDesign::rounded);
    const double ideal = TextLayout(line, font).size().width;
    ASSERT_GT(ideal, 100);
    const FitCase cases[] = {
        {"fits", ideal + 5, 0.8, false, false},
        {"shrinks", ideal * 0.9, 0.8, true, false},
        {"shrinksToLimit", ideal * 0.81, 0.8, true, false},
        {"truncatesBelowLimit", ideal * 0.6, 0.8, false, true},
        {"truncatesWithoutScale", ideal * 0.9, 1.0, false, true},
    };
    for (const FitCase& c : cases) {
        TextView* t = nullptr;
        ViewHost host(
            [&] {
                Node n = text(line, font).lineLimit(1).minimumScaleFactor(c.minimumScale);
                t = static_cast<TextView*>(n.get());
                return std::move(n).frame(std::nullopt, std::nullopt, Alignment::leading());
            },
            {c.offered, 40});
        host.root();
        EXPECT_LE(t->frame().width, c.offered + 1e-9) << c.name;
        EXPECT_EQ(t->placedTruncated(), c.expectTruncated) << c.name;
        if (c.expectScaled) {
            EXPECT_LT(t->placedScale(), 1.0) << c.name;
            EXPECT_GE(t->placedScale(), c.minimumScale) << c.name;
        } else if (!c.expectTruncated) {
            EXPECT_EQ(t->placedScale(), 1.0) << c.name;
        }
        EXPECT_EQ(t->frame().height, t->idealSize().height) << c.name << ": one line never wraps";
    }
}

TEST(Draw2DText, ACutLineKeepsItsFirstCharactersAndTellsWhatItShows) {
    const Font font = Font::system(11.5, FontWeight::heavy, FontDesign::rounded);
    struct Case {
        const char* name;
        std::string line;
        int prefix;
        double offered;
        std::string shown;
    };
    const std::string hindi = "खिलाड़ी 1 · हाथी";  // "खि" is one character: a consonant with its vowel sign
    const Case cases[] = {
        {"room for all", "Scout Mei (Panther)", 3, 400, "Scout Mei (Panther)"},
        {"no room at all", "Scout Mei (Panther)", 3, 0, "Sco…"},
        {"room for less than the prefix", "Scout Mei (Panther)", 3, 10, "Sco…"},
        {"no prefix asked", "Scout Mei (Panther)", 0, 0, "…"},
        {"shorter than its prefix", "Mo", 3, 0, "Mo"},
        {"kept whole", "Step 14/100 · YOUR TURN", Node::kWholeText, 10, "Step 14/100 · YOUR TURN"},
        {"characters, not bytes", hindi, 2, 0, "खिला…"},
    };
    for (const Case& c : cases) {
        TextView* t = nullptr;
        ViewHost host(
            [&] {
                Node n = text(c.line, font).lineLimit(1).minimumScaleFactor(0.8).minimumVisiblePrefix(c.prefix);
                t = static_cast<TextView*>(n.get());
                return hstack(VerticalAlignment::center, 0, nodes(std::move(n)));
            },
            {c.offered, 40});
        host.root();
        EXPECT_EQ(t->shownText(), c.shown) << c.name;
    }
    EXPECT_EQ(TextLayout::leadingCharacters(hindi, 1), "खि");
    EXPECT_EQ(TextLayout::leadingCharacters("Sco", 5), "Sco");
    EXPECT_EQ(TextLayout::leadingCharacters("Sco", 0), "");
}

TEST(Draw2DLayout, LinesShortOfRoomShareItFairly) {
    // Four chips of a name over a status line, in a row too narrow for their full names: each keeps an
    // equal part of the row, so none is squeezed out for the others.
    const Font name = Font::system(11.5, FontWeight::heavy, FontDesign::rounded);
    const Font status = Font::system(10.5, FontWeight::bold, FontDesign::rounded);
    const std::vector<std::pair<std::string, std::string>> chips = {
        {"You · Ivory Elephant", "Step 1/100 · YOUR TURN"},
        {"Scout Mei (Panther)", "Step 17/100 · 26%"},
        {"Prof. Sarah (Rhino)", "Step 1/100 · 24%"},
        {"Capt. Milo (Falcon)", "Step 6/100 · 22%"},
    };
    std::vector<View*> chipViews;
    std::vector<TextView*> names;
    ViewHost host(
        [&] {
            chipViews.clear();
            names.clear();
            std::vector<Node> row;
            for (const auto& [n, s] : chips) {
                Node nameNode = text(n, name).lineLimit(1).minimumScaleFactor(0.8).minimumVisiblePrefix(3);
                names.push_back(static_cast<TextView*>(nameNode.get()));
                Node chip = vstack(HorizontalAlignment::leading, 6,
                                   nodes(std::move(nameNode), text(s, status).lineLimit(1).minimumScaleFactor(0.8)))
                                .padding(11, 8);
                chipViews.push_back(chip.get());
                row.push_back(std::move(chip));
            }
            return hstack(VerticalAlignment::center, 8, std::move(row)).frame(std::nullopt, std::nullopt, Alignment::leading());
        },
        {420, 60});
    host.root();
    double total = 0.0;
    for (size_t i = 0; i < chipViews.size(); ++i) {
        EXPECT_NEAR(chipViews[i]->frame().width, chipViews[0]->frame().width, 1.0) << chips[i].first;
        EXPECT_NE(names[i]->shownText(), "…") << chips[i].first;
        total += chipViews[i]->frame().width;
    }
    EXPECT_LE(total + 3 * 8, 420 + 1e-6);
}

TEST(Draw2DText, FixedSizeTextNeverNarrowerThanItsTextAndWrappingTextGrowsDown) {
    const Font font = Font::system(8.5, FontWeight::bold, FontDesign::rounded);
    TextView* fixed = nullptr;
    ViewHost host(
        [&] {
            Node n = text("Realm", font).lineLimit(1);
            fixed = static_cast<TextView*>(n.get());
            return hstack(VerticalAlignment::center, 0, nodes(std::move(n).fixedSize(true, false)));
        },
        {5, 20});
    host.root();
    EXPECT_DOUBLE_EQ(fixed->frame().width, fixed->idealSize().width);
    EXPECT_FALSE(fixed->placedTruncated());

    TextView* wrapped = nullptr;
    ViewHost para(
        [&] {
            Node n = text("Voices pan binaurally to each squadmate's position and muffle indoors.", Font::caption());
            wrapped = static_cast<TextView*>(n.get());
            return n;
        },
        {120, 400});
    para.root();
    EXPECT_LE(wrapped->frame().width, 120);
    EXPECT_GT(wrapped->frame().height, 2.5 * wrapped->idealSize().height);
}

TEST(Draw2DText, EveryDesignAndHindiFindAFaceForEveryCharacter) {
    struct Row {
        const char* text;
        FontDesign design;
        const char* family;  // of the first character's face
    };
    const Row rows[] = {
        {"VELLAMOOR", FontDesign::standard, "Noto Sans"},
        {"Carved Bone", FontDesign::rounded, "Quicksand"},
        {"28mm f/2.4", FontDesign::monospaced, "DejaVu Sans Mono"},
        {"साँप सीढ़ी · VELLAMOOR", FontDesign::rounded, "Noto Sans Devanagari"},
        {"फिर से खेलें (बारी-बारी)", FontDesign::standard, "Noto Sans Devanagari"},
        {"¡CAMPEÓN EN LA META 100!", FontDesign::rounded, "Quicksand"},
    };
    for (const Row& row : rows) {
        TextLayout layout(row.text, Font::system(14, FontWeight::black, row.design));
        EXPECT_EQ(layout.unknownGlyphCount(), 0) << row.text;
        EXPECT_EQ(layout.firstFaceFamily(), row.family) << row.text;
    }
    // Shaping joins the vowel sign and the nukta into their clusters: the shaped run is narrower
    // than the characters laid out one by one.
    const Font f = Font::system(20, FontWeight::bold, FontDesign::standard);
    const std::string word = "खिलाड़ी";
    double separate = 0;
    for (const char* part : {"ख", "ि", "ल", "ा", "ड", "़", "ी"}) separate += TextLayout(part, f).size().width;
    EXPECT_LT(TextLayout(word, f).size().width, separate * 0.9);
}

TEST(Draw2DText, MeasuresTheSameAtEveryScale) {
    // Layout happens in points; the rendered ink must scale with the pixel scale.
    auto inkWidth = [](double scale) {
        ViewHost host([] { return text("STEP 100 CHAMPION!", Font::system(24, FontWeight::black, FontDesign::rounded), Color::white()); },
                      {300, 60});
        const Image img = host.render(scale);
        int minX = img.width, maxX = -1;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                if (img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 3] > 128) minX = std::min(minX, x), maxX = std::max(maxX, x);
            }
        }
        return (maxX - minX + 1) / scale;
    };
    const double w1 = inkWidth(1), w2 = inkWidth(2), w3 = inkWidth(3);
    EXPECT_NEAR(w2, w1, 1.5);
    EXPECT_NEAR(w3, w2, 1.0);
}

TEST(Draw2DText, TrackingWidensALineByItsSpacingPerCharacter) {
    const Font plain = Font::system(12.0, FontWeight::black, FontDesign::rounded);
    const double w0 = text("CALLOUT", plain).lineLimit(1).get()->sizeThatFits({}).width;
    const double w1 = text("CALLOUT", plain.withTracking(0.8)).lineLimit(1).get()->sizeThatFits({}).width;
    EXPECT_NEAR(w1 - w0, 7 * 0.8, 1.0);
    // Shrinking a tracked line shrinks its spacing with it.
    EXPECT_DOUBLE_EQ(plain.withTracking(0.8).scaled(0.5).tracking, 0.4);
}

// Under a user's address-space limit, text in a font Pango has not met yet (which makes Pango start
// threads, and GLib end the process when one cannot start) is laid out where there is room, and is
// std::bad_alloc where there is not, with the process still able to say so.
TEST(Draw2DTextDeathTest, UnderAnAddressSpaceLimitTextIsLaidOutOrOutOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        uint64_t headroom;
        const char* outcome;
    };
    const Case cases[] = {
        {"no room left for a thread", uint64_t(4) << 20, "out of memory"},
        {"room for two threads, where a new font may start four", uint64_t(20) << 20, "out of memory"},
        {"room to spare", uint64_t(512) << 20, "laid out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                vellamtest::limitAddressSpace(c.headroom);
                const char* outcome = "nothing drawn";
                try {
                    TextLayout layout("साँप सीढ़ी · VELLAMOOR", Font::system(31.5, FontWeight::heavy, FontDesign::rounded));
                    if (layout.size().width > 0) outcome = "laid out";
                } catch (const std::bad_alloc&) {
                    outcome = "out of memory";
                }
                std::fprintf(stderr, "text: %s\n", outcome);
                std::fflush(nullptr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), std::string("text: ") + c.outcome);
    }
}

// With about 20 MB of room left under a user's address-space limit (two threads' stacks, where Pango may
// start four for a font it has not met), text that this thread's Pango has met, in its font and of its
// kinds, is laid out: Pango starts no thread for it, so no room is asked for. Text it has not met, a font,
// a kind of text or an ellipsis, or met on another thread only, is std::bad_alloc, never GLib's abort.
TEST(Draw2DTextDeathTest, NearAnAddressSpaceLimitMetTextIsLaidOutAndNewTextIsOutOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Font heavy = Font::system(31.5, FontWeight::heavy, FontDesign::rounded);
    const auto layOut = [](std::string_view text, const Font& font, TextWrap wrap = TextWrap::none) {
        TextLayout layout(text, font);
        layout.setWidth(60.0, wrap);
        return layout.size().width > 0;
    };
    struct Case {
        const char* name;
        std::function<bool()> layOut;
        const char* outcome;
    };
    const Case cases[] = {
        {"the met font, other text of the met kinds", [&] { return layOut("सीढ़ी · LADDER 42", heavy); }, "laid out"},
        {"the met font wrapped", [&] { return layOut("VELLAMOOR साँप", heavy, TextWrap::wordWrap); }, "laid out"},
        {"the met font cut where an ellipsis was met", [&] { return layOut("LADDER RUSH · 42", heavy, TextWrap::ellipsizeEnd); },
         "laid out"},
        {"the met font at another size", [&] { return layOut("VELLAMOOR", heavy.scaled(0.5)); }, "out of memory"},
        {"the met font at another weight", [&] { return layOut("VELLAMOOR", heavy.withWeight(FontWeight::regular)); }, "out of memory"},
        {"a script not met in the font", [&] { return layOut("VELLAMOOR Привет", heavy); }, "out of memory"},
        {"an emoji not met in the font", [&] { return layOut("VELLAMOOR 🐍", heavy); }, "out of memory"},
        {"bytes that are not UTF-8", [&] { return layOut("VELLAMOOR \xff", heavy); }, "out of memory"},
        {"an ellipsis not met in the font", [&] { return layOut("साँप सीढ़ी · साँप सीढ़ी", heavy, TextWrap::ellipsizeEnd); },
         "out of memory"},
        {"the met font on another thread",
         [&] {
             bool laidOut = false;
             std::exception_ptr error;
             std::thread([&] {
                 try {
                     laidOut = layOut("VELLAMOOR", heavy);
                 } catch (...) {
                     error = std::current_exception();
                 }
             }).join();
             if (error) std::rethrow_exception(error);
             return laidOut;
         },
         "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // Met before the limit: the font with Devanagari, Latin and plain text, and its ellipsis in Latin.
                layOut("साँप सीढ़ी · VELLAMOOR", heavy);
                layOut("VELLAMOOR SNAKES AND LADDERS", heavy, TextWrap::ellipsizeEnd);
                vellamtest::limitAddressSpace(uint64_t(20) << 20);
                const char* outcome = "nothing drawn";
                try {
                    if (c.layOut()) outcome = "laid out";
                } catch (const std::bad_alloc&) {
                    outcome = "out of memory";
                } catch (const std::system_error&) {
                    outcome = "no thread";
                }
                std::fprintf(stderr, "text: %s\n", outcome);
                std::fflush(nullptr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), std::string("text: ") + c.outcome);
    }
}

}  // namespace
