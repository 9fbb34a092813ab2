#pragma once
// The shapes views fill, stroke and clip with. "Continuous" corners are drawn as circular ones.

#include "Platform/Draw2D/Geometry.hpp"

typedef struct _cairo cairo_t;

namespace plat::draw2d {

struct Shape {
    enum class Kind { rectangle, roundedRectangle, capsule, circle, ellipse };
    Kind kind = Kind::rectangle;
    double cornerRadius = 0.0;

    static constexpr Shape rectangle() { return {Kind::rectangle, 0.0}; }
    static constexpr Shape roundedRectangle(double radius) { return {Kind::roundedRectangle, radius}; }
    static constexpr Shape capsule() { return {Kind::capsule, 0.0}; }
    // The largest circle centred in the rectangle.
    static constexpr Shape circle() { return {Kind::circle, 0.0}; }
    static constexpr Shape ellipse() { return {Kind::ellipse, 0.0}; }

    // Replaces the current path with the outline of the shape in `rect`.
    void addPath(cairo_t* cr, const Rect& rect) const;
    bool contains(const Rect& rect, Point p) const;
    bool operator==(const Shape&) const = default;

private:
    double effectiveRadius(const Rect& rect) const;
};

}  // namespace plat::draw2d
