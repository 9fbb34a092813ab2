#pragma once
// The concrete views behind the builders of View.hpp. Most code builds trees with those functions;
// these classes are public for hosts, tests and the few views that need their own kind.

#include "Platform/Draw2D/View.hpp"

#include <array>

namespace plat::draw2d {

// A view with one child that it lays out in its own frame, with its own proposal, unless it overrides place().
class WrapperView : public View {
public:
    explicit WrapperView(ViewPtr child);
    Size sizeThatFits(const ProposedSize& proposal) override { return child_->sizeThatFits(proposal); }
    void place(const Rect& frame, const ProposedSize& proposal) override;
    std::span<const std::unique_ptr<View>> children() const override { return {&child_, 1}; }
    View& child() const { return *child_; }

protected:
    ViewPtr child_;
};

// A small memo of sizes per proposal: stacks ask their children several times per pass.
class SizeMemo {
public:
    std::optional<Size> find(const ProposedSize& p) const;
    void store(const ProposedSize& p, Size s);

private:
    std::array<std::pair<ProposedSize, Size>, 6> entries_{};
    size_t count_ = 0;
    size_t next_ = 0;
};

class TextView final : public View {
public:
    TextView(std::string string, Font font, Color color);
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

    void setLineLimit(std::optional<int> lines) { lineLimit_ = lines, memo_ = {}; }
    void setMinimumScaleFactor(double f) { minimumScale_ = std::clamp(f, 0.01, 1.0), memo_ = {}, prefixWidth_.reset(); }
    void setMinimumVisiblePrefix(int characters) { prefixCharacters_ = std::max(characters, 0), memo_ = {}, prefixWidth_.reset(); }
    void setAlignment(TextAlignment a) { alignment_ = a; }

    const std::string& string() const { return string_; }
    const Font& font() const { return font_; }
    const Color& color() const { return color_; }
    // How the placed text fits its frame: the font scale used and whether it was cut with an ellipsis.
    double placedScale() const { return placedScale_; }
    bool placedTruncated() const { return placedTruncated_; }
    // What the placed text shows: the whole string, or the part kept before the ellipsis and "…".
    std::string shownText() const;
    Size idealSize() const;

private:
    // The largest scale in [minimumScale, 1] at which one line fits `width`; nothing when none does.
    std::optional<double> fittingScale(double width) const;
    // The narrowest a one-line text may be: its first characters and the ellipsis at the minimum scale
    // (0 when it keeps no prefix).
    double prefixWidth() const;

    std::string string_;
    Font font_;
    Color color_;
    std::optional<int> lineLimit_;
    double minimumScale_ = 1.0;
    int prefixCharacters_ = 0;
    TextAlignment alignment_ = TextAlignment::leading;
    mutable std::optional<Size> ideal_;
    mutable std::optional<double> prefixWidth_;
    SizeMemo memo_;
    double placedScale_ = 1.0;
    bool placedTruncated_ = false;
};

class SymbolView final : public View {
public:
    SymbolView(std::string name, double size, FontWeight weight, Color color);
    Size sizeThatFits(const ProposedSize& proposal) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    double size_;
    FontWeight weight_;
    Color color_;
};

class ShapeView final : public View {
public:
    ShapeView(Shape shape, Paint paint) : shape_(shape), paint_(std::move(paint)) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

private:
    Shape shape_;
    Paint paint_;
};

class CanvasView final : public View {
public:
    explicit CanvasView(std::function<void(cairo_t*, const Rect&)> draw) : draw_(std::move(draw)) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

private:
    std::function<void(cairo_t*, const Rect&)> draw_;
};

enum class Axis { horizontal, vertical };

class SpacerView final : public View {
public:
    explicit SpacerView(double minLength) : minLength_(minLength) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    // Stacks tell their spacers which way to stretch; outside a stack a spacer stretches both ways.
    void setAxis(std::optional<Axis> axis) { axis_ = axis; }

private:
    double minLength_;
    std::optional<Axis> axis_;
};

class EmptyView final : public View {
public:
    Size sizeThatFits(const ProposedSize&) override { return {}; }
};

class StackView final : public View {
public:
    // `crossAlignment` is 0 (leading/top), 0.5 (centre) or 1 (trailing/bottom).
    StackView(Axis axis, double crossAlignment, double spacing, std::vector<ViewPtr> children);
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;
    std::span<const std::unique_ptr<View>> children() const override { return children_; }

private:
    struct Solution {
        Size size;
        std::vector<Size> childSizes;
        std::vector<ProposedSize> childProposals;
    };
    Solution solve(const ProposedSize& proposal);

