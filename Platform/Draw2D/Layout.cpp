// The view base, the builders and the layout views: stacks, z-stack, geometry reader, padding,
// frames, fixed size, spacers, shapes and canvases.
#include "Platform/Draw2D/Views.hpp"

#include <cairo.h>

#include <cassert>
#include <numeric>

namespace plat::draw2d {

namespace {

// Negative finite lengths become 0, while infinities and NaN pass through unchanged, so a caller
// that needs a usable length has to test for finiteness first.
double clampLength(double v) { return std::isfinite(v) ? std::max(v, 0.0) : v; }

// Moves the views out in order and drops empty nodes, so containers hold no null children and
// stacks add no spacing for a node that was left empty.
std::vector<ViewPtr> takeAll(std::vector<Node>& nodes) {
    std::vector<ViewPtr> out;
    out.reserve(nodes.size());
    for (Node& n : nodes) {
        if (n) out.push_back(std::move(n).take());
    }
    return out;
}

}  // namespace

// ---- View ----------------------------------------------------------------------------------------

void View::applyInteraction(const InteractionState& state) {
    // The base only forwards the state, so it travels down the tree until an override handles it.
    for (const auto& child : children()) child->applyInteraction(state);
}

void View::drawChildren(DrawContext& ctx) const {
    const auto kids = children();
    if (kids.empty()) return;
    const Affine t = childTransform();
    // An identity transform skips the save and restore pair, so plain containers add nothing to
    // Cairo's state stack.
    const bool transformed = !(t == Affine{});
    if (transformed) {
        cairo_save(ctx.cr);
        // Cairo's fields run xx, yx, xy, yy, x0, y0, so x maps to a·x + c·y + tx and y to b·x +
        // d·y + ty. cairo_transform combines this with the current matrix, which lets nested
        // transforms compose.
        cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
        cairo_transform(ctx.cr, &m);
    }
    // Later children paint over earlier ones; hitTestChildren walks the other way so that the
    // topmost child is asked first.
    for (const auto& child : kids) child->draw(ctx);
    if (transformed) cairo_restore(ctx.cr);
}

void View::draw(DrawContext& ctx) const { drawChildren(ctx); }

Hit View::hitTestChildren(Point p) const {
    const auto kids = children();
    if (kids.empty()) return Hit::none();
    const Affine t = childTransform();
    Point local = p;
    if (!(t == Affine{})) {
        const auto inverse = t.inverted();
        // Without an inverse there is no point in the children's coordinates to test, so nothing
        // is hit.
        if (!inverse) return Hit::none();
        local = inverse->apply(p);
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const Hit hit = (*it)->hitTest(local);
        // A result that does not take the pointer is dropped and the search goes on to the
        // siblings underneath.
        if (hit.takesPointer()) return hit;
    }
    return Hit::none();
}

Hit View::hitTest(Point p) const { return hitTestChildren(p); }

// A null child becomes an EmptyView, so wrappers can dereference child_ without checking it.
WrapperView::WrapperView(ViewPtr child) : child_(child ? std::move(child) : std::make_unique<EmptyView>()) {}

// By default a wrapper gives its child exactly its own frame and proposal; wrappers that change
// the layout override this.
void WrapperView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    child_->place(frame, proposal);
}

// ---- SizeMemo ------------------------------------------------------------------------------------

std::optional<Size> SizeMemo::find(const ProposedSize& p) const {
    // Slots fill from index 0 upwards, so the first count_ entries are exactly the ones written so
    // far.
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].first == p) return entries_[i].second;
    }
    return std::nullopt;
}

// Entries form a ring: once it is full, the oldest one is overwritten. There is no check for
// duplicates, so callers store only after find has missed, as StackView does.
void SizeMemo::store(const ProposedSize& p, Size s) {
    entries_[next_] = {p, s};
    next_ = (next_ + 1) % entries_.size();
    count_ = std::min(count_ + 1, entries_.size());
}

// ---- Leaves --------------------------------------------------------------------------------------

Size SpacerView::sizeThatFits(const ProposedSize& p) {
    // With a minimum of 8, an offer of 30 gives 30, while an offer of 5 or none at all gives 8.
    // The other axis reports 0, so a spacer never makes its stack thicker.
    const auto along = [&](std::optional<double> offered) { return std::max(minLength_, offered.value_or(minLength_)); };
    if (axis_ == Axis::horizontal) return {along(p.width), 0.0};
    if (axis_ == Axis::vertical) return {0.0, along(p.height)};
    return {along(p.width), along(p.height)};
}

