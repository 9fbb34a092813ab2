// Buttons, switches, text fields, segmented pickers, the vertical scroll view and the modal sheet host.
#include "Platform/Draw2D/Views.hpp"

#include <cairo.h>

#include <cassert>
#include <cmath>
#include <string_view>

namespace plat::draw2d {

// ---- Control -------------------------------------------------------------------------------------

ControlView::ControlView(std::string key, ViewPtr label, bool enabled)
    : WrapperView(std::move(label)), key_(std::move(key)), enabled_(enabled) {
    // Presses and focus are matched to a control by this key, so two controls sharing one would
    // light up together.
    assert(!key_.empty() && "controls need a key");
}

void ControlView::applyInteraction(const InteractionState& state) {
    // Each interaction recomputes the flag in full, so a press that ends or leaves the control
    // clears it without a separate reset.
    pressed_ = enabled_ && state.pressedInside && state.pressedKey == key_;
    WrapperView::applyInteraction(state);
}

// Whatever part of the label is hit, the answer names this control, not the part. A disabled
// control answers the same way and so still covers what lies behind it; it is activation() that
// comes back empty.
Hit ControlView::hitTest(Point p) const {
    // The label's drawn parts are the control's shape; its transparent gaps are not.
    return hitTestChildren(p).takesPointer() ? Hit{Hit::Kind::control, this} : Hit::none();
}

void ControlView::draw(DrawContext& ctx) const {
    const double alpha = !enabled_ ? kDisabledOpacity : pressed_ ? kPressedOpacity : 1.0;
    if (alpha >= 1.0) {
        drawChildren(ctx);
        return;
    }
    // The label is faded as one group: fading its parts singly would let a background show through
    // the text over it. The negative inset widens the group's area, leaving room for parts that
    // draw past the frame, such as strokes.
    paintGrouped(ctx.cr, frame_.insetBy(-kGroupMargin, -kGroupMargin), alpha, [&] { drawChildren(ctx); });
}

// The result may be empty, either because the button is disabled or because no action was given.
// Callers must test it first, since calling an empty std::function throws.
std::function<void()> ButtonView::activation() const {
    if (!enabled_) return {};
    return action_;
}

// ---- Switch --------------------------------------------------------------------------------------

namespace {

// The switch's own drawing: a capsule track and a round knob at the "on" or "off" end.
class SwitchGraphic final : public View {
public:
    explicit SwitchGraphic(bool isOn) : isOn_(isOn) {}
    Size sizeThatFits(const ProposedSize&) override { return ToggleView::kSwitchSize; }
    void draw(DrawContext& ctx) const override {
        cairo_t* cr = ctx.cr;
        const Shape track = Shape::capsule();
        track.addPath(cr, frame_);
        const Color fill = isOn_ ? Color::green() : Color::white().opacity(0.22);
        cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
        cairo_fill(cr);
        const double inset = 2.0;
        // The knob keeps 2 units clear of the track's edge: in a frame 20 high, d is 16, and the
        // "on" knob starts 18 before the right edge.
        const double d = frame_.height - 2.0 * inset;
        const double kx = isOn_ ? frame_.maxX() - inset - d : frame_.x + inset;
        // A faint black disc shifted by 0.5 goes first and the white knob covers most of it,
        // leaving a thin shadow. The fill before each arc has cleared the path, so no line joins
        // the arc to an older point.
        cairo_arc(cr, kx + d * 0.5, frame_.y + inset + d * 0.5 + 0.5, d * 0.5, 0.0, 6.283185307179586);
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.25);
        cairo_fill(cr);
        cairo_arc(cr, kx + d * 0.5, frame_.y + inset + d * 0.5, d * 0.5, 0.0, 6.283185307179586);
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
        cairo_fill(cr);
    }
    // The whole frame counts, including the corners outside the capsule. Absorbing is enough here,
    // because ControlView::hitTest turns a label hit into a hit on the control.
    Hit hitTest(Point p) const override { return frame_.contains(p) ? Hit::absorbed() : Hit::none(); }

private:
    bool isOn_;
};

}  // namespace

