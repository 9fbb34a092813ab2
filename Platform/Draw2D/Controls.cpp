// Buttons, switches, the vertical scroll view and the modal sheet host.
#include "Platform/Draw2D/Views.hpp"

#include <cairo.h>

#include <cassert>

namespace plat::draw2d {

// ---- Control -------------------------------------------------------------------------------------

ControlView::ControlView(std::string key, ViewPtr label, bool enabled)
    : WrapperView(std::move(label)), key_(std::move(key)), enabled_(enabled) {
    assert(!key_.empty() && "controls need a key");
}

void ControlView::applyInteraction(const InteractionState& state) {
    pressed_ = enabled_ && state.pressedInside && state.pressedKey == key_;
    WrapperView::applyInteraction(state);
}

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
    paintGrouped(ctx.cr, frame_.insetBy(-kGroupMargin, -kGroupMargin), alpha, [&] { drawChildren(ctx); });
}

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
        const double d = frame_.height - 2.0 * inset;
        const double kx = isOn_ ? frame_.maxX() - inset - d : frame_.x + inset;
        cairo_arc(cr, kx + d * 0.5, frame_.y + inset + d * 0.5 + 0.5, d * 0.5, 0.0, 6.283185307179586);
        cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.25);
        cairo_fill(cr);
        cairo_arc(cr, kx + d * 0.5, frame_.y + inset + d * 0.5, d * 0.5, 0.0, 6.283185307179586);
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 1.0);
        cairo_fill(cr);
    }
    Hit hitTest(Point p) const override { return frame_.contains(p) ? Hit::absorbed() : Hit::none(); }

private:
    bool isOn_;
};

}  // namespace

ToggleView::ToggleView(std::string key, bool isOn, std::function<void(bool)> onChange, bool enabled)
    : ControlView(std::move(key), std::make_unique<SwitchGraphic>(isOn), enabled), isOn_(isOn), onChange_(std::move(onChange)) {}

std::function<void()> ToggleView::activation() const {
    if (!enabled_ || !onChange_) return {};
    return [onChange = onChange_, next = !isOn_] { onChange(next); };
}

// ---- Scroll view ---------------------------------------------------------------------------------

ScrollViewView::ScrollViewView(std::string key, ViewPtr content, bool showsIndicators)
    : key_(std::move(key)), content_(content ? std::move(content) : std::make_unique<EmptyView>()), showsIndicators_(showsIndicators) {
    assert(!key_.empty() && "scroll views need a key");
}

Size ScrollViewView::sizeThatFits(const ProposedSize& p) {
    // Takes what it is offered; the content decides only where nothing is offered.
    const Size content = content_->sizeThatFits({p.width, std::nullopt});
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
    content_->place({frame.x, frame.y, frame.width, content.height}, offered);
    offset_ = std::clamp(offset_, 0.0, maxOffset());
}

void ScrollViewView::applyInteraction(const InteractionState& state) {
    const auto it = state.scrollOffsets.find(key_);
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
    if (!showsIndicators_ || maxOffset() <= 0.0) return;
    const double trackInset = 3.0, barWidth = 5.0;
    const double trackHeight = frame_.height - 2.0 * trackInset;
    const double barHeight = std::max(24.0, trackHeight * frame_.height / contentHeight_);
    const double y = frame_.y + trackInset + (trackHeight - barHeight) * (offset_ / maxOffset());
    Shape::capsule().addPath(cr, {frame_.maxX() - trackInset - barWidth, y, barWidth, barHeight});
    cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.35);
    cairo_fill(cr);
}

Hit ScrollViewView::hitTest(Point p) const { return frame_.contains(p) ? hitTestChildren(p) : Hit::none(); }

// ---- Sheet host ----------------------------------------------------------------------------------

SheetHostView::SheetHostView(ViewPtr content, ViewPtr sheet, std::function<void()> onDismiss)
    : onDismiss_(std::move(onDismiss)) {
    children_.push_back(content ? std::move(content) : std::make_unique<EmptyView>());
    if (sheet) children_.push_back(std::move(sheet));
}

std::span<const std::unique_ptr<View>> SheetHostView::children() const { return children_; }

void SheetHostView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    children_[0]->place(frame, proposal);
    if (!isPresenting()) return;
    // The sheet takes its ideal size, within the host less a margin on every side.
    View& sheet = *children_[1];
    const double maxW = std::max(0.0, frame.width - 2.0 * kMargin), maxH = std::max(0.0, frame.height - 2.0 * kMargin);
    const Size ideal = sheet.sizeThatFits({});
    const ProposedSize offered{std::min(ideal.width, maxW), std::min(ideal.height, maxH)};
    const Size s = sheet.sizeThatFits(offered);
    const Size clamped{std::min(s.width, maxW), std::min(s.height, maxH)};
    const Point o = Alignment::center().place(clamped, frame);
    sheetFrame_ = {o.x, o.y, clamped.width, clamped.height};
    sheet.place(sheetFrame_, offered);
}

void SheetHostView::draw(DrawContext& ctx) const {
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
    return hstack(VerticalAlignment::center, 8.0,
                  nodes(text(std::move(title), font).lineLimit(1), spacer(8.0), toggle(std::move(key), isOn, std::move(onChange))));
}

Node scrollView(std::string key, Node content, bool showsIndicators) {
    return Node(std::make_unique<ScrollViewView>(std::move(key), std::move(content).take(), showsIndicators));
}

Node sheetHost(Node content, Node sheet, std::function<void()> onDismiss) {
    return Node(std::make_unique<SheetHostView>(std::move(content).take(), std::move(sheet).take(), std::move(onDismiss)));
}

}  // namespace plat::draw2d