Size ShapeView::sizeThatFits(const ProposedSize& p) {
    const Size s = p.replacingUnspecified({10.0, 10.0});
    // An unspecified or infinite side falls back to 10 and a negative one to 0, so the reported
    // size is finite and can be summed by a parent.
    return {std::isfinite(s.width) ? std::max(s.width, 0.0) : 10.0, std::isfinite(s.height) ? std::max(s.height, 0.0) : 10.0};
}

void ShapeView::draw(DrawContext& ctx) const {
    // addPath discards any earlier path, so the fill covers this shape alone.
    shape_.addPath(ctx.cr, frame_);
    fillPath(ctx.cr, paint_, frame_);
}

// Tests the outline rather than the frame, so a point in the empty corner of a circle's frame can
// still reach a view below.
Hit ShapeView::hitTest(Point p) const { return shape_.contains(frame_, p) ? Hit::absorbed() : Hit::none(); }

Size CanvasView::sizeThatFits(const ProposedSize& p) {
    const Size s = p.replacingUnspecified({10.0, 10.0});
    return {std::isfinite(s.width) ? std::max(s.width, 0.0) : 10.0, std::isfinite(s.height) ? std::max(s.height, 0.0) : 10.0};
}

void CanvasView::draw(DrawContext& ctx) const {
    // Calling an empty std::function would throw, so a canvas without a callback draws nothing.
    if (!draw_) return;
    // Keeps the callback's changes to colour, clip or transform from leaking into views drawn
    // later.
    cairo_save(ctx.cr);
    draw_(ctx.cr, frame_);
    cairo_restore(ctx.cr);
}

Hit CanvasView::hitTest(Point p) const { return frame_.contains(p) ? Hit::absorbed() : Hit::none(); }

// ---- Stacks --------------------------------------------------------------------------------------

StackView::StackView(Axis axis, double crossAlignment, double spacing, std::vector<ViewPtr> children)
    : axis_(axis), crossAlignment_(crossAlignment), spacing_(spacing), children_(std::move(children)) {
    for (auto& child : children_) {
        // Only direct children are recognised. A spacer wrapped in a modifier gets no axis here,
        // and solve treats it as an ordinary view.
        if (auto* spacer = dynamic_cast<SpacerView*>(child.get())) spacer->setAxis(axis_);
    }
}