    Axis axis_;
    double crossAlignment_;
    double spacing_;
    std::vector<ViewPtr> children_;
    SizeMemo memo_;
};

class ZStackView final : public View {
public:
    ZStackView(Alignment alignment, std::vector<ViewPtr> children);
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;
    std::span<const std::unique_ptr<View>> children() const override { return children_; }

private:
    Alignment alignment_;
    std::vector<ViewPtr> children_;
};

class GeometryReaderView final : public View {
public:
    explicit GeometryReaderView(std::function<Node(Size)> content) : content_(std::move(content)) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;
    std::span<const std::unique_ptr<View>> children() const override;

private:
    std::function<Node(Size)> content_;
    ViewPtr child_;
};

class PaddingView final : public WrapperView {
public:
    PaddingView(ViewPtr child, EdgeInsets insets) : WrapperView(std::move(child)), insets_(insets) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;

private:
    ProposedSize inner(const ProposedSize& p) const;
    EdgeInsets insets_;
};

class FrameView final : public WrapperView {
public:
    struct Bounds {
        std::optional<double> width, height;  // fixed
        std::optional<double> minWidth, maxWidth, minHeight, maxHeight;
    };
    FrameView(ViewPtr child, Bounds bounds, Alignment alignment)
        : WrapperView(std::move(child)), bounds_(bounds), alignment_(alignment) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;

private:
    ProposedSize childProposal(const ProposedSize& proposal) const;
    Bounds bounds_;
    Alignment alignment_;
};

class FixedSizeView final : public WrapperView {
public:
    FixedSizeView(ViewPtr child, bool horizontal, bool vertical)
        : WrapperView(std::move(child)), horizontal_(horizontal), vertical_(vertical) {}
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;

private:
    bool horizontal_, vertical_;
};

class BackgroundShapeView final : public WrapperView {
public:
    BackgroundShapeView(ViewPtr child, Shape shape, Paint paint)
        : WrapperView(std::move(child)), shape_(shape), paint_(std::move(paint)) {}
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

private:
    Shape shape_;
    Paint paint_;
};

class StrokeView final : public WrapperView {
public:
    StrokeView(ViewPtr child, Shape shape, Color color, double lineWidth)
        : WrapperView(std::move(child)), shape_(shape), color_(color), lineWidth_(lineWidth) {}
    void draw(DrawContext& ctx) const override;

private:
    Shape shape_;
    Color color_;
    double lineWidth_;
};

// Content with a second view behind (background) or in front (overlay), sized to the content.
class LayeredView final : public View {
public:
    LayeredView(ViewPtr content, ViewPtr layer, Alignment alignment, bool layerInFront);
    Size sizeThatFits(const ProposedSize& proposal) override { return children_[contentIndex()]->sizeThatFits(proposal); }
    void place(const Rect& frame, const ProposedSize& proposal) override;
    std::span<const std::unique_ptr<View>> children() const override { return children_; }

private:
    size_t contentIndex() const { return layerInFront_ ? 0 : 1; }
    std::array<ViewPtr, 2> children_;  // back to front
    Alignment alignment_;
    bool layerInFront_;
};

class OpacityView final : public WrapperView {
public:
    OpacityView(ViewPtr child, double opacity) : WrapperView(std::move(child)), opacity_(std::clamp(opacity, 0.0, 1.0)) {}
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

private:
    double opacity_;
};

class ShadowView final : public WrapperView {
public:
    ShadowView(ViewPtr child, Color color, double radius, double dx, double dy)
        : WrapperView(std::move(child)), color_(color), radius_(std::max(radius, 0.0)), dx_(dx), dy_(dy) {}
    void draw(DrawContext& ctx) const override;

private:
    Color color_;
    double radius_, dx_, dy_;
};

class ClipView final : public WrapperView {
public:
    ClipView(ViewPtr child, Shape shape) : WrapperView(std::move(child)), shape_(shape) {}
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;

private:
    Shape shape_;
};

class TransformView final : public WrapperView {
public:
    // Scale and rotation about the frame's centre, then translation.
    TransformView(ViewPtr child, double radians, double dx, double dy, double scale = 1.0)
        : WrapperView(std::move(child)), radians_(radians), dx_(dx), dy_(dy), scale_(scale) {}
    Affine childTransform() const override;

private:
    double radians_, dx_, dy_, scale_;
};

class HitTestingView final : public WrapperView {
public:
    HitTestingView(ViewPtr child, bool enabled) : WrapperView(std::move(child)), enabled_(enabled) {}
    Hit hitTest(Point p) const override { return enabled_ ? WrapperView::hitTest(p) : Hit::none(); }

private:
    bool enabled_;
};

class GestureView final : public WrapperView {
public:
    GestureView(ViewPtr child, std::string key, std::optional<DragGesture> drag, std::optional<MagnificationGesture> magnification)
        : WrapperView(std::move(child)), key_(std::move(key)), drag_(std::move(drag)), magnification_(std::move(magnification)) {}
    Hit hitTest(Point p) const override;

    const std::string& key() const { return key_; }
    const std::optional<DragGesture>& drag() const { return drag_; }
    const std::optional<MagnificationGesture>& magnification() const { return magnification_; }

private:
    std::string key_;
    std::optional<DragGesture> drag_;
    std::optional<MagnificationGesture> magnification_;
};

// ---- Controls ----

class ControlView : public WrapperView {
public:
    enum class Kind { button, toggle, textField };
    ControlView(std::string key, ViewPtr label, bool enabled);
    const ControlView* asControl() const override { return this; }
    void applyInteraction(const InteractionState& state) override;
    Hit hitTest(Point p) const override;
    void draw(DrawContext& ctx) const override;

