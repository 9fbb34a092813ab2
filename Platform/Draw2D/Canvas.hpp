#pragma once
// Immediate drawing into an image, for pictures made in code rather than laid out as views (video frames,
// proof images, captions): filled shapes, stroked segments, images, and single lines of text placed by
// their baseline.
// - Coordinates are pixels. With `Origin::bottomLeft`, y grows upwards from the bottom edge (the way the
//   creator tools' drawings are given); text stays upright either way.
// - Any thread: text uses the calling thread's Pango context.
// - A canvas over an image it cannot draw on (malformed, too large) is not valid and draws nothing.

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Draw2D/Shape.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

typedef struct _cairo_surface cairo_surface_t;

namespace plat::draw2d {

class Canvas {
public:
    enum class Origin { topLeft, bottomLeft };

    // Draws into `image` (BGRA, premultiplied or opaque), which must outlive the canvas.
    explicit Canvas(plat::Image& image, Origin origin = Origin::topLeft);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool isValid() const { return cr_ != nullptr; }

    void fill(const Rect& rect, const Color& color, const Shape& shape = Shape::rectangle());
    // The outline of `shape` in `rect`, stroked centred on the path.
    void stroke(const Rect& rect, const Color& color, double lineWidth, const Shape& shape = Shape::rectangle());
    // All segments as one path, stroked once (overlaps are not painted twice).
    void strokeSegments(std::span<const std::pair<Point, Point>> segments, const Color& color, double lineWidth);
    // The image scaled to `rect` with bilinear filtering; nothing for an empty image.
    void drawImage(const plat::Image& image, const Rect& rect);
    // One line, no wrapping, its baseline starting at `baselineStart`.
    void drawText(std::string_view text, const Font& font, const Color& color, Point baselineStart);
    // One line at most `maxWidth` wide from `baselineStart`: whole when it fits, else shrunk (down to
    // `minimumScale` of the font's size), else cut at the end with an ellipsis at that scale. Returns the
    // text as drawn and the scale it was drawn at.
    std::pair<std::string, double> drawText(std::string_view text, const Font& font, const Color& color, Point baselineStart,
                                            double maxWidth, double minimumScale);

private:
    plat::Image& image_;
    Origin origin_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// The image scaled to cover `rect` with its proportions kept (the overflow cut at the rectangle), bilinear,
// onto any Cairo context in its current units; nothing for an empty or malformed image.
void drawImageFilling(cairo_t* cr, const plat::Image& image, const Rect& rect);

}  // namespace plat::draw2d