// Divides the length along the stack's axis among the children and records each child's proposal
// and size in child order. Every child is offered the same length across the axis. Both
// sizeThatFits and place rely on it, so measuring and placing follow the same rules.
StackView::Solution StackView::solve(const ProposedSize& p) {
    const bool horizontal = axis_ == Axis::horizontal;
    const size_t n = children_.size();
    Solution out;
    out.childSizes.resize(n);
    out.childProposals.resize(n);
    // Must come before the spacing is computed, because n - 1 would wrap around for an empty
    // stack.
    if (n == 0) return out;
    const double totalSpacing = spacing_ * static_cast<double>(n - 1);
    const std::optional<double> along = horizontal ? p.width : p.height;
    const std::optional<double> across = horizontal ? p.height : p.width;
    const auto proposal = [&](std::optional<double> a) {
        return horizontal ? ProposedSize{a, across} : ProposedSize{across, a};
    };
    const auto alongOf = [&](Size s) { return horizontal ? s.width : s.height; };

    // With no finite length there is nothing to share, so each child gets the same open offer and
    // the stack becomes as long as their answers plus the spacing.
    if (!along || !std::isfinite(*along)) {
        for (size_t i = 0; i < n; ++i) {
            out.childProposals[i] = proposal(along);
            out.childSizes[i] = children_[i]->sizeThatFits(out.childProposals[i]);
        }
    } else {
        // Views first, least flexible first, each offered an equal share of what is left once the
        // spacers' minimum lengths are set aside; the spacers then share whatever remains.
        std::vector<double> flexibility(n);
        std::vector<bool> isSpacer(n);
        double spacerMinimum = 0.0;
        size_t views = 0;
        for (size_t i = 0; i < n; ++i) {
            // Offers of zero and infinity find the range a child can take. A child fixed at 50
            // answers 50 twice and so has flexibility 0; for a spacer the zero offer yields its
            // minimum length, which is all that is needed.
            const double lo = alongOf(children_[i]->sizeThatFits(proposal(0.0)));
            isSpacer[i] = dynamic_cast<const SpacerView*>(children_[i].get()) != nullptr;
            if (isSpacer[i]) {
                spacerMinimum += lo;
                continue;
            }
            ++views;
            flexibility[i] = alongOf(children_[i]->sizeThatFits(proposal(kInfinity))) - lo;
        }
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t{0});
        // Rigid views go first because they ignore their share, and what they leave unused then
        // benefits the flexible ones. Spacers sort last, and the stable sort keeps equally
        // flexible views in child order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (isSpacer[a] != isSpacer[b]) return !isSpacer[a];
            return flexibility[a] < flexibility[b];
        });
        double remaining = *along - totalSpacing;
        size_t viewsLeft = views, spacersLeft = n - views;
        // Take 300 along, spacing 10, a view fixed at 50, a text and a spacer of minimum 20. After
        // spacing 280 remain. The fixed view is offered (280 - 20) / 2 = 130 and takes 50, leaving
        // 230. The text is offered 210; if it takes 100, the spacer gets the last 130, and 20 + 50
        // + 100 + 130 = 300.
        for (size_t i : order) {
            double share = 0.0;
            if (!isSpacer[i]) {
                share = std::max(0.0, remaining - spacerMinimum) / static_cast<double>(viewsLeft--);
            } else {
                share = std::max(0.0, remaining) / static_cast<double>(spacersLeft--);
            }
            out.childProposals[i] = proposal(share);
            out.childSizes[i] = children_[i]->sizeThatFits(out.childProposals[i]);
            // Subtracts what the child took, not what it was offered. A child that overruns its
            // share can push this below zero, which is why the shares are clamped at 0.
            remaining -= alongOf(out.childSizes[i]);
        }
    }
    // Adds up the real sizes, so a stack whose children cannot shrink enough reports more than it
    // was offered.
    double sumAlong = totalSpacing, maxAcross = 0.0;
    for (const Size& s : out.childSizes) {
        sumAlong += horizontal ? s.width : s.height;
        maxAcross = std::max(maxAcross, horizontal ? s.height : s.width);
    }
    out.size = horizontal ? Size{sumAlong, maxAcross} : Size{maxAcross, sumAlong};
    return out;
}

Size StackView::sizeThatFits(const ProposedSize& p) {
    // Each solve measures a child up to three times, which multiplies through nested stacks; the
    // memo cuts that repetition. Nothing here clears it, so a child must keep giving the same
    // answer to the same proposal.
    if (auto hit = memo_.find(p)) return *hit;
    const Size s = solve(p).size;
    memo_.store(p, s);
    return s;
}

void StackView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    const bool horizontal = axis_ == Axis::horizontal;
    // Solves again because the memo keeps only the total size, not the children's. It uses the
    // proposal rather than the frame, so the children get the sizes they were measured with.
    // Content longer than the frame starts at its leading or top edge and runs past the far one.
    const Solution sol = solve(proposal);
    // Content narrower than the frame is centred along the axis.
    double cursor = horizontal ? frame.x + std::max(0.0, (frame.width - sol.size.width) * 0.5)
                               : frame.y + std::max(0.0, (frame.height - sol.size.height) * 0.5);
    for (size_t i = 0; i < children_.size(); ++i) {
        const Size s = sol.childSizes[i];
        if (horizontal) {
            // The alignment is a fraction of the free space: a child 20 high in a frame 40 high
            // moves down 0, 10 or 20 for 0, 0.5 or 1.
            children_[i]->place({cursor, frame.y + (frame.height - s.height) * crossAlignment_, s.width, s.height}, sol.childProposals[i]);
            cursor += s.width + spacing_;
        } else {
            children_[i]->place({frame.x + (frame.width - s.width) * crossAlignment_, cursor, s.width, s.height}, sol.childProposals[i]);
            cursor += s.height + spacing_;
        }
    }
}

ZStackView::ZStackView(Alignment alignment, std::vector<ViewPtr> children)
    : alignment_(alignment), children_(std::move(children)) {}

// Every child sees the full offer, and the result takes the largest width and the largest height,
// which may come from different children.
Size ZStackView::sizeThatFits(const ProposedSize& p) {
    Size out;
    for (auto& child : children_) {
        const Size s = child->sizeThatFits(p);
        out = {std::max(out.width, s.width), std::max(out.height, s.height)};
    }
    return out;
}