    const std::string& key() const { return key_; }
    bool isEnabled() const { return enabled_; }
    bool isPressed() const { return pressed_; }
    virtual Kind kind() const = 0;
    // The control's effect, as a copy the host can run even if the action rebuilds the tree.
    // Empty while disabled.
    virtual std::function<void()> activation() const = 0;

    // The opacity of the label while pressed and while disabled.
    static constexpr double kPressedOpacity = 0.7;
    static constexpr double kDisabledOpacity = 0.6;

protected:
    std::string key_;
    bool enabled_;
    bool pressed_ = false;
};

class ButtonView final : public ControlView {
public:
    ButtonView(std::string key, ViewPtr label, std::function<void()> action, bool enabled)
        : ControlView(std::move(key), std::move(label), enabled), action_(std::move(action)) {}
    Kind kind() const override { return Kind::button; }
    std::function<void()> activation() const override;

private:
    std::function<void()> action_;
};

class ToggleView final : public ControlView {
public:
    ToggleView(std::string key, bool isOn, std::function<void(bool)> onChange, bool enabled);
    Kind kind() const override { return Kind::toggle; }
    std::function<void()> activation() const override;
    bool isOn() const { return isOn_; }

    static constexpr Size kSwitchSize{38.0, 22.0};

private:
    bool isOn_;
    std::function<void(bool)> onChange_;
};

// A one-line editable text. A press focuses it (the host keeps the focus by key); the host hands typed text
// and editing keys to the focused field, which reports each edited text through `onChange`.
class TextFieldView final : public ControlView {
public:
    TextFieldView(std::string key, std::string placeholder, std::string text, Font font, std::function<void(std::string)> onChange);
    Kind kind() const override { return Kind::textField; }
    // Focusing is the host's business; the press itself changes nothing.
    std::function<void()> activation() const override { return {}; }
    void applyInteraction(const InteractionState& state) override;
    void draw(DrawContext& ctx) const override;

    const std::string& text() const { return text_; }
    bool isFocused() const { return focused_; }
    // The edited text, told to the owner; nothing happens while disabled.
    void change(std::string edited) const;

    static constexpr double kCornerRadius = 5.0;

private:
    std::string text_;
    std::function<void(std::string)> onChange_;
    const TextView* shown_ = nullptr;  // the text (or placeholder) inside the label
    bool focused_ = false;
};

class ScrollViewView final : public View {
public:
    ScrollViewView(std::string key, ViewPtr content, bool showsIndicators);
    Size sizeThatFits(const ProposedSize& proposal) override;
    void place(const Rect& frame, const ProposedSize& proposal) override;
    void applyInteraction(const InteractionState& state) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;
    std::span<const std::unique_ptr<View>> children() const override { return {&content_, 1}; }
    Affine childTransform() const override { return Affine::translation(0.0, -offset_); }

    const std::string& key() const { return key_; }
    double contentHeight() const { return contentHeight_; }
    double maxOffset() const { return std::max(0.0, contentHeight_ - frame_.height); }
    double offset() const { return offset_; }

private:
    std::string key_;
    ViewPtr content_;
    bool showsIndicators_;
    double contentHeight_ = 0.0;
    double offset_ = 0.0;
};

class SheetHostView final : public View {
public:
    SheetHostView(ViewPtr content, ViewPtr sheet, std::function<void()> onDismiss);
    Size sizeThatFits(const ProposedSize& proposal) override { return children_[0]->sizeThatFits(proposal); }
    void place(const Rect& frame, const ProposedSize& proposal) override;
    void draw(DrawContext& ctx) const override;
    Hit hitTest(Point p) const override;
    std::span<const std::unique_ptr<View>> children() const override;

    bool isPresenting() const { return children_.size() > 1; }
    const Rect& sheetFrame() const { return sheetFrame_; }
    void dismiss() const;

    // Space kept free around a sheet, the dimming of what lies beneath and the sheet's corner radius.
    static constexpr double kMargin = 24.0;
    static constexpr double kDimOpacity = 0.45;
    static constexpr double kCornerRadius = 12.0;

private:
    std::vector<ViewPtr> children_;  // content, then the sheet while presenting
    std::function<void()> onDismiss_;
    Rect sheetFrame_;
};

// Fills a rectangle with a paint (solid or gradient) in cr's current path.
void fillPath(cairo_t* cr, const Paint& paint, const Rect& bounds);

// Draws `draw` into a group limited to `bounds` (the group is as large as the clip, so an unclipped
// group would cost a whole-surface buffer) and paints it at `alpha`.
void paintGrouped(cairo_t* cr, const Rect& bounds, double alpha, const std::function<void()>& draw);

// How far strokes and antialiasing may reach outside a view's frame, in points.
inline constexpr double kGroupMargin = 8.0;

}  // namespace plat::draw2d
