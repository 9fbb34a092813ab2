#pragma once
// The view tree: views measure themselves for a proposed size, are placed in a frame, draw with
// Cairo and answer hit tests. A tree is built afresh from plain state each time that state changes
// (cheap: a few dozen nodes) and is owned by its host (`ViewHost`).
//
// Layout follows the proposal model: a parent proposes a size (either dimension may be left open to
// ask for the ideal length), the child answers with the size it takes, and the parent places it.
// Frames are in points, in the coordinate space of the nearest transforming ancestor (rotation,
// offset, scroll); `childTransform()` maps a child's space into its parent's.

#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Draw2D/Shape.hpp"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace plat::draw2d {

class View;
class ControlView;
class GestureView;

// What the host remembers between trees: the pressed control and the scroll offsets, by key.
struct InteractionState {
    std::optional<std::string> pressedKey;
    // The text field that takes typed text.
    std::optional<std::string> focusedKey;
    bool pressedInside = false;  // the pointer is still over the pressed control
    std::map<std::string, double, std::less<>> scrollOffsets;
    // The drag gesture under the press, where the press began, and whether it has moved far enough to run.
    std::optional<std::string> gestureKey;
    Point gestureStart;
    bool gestureActive = false;
};

// A pointer drag on a view: it starts once the pointer has moved `minimumDistance` points from the press
// (a control pressed beneath it is then let go), reports the translation from the press while it runs and
// once more at the release; a cancelled drag reports nothing but `onCancelled`.
struct DragGesture {
    double minimumDistance = 10.0;
    std::function<void(Size translation)> onChanged;
    std::function<void(Size translation)> onEnded;
    std::function<void()> onCancelled;
};

// A pinch on a view: the host feeds it magnifications (1 = none) from the wheel with Ctrl held or from a
// two-finger pinch; changes smaller than `minimumScaleDelta` are not reported.
struct MagnificationGesture {
    double minimumScaleDelta = 0.01;
    std::function<void(double magnification)> onChanged;
    std::function<void(double magnification)> onEnded;
};

struct DrawContext {
    cairo_t* cr = nullptr;
    double scale = 1.0;  // pixels per point, already applied to cr's matrix
};

struct Hit {
    enum class Kind { none, absorbed, control };
    Kind kind = Kind::none;
    const ControlView* control = nullptr;
    // The innermost drag gesture that the hit part belongs to, if any.
    const GestureView* gesture = nullptr;

    static Hit none() { return {}; }
    static Hit absorbed() { return {Kind::absorbed, nullptr, nullptr}; }
    bool takesPointer() const { return kind != Kind::none; }
};

class View {
public:
    virtual ~View() = default;

    // The size this view takes for `proposal`. Pure with respect to the tree: may be asked many times.
    virtual Size sizeThatFits(const ProposedSize& proposal) = 0;
    // Final placement in `frame`, which is the size this view answered for `proposal`; lays out the
    // children with the proposals that measured them (re-proposing the frame's exact size could share
    // space out differently and cut a text that fitted).
    virtual void place(const Rect& frame, const ProposedSize& proposal) {
        (void)proposal;
        frame_ = frame;
    }
    // Copies what the host remembers (pressed state, scroll offsets) into the placed tree.
    virtual void applyInteraction(const InteractionState& state);
    // Draws this view and its children; cr is in this view's parent space (points).
    virtual void draw(DrawContext& ctx) const;
    // `p` is in the same space as frame(). Children are asked front to back.
    virtual Hit hitTest(Point p) const;

    virtual std::span<const std::unique_ptr<View>> children() const { return {}; }
    // Maps the children's space into this view's; identity unless the view transforms.
    virtual Affine childTransform() const { return {}; }
    virtual const ControlView* asControl() const { return nullptr; }

    const Rect& frame() const { return frame_; }

protected:
    // Draws only the children, under childTransform().
    void drawChildren(DrawContext& ctx) const;
    Hit hitTestChildren(Point p) const;

    Rect frame_;
};

using ViewPtr = std::unique_ptr<View>;

// A view under construction, with chainable modifiers. An empty node (Node::none()) stands for
// absent content: stacks skip it, spacing included.
class Node {
public:
    Node() = default;
    explicit Node(ViewPtr view) : view_(std::move(view)) {}
    template <typename V>
        requires std::is_base_of_v<View, V>
    Node(std::unique_ptr<V> view) : view_(std::move(view)) {}

    static Node none() { return {}; }
    explicit operator bool() const { return static_cast<bool>(view_); }
    View* get() const { return view_.get(); }
    ViewPtr take() && { return std::move(view_); }

    // ---- Text (only on a text node) ----
    Node lineLimit(std::optional<int> lines) &&;
    Node minimumScaleFactor(double factor) &&;
    // A one-line text never narrower than its first `characters` characters and an ellipsis at its
    // minimum scale: however short the space, a cut keeps the start of the text. kWholeText keeps all
    // of it: the line shrinks to its minimum scale and is never cut.
    static constexpr int kWholeText = std::numeric_limits<int>::max();
    Node minimumVisiblePrefix(int characters) &&;
    Node multilineTextAlignment(TextAlignment alignment) &&;

