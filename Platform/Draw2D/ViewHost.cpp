// The view host: building and laying out its tree, drawing it at a pixel scale, and routing pointer,
// scroll, pinch, key and text input to the controls it finds by walking the tree.
#include "Platform/Draw2D/ViewHost.hpp"

#include "Platform/Draw2D/Views.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <cairo.h>

#include <bit>
#include <cmath>
#include <utility>

namespace plat::draw2d {

static_assert(std::endian::native == std::endian::little, "Cairo's ARGB32 is stored as BGRA only on little-endian machines");

namespace {

// Visits every view with the transform from its space to the host's.
template <typename F>
void walk(const View& view, const Affine& toHost, F&& visit) {
    visit(view, toHost);
    // A child's point goes through its parent's childTransform() first and then on to the host;
    // the other order would misplace anything inside a rotated or scrolled view.
    const Affine childToHost = view.childTransform().then(toHost);
    for (const auto& child : view.children()) walk(*child, childToHost, visit);
}

}  // namespace

ViewHost::ViewHost(Builder builder, Size size) : builder_(std::move(builder)), size_(size) {}

void ViewHost::setBuilder(Builder builder) {
    builder_ = std::move(builder);
    invalidate();
}

void ViewHost::setSize(Size size) {
    // drawOver() calls this for each frame, so without the early return each drawing would rebuild
    // the tree.
    if (size == size_) return;
    size_ = size;
    invalidate();
}

// Replaces the whole tree when it is stale, which destroys the old views: a pointer obtained from
// an earlier search must not be used after a call that may end up here.
void ViewHost::layoutIfNeeded() {
    if (!dirty_ && root_) return;
    // Cleared before the builder runs, so that an invalidate() made during the build still counts
    // for the next use.
    dirty_ = false;
    root_ = builder_ ? std::move(builder_()).take() : nullptr;
    // Callers dereference root_ without a check, so a missing builder or an empty node still gets
    // a view.
    if (!root_) root_ = std::make_unique<EmptyView>();
    const ProposedSize offered = ProposedSize::of(size_);
    const Size s = root_->sizeThatFits(offered);
    // A tree that takes less than the surface is centred: 300 × 100 points in a 400 × 200 host
    // start at (50, 50).
    const Point o = Alignment::center().place(s, {0.0, 0.0, size_.width, size_.height});
    root_->place({o.x, o.y, s.width, s.height}, offered);
    // The new views know nothing of the press, focus or scroll offsets, which live in interaction_
    // and are matched again by key.
    root_->applyInteraction(interaction_);
}

// Updates the placed tree without rebuilding it, and raises the revision so that a cached drawing
// is renewed. With no tree yet, the next layout applies the state.
void ViewHost::refreshInteraction() {
    ++revision_;
    if (root_) root_->applyInteraction(interaction_);
}

View* ViewHost::root() {
    layoutIfNeeded();
    return root_.get();
}

void ViewHost::draw(cairo_t* cr, double scale) {
    layoutIfNeeded();
    DrawContext ctx{cr, scale};
    cairo_save(cr);
    root_->draw(ctx);
    cairo_restore(cr);
}

Image ViewHost::render(double scale) {
    // Rounding can alter the layout size: 101 points at scale 1.5 make 151.5, so 152 pixels, and
    // drawOver() then lays out for about 101.33 points.
    return render(static_cast<int>(std::lround(size_.width * scale)), static_cast<int>(std::lround(size_.height * scale)), scale);
}

Image ViewHost::render(int pixelWidth, int pixelHeight, double scale) {
    Image image(pixelWidth, pixelHeight);
    if (image.empty() || !(scale > 0.0)) return image;
    // A surface Cairo cannot make leaves the image clear rather than drawing through a failed surface.
    drawOver(image, scale);
    return image;
}

bool ViewHost::drawOver(plat::Image& image, double scale) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(scale > 0.0) || !image.isWellFormed() || image.empty() || image.order != PixelOrder::bgra) return false;
    // Cairo draws straight into the image's own pixels, so the surface must be gone before they
    // are freed or resized.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(image.pixels.data(), CAIRO_FORMAT_ARGB32, image.width,
                                                                   image.height, image.stride());
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        setSize({image.width / scale, image.height / scale});
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        draw(cr, scale);
        cairo_destroy(cr);
        // Completes pending drawing, so the pixels are up to date when the caller reads them.
        cairo_surface_flush(surface);
    }
    // Cairo returns a surface object even on failure, so it is released on both paths.
    cairo_surface_destroy(surface);
    return ok;
}

bool ViewHost::takesPointer(Point p) {
    layoutIfNeeded();
    return root_->hitTest(p).takesPointer();
}