void ZStackView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    for (auto& child : children_) {
        // Children are measured again with the same proposal, then each is aligned in the frame on
        // its own.
        const Size s = child->sizeThatFits(proposal);
        const Point o = alignment_.place(s, frame);
        child->place({o.x, o.y, s.width, s.height}, proposal);
    }
}

Size GeometryReaderView::sizeThatFits(const ProposedSize& p) {
    const Size s = p.replacingUnspecified({10.0, 10.0});
    return {std::isfinite(s.width) ? clampLength(s.width) : 10.0, std::isfinite(s.height) ? clampLength(s.height) : 10.0};
}

void GeometryReaderView::place(const Rect& frame, const ProposedSize&) {
    frame_ = frame;
    // The content depends on the final size, so it is built here and replaces the previous child
    // on every placement. Until the first placement, or when the callback yields an empty node,
    // the reader has no children.
    child_ = content_ ? std::move(content_(frame.size())).take() : nullptr;
    if (!child_) return;
    // Content sits at the top-leading corner, offered the reader's size.
    const ProposedSize offered = ProposedSize::of(frame.size());
    const Size s = child_->sizeThatFits(offered);
    child_->place({frame.x, frame.y, s.width, s.height}, offered);
}

std::span<const std::unique_ptr<View>> GeometryReaderView::children() const {
    if (!child_) return {};
    // A one-element span over the member itself; the reader keeps ownership.
    return {&child_, 1};
}

// ---- Layout modifiers ----------------------------------------------------------------------------

ProposedSize PaddingView::inner(const ProposedSize& p) const {
    ProposedSize out = p;
    if (out.width) out.width = std::max(0.0, *out.width - insets_.horizontal());
    if (out.height) out.height = std::max(0.0, *out.height - insets_.vertical());
    return out;
}

Size PaddingView::sizeThatFits(const ProposedSize& p) {
    const Size s = child_->sizeThatFits(inner(p));
    return {s.width + insets_.horizontal(), s.height + insets_.vertical()};
}

void PaddingView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    child_->place({frame.x + insets_.leading, frame.y + insets_.top, std::max(0.0, frame.width - insets_.horizontal()),
                   std::max(0.0, frame.height - insets_.vertical())},
                  inner(proposal));
}

// A fixed side replaces whatever was offered, and a missing offer stays missing even when bounds
// are set. With bounds 50 to 200, an offer of 300 becomes 200 and one of 20 becomes 50. The
// minimum is applied last, so it wins over a smaller maximum.
ProposedSize FrameView::childProposal(const ProposedSize& p) const {
    const auto dim = [](std::optional<double> fixed, std::optional<double> lo, std::optional<double> hi,
                        std::optional<double> offered) -> std::optional<double> {
        if (fixed) return fixed;
        if (!offered) return offered;
        double v = *offered;
        if (hi) v = std::min(v, *hi);
        if (lo) v = std::max(v, *lo);
        return v;
    };
    return {dim(bounds_.width, bounds_.minWidth, bounds_.maxWidth, p.width),
            dim(bounds_.height, bounds_.minHeight, bounds_.maxHeight, p.height)};
}

Size FrameView::sizeThatFits(const ProposedSize& p) {
    const Size child = child_->sizeThatFits(childProposal(p));
    const auto dim = [](std::optional<double> fixed, std::optional<double> lo, std::optional<double> hi,
                        std::optional<double> offered, double content) {
        if (fixed) return *fixed;
        if (!lo && !hi) return content;
        // A missing bound falls back to the content's size. For content of 80 offered 300, a
        // maximum of 200 gives 200, an infinite maximum gives 300, and a minimum of 100 alone
        // gives 100. Raising high to at least low matters because std::clamp is undefined when the
        // limits cross.
        const double low = lo.value_or(content);
        const double high = std::max(low, hi.value_or(content));
        double v = offered && std::isfinite(*offered) ? *offered : content;
        return std::clamp(v, low, high);
    };
    return {dim(bounds_.width, bounds_.minWidth, bounds_.maxWidth, p.width, child.width),
            dim(bounds_.height, bounds_.minHeight, bounds_.maxHeight, p.height, child.height)};
}

void FrameView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    const ProposedSize offered = childProposal(proposal);
    // The child keeps the size it chooses and is only aligned, so it can be smaller than the frame
    // or extend beyond it.
    const Size s = child_->sizeThatFits(offered);
    const Point o = alignment_.place(s, frame);
    child_->place({o.x, o.y, s.width, s.height}, offered);
}

