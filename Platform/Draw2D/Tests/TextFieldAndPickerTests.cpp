// Text fields (focus by press, typing, editing keys, the end of an edit) and segmented pickers.
#include "Platform/Draw2D/Draw2D.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plat::draw2d;
using plat::Image;

// A field bound to `value`, a button beside it and open space below.
struct FieldScene {
    // The builder and the field's callback capture `this`, so a scene must stay where it was
    // built: a copy or move would leave them pointing at the old object.
    std::string value;
    int presses = 0;
    ViewHost host{[this] {
                      return vstack(HorizontalAlignment::leading, 20.0,
                                    nodes(hstack(VerticalAlignment::center, 10.0,
                                                 nodes(textField("room", "Room Code", value, Font::body(),
                                                                 [this](std::string s) {
                                                                     value = std::move(s);
                                                                     // An edit appends to the text held by the placed
                                                                     // field, so the tree has to be rebuilt from the new
                                                                     // `value`; otherwise typing "6ave" after "nyc-"
                                                                     // would start again from the empty text and yield
                                                                     // just "6ave".
                                                                     host.invalidate();
                                                                 })
                                                           .frame(std::nullopt, 160.0, std::nullopt, std::nullopt, Alignment::leading()),
                                                       button("go", text("Go", Font::body()), [this] { ++presses; }))),
                                          spacer()))
                          .padding(20.0);
                  },
                  {400.0, 200.0}};

    void tap(std::string_view key) {
        const auto c = host.control(key);
        // A failed assertion leaves only this helper, and the calling test carries on.
        ASSERT_TRUE(c) << key;
        host.pointerDown(c->frame.center());
        // The release is what focuses a field or fires a button; pointerDown() merely records the
        // pressed key.
        host.pointerUp(c->frame.center());
    }
};

TEST(Draw2DTextField, TypingReachesOnlyAFocusedField) {
    FieldScene s;
    const auto field = s.host.control("room");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->kind, ControlView::Kind::textField);
    EXPECT_LE(field->frame.width, 160.0);

    EXPECT_FALSE(s.host.hasFocus());
    EXPECT_FALSE(s.host.insertText("x")) << "no field has the focus yet";
    EXPECT_EQ(s.value, "");

    s.tap("room");
    EXPECT_TRUE(s.host.hasFocus());
    EXPECT_TRUE(s.host.insertText("nyc-"));
    EXPECT_TRUE(s.host.insertText("6ave"));
    EXPECT_EQ(s.value, "nyc-6ave") << "the field neither trims nor changes case";

    // Control characters are dropped; ill-formed bytes arrive repaired.
    s.host.insertText("\t\x7F!");
    EXPECT_EQ(s.value, "nyc-6ave!");
    // 0xC3 opens a two-byte character, and with nothing after it the repair puts U+FFFD in its
    // place, the bytes EF BF BD.
    s.host.insertText("\xC3");
    EXPECT_EQ(s.value, "nyc-6ave!\xEF\xBF\xBD");
}

TEST(Draw2DTextField, BackspaceRemovesWholeCharacters) {
    FieldScene s;
    s.tap("room");
    s.host.insertText("Añ€");
    // The characters take one, two and three bytes, so removing single bytes would leave broken
    // UTF-8. The fourth round presses backspace on an empty field, which still takes the key.
    for (const char* expected : {"Añ", "A", "", ""}) {
        EXPECT_TRUE(s.host.editKey(ViewHost::EditKey::backspace));
        EXPECT_EQ(s.value, expected);
    }
}

TEST(Draw2DTextField, EditsEnd) {
    struct Case {
        const char* name;
        void (*end)(FieldScene&);
    };
    const Case cases[] = {
        {"Return", [](FieldScene& s) { EXPECT_TRUE(s.host.editKey(ViewHost::EditKey::submit)); }},
        {"Escape", [](FieldScene& s) { EXPECT_TRUE(s.host.cancel()); }},
        {"a press on another control", [](FieldScene& s) { s.tap("go"); }},
        {"a press on open space", [](FieldScene& s) {
             // Content ends 20 points short of the host's 200-point height, so y = 190 falls in
             // the bottom padding, clear of both controls.
             s.host.pointerDown({380.0, 190.0});
             s.host.pointerUp({380.0, 190.0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scene for each case keeps focus and text from leaking into the next one.
        FieldScene s;
        s.tap("room");
        s.host.insertText("AB");
        c.end(s);
        EXPECT_FALSE(s.host.hasFocus());
        EXPECT_FALSE(s.host.insertText("C"));
        EXPECT_FALSE(s.host.editKey(ViewHost::EditKey::backspace));
        EXPECT_EQ(s.value, "AB") << "ending the edit changes nothing";
    }
}

TEST(Draw2DTextField, FocusDrawsARingAndSurvivesRebuilds) {
    FieldScene s;
    const Image before = s.host.render(1.0);
    s.tap("room");
    s.host.insertText("Q");  // rebuilds the tree: the focus is kept by key
    EXPECT_TRUE(s.host.hasFocus());
    const Image after = s.host.render(1.0);
    EXPECT_NE(before.pixels, after.pixels);
    // A field gone from the tree loses the focus.
    s.host.setBuilder([] { return text("gone", Font::body()); });
    // hasFocus() has to come first: it looks for the field in the new tree and clears the stale
    // key, which focusedKey() by itself would still return.
    EXPECT_FALSE(s.host.hasFocus());
    EXPECT_FALSE(s.host.focusedKey().has_value());
}

TEST(Draw2DSegmentedPicker, EachSegmentSelectsItsIndex) {
    int selected = 0;
    ViewHost host(
        [&] {
            return segmentedPicker("mode", "Mode", {"First", "Second", "Third"}, selected, Font::body(), [&](int i) {
                selected = i;
            });
        },
        {420.0, 60.0});
    // Starting from 0, this order makes each press change the selection (0 to 2, 2 to 0, 0 to 1),
    // so a press that did nothing would show.
    for (const int target : {2, 0, 1}) {
        const auto c = host.control("mode." + std::to_string(target));
        ASSERT_TRUE(c);
        host.pointerDown(c->frame.center());
        host.pointerUp(c->frame.center());
        // The picker's callback just stores the index; this makes the next control() call rebuild
        // the tree with the new selection.
        host.invalidate();
        EXPECT_EQ(selected, target);
    }
    // Segments share the track's width equally and lie side by side in order.
    const auto a = host.control("mode.0"), b = host.control("mode.1"), c = host.control("mode.2");
    ASSERT_TRUE(a && b && c);
    // Half a point of slack lets neighbouring segments touch or overlap by a rounding error.
    EXPECT_LT(a->frame.maxX(), b->frame.minX() + 0.5);
    EXPECT_LT(b->frame.maxX(), c->frame.minX() + 0.5);
    EXPECT_NEAR(a->frame.width, c->frame.width, 0.5);
}

}  // namespace