bool ViewHost::pointerDown(Point p) {
    layoutIfNeeded();
    const Hit hit = root_->hitTest(p);
    interaction_.pressedKey.reset();
    interaction_.pressedInside = false;
    interaction_.gestureKey.reset();
    interaction_.gestureActive = false;
    // The gesture is only a candidate here. It can be recorded together with a pressed control,
    // and pointerMoved() decides between them by distance.
    if (hit.gesture) {
        interaction_.gestureKey = hit.gesture->key();
        interaction_.gestureStart = p;
    }
    // A disabled control still takes the pointer, through the return value, but is never recorded
    // as pressed and so cannot fire.
    if (hit.kind == Hit::Kind::control && hit.control->isEnabled()) {
        interaction_.pressedKey = hit.control->key();
        interaction_.pressedInside = true;
    }
    // A press anywhere but on the field being edited ends the edit.
    if (interaction_.focusedKey && interaction_.pressedKey != interaction_.focusedKey) interaction_.focusedKey.reset();
    refreshInteraction();
    return hit.takesPointer();
}

void ViewHost::pointerMoved(Point p) {
    if (interaction_.gestureKey) {
        if (const GestureView* g = findGesture(*interaction_.gestureKey); g && g->drag()) {
            const Size translation{p.x - interaction_.gestureStart.x, p.y - interaction_.gestureStart.y};
            // The distance is measured in a straight line from the press: with a minimum of 10, a
            // move of (6, 8) is exactly 10 long and starts the drag. Once started, it goes on even
            // if the pointer returns to its origin.
            if (!interaction_.gestureActive && std::hypot(translation.width, translation.height) >= g->drag()->minimumDistance) {
                // The drag wins over a control pressed beneath it.
                interaction_.gestureActive = true;
                interaction_.pressedKey.reset();
                interaction_.pressedInside = false;
                refreshInteraction();
            }
            if (interaction_.gestureActive) {
                // The local copy keeps the handler alive should it cause the tree that owns it to
                // be rebuilt.
                if (const auto changed = g->drag()->onChanged) changed(translation);
                return;
            }
        }
    }
    if (!interaction_.pressedKey) return;
    layoutIfNeeded();
    const Hit hit = root_->hitTest(p);
    const bool inside = hit.kind == Hit::Kind::control && hit.control->key() == *interaction_.pressedKey;
    // Refreshes only when the pointer crosses the control's edge, so moves within it cause no
    // redraw.
    if (inside != interaction_.pressedInside) {
        interaction_.pressedInside = inside;
        refreshInteraction();
    }
}

bool ViewHost::pointerUp(Point p) {
    layoutIfNeeded();
    const auto gestureKey = std::exchange(interaction_.gestureKey, std::nullopt);
    // The exchange stands first so that the flag is cleared whatever the key holds. The state is
    // already reset when onEnded runs.
    if (std::exchange(interaction_.gestureActive, false) && gestureKey) {
        if (const GestureView* g = findGesture(*gestureKey); g && g->drag()) {
            if (const auto ended = g->drag()->onEnded) ended({p.x - interaction_.gestureStart.x, p.y - interaction_.gestureStart.y});
        }
        return true;
    }
    // Taken out before the action runs, so an action that calls back into the host finds no press
    // in progress.
    const auto pressed = std::exchange(interaction_.pressedKey, std::nullopt);
    interaction_.pressedInside = false;
    refreshInteraction();
    if (!pressed) return false;
    // Tests the release point afresh: sliding off the control and letting go fires nothing, while
    // sliding back on before the release does.
    const Hit hit = root_->hitTest(p);
    if (hit.kind == Hit::Kind::control && hit.control->key() == *pressed) {
        if (hit.control->kind() == ControlView::Kind::textField) {
            interaction_.focusedKey = *pressed;
            refreshInteraction();
        } else if (const auto fire = hit.control->activation()) {
            fire();
        }
    }
    return true;
}

// Ends a press without firing its control or moving the focus; a running drag gets onCancelled
// instead of onEnded.
void ViewHost::pointerCancelled() {
    const auto gestureKey = std::exchange(interaction_.gestureKey, std::nullopt);
    if (std::exchange(interaction_.gestureActive, false) && gestureKey) {
        if (const GestureView* g = findGesture(*gestureKey); g && g->drag()) {
            if (const auto cancelled = g->drag()->onCancelled) cancelled();
        }
    }
    interaction_.pressedKey.reset();
    interaction_.pressedInside = false;
    refreshInteraction();
}

bool ViewHost::scroll(Point p, double dy) {
    layoutIfNeeded();
    const ScrollViewView* target = nullptr;
    walk(*root_, Affine{}, [&](const View& v, const Affine& toHost) {
        const auto* sv = dynamic_cast<const ScrollViewView*>(&v);
        // A view with nothing to scroll is passed over, so the scroll reaches an outer one that
        // can move.
        if (!sv || sv->maxOffset() <= 0.0) return;
        const auto inverse = toHost.inverted();
        if (inverse && sv->frame().contains(inverse->apply(p))) target = sv;  // later = deeper
    });
    if (!target) return false;
    double& offset = interaction_.scrollOffsets[target->key()];
    // Counts from the placed view's offset, as the map entry may have just been created as 0. At
    // an offset of 50 with a maximum of 120, a dy of 100 gives 120. At the limit the scroll is
    // still taken.
    offset = std::clamp(target->offset() + dy, 0.0, target->maxOffset());
    refreshInteraction();
    return true;
}

