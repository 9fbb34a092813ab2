/*
 * Draws into an image's own pixels by wrapping them in a Cairo surface. The constructor makes the
 * surface, then the context, and leaves the context pointer null if either fails; the drawing
 * methods test that pointer before they draw. For a bottom-left origin the constructor sets a
 * flipping transform that fills, strokes and images go through, while text is placed in
 * untransformed pixels. drawImageFilling works on a caller's context instead and shares only the
 * image helpers.
 */
#include "Platform/Draw2D/Canvas.hpp"

#include "Platform/Core/Image.hpp"

#include <cairo.h>

#include <algorithm>

namespace plat::draw2d {
namespace {

// Whatever is not opaque is taken as premultiplied, so callers rule out straight alpha with
// isDrawable first.
cairo_format_t cairoFormat(const plat::Image& image) {
    return image.alpha == AlphaMode::opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
}

// Cairo's image surfaces hold BGRA with premultiplied alpha (or an unused fourth byte).
bool isDrawable(const plat::Image& image) {
    return image.isWellFormed() && !image.empty() && image.order == PixelOrder::bgra && image.alpha != AlphaMode::straight;
}

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

Canvas::Canvas(plat::Image& image, Origin origin) : image_(image), origin_(origin) {
    if (!isDrawable(image)) return;
    // The surface borrows the pixel buffer: resizing `pixels` while the canvas lives would leave
    // Cairo writing to freed memory.
    surface_ = cairo_image_surface_create_for_data(image.pixels.data(), cairoFormat(image), image.width,
                                                   image.height, image.stride());
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        return;
    }
    cr_ = cairo_create(surface_);
    // surface_ stays set on this path; the destructor releases it.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cr_ = nullptr;
        return;
    }
    if (origin_ == Origin::bottomLeft) {
        // Translating before scaling maps y to height - y: in an image 100 high, 0 is the bottom
        // edge and 100 the top. The other order would put the drawing outside the image.
        cairo_translate(cr_, 0.0, double(image.height));
        cairo_scale(cr_, 1.0, -1.0);
    }
}

Canvas::~Canvas() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) {
        // Cairo may hold drawing back until a flush, so the image is sure to be complete only once
        // the canvas is destroyed.
        cairo_surface_flush(surface_);
        cairo_surface_destroy(surface_);
    }
}

void Canvas::fill(const Rect& rect, const Color& color, const Shape& shape) {
    if (cr_ == nullptr) return;
    shape.addPath(cr_, rect);
    setColor(cr_, color);
    // Filling also clears the path, so the next shape does not include this one.
    cairo_fill(cr_);
}

void Canvas::stroke(const Rect& rect, const Color& color, double lineWidth, const Shape& shape) {
    if (cr_ == nullptr) return;
    shape.addPath(cr_, rect);
    setColor(cr_, color);
    cairo_set_line_width(cr_, lineWidth);
    cairo_stroke(cr_);
}

void Canvas::strokeSegments(std::span<const std::pair<Point, Point>> segments, const Color& color, double lineWidth) {
    if (cr_ == nullptr || segments.empty()) return;
    cairo_new_path(cr_);
    for (const auto& [from, to] : segments) {
        // Each move starts a new sub-path, so one segment's end is not joined to the next one's
        // start.
        cairo_move_to(cr_, from.x, from.y);
        cairo_line_to(cr_, to.x, to.y);
    }
    setColor(cr_, color);
    cairo_set_line_width(cr_, lineWidth);
    cairo_stroke(cr_);
}