ToggleView::ToggleView(std::string key, bool isOn, std::function<void(bool)> onChange, bool enabled)
    : ControlView(std::move(key), std::make_unique<SwitchGraphic>(isOn), enabled), isOn_(isOn), onChange_(std::move(onChange)) {}

std::function<void()> ToggleView::activation() const {
    if (!enabled_ || !onChange_) return {};
    // Copies are captured instead of `this`, so the function still works if the view is destroyed,
    // for instance when onChange replaces the view tree. isOn_ is not flipped: the new value
    // reaches onChange alone.
    return [onChange = onChange_, next = !isOn_] { onChange(next); };
}

// ---- Text field ----------------------------------------------------------------------------------

namespace {

// The field's look: the text (or the placeholder, dimmed) on one line, inset in a rounded border that takes
// the width it is offered.
ViewPtr fieldLabel(const std::string& placeholder, const std::string& text, const Font& font) {
    const bool empty = text.empty();
    // The qualified name is needed because the parameter `text` hides the builder function. The
    // placeholder's alpha comes to 0.6 × 0.7 = 0.42.
    Node shown = plat::draw2d::text(empty ? placeholder : text, font, empty ? Color::secondary().opacity(0.7) : Color::primary()).lineLimit(1);
    // The order of the modifiers matters: padding insets the text, the frame stretches that to the
    // offered width, and the fill and border then go around the result.
    return std::move(shown)
        .padding(EdgeInsets{4.0, 7.0, 4.0, 7.0})
        .frame(0.0, kInfinity, std::nullopt, std::nullopt, Alignment::leading())
        .background(Shape::roundedRectangle(TextFieldView::kCornerRadius), Color::white().opacity(0.06))
        .stroke(Shape::roundedRectangle(TextFieldView::kCornerRadius), Color::white().opacity(0.22), 1.0)
        .take();
}

// Searches depth first and returns the first text view met, or null. The pointer is borrowed from
// the tree and does not keep the view alive.
const TextView* findText(const View& view) {
    if (const auto* t = dynamic_cast<const TextView*>(&view)) return t;
    for (const auto& child : view.children()) {
        if (const TextView* t = findText(*child)) return t;
    }
    return nullptr;
}

}  // namespace

// The base class is initialized first, so fieldLabel reads `text` before it is moved into text_.
TextFieldView::TextFieldView(std::string key, std::string placeholder, std::string text, Font font,
                             std::function<void(std::string)> onChange)
    : ControlView(std::move(key), fieldLabel(placeholder, text, font), true), text_(std::move(text)), onChange_(std::move(onChange)) {
    // The text sits inside several wrappers, and the caret needs its frame, not theirs. The
    // pointer is good only as long as child_ keeps the same tree.
    shown_ = findText(*child_);
}

void TextFieldView::applyInteraction(const InteractionState& state) {
    // Focus is looked up by key, so it carries over to a rebuilt field that keeps its key.
    focused_ = enabled_ && state.focusedKey == key_;
    ControlView::applyInteraction(state);
}

void TextFieldView::draw(DrawContext& ctx) const {
    ControlView::draw(ctx);
    if (!focused_) return;
    cairo_t* cr = ctx.cr;
    // The focus ring just outside the border, and the caret after the text (at the start while empty).
    Shape::roundedRectangle(kCornerRadius + 1.5).addPath(cr, frame_.insetBy(-1.5, -1.5));
    const Color ring = Color::blue().opacity(0.8);
    cairo_set_source_rgba(cr, ring.r, ring.g, ring.b, ring.a);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    if (!shown_) return;
    const Rect t = shown_->frame();
    // With an empty field the text view shows the placeholder, hence the caret at its start. The
    // limit holds the caret inside the border when the text is long: in a field ending at 200,
    // text ending at 210 puts it at 196, not 211.
    const double x = std::min(text_.empty() ? t.minX() : t.maxX() + 1.0, frame_.maxX() - 4.0);
    cairo_rectangle(cr, x, t.minY() + 1.0, 1.5, std::max(0.0, t.height - 2.0));
    cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.9);
    cairo_fill(cr);
}