Size FixedSizeView::sizeThatFits(const ProposedSize& p) {
    // Withdrawing the offer on a fixed axis makes the child answer with the size it takes when
    // unconstrained.
    return child_->sizeThatFits({horizontal_ ? std::nullopt : p.width, vertical_ ? std::nullopt : p.height});
}

void FixedSizeView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    const ProposedSize offered{horizontal_ ? std::nullopt : proposal.width, vertical_ ? std::nullopt : proposal.height};
    const Size s = child_->sizeThatFits(offered);
    // The child may be larger than the space its parent gave; centring then spreads the overhang
    // over both sides.
    const Point o = Alignment::center().place(s, frame);
    child_->place({o.x, o.y, s.width, s.height}, offered);
}

LayeredView::LayeredView(ViewPtr content, ViewPtr layer, Alignment alignment, bool layerInFront)
    : alignment_(alignment), layerInFront_(layerInFront) {
    // place dereferences both children, so a missing layer becomes an EmptyView; the content has
    // no such fallback and must not be null.
    if (!layer) layer = std::make_unique<EmptyView>();
    // The array order is the drawing order, so a background layer has to come first and an overlay
    // last.
    if (layerInFront) {
        children_ = {std::move(content), std::move(layer)};
    } else {
        children_ = {std::move(layer), std::move(content)};
    }
}

void LayeredView::place(const Rect& frame, const ProposedSize& proposal) {
    frame_ = frame;
    View& content = *children_[contentIndex()];
    View& layer = *children_[1 - contentIndex()];
    // The content fills the frame whatever the layer's size, so a larger layer overhangs instead
    // of pushing the content aside.
    content.place(frame, proposal);
    // The layer is offered the content's size.
    const ProposedSize offered = ProposedSize::of(frame.size());
    const Size s = layer.sizeThatFits(offered);
    const Point o = alignment_.place(s, frame);
    layer.place({o.x, o.y, s.width, s.height}, offered);
}

// ---- Node ----------------------------------------------------------------------------------------

namespace {

// The node's outermost view must still be the text itself, so text modifiers have to come before
// wrapping ones: lineLimit then padding works, the reverse trips the assertion.
TextView& textOf(Node& n) {
    auto* t = dynamic_cast<TextView*>(n.get());
    assert(t && "text modifiers apply to text nodes only");
    return *t;
}

// Consumes the node and makes its view the child of a new outer view. Each modifier therefore
// encloses the earlier ones: padding followed by background gives a background that covers the
// padding too.
template <typename V, typename... A>
Node wrap(Node&& n, A&&... args) {
    return Node(std::make_unique<V>(std::move(n).take(), std::forward<A>(args)...));
}

}  // namespace

Node Node::lineLimit(std::optional<int> lines) && {
    // Changes the text view in place without wrapping it, so further text modifiers can follow. An
    // empty node passes through untouched.
    if (view_) textOf(*this).setLineLimit(lines);
    return std::move(*this);
}

Node Node::minimumScaleFactor(double factor) && {
    if (view_) textOf(*this).setMinimumScaleFactor(factor);
    return std::move(*this);
}

Node Node::minimumVisiblePrefix(int characters) && {
    if (view_) textOf(*this).setMinimumVisiblePrefix(characters);
    return std::move(*this);
}

Node Node::multilineTextAlignment(TextAlignment alignment) && {
    if (view_) textOf(*this).setAlignment(alignment);
    return std::move(*this);
}

Node Node::padding(EdgeInsets insets) && { return wrap<PaddingView>(std::move(*this), insets); }

Node Node::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) && {
    return wrap<FrameView>(std::move(*this), FrameView::Bounds{width, height, {}, {}, {}, {}}, alignment);
}

Node Node::frame(std::optional<double> minWidth, std::optional<double> maxWidth, std::optional<double> minHeight,
                 std::optional<double> maxHeight, Alignment alignment) && {
    // Sets only the ranges and leaves the fixed sides empty; a fixed side would make FrameView
    // ignore its range.
    return wrap<FrameView>(std::move(*this), FrameView::Bounds{{}, {}, minWidth, maxWidth, minHeight, maxHeight}, alignment);
}

Node Node::fixedSize(bool horizontal, bool vertical) && { return wrap<FixedSizeView>(std::move(*this), horizontal, vertical); }