void Canvas::drawImage(const plat::Image& image, const Rect& rect) {
    // Written as `!(x > 0.0)`, the size tests also turn away NaN, which `x <= 0.0` would let
    // through.
    if (cr_ == nullptr || !isDrawable(image) || !(rect.width > 0.0) || !(rect.height > 0.0)) return;
    // Cairo only reads the source surface.
    auto* data = const_cast<unsigned char*>(image.pixels.data());
    cairo_surface_t* source = cairo_image_surface_create_for_data(data, cairoFormat(image), image.width,
                                                                  image.height, image.stride());
    if (cairo_surface_status(source) == CAIRO_STATUS_SUCCESS) {
        cairo_save(cr_);
        cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr_);
        cairo_translate(cr_, rect.x, rect.y);
        if (origin_ == Origin::bottomLeft) {
            // Image rows run from the top: keep the picture upright.
            cairo_translate(cr_, 0.0, rect.height);
            // This cancels the constructor's flip inside the rectangle: with rect.y = 10 and a
            // height of 40, the image's top row lands at y = 50, the rectangle's upper edge.
            cairo_scale(cr_, 1.0, -1.0);
        }
        // From here one unit is one image pixel: an image 200 wide in a rectangle 50 wide is
        // scaled by 0.25.
        cairo_scale(cr_, rect.width / double(image.width), rect.height / double(image.height));
        cairo_set_source_surface(cr_, source, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
        // Samples beyond the image repeat its edge pixels; otherwise filtering would blend the
        // border with transparency and leave soft edges.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        cairo_paint(cr_);
        // Restoring drops the source pattern too, so the context keeps no hold on pixels that
        // belong to the caller.
        cairo_restore(cr_);
    }
    cairo_surface_destroy(source);
}

void Canvas::drawText(std::string_view text, const Font& font, const Color& color, Point baselineStart) {
    if (cr_ == nullptr) return;
    TextLayout layout(text, font);
    // Text is placed without the flip, so a bottom-left y becomes a distance from the top: 30 in
    // an image 100 high gives 70.
    const double y = origin_ == Origin::bottomLeft ? double(image_.height) - baselineStart.y : baselineStart.y;
    cairo_save(cr_);
    // Under the flipped transform the glyphs would come out mirrored.
    cairo_identity_matrix(cr_);
    layout.draw(cr_, {baselineStart.x, y - layout.baseline()}, color);
    cairo_restore(cr_);
}

std::pair<std::string, double> Canvas::drawText(std::string_view text, const Font& font, const Color& color, Point baselineStart,
                                                double maxWidth, double minimumScale) {
    maxWidth = std::max(0.0, maxWidth);
    // The lower bound keeps a zero or negative minimum from asking for a font of no size.
    minimumScale = std::clamp(minimumScale, 0.01, 1.0);
    const std::optional<double> fits = fittingScale(text, font, maxWidth, minimumScale);
    const double scale = fits.value_or(minimumScale);
    TextLayout layout(text, font.scaled(scale));
    // No fitting scale means the text is too wide even at minimumScale, and only then is it cut.
    if (!fits) layout.setWidth(maxWidth, TextWrap::ellipsizeEnd);
    // Measuring does not need the context, so an invalid canvas still returns the text and scale
    // while drawing nothing.
    if (cr_ != nullptr) {
        const double y = origin_ == Origin::bottomLeft ? double(image_.height) - baselineStart.y : baselineStart.y;
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        layout.draw(cr_, {baselineStart.x, y - layout.baseline()}, color);
        cairo_restore(cr_);
    }
    return {layout.visibleText(), scale};
}

void drawImageFilling(cairo_t* cr, const plat::Image& image, const Rect& rect) {
    if (cr == nullptr || !isDrawable(image) || !(rect.width > 0.0) || !(rect.height > 0.0)) return;
    auto* data = const_cast<unsigned char*>(image.pixels.data());  // Cairo only reads the source
    cairo_surface_t* source = cairo_image_surface_create_for_data(data, cairoFormat(image), image.width,
                                                                  image.height, image.stride());
    if (cairo_surface_status(source) == CAIRO_STATUS_SUCCESS) {
        // The larger ratio covers both directions: a 100×50 image in a 100×100 rectangle gets
        // max(1, 2) = 2 and becomes 200×100. Centred below, it loses 50 on the left and 50 on the
        // right to the clip.
        const double scale = std::max(rect.width / double(image.width), rect.height / double(image.height));
        cairo_save(cr);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr);
        cairo_translate(cr, rect.midX() - image.width * scale * 0.5, rect.midY() - image.height * scale * 0.5);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, source, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(source);
}

}  // namespace plat::draw2d