void TextFieldView::change(std::string edited) const {
    // text_ is left as it was: the edit goes to the callback only, and is dropped when the field
    // is disabled or has no callback.
    if (enabled_ && onChange_) onChange_(std::move(edited));
}

// ---- Scroll view ---------------------------------------------------------------------------------

ScrollViewView::ScrollViewView(std::string key, ViewPtr content, bool showsIndicators)
    : key_(std::move(key)), content_(content ? std::move(content) : std::make_unique<EmptyView>()), showsIndicators_(showsIndicators) {
    // The scroll position lives in the interaction state under this key, so views sharing a key
    // would scroll together.
    assert(!key_.empty() && "scroll views need a key");
}

Size ScrollViewView::sizeThatFits(const ProposedSize& p) {
    // Takes what it is offered; the content decides only where nothing is offered.
    const Size content = content_->sizeThatFits({p.width, std::nullopt});
    // Offered a width of 300 and no height, content 900 high gives 300×900. An infinite offer also
    // falls back to the content's measure in that direction, as the tests below see to.
    Size out = p.replacingUnspecified(content);
    if (!std::isfinite(out.width)) out.width = content.width;
    if (!std::isfinite(out.height)) out.height = content.height;
    return out;
}

void ScrollViewView::place(const Rect& frame, const ProposedSize&) {
    frame_ = frame;
    const ProposedSize offered{frame.width, std::nullopt};
    const Size content = content_->sizeThatFits(offered);
    contentHeight_ = content.height;
    // The content gets its full height, even past the frame, and its position here does not
    // include the scroll offset.
    content_->place({frame.x, frame.y, frame.width, content.height}, offered);
    // If the range has shrunk since the last placement, the old offset is pulled back into it: 250
    // with a new maximum of 100 becomes 100.
    offset_ = std::clamp(offset_, 0.0, maxOffset());
}

void ScrollViewView::applyInteraction(const InteractionState& state) {
    const auto it = state.scrollOffsets.find(key_);
    // A key with no stored offset starts at the top. The stored value may lie past the end, so it
    // is clamped to the range known at this moment; the view should therefore be placed before the
    // state is applied.
    offset_ = std::clamp(it == state.scrollOffsets.end() ? 0.0 : it->second, 0.0, maxOffset());
    View::applyInteraction(state);
}

void ScrollViewView::draw(DrawContext& ctx) const {
    cairo_t* cr = ctx.cr;
    cairo_save(cr);
    cairo_rectangle(cr, frame_.x, frame_.y, frame_.width, frame_.height);
    cairo_clip(cr);
    drawChildren(ctx);
    cairo_restore(cr);
    // This test also protects the division by maxOffset() below. The bar is drawn after the
    // restore and so is not clipped with the content.
    if (!showsIndicators_ || maxOffset() <= 0.0) return;
    const double trackInset = 3.0, barWidth = 5.0;
    const double trackHeight = frame_.height - 2.0 * trackInset;
    // The bar takes the share of the track that the frame takes of the content, but at least 24.
    // For a frame 200 high over content 800 high, the track is 194 and the bar 48.5. Halfway
    // through the range its top is 3 + 145.5 × 0.5 = 75.75 below the frame's.
    const double barHeight = std::max(24.0, trackHeight * frame_.height / contentHeight_);
    const double y = frame_.y + trackInset + (trackHeight - barHeight) * (offset_ / maxOffset());
    Shape::capsule().addPath(cr, {frame_.maxX() - trackInset - barWidth, y, barWidth, barHeight});
    cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.35);
    cairo_fill(cr);
}

// Content scrolled out of the frame is clipped away in draw, so it must not take the pointer
// either.
Hit ScrollViewView::hitTest(Point p) const { return frame_.contains(p) ? hitTestChildren(p) : Hit::none(); }

// ---- Sheet host ----------------------------------------------------------------------------------

