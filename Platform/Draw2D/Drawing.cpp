// Drawing views: text, symbols, fills, strokes, opacity, shadows, clips and transforms.
#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Icons.hpp"
#include "Platform/Draw2D/Views.hpp"

#include <cairo.h>

#include <cmath>
#include <vector>

namespace plat::draw2d {

// Fills the path already on cr and uses it up, because cairo_fill clears the path. The source is
// left set on cr, so a later drawing step must set its own.
void fillPath(cairo_t* cr, const Paint& paint, const Rect& bounds) {
    if (const auto* c = std::get_if<Color>(&paint)) {
        cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a);
        cairo_fill(cr);
        return;
    }
    const auto& g = std::get<LinearGradient>(paint);
    // The gradient's end points are resolved against bounds, so the same gradient stretches with
    // whatever frame is passed in.
    const Point a = g.startPoint.in(bounds), b = g.endPoint.in(bounds);
    cairo_pattern_t* pattern = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    for (const GradientStop& s : g.stops) {
        cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.location, 0.0, 1.0), s.color.r, s.color.g, s.color.b, s.color.a);
    }
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    // cairo_set_source took its own reference, so this only drops the local one.
    cairo_pattern_destroy(pattern);
}

// Draws into a temporary group and composites that once, so overlapping parts do not show through
// each other: two overlapping opaque shapes at alpha 0.5 give 0.5 in the overlap, not 0.75. The
// clip comes before the push so that it bounds the group, and anything drawn outside bounds is
// lost.
void paintGrouped(cairo_t* cr, const Rect& bounds, double alpha, const std::function<void()>& draw) {
    cairo_save(cr);
    cairo_rectangle(cr, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_clip(cr);
    cairo_push_group(cr);
    draw();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

// ---- Text ----------------------------------------------------------------------------------------

namespace {

// Slack in points, so that text given its own measured width is not shrunk or wrapped over a
// rounding difference.
constexpr double kFitTolerance = 0.01;

}  // namespace

TextView::TextView(std::string string, Font font, Color color)
    : string_(std::move(string)), font_(font), color_(color) {}

// Measured on first use and kept, so the result holds only while string_ and font_ stay as they
// were.
Size TextView::idealSize() const {
    if (!ideal_) ideal_ = TextLayout(string_, font_).size();
    return *ideal_;
}

// Gives 1 when the text fits as it is, a smaller scale when shrinking is allowed and suffices, and
// nothing when the line must be cut even at minimumScale_.
std::optional<double> TextView::fittingScale(double width) const {
    const Size ideal = idealSize();
    if (ideal.width <= width + kFitTolerance) return 1.0;
    if (minimumScale_ >= 1.0 || ideal.width <= 0.0) return std::nullopt;
    return draw2d::fittingScale(string_, font_, width, minimumScale_);
}

// The floor sizeThatFits puts under a single line's width: the leading characters plus an ellipsis
// at the smallest scale, never more than the whole text's ideal width. Zero means no floor.
double TextView::prefixWidth() const {
    if (prefixCharacters_ <= 0 || string_.empty()) return 0.0;
    if (!prefixWidth_) {
        const std::string prefix = TextLayout::leadingCharacters(string_, prefixCharacters_);
        // A text no longer than its prefix is kept whole.
        const std::string shown = prefix.size() < string_.size() ? prefix + "…" : prefix;
        prefixWidth_ = std::min(TextLayout(shown, font_.scaled(minimumScale_)).size().width, idealSize().width);
    }
    return *prefixWidth_;
}

Size TextView::sizeThatFits(const ProposedSize& p) {
    if (auto hit = memo_.find(p)) return *hit;
    const Size ideal = idealSize();
    Size out = ideal;
    // Without a finite width, or with enough of it, the answer stays the ideal size.
    if (p.width && std::isfinite(*p.width) && *p.width < ideal.width - kFitTolerance) {
        if (lineLimit_ == 1) {
            // The result can be wider than proposed: with an ideal width of 100, a proposal of 40
            // and a prefix width of 55, the line asks for 55.
            const double width = std::max({0.0, *p.width, prefixWidth()});
            const auto scale = fittingScale(width);
            // The height stays that of the unscaled text, so shrinking does not change the row's
            // height; draw centres the smaller line in it. A line that must be cut takes the full
            // width.
            out = {scale ? std::min(width, TextLayout(string_, font_.scaled(*scale)).size().width) : width, ideal.height};
        } else {
            const double width = std::max(0.0, *p.width);
            TextLayout layout(string_, font_);
            layout.setWidth(width, TextWrap::wordWrap);
            Size wrapped = layout.size();
            if (lineLimit_ && layout.lineCount() > *lineLimit_) {
                // Height of the allowed lines only; the last one is cut when drawn.
                wrapped.height = wrapped.height * *lineLimit_ / std::max(1, layout.lineCount());
            }
            out = {std::min(width, wrapped.width), wrapped.height};
        }
    }
    memo_.store(p, out);
    return out;
}

// Settles how a single line will be shown in its final frame, which may differ from the measured
// size. draw and shownText read these results, so place must run before them.
void TextView::place(const Rect& frame, const ProposedSize&) {
    frame_ = frame;
    placedScale_ = 1.0;
    placedTruncated_ = false;
    if (idealSize().width <= frame.width + kFitTolerance) return;
    if (lineLimit_ == 1) {
        const auto scale = fittingScale(frame.width);
        placedScale_ = scale.value_or(minimumScale_);
        placedTruncated_ = !scale;
    }
}

void TextView::draw(DrawContext& ctx) const {
    if (string_.empty() || frame_.width <= 0.0) return;
    const Size ideal = idealSize();
    if (ideal.width <= frame_.width + kFitTolerance) {
        TextLayout layout(string_, font_);
        // Text that fits is centred vertically whatever its alignment; wrapped text further down
        // starts at the frame's top.
        Point origin{frame_.x, frame_.y + (frame_.height - ideal.height) * 0.5};
        if (alignment_ != TextAlignment::leading && ideal.width < frame_.width) {
            origin.x += (frame_.width - ideal.width) * (alignment_ == TextAlignment::center ? 0.5 : 1.0);
        }
        layout.draw(ctx.cr, origin, color_);
        return;
    }
    if (lineLimit_ == 1) {
        TextLayout layout(string_, font_.scaled(placedScale_));
        // The width is set only for a cut line. A scaled line may exceed the frame by the fitting
        // tolerance, and a width limit could then ellipsize text that was judged to fit.
        if (placedTruncated_) layout.setWidth(frame_.width, TextWrap::ellipsizeEnd);
        const Size s = layout.size();
        layout.draw(ctx.cr, {frame_.x, frame_.y + (frame_.height - s.height) * 0.5}, color_);
        return;
    }
    TextLayout layout(string_, font_);
    layout.setWidth(frame_.width, TextWrap::wordWrap);
    layout.setAlignment(alignment_);
    cairo_save(ctx.cr);
    // Cuts off lines beyond the frame's height, with half a point of slack at the bottom.
    cairo_rectangle(ctx.cr, frame_.x, frame_.y, frame_.width, frame_.height + 0.5);
    cairo_clip(ctx.cr);
    layout.draw(ctx.cr, {frame_.x, frame_.y}, color_);
    cairo_restore(ctx.cr);
}

// Repeats the layout draw uses for a cut line, so both must keep the same scale and width. Wrapped
// text is returned whole, including lines the clip hides.
std::string TextView::shownText() const {
    if (lineLimit_ != 1 || !placedTruncated_) return string_;
    TextLayout layout(string_, font_.scaled(placedScale_));
    layout.setWidth(frame_.width, TextWrap::ellipsizeEnd);
    return layout.visibleText();
}

// The whole frame counts, not just the glyphs' ink, so a press between letters still lands.
Hit TextView::hitTest(Point p) const { return frame_.contains(p) ? Hit::absorbed() : Hit::none(); }

// ---- Symbols -------------------------------------------------------------------------------------

SymbolView::SymbolView(std::string name, double size, FontWeight weight, Color color)
    : name_(std::move(name)), size_(size), weight_(weight), color_(color) {}

Size SymbolView::sizeThatFits(const ProposedSize&) { return symbolSize(name_, size_); }

void SymbolView::draw(DrawContext& ctx) const { drawSymbol(ctx.cr, name_, frame_, color_, weight_); }

Hit SymbolView::hitTest(Point p) const { return frame_.contains(p) ? Hit::absorbed() : Hit::none(); }

// ---- Fills and strokes ---------------------------------------------------------------------------

void BackgroundShapeView::draw(DrawContext& ctx) const {
    shape_.addPath(ctx.cr, frame_);
    fillPath(ctx.cr, paint_, frame_);
    drawChildren(ctx);
}

// Children lie above the fill and are asked first. A gradient counts as visible whatever the alpha
// of its stops; only a plain colour with zero alpha lets the pointer through.
Hit BackgroundShapeView::hitTest(Point p) const {
    const Hit hit = hitTestChildren(p);
    if (hit.takesPointer()) return hit;
    const bool visible = !std::holds_alternative<Color>(paint_) || std::get<Color>(paint_).a > 0.0;
    return visible && shape_.contains(frame_, p) ? Hit::absorbed() : Hit::none();
}

// The stroke goes over the children. Cairo centres the line on the path, so half its width falls
// on either side.
void StrokeView::draw(DrawContext& ctx) const {
    drawChildren(ctx);
    if (lineWidth_ <= 0.0 || color_.a <= 0.0) return;
    shape_.addPath(ctx.cr, frame_);
    cairo_set_source_rgba(ctx.cr, color_.r, color_.g, color_.b, color_.a);
    cairo_set_line_width(ctx.cr, lineWidth_);
    cairo_stroke(ctx.cr);
}

// ---- Opacity -------------------------------------------------------------------------------------

void OpacityView::draw(DrawContext& ctx) const {
    if (opacity_ <= 0.0) return;
    if (opacity_ >= 1.0) {
        drawChildren(ctx);
        return;
    }
    // The negative inset enlarges the group's clip, so content reaching up to kGroupMargin outside
    // the frame is kept.
    paintGrouped(ctx.cr, frame_.insetBy(-kGroupMargin, -kGroupMargin), opacity_, [&] { drawChildren(ctx); });
}

Hit OpacityView::hitTest(Point p) const { return opacity_ <= 0.0 ? Hit::none() : hitTestChildren(p); }

// ---- Shadow --------------------------------------------------------------------------------------

namespace {

// One box-blur pass over an 8-bit plane along rows (stride 1) or columns (stride = width).
void boxBlur(std::vector<uint8_t>& plane, int w, int h, int radius, bool horizontal) {
    if (radius <= 0) return;
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    const size_t step = horizontal ? 1 : static_cast<size_t>(w);
    std::vector<uint8_t> line(static_cast<size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        const size_t base = horizontal ? static_cast<size_t>(l) * static_cast<size_t>(w) : static_cast<size_t>(l);
        // Works from a copy, because results overwrite the plane while the window still needs the
        // old values behind it.
        for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = plane[base + static_cast<size_t>(i) * step];
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[static_cast<size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            // Adding half the window rounds to nearest; plain division would darken the mask a
            // little on each pass.
            plane[base + static_cast<size_t>(i) * step] = static_cast<uint8_t>((sum + window / 2) / window);
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= line[static_cast<size_t>(out)];
            if (in < length) sum += line[static_cast<size_t>(in)];
        }
    }
}

}  // namespace

// With a visible shadow the children are drawn twice, first into the mask and then on top, so
// drawing them must be repeatable.
void ShadowView::draw(DrawContext& ctx) const {
    if (color_.a <= 0.0) {
        drawChildren(ctx);
        return;
    }
    // Render the content's coverage in device pixels, blur it (three box passes ≈ a Gaussian with
    // σ = radius / 2) and paint it tinted and offset beneath the content.
    cairo_t* cr = ctx.cr;
    const double sigmaPx = radius_ * 0.5 * ctx.scale;
    // Three σ in points (σ is half the radius) plus 2, which leaves the blur room to fade out:
    // radius 8 gives 14.
    const double marginPt = radius_ * 1.5 + 2.0;
    double x0 = frame_.x - marginPt, y0 = frame_.y - marginPt;
    double x1 = frame_.maxX() + marginPt, y1 = frame_.maxY() + marginPt;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    // Starting on a whole device pixel keeps the mask's pixels aligned with the target's; min and
    // max allow for an axis the matrix flips.
    const double dx0 = std::floor(std::min(x0, x1)), dy0 = std::floor(std::min(y0, y1));
    const int w = static_cast<int>(std::ceil(std::max(x0, x1) - dx0)), h = static_cast<int>(std::ceil(std::max(y0, y1) - dy0));
    // With no area, or a mask over the image size limit, the content is drawn without its shadow.
    if (w <= 0 || h <= 0 || w > Image::kMaxSide || h > Image::kMaxSide) {
        drawChildren(ctx);
        return;
    }
    // An alpha-only surface keeps coverage and drops the content's colours; the tint comes later.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    {
        cairo_t* mcr = cairo_create(mask);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        // Shifts only the translation, so device pixel (dx0, dy0) lands on the mask's (0, 0) while
        // scale and rotation stay the same.
        m.x0 -= dx0;
        m.y0 -= dy0;
        cairo_set_matrix(mcr, &m);
        DrawContext maskCtx{mcr, ctx.scale};
        drawChildren(maskCtx);
        cairo_destroy(mcr);
    }
    // Cairo must finish pending drawing before the pixels are read directly, and be told through
    // mark_dirty after they are written.
    cairo_surface_flush(mask);
    // Cairo may pad rows, so the stride can exceed w; boxBlur expects tightly packed rows, hence
    // the copies in and out.
    const int stride = cairo_image_surface_get_stride(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    std::vector<uint8_t> plane(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) plane[static_cast<size_t>(y) * w + x] = data[static_cast<size_t>(y) * stride + x];
    }
    // Box width for three passes approximating σ: w = sqrt(12σ²/3 + 1).
    const int boxRadius = static_cast<int>(std::lround((std::sqrt(4.0 * sigmaPx * sigmaPx + 1.0) - 1.0) * 0.5));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(plane, w, h, boxRadius, true);
        boxBlur(plane, w, h, boxRadius, false);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) data[static_cast<size_t>(y) * stride + x] = plane[static_cast<size_t>(y) * w + x];
    }
    cairo_surface_mark_dirty(mask);

    // The offset is in points: the current matrix turns it into device pixels.
    double ox = dx_, oy = dy_;
    cairo_user_to_device_distance(cr, &ox, &oy);
    cairo_save(cr);
    // The mask is already in device pixels; under the view's matrix it would be scaled a second
    // time.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, color_.r, color_.g, color_.b, color_.a);
    cairo_mask_surface(cr, mask, dx0 + ox, dy0 + oy);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
    drawChildren(ctx);
}