    // ---- Layout ----
    Node padding(EdgeInsets insets) &&;
    Node padding(double all) && { return std::move(*this).padding(EdgeInsets::all(all)); }
    Node padding(double horizontal, double vertical) && {
        return std::move(*this).padding(EdgeInsets::symmetric(horizontal, vertical));
    }
    // A fixed frame: a given dimension is exactly that long; an open one follows the content.
    Node frame(std::optional<double> width, std::optional<double> height, Alignment alignment = {}) &&;
    // A flexible frame clamped between bounds (kInfinity for "as much as offered").
    Node frame(std::optional<double> minWidth, std::optional<double> maxWidth, std::optional<double> minHeight,
               std::optional<double> maxHeight, Alignment alignment) &&;
    // Never smaller than the content's ideal size along the chosen axes.
    Node fixedSize(bool horizontal = true, bool vertical = true) &&;

    // ---- Decoration ----
    Node background(Shape shape, Paint paint) &&;
    Node background(Node content, Alignment alignment = {}) &&;
    // An outline of the shape centred on its edge, drawn over the content.
    Node stroke(Shape shape, Color color, double lineWidth) &&;
    Node overlay(Node content, Alignment alignment = {}) &&;
    Node opacity(double value) &&;
    // A blurred copy of the content's drawing, tinted and offset, painted beneath it.
    Node shadow(Color color, double radius, double dx = 0.0, double dy = 0.0) &&;
    Node clipShape(Shape shape) &&;

    // ---- Transforms (drawing and hit-testing only; layout is unchanged) ----
    // Rotation by `radians` about the centre of the view's frame.
    Node rotation(double radians) &&;
    Node offset(double dx, double dy) &&;
    // Scaling by `factor` about the centre of the view's frame.
    Node scaleEffect(double factor) &&;

    // ---- Input ----
    // Off: the view and its children never take the pointer; events fall through to what lies beneath.
    Node allowsHitTesting(bool enabled) &&;
    // A drag and/or a pinch on the drawn parts of the view, recognised together; `key` names the gesture
    // across rebuilt trees.
    Node gesture(std::string key, std::optional<DragGesture> drag, std::optional<MagnificationGesture> magnification = {}) &&;

private:
    ViewPtr view_;
};

// Collects nodes into a vector (initializer lists cannot hold move-only values).
template <typename... N>
std::vector<Node> nodes(N&&... n) {
    std::vector<Node> out;
    out.reserve(sizeof...(N));
    (out.push_back(std::forward<N>(n)), ...);
    return out;
}

// ---- Leaves ----
// One paragraph of text. By default it wraps to the offered width; lineLimit(1) keeps one line
// that shrinks down to minimumScaleFactor and then truncates with an ellipsis (keeping at least
// minimumVisiblePrefix characters). Siblings in a stack short of room share it fairly: each is offered
// an equal part of what is left, the least flexible first, so none is squeezed out for another.
Node text(std::string string, Font font, Color color = Color::primary());
// A named symbol ("leaf.fill", "die.face.3.fill", …) at a font size and weight.
Node symbol(std::string name, double size, FontWeight weight = FontWeight::regular, Color color = Color::primary());
// Icon and title side by side (the platform's standard label).
Node label(std::string title, std::string symbolName, Font font, Color color);
// A shape filling the offered size (10 × 10 when nothing is offered).
Node shape(Shape shape, Paint paint);
// Flexible space along the axis of its stack, never shorter than minLength.
Node spacer(double minLength = 0.0);
// Takes no space and draws nothing.
Node emptyView();
// Custom drawing into the offered size; the callback gets cr in points and the frame.
Node canvas(std::function<void(cairo_t*, const Rect&)> draw);

// ---- Containers ----
Node hstack(VerticalAlignment alignment, double spacing, std::vector<Node> children);
Node vstack(HorizontalAlignment alignment, double spacing, std::vector<Node> children);
Node zstack(Alignment alignment, std::vector<Node> children);
// Fills the offered size and builds its content for that size.
Node geometryReader(std::function<Node(Size)> content);

// ---- Controls (each identified by a key that is stable across rebuilt trees) ----
// A plain button: the label is the whole button; pressed and disabled looks dim it.
Node button(std::string key, Node label, std::function<void()> action, bool enabled = true);
// A switch of 38 × 22 points.
Node toggle(std::string key, bool isOn, std::function<void(bool)> onChange, bool enabled = true);
// Title on the leading side, switch on the trailing side.
Node labeledToggle(std::string key, std::string title, Font font, bool isOn, std::function<void(bool)> onChange);
// A one-line text field in the rounded-border look, at least `minWidth` wide: the text, or the placeholder
// while the text is empty. A press focuses it; the host then hands it typed text (ViewHost::insertText) and
// editing keys (ViewHost::editKey), and `onChange` gets every edited text. Return and Escape end the edit.
Node textField(std::string key, std::string placeholder, std::string text, Font font, std::function<void(std::string)> onChange);
// A segmented picker: `title` on the leading side, then one segment per title, the selected one lit.
// Segment i is a button keyed `key` + "." + i that calls `onSelect(i)`.
Node segmentedPicker(std::string key, std::string title, std::vector<std::string> segments, int selected, Font font,
                     std::function<void(int)> onSelect);
// The platform's bordered button looks: prominent, the label on a rounded fill of the tint (in white, or in
// black on a tint too pale for white to be read);
// otherwise the label in the tint on a grey bezel.
Node borderedLabel(std::string title, Font font, Color tint, bool prominent, std::string symbolName = {});
// A vertical scroll view; the content is offered the view's width and its ideal height.
Node scrollView(std::string key, Node content, bool showsIndicators = true);
// A modal sheet over `content` while `sheet` holds a node; everything beneath the sheet stops taking
// the pointer. `onDismiss` runs when the host cancels (Escape).
Node sheetHost(Node content, Node sheet, std::function<void()> onDismiss);

}  // namespace plat::draw2d