SheetHostView::SheetHostView(ViewPtr content, ViewPtr sheet, std::function<void()> onDismiss)
    : onDismiss_(std::move(onDismiss)) {
    // An empty view stands in for null content, so children_[0] exists in every host and is used
    // unchecked. children_[1] exists only when a sheet was given, which is why its uses come after
    // an isPresenting() test.
    children_.push_back(content ? std::move(content) : std::make_unique<EmptyView>());
    if (sheet) children_.push_back(std::move(sheet));
}

std::span<const std::unique_ptr<View>> SheetHostView::children() const { return children_; }

void SheetHostView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    // The content is given the whole frame with or without a sheet, so presenting one does not
    // shift it.
    children_[0]->place(frame, proposal);
    if (!isPresenting()) return;
    // The sheet takes its ideal size, within the host less a margin on every side.
    View& sheet = *children_[1];
    const double maxW = std::max(0.0, frame.width - 2.0 * kMargin), maxH = std::max(0.0, frame.height - 2.0 * kMargin);
    // The sheet is measured twice, because a narrower offer can change its height, as when text
    // wraps. An ideal width of 500 with maxW = 360 is offered 360. The second clamp holds back a
    // sheet that still answers with more than it was offered.
    const Size ideal = sheet.sizeThatFits({});
    const ProposedSize offered{std::min(ideal.width, maxW), std::min(ideal.height, maxH)};
    const Size s = sheet.sizeThatFits(offered);
    const Size clamped{std::min(s.width, maxW), std::min(s.height, maxH)};
    const Point o = Alignment::center().place(clamped, frame);
    sheetFrame_ = {o.x, o.y, clamped.width, clamped.height};
    sheet.place(sheetFrame_, offered);
}

void SheetHostView::draw(DrawContext& ctx) const {
    // The drawing order is the stacking order: content, dimming, card, border, and the sheet's own
    // views on top.
    children_[0]->draw(ctx);
    if (!isPresenting()) return;
    cairo_t* cr = ctx.cr;
    cairo_rectangle(cr, frame_.x, frame_.y, frame_.width, frame_.height);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, kDimOpacity);
    cairo_fill(cr);
    cairo_save(cr);
    const Shape card = Shape::roundedRectangle(kCornerRadius);
    card.addPath(cr, sheetFrame_);
    const Color bg = Color::windowBackground();
    cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, bg.a);
    // The path is kept so that the border can be stroked along it. The stroke then clears it, so
    // the card's path is added again for the clip that cuts the sheet at its rounded corners.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.12);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    card.addPath(cr, sheetFrame_);
    cairo_clip(cr);
    children_[1]->draw(ctx);
    cairo_restore(cr);
}

Hit SheetHostView::hitTest(Point p) const {
    if (!isPresenting()) return children_[0]->hitTest(p);
    // Modal: nothing beneath the sheet takes the pointer, and nothing falls through.
    const Hit hit = children_[1]->hitTest(p);
    return hit.takesPointer() ? hit : Hit::absorbed();
}

// The sheet is not taken out here: it shows until the owner, told through the callback, builds a
// host without one. With no callback nothing happens.
void SheetHostView::dismiss() const {
    if (onDismiss_) onDismiss_();
}

// ---- Builders ------------------------------------------------------------------------------------

Node button(std::string key, Node label, std::function<void()> action, bool enabled) {
    return Node(std::make_unique<ButtonView>(std::move(key), std::move(label).take(), std::move(action), enabled));
}

Node toggle(std::string key, bool isOn, std::function<void(bool)> onChange, bool enabled) {
    return Node(std::make_unique<ToggleView>(std::move(key), isOn, std::move(onChange), enabled));
}

Node labeledToggle(std::string key, std::string title, Font font, bool isOn, std::function<void(bool)> onChange) {
    // Only the switch carries the key and the callback; the title is plain text beside it, so
    // clicking the title does not toggle.
    return hstack(VerticalAlignment::center, 8.0,
                  nodes(text(std::move(title), font).lineLimit(1), spacer(8.0), toggle(std::move(key), isOn, std::move(onChange))));
}

Node textField(std::string key, std::string placeholder, std::string text, Font font, std::function<void(std::string)> onChange) {
    return Node(std::make_unique<TextFieldView>(std::move(key), std::move(placeholder), std::move(text), font, std::move(onChange)));
}

