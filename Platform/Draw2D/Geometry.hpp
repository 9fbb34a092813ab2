/*
 * Supplies the arithmetic that layout and drawing share, as small value types whose operations
 * return new values instead of changing their operands. A size flows from a proposal, through the
 * fallback for missing dimensions, to an alignment that turns it into an origin inside an outer
 * rectangle. Transforms are built from elementary maps and chained in reading order, with the left
 * one acting first. Nothing here clamps or normalises, so negative extents pass straight through
 * to the caller.
 */
#pragma once
// Points, sizes, rectangles, insets, alignments and 2-D affine transforms of the view toolkit.
// Everything is in layout points (doubles); the host's scale turns points into pixels only when drawing.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace plat::draw2d {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    Point center() const { return {midX(), midY()}; }
    Size size() const { return {width, height}; }
    // The left and top edges are inside, the right and bottom edges outside. With {0, 0, 10, 10},
    // (0, 0) hits and (10, 5) misses, so two boxes sharing an edge don't both claim a point on it,
    // and a box of zero width or height contains nothing.
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    // Negative insets grow the box. Too large an inset isn't clamped: a width of 10 with dx = 6
    // becomes -2.
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2.0 * dx, height - 2.0 * dy}; }
    // An empty rectangle still counts with its origin: {0, 0, 0, 0} united with {10, 10, 5, 5}
    // gives {0, 0, 15, 15}. Start a running union from the first real box, not from a default one.
    Rect united(const Rect& o) const {
        const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
    }
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0.0;
    double leading = 0.0;
    double bottom = 0.0;
    double trailing = 0.0;

    static EdgeInsets all(double v) { return {v, v, v, v}; }
    // The parameters come horizontal first, while the members are ordered top, leading, bottom,
    // trailing; hence the swapped initialiser.
    static EdgeInsets symmetric(double horizontal, double vertical) { return {vertical, horizontal, vertical, horizontal}; }
    double horizontal() const { return leading + trailing; }
    double vertical() const { return top + bottom; }
    bool operator==(const EdgeInsets&) const = default;
};

// What a parent offers a child; an absent dimension asks for the child's ideal length.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;

    static ProposedSize unspecified() { return {}; }
    static ProposedSize of(Size s) { return {s.width, s.height}; }
    // Each dimension falls back on its own, so a fixed width can be combined with the fallback
    // height.
    Size replacingUnspecified(Size fallback) const { return {width.value_or(fallback.width), height.value_or(fallback.height)}; }
    bool operator==(const ProposedSize&) const = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    static constexpr Alignment center() { return {}; }
    static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
    static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
    static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
    static constexpr Alignment trailing() { return {HorizontalAlignment::trailing, VerticalAlignment::center}; }
    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }

    // Origin of a box of `inner` size placed in `outer` by this alignment.
    Point place(Size inner, const Rect& outer) const {
        // Leading and top need no branch because they keep the outer origin. An inner box larger
        // than the outer one overhangs: centring 120 in 100 shifts the origin by -10, spilling
        // equally on both sides.
        double px = outer.x, py = outer.y;
        if (horizontal == HorizontalAlignment::center) px += (outer.width - inner.width) * 0.5;
        if (horizontal == HorizontalAlignment::trailing) px += outer.width - inner.width;
        if (vertical == VerticalAlignment::center) py += (outer.height - inner.height) * 0.5;
        if (vertical == VerticalAlignment::bottom) py += outer.height - inner.height;
        return {px, py};
    }
    bool operator==(const Alignment&) const = default;
};

// A point relative to a rectangle: (0, 0) top-leading, (1, 1) bottom-trailing.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;

    static constexpr UnitPoint topLeading() { return {0.0, 0.0}; }
    static constexpr UnitPoint top() { return {0.5, 0.0}; }
    static constexpr UnitPoint bottom() { return {0.5, 1.0}; }
    static constexpr UnitPoint bottomTrailing() { return {1.0, 1.0}; }
    static constexpr UnitPoint leading() { return {0.0, 0.5}; }
    static constexpr UnitPoint trailing() { return {1.0, 0.5}; }
    // Interpolates along each side without clamping, so coordinates outside 0 to 1 land outside
    // the rectangle. For x = 10, width = 40 and a unit x of 0.5 the result is 30.
    Point in(const Rect& r) const { return {r.x + x * r.width, r.y + y * r.height}; }
    bool operator==(const UnitPoint&) const = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty (the layout of cairo_matrix_t).
struct Affine {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;

    static Affine translation(double dx, double dy) { return {1.0, 0.0, 0.0, 1.0, dx, dy}; }
    static Affine scaling(double s) { return {s, 0.0, 0.0, s, 0.0, 0.0}; }
    // Rotation by `radians` (clockwise on screen, y grows downwards) about `pivot`.
    static Affine rotation(double radians, Point pivot) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        // The matrix turns about the origin, and the helper moves the pivot there and back. A
        // quarter turn sends (1, 0) to (0, 1), which is downwards on screen.
        return Affine{cs, sn, -sn, cs, 0.0, 0.0}.translatedAbout(pivot);
    }
    // self applied first, then `next`.
    Affine then(const Affine& n) const {
        // Order matters: scaling(2).then(translation(10, 0)) sends x = 1 to 12, while the reverse
        // chain sends it to 22.
        return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c, c * n.b + d * n.d,
                tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    std::optional<Affine> inverted() const {
        const double det = a * d - b * c;
        // The negated comparison also rejects a NaN determinant, which a plain "less than" test
        // would let through. The limit is absolute, so a very small uniform scale such as 1e-7
        // (determinant 1e-14) counts as not invertible.
        if (!(std::abs(det) > 1e-12)) return std::nullopt;
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        // The new translation is the old one sent through the inverted linear part and negated.
        // For a scale of 2 with tx = 10 it is -5, so 12 maps back to 1.
        return Affine{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    // Bounding box of a transformed rectangle.
    Rect apply(const Rect& r) const {
        const Point q[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                            apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
        // Seeding from a real corner instead of zero keeps the box from being stretched to the
        // origin.
        double x0 = q[0].x, y0 = q[0].y, x1 = q[0].x, y1 = q[0].y;
        for (const Point& p : q) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool operator==(const Affine&) const = default;

    // This map applied about `p` instead of the origin.
    Affine translatedAbout(Point p) const {
        // Moves `p` to the origin, applies this map, then moves back, so for a purely linear map
        // `p` stays fixed. Scaling by 2 about x = 10 takes 0 to -10, then -20, then -10.
        return translation(-p.x, -p.y).then(*this).then(translation(p.x, p.y));
    }
};

}  // namespace plat::draw2d
