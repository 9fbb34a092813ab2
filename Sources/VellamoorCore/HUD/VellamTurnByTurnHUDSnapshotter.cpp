/*
 * Draws two layers into one new bitmap, first the board frame and then the HUD, which the view
 * toolkit renders at the same pixel size. Input is checked before anything is allocated, and a
 * failure at a later step gives back no image rather than a half-drawn one.
 */
#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"

#include "Platform/Draw2D/ViewHost.hpp"

#include <cairo.h>

#include <cmath>

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;

namespace {

// Paints a BGRA image, premultiplied or opaque, at the origin, not tiled. Cairo only reads the pixels.
void paintImage(cairo_t* cr, const Image& image) {
    auto* data = const_cast<unsigned char*>(image.pixels.data());
    // As RGB24 the fourth byte is ignored, so an opaque image covers fully whatever its alpha
    // bytes hold.
    const cairo_format_t format = image.alpha == AlphaMode::opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, format, image.width, image.height, image.stride());
    cairo_set_source_surface(cr, surface, 0.0, 0.0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_rectangle(cr, 0.0, 0.0, image.width, image.height);
    cairo_fill(cr);
    // Gives up only the reference made here; the context keeps its own through the current source.
    cairo_surface_destroy(surface);
}

}  // namespace

std::optional<Image> VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(const Image& overMetalFrame,
                                                                             const VellamHUDStateSnapshot& state, double scale,
                                                                             bool opaqueRGB) {
    const int w = overMetalFrame.width, h = overMetalFrame.height;
    // The scale is tested before it divides the frame size; NaN and infinity are refused too.
    if (!overMetalFrame.isWellFormed() || overMetalFrame.empty() || !std::isfinite(scale) || scale <= 0.0) return std::nullopt;

    // The HUD layer: the live view with inert actions, laid out in points, kept transparent.
    const VellamTurnByTurnHUDView view(state, VellamHUDActions{});
    // A frame 2560 pixels wide at scale 2 is laid out as 1280 points.
    const double pointsW = w / scale, pointsH = h / scale;
    // The closure refers to the local view, which is declared before the host and so outlives it.
    plat::draw2d::ViewHost host([&view, pointsW, pointsH] {
        return view.body().frame(pointsW, pointsH, plat::draw2d::Alignment::center());
    });
    Image hud = host.render(w, h, scale);
    if (hud.width != w || hud.height != h) return std::nullopt;

    Image out(w, h, PixelOrder::bgra, opaqueRGB ? AlphaMode::opaque : AlphaMode::premultiplied);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(out.pixels.data(), opaqueRGB ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                                   w, h, out.stride());
    // On failure Cairo returns an error surface, not null, and that one must be destroyed as well.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0.04, 0.08, 0.06, 1.0);
    cairo_paint(cr);
    // BGRA frames are drawn in place; other layouts are converted first.
    if (overMetalFrame.order == PixelOrder::bgra && overMetalFrame.alpha != AlphaMode::straight) {
        paintImage(cr, overMetalFrame);
    } else {
        // Cairo blends premultiplied colour, so straight alpha has to be converted even when the
        // byte order already fits.
        paintImage(cr, overMetalFrame.converted(PixelOrder::bgra, AlphaMode::premultiplied));
    }
    paintImage(cr, hud);
    // A context keeps its first error, so one test after all the drawing covers every step; it
    // must come before the destroy.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Pending drawing must reach the pixels before they are touched directly below.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!ok) return std::nullopt;
    if (opaqueRGB) {
        // Cairo leaves the unused byte of RGB24 pixels undefined; an opaque image says 255 there.
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    }
    return out;
}