Node segmentedPicker(std::string key, std::string title, std::vector<std::string> segments, int selected, Font font,
                     std::function<void(int)> onSelect) {
    std::vector<Node> items;
    for (size_t i = 0; i < segments.size(); ++i) {
        const int index = static_cast<int>(i);
        // An index outside the list, such as -1, leaves every segment unlit.
        const bool lit = index == selected;
        // The frame with no upper limit lets each segment stretch, so the segments can fill the
        // track.
        Node face = text(std::move(segments[i]), lit ? font.withWeight(FontWeight::semibold) : font,
                         lit ? Color::primary() : Color::primary().opacity(0.8))
                        .lineLimit(1)
                        .minimumScaleFactor(0.8)
                        .padding(10.0, 3.0)
                        .frame(0.0, kInfinity, std::nullopt, std::nullopt, Alignment::center());
        // Unlit segments still take the pointer across their whole width.
        face = std::move(face).background(Shape::roundedRectangle(5.0), lit ? Color::white().opacity(0.24) : Color::white().opacity(0.001));
        // Each segment is a button with a key of its own: "mode" gives "mode.0", "mode.1" and so
        // on, which keeps their pressed looks apart. onSelect is copied into each closure, since
        // later segments need it too, and it also runs for the segment already lit.
        items.push_back(button(key + "." + std::to_string(i), std::move(face), [onSelect, index] {
            if (onSelect) onSelect(index);
        }));
    }
    Node track = hstack(VerticalAlignment::center, 2.0, std::move(items))
                     .padding(2.0)
                     .background(Shape::roundedRectangle(7.0), Color::white().opacity(0.08));
    // An empty title returns the bare track, with no gap in front. Otherwise the title keeps its
    // own size and the track adapts to the width left.
    if (title.empty()) return track;
    return hstack(VerticalAlignment::center, 8.0, nodes(text(std::move(title), font).lineLimit(1).fixedSize(), std::move(track)));
}

namespace {

// WCAG relative luminance of an opaque colour's sRGB components.
double relativeLuminance(Color c) {
    // The sRGB curve is a straight line near black and a power above that. Luminance has to be
    // summed from the decoded, linear values.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so white gives 1 and black 0. Alpha is not looked at.
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// A prominent button's label: white, unless its tint is too pale for white to be read on it (4.5 : 1).
Color inkOn(Color tint) {
    constexpr double kReadable = 4.5;
    // 1.05 is white's luminance plus the 0.05 that the contrast formula adds to both colours.
    // White is kept up to a tint luminance of about 0.183 (1.05 / 4.5 - 0.05). Color::blue() has
    // about 0.238, a contrast of about 3.6, and so gets black.
    return 1.05 / (relativeLuminance(tint) + 0.05) >= kReadable ? Color::white() : Color::black();
}

}  // namespace

Node borderedLabel(std::string title, Font font, Color tint, bool prominent, std::string symbolName) {
    // On a prominent button the tint is the background, so the ink is chosen against it; otherwise
    // the tint itself colours the text, over a faint white fill.
    const Color ink = prominent ? inkOn(tint) : tint;
    Node face = symbolName.empty() ? text(std::move(title), font, ink).lineLimit(1).fixedSize()
                                   : label(std::move(title), std::move(symbolName), font, ink).fixedSize();
    return std::move(face).padding(10.0, 4.0).background(Shape::roundedRectangle(6.0), prominent ? tint : Color::white().opacity(0.14));
}

Node scrollView(std::string key, Node content, bool showsIndicators) {
    return Node(std::make_unique<ScrollViewView>(std::move(key), std::move(content).take(), showsIndicators));
}

Node sheetHost(Node content, Node sheet, std::function<void()> onDismiss) {
    // If the sheet node yields a null view, the host holds the content alone and presents nothing.
    return Node(std::make_unique<SheetHostView>(std::move(content).take(), std::move(sheet).take(), std::move(onDismiss)));
}

}  // namespace plat::draw2d