// ---- Clip and transform --------------------------------------------------------------------------

void ClipView::draw(DrawContext& ctx) const {
    // cairo_clip can only narrow the current clip, so the restore is what frees later siblings
    // from it.
    cairo_save(ctx.cr);
    shape_.addPath(ctx.cr, frame_);
    cairo_clip(ctx.cr);
    drawChildren(ctx);
    cairo_restore(ctx.cr);
}

Hit ClipView::hitTest(Point p) const { return shape_.contains(frame_, p) ? hitTestChildren(p) : Hit::none(); }

Hit GestureView::hitTest(Point p) const {
    Hit hit = hitTestChildren(p);
    // The innermost drag wins: a hit passes outward from the children, and this view claims it
    // only if none below has.
    if (hit.takesPointer() && hit.gesture == nullptr && drag_) hit.gesture = this;
    return hit;
}

// Scale, then rotation, both about the frame's centre, then the offset, which is therefore neither
// scaled nor turned. With centre (50, 50), scale 2 and dx 10, the point (60, 50) goes to (70, 50)
// and then (80, 50).
Affine TransformView::childTransform() const {
    Affine t;
    if (scale_ != 1.0) t = Affine::scaling(scale_).translatedAbout(frame_.center());
    if (radians_ != 0.0) t = t.then(Affine::rotation(radians_, frame_.center()));
    if (dx_ != 0.0 || dy_ != 0.0) t = t.then(Affine::translation(dx_, dy_));
    return t;
}

}  // namespace plat::draw2d