Node Node::background(Shape shape, Paint paint) && { return wrap<BackgroundShapeView>(std::move(*this), shape, std::move(paint)); }

Node Node::background(Node content, Alignment alignment) && {
    // This node becomes the layered view's content and the argument its layer; false puts that
    // layer behind, whereas overlay passes true.
    return Node(std::make_unique<LayeredView>(std::move(*this).take(), std::move(content).take(), alignment, false));
}

Node Node::stroke(Shape shape, Color color, double lineWidth) && {
    return wrap<StrokeView>(std::move(*this), shape, color, lineWidth);
}

Node Node::overlay(Node content, Alignment alignment) && {
    return Node(std::make_unique<LayeredView>(std::move(*this).take(), std::move(content).take(), alignment, true));
}

Node Node::opacity(double value) && { return wrap<OpacityView>(std::move(*this), value); }

Node Node::shadow(Color color, double radius, double dx, double dy) && {
    return wrap<ShadowView>(std::move(*this), color, radius, dx, dy);
}

Node Node::clipShape(Shape shape) && { return wrap<ClipView>(std::move(*this), shape); }

// Rotation, offset and scaling share one view type, each setting only its own part. Chained calls
// nest, so their order affects the result.
Node Node::rotation(double radians) && { return wrap<TransformView>(std::move(*this), radians, 0.0, 0.0); }

Node Node::offset(double dx, double dy) && { return wrap<TransformView>(std::move(*this), 0.0, dx, dy); }

Node Node::scaleEffect(double factor) && { return wrap<TransformView>(std::move(*this), 0.0, 0.0, 0.0, factor); }

Node Node::allowsHitTesting(bool enabled) && { return wrap<HitTestingView>(std::move(*this), enabled); }

Node Node::gesture(std::string key, std::optional<DragGesture> drag, std::optional<MagnificationGesture> magnification) && {
    return wrap<GestureView>(std::move(*this), std::move(key), std::move(drag), std::move(magnification));
}

// ---- Builders ------------------------------------------------------------------------------------

Node text(std::string string, Font font, Color color) {
    return Node(std::make_unique<TextView>(std::move(string), font, color));
}

Node symbol(std::string name, double size, FontWeight weight, Color color) {
    return Node(std::make_unique<SymbolView>(std::move(name), size, weight, color));
}

Node label(std::string title, std::string symbolName, Font font, Color color) {
    // The symbol takes the title's font size and weight so the two match, and the one-line limit
    // stops a long title from wrapping under it.
    return hstack(VerticalAlignment::center, 6.0,
                  nodes(symbol(std::move(symbolName), font.size, font.weight, color),
                        text(std::move(title), font, color).lineLimit(1)));
}

Node shape(Shape s, Paint paint) { return Node(std::make_unique<ShapeView>(s, std::move(paint))); }

Node spacer(double minLength) { return Node(std::make_unique<SpacerView>(minLength)); }

Node emptyView() { return Node(std::make_unique<EmptyView>()); }

Node canvas(std::function<void(cairo_t*, const Rect&)> draw) { return Node(std::make_unique<CanvasView>(std::move(draw))); }

Node hstack(VerticalAlignment alignment, double spacing, std::vector<Node> children) {
    // Turns the alignment into the fraction of free space that StackView::place multiplies by: top
    // 0, centre 0.5, otherwise 1.
    const double cross = alignment == VerticalAlignment::top ? 0.0 : alignment == VerticalAlignment::center ? 0.5 : 1.0;
    return Node(std::make_unique<StackView>(Axis::horizontal, cross, spacing, takeAll(children)));
}

Node vstack(HorizontalAlignment alignment, double spacing, std::vector<Node> children) {
    const double cross = alignment == HorizontalAlignment::leading ? 0.0 : alignment == HorizontalAlignment::center ? 0.5 : 1.0;
    return Node(std::make_unique<StackView>(Axis::vertical, cross, spacing, takeAll(children)));
}

Node zstack(Alignment alignment, std::vector<Node> children) {
    return Node(std::make_unique<ZStackView>(alignment, takeAll(children)));
}

// The callback runs at every placement, so it must be repeatable, and whatever it captures by
// reference must outlive the view.
Node geometryReader(std::function<Node(Size)> content) {
    return Node(std::make_unique<GeometryReaderView>(std::move(content)));
}

}  // namespace plat::draw2d
