/*
 * Traces a shape's outline into a Cairo context and tests whether a point lies inside it, both
 * from the same rectangle. Rounded corners, capsules and circles take their radius from one shared
 * helper, so the drawn outline and the hit area agree. Ellipses bypass it and are treated as a
 * scaled unit circle.
 */
#include "Platform/Draw2D/Shape.hpp"

#include <cairo.h>

#include <numbers>

namespace plat::draw2d {

double Shape::effectiveRadius(const Rect& r) const {
    const double half = std::max(0.0, std::min(r.width, r.height) * 0.5);
    switch (kind) {
        // In a 100 × 40 rectangle the radius is capped at 20, so neighbouring corner arcs cannot
        // overlap.
        case Kind::roundedRectangle: return std::clamp(cornerRadius, 0.0, half);
        case Kind::capsule:
        case Kind::circle: return half;
        case Kind::rectangle:
        case Kind::ellipse: break;
    }
    return 0.0;
}

void Shape::addPath(cairo_t* cr, const Rect& r) const {
    cairo_new_path(cr);
    if (r.width <= 0.0 || r.height <= 0.0) return;
    constexpr double pi = std::numbers::pi;
    if (kind == Kind::ellipse) {
        cairo_save(cr);
        cairo_translate(cr, r.midX(), r.midY());
        cairo_scale(cr, r.width * 0.5, r.height * 0.5);
        cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * pi);
        // Undoes the scaling but keeps the path, so a later stroke has an even width.
        cairo_restore(cr);
        return;
    }
    if (kind == Kind::circle) {
        cairo_arc(cr, r.midX(), r.midY(), effectiveRadius(r), 0.0, 2.0 * pi);
        cairo_close_path(cr);
        return;
    }
    const double rad = effectiveRadius(r);
    if (rad <= 0.0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    // Cairo links each arc to the previous one with a straight line, which forms the sides.
    cairo_arc(cr, r.maxX() - rad, r.minY() + rad, rad, -pi / 2.0, 0.0);
    cairo_arc(cr, r.maxX() - rad, r.maxY() - rad, rad, 0.0, pi / 2.0);
    cairo_arc(cr, r.minX() + rad, r.maxY() - rad, rad, pi / 2.0, pi);
    cairo_arc(cr, r.minX() + rad, r.minY() + rad, rad, pi, 3.0 * pi / 2.0);
    cairo_close_path(cr);
}

bool Shape::contains(const Rect& r, Point p) const {
    if (!r.contains(p)) return false;
    if (kind == Kind::ellipse) {
        const double nx = (p.x - r.midX()) / (r.width * 0.5), ny = (p.y - r.midY()) / (r.height * 0.5);
        return nx * nx + ny * ny <= 1.0;
    }
    const double rad = effectiveRadius(r);
    if (kind == Kind::circle) {
        const double dx = p.x - r.midX(), dy = p.y - r.midY();
        return dx * dx + dy * dy <= rad * rad;
    }
    if (rad <= 0.0) return true;
    // Outside the rounded corners only when inside a corner square and beyond the arc.
    const double cx = std::clamp(p.x, r.minX() + rad, r.maxX() - rad);
    // Clamping finds the nearest corner centre; between the centres on an axis, that axis
    // contributes no distance.
    const double cy = std::clamp(p.y, r.minY() + rad, r.maxY() - rad);
    const double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= rad * rad;
}

}  // namespace plat::draw2d