bool ViewHost::magnify(Point p, double magnification, bool ended) {
    if (!std::isfinite(magnification) || !(magnification > 0.0)) return false;
    layoutIfNeeded();
    const GestureView* target = nullptr;
    walk(*root_, Affine{}, [&](const View& v, const Affine& toHost) {
        const auto* g = dynamic_cast<const GestureView*>(&v);
        if (!g || !g->magnification()) return;
        const auto inverse = toHost.inverted();
        // Uses the hit test rather than the frame, so a pinch over an undrawn part of the view is
        // not taken.
        if (inverse && g->hitTest(inverse->apply(p)).takesPointer()) target = g;  // later = deeper
    });
    if (!target) return false;
    const MagnificationGesture& m = *target->magnification();
    // With the default minimum of 0.01, a magnification of 1.005 is taken but calls no handler.
    if (std::abs(magnification - 1.0) < m.minimumScaleDelta) return true;
    // Copies: the handler may rebuild the tree.
    if (const auto handler = ended ? m.onEnded : m.onChanged) handler(magnification);
    return true;
}

bool ViewHost::cancel() {
    // One call does one thing: with a field focused, a presented sheet stays until the next
    // cancel. If the focused field has vanished, this check clears the focus and the search for a
    // sheet goes on.
    if (focusedField()) {
        endEditing();
        return true;
    }
    layoutIfNeeded();
    const SheetHostView* front = nullptr;
    walk(*root_, Affine{}, [&](const View& v, const Affine&) {
        const auto* sheet = dynamic_cast<const SheetHostView*>(&v);
        if (sheet && sheet->isPresenting()) front = sheet;
    });
    if (!front) return false;
    front->dismiss();
    return true;
}

// Finds the field by key in the current tree on each call, since rebuilding replaces the view
// objects. A field that is gone or disabled loses the focus here, so even a query such as
// hasFocus() can change state.
const TextFieldView* ViewHost::focusedField() {
    if (!interaction_.focusedKey) return nullptr;
    layoutIfNeeded();
    const TextFieldView* found = nullptr;
    walk(*root_, Affine{}, [&](const View& v, const Affine&) {
        const auto* f = dynamic_cast<const TextFieldView*>(&v);
        if (f && f->key() == *interaction_.focusedKey && f->isEnabled()) found = f;
    });
    if (!found) endEditing();
    return found;
}

void ViewHost::endEditing() {
    if (!interaction_.focusedKey) return;
    interaction_.focusedKey.reset();
    refreshInteraction();
}

bool ViewHost::hasFocus() { return focusedField() != nullptr; }

bool ViewHost::insertText(std::string_view utf8) {
    const TextFieldView* field = focusedField();
    if (!field) return false;
    std::string typed;
    for (const char c : repairedUTF8(utf8)) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, which keeps multi-byte characters whole.
        if (byte >= 0x20 && byte != 0x7F) typed.push_back(c);
    }
    // Input made up only of dropped characters is still taken, but onChange is not called.
    if (!typed.empty()) field->change(field->text() + typed);
    return true;
}

bool ViewHost::editKey(EditKey key) {
    const TextFieldView* field = focusedField();
    if (!field) return false;
    switch (key) {
        case EditKey::backspace: {
            std::string edited = field->text();
            if (edited.empty()) return true;
            // Back over continuation bytes to the start of the last character.
            size_t end = edited.size() - 1;
            while (end > 0 && (static_cast<unsigned char>(edited[end]) & 0xC0) == 0x80) --end;
            edited.erase(end);
            field->change(std::move(edited));
            return true;
        }
        case EditKey::submit: endEditing(); return true;
    }
    return true;
}

std::vector<ControlInfo> ViewHost::controls() {
    layoutIfNeeded();
    std::vector<ControlInfo> out;
    walk(*root_, Affine{}, [&](const View& v, const Affine& toHost) {
        // Frames are mapped to host points, so a caller can press at a frame's centre without
        // knowing the transforms above it.
        if (const ControlView* c = v.asControl()) out.push_back({c->key(), c->kind(), toHost.apply(c->frame()), c->isEnabled()});
    });
    return out;
}

std::optional<ControlInfo> ViewHost::control(std::string_view key) {
    // The list is a temporary that lives until the loop ends, so the match is moved out of it.
    // With duplicate keys the first in tree order wins.
    for (ControlInfo& info : controls()) {
        if (info.key == key) return std::move(info);
    }
    return std::nullopt;
}

const GestureView* ViewHost::findGesture(std::string_view key) {
    layoutIfNeeded();
    const GestureView* found = nullptr;
    walk(*root_, Affine{}, [&](const View& v, const Affine&) {
        const auto* g = dynamic_cast<const GestureView*>(&v);
        if (g && g->key() == key) found = g;
    });
    return found;
}

}  // namespace plat::draw2d
