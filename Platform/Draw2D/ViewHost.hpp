#pragma once
// Hosts one view tree over a surface: builds it from its builder, lays it out for the surface's size
// in points, renders it at any pixel scale and routes pointer input to its controls.
// - Owned by whoever shows the views (the root view, a compositor); main thread only.
// - A pointer event that meets no drawn part of the tree is not taken (the functions return false),
//   so the caller passes it on to what lies beneath (the 3-D stage).
// - Controls fire on release over the control that was pressed. Actions run synchronously inside
//   pointerUp(); an action may call invalidate() (the tree is rebuilt on next use, never while the
//   action runs).

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Views.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::draw2d {

struct ControlInfo {
    std::string key;
    ControlView::Kind kind;
    Rect frame;  // bounding box in host points, transforms applied
    bool enabled = true;
    bool operator==(const ControlInfo&) const = default;
};

class ViewHost {
public:
    using Builder = std::function<Node()>;

    explicit ViewHost(Builder builder = {}, Size size = {});

    void setBuilder(Builder builder);
    // The surface's size in points; a change relays the tree out.
    void setSize(Size size);
    Size size() const { return size_; }
    // The state behind the tree changed: rebuild it before the next use.
    void invalidate() {
        dirty_ = true;
        ++revision_;
    }
    // Grows whenever what the host draws may have changed (new state, new size, a press or release,
    // a scroll): a renderer that keeps the drawn layer as a texture redraws it only then.
    uint64_t revision() const { return revision_; }

    // ---- Rendering ----
    // Draws the tree on cr, whose matrix maps points to the target (apply the pixel scale first).
    void draw(cairo_t* cr, double scale);
    // A transparent premultiplied BGRA image of size × scale pixels (rounded to nearest).
    Image render(double scale);
    // The same into an image of exactly pixelWidth × pixelHeight; the layout size becomes pixels / scale.
    Image render(int pixelWidth, int pixelHeight, double scale);

    // Draws the tree over what `image` (premultiplied BGRA, as the renderer takes it) already holds; the
    // layout size becomes its pixels / scale. False when the image cannot be drawn on.
    bool drawOver(plat::Image& image, double scale);

    // ---- Input (points) ----
    // True when the tree takes a pointer down at p (a control or any drawn part).
    bool takesPointer(Point p);
    bool pointerDown(Point p);
    void pointerMoved(Point p);
    // True when the release belonged to a press the tree took.
    bool pointerUp(Point p);
    void pointerCancelled();
    // Scrolls the innermost scroll view under p by dy points (positive: content moves up).
    bool scroll(Point p, double dy);
    // A pinch of `magnification` over p for the innermost pinchable view there: its change while the pinch
    // runs, or its end (`ended`). False when no pinchable view lies under p.
    bool magnify(Point p, double magnification, bool ended);
    // Escape: ends the edit of a focused text field, else dismisses the front-most presented sheet. False
    // when there was neither.
    bool cancel();

    // ---- Keyboard (the focused text field) ----
    // A pressed text field takes the focus; a press anywhere else, or a field gone from the tree, ends it.
    bool hasFocus();
    const std::optional<std::string>& focusedKey() const { return interaction_.focusedKey; }
    // Typed text for the focused field (control characters are dropped, ill-formed UTF-8 repaired). False
    // when no field has the focus.
    bool insertText(std::string_view utf8);
    enum class EditKey {
        backspace,  // removes the last character
        submit,     // Return: ends the edit
    };
    bool editKey(EditKey key);

    // ---- Inspection ----
    std::vector<ControlInfo> controls();
    std::optional<ControlInfo> control(std::string_view key);
    View* root();
    const InteractionState& interaction() const { return interaction_; }

private:
    void layoutIfNeeded();
    void refreshInteraction();
    const GestureView* findGesture(std::string_view key);
    // The focused field in the current tree; clears the focus when it is gone.
    const TextFieldView* focusedField();
    void endEditing();

    Builder builder_;
    Size size_;
    ViewPtr root_;
    bool dirty_ = true;
    uint64_t revision_ = 0;
    InteractionState interaction_;
};

}  // namespace plat::draw2d
