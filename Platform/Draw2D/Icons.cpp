// Every symbol of the views, one small path each, on a grid 24 units high.
#include "Platform/Draw2D/Icons.hpp"

#include <cairo.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace plat::draw2d {

namespace {

constexpr double kPi = std::numbers::pi;
// Cairo arcs take radians, and with y growing downwards angles increase clockwise: 0 points right,
// 90 down, -90 up.
constexpr double deg(double d) { return d * kPi / 180.0; }

// Drawing state for one symbol: fills in the symbol's colour, knock-outs clear what lies beneath
// (all inside one group, so holes show what is behind the symbol).
struct Pen {
    cairo_t* cr;
    double width;  // stroke width in grid units for the weight

    // Filling consumes the current path, as do the three methods after it. A shape that is both
    // cleared and painted must therefore have its path built twice.
    void fill() const {
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_fill(cr);
    }
    void stroke(double width) const {
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    }
    // Clearing erases colour and alpha inside the path. The operator goes back to OVER afterwards
    // so that later direct cairo calls paint normally.
    void knockFill() const {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    void knockStroke(double width) const {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    void circle(double cx, double cy, double r) const {
        // Without a new sub-path, cairo would draw a line from the current point to the start of
        // the arc.
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, 0.0, 2.0 * kPi);
        cairo_close_path(cr);
    }
    // Four corner arcs, clockwise from the top right; cairo joins them with the straight sides by
    // itself. The radius should not exceed half the shorter side. At exactly half the shape
    // becomes a capsule, as with the microphone's 7-wide body and radius of 3.5.
    void roundedRect(double x, double y, double w, double h, double r) const {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -kPi / 2.0, 0.0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0.0, kPi / 2.0);
        cairo_arc(cr, x + r, y + h - r, r, kPi / 2.0, kPi);
        cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
        cairo_close_path(cr);
    }
    void segment(double x0, double y0, double x1, double y1) const {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
    }
    // Appends a unit circle under a temporary transform. Restoring before the caller strokes keeps
    // the outline but drops the scale, so the line has the same width all round. Both radii must
    // be non-zero, since a zero scale gives cairo a matrix it can't invert.
    void ellipse(double cx, double cy, double rx, double ry, double rotation) const {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_rotate(cr, rotation);
        cairo_scale(cr, rx, ry);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * kPi);
        cairo_close_path(cr);
        cairo_restore(cr);
    }
};

// A bust (head and shoulders) with its head centred at (cx, headY).
void bustPath(const Pen& p, double cx, double headY, double headR, double shoulderHalf, double top, double bottom) {
    // Only builds the path: the head and torso are separate sub-paths, and the caller decides
    // whether to fill or clear them. The visible neck gap is `top` minus (headY + headR), for
    // example 13.6 - 11.6 = 2.0 in "person.fill".
    p.circle(cx, headY, headR);
    cairo_new_sub_path(p.cr);
    cairo_move_to(p.cr, cx - shoulderHalf, bottom);
    cairo_line_to(p.cr, cx - shoulderHalf, top + 4.0);
    // The two curves mirror each other about cx and meet at the crest (cx, top). The sides begin 4
    // units below it, so `bottom` has to lie lower than top + 4.
    cairo_curve_to(p.cr, cx - shoulderHalf, top + 1.2, cx - shoulderHalf * 0.55, top, cx, top);
    cairo_curve_to(p.cr, cx + shoulderHalf * 0.55, top, cx + shoulderHalf, top + 1.2, cx + shoulderHalf, top + 4.0);
    cairo_line_to(p.cr, cx + shoulderHalf, bottom);
    cairo_close_path(p.cr);
}

// Leaves the path for the caller to fill. The outline is symmetric about y = 12 and its mouth
// stands at x = 13.5, which is why the sound arcs are centred on (13.5, 12).
void speakerPath(const Pen& p) {
    cairo_move_to(p.cr, 2.5, 9.0);
    cairo_line_to(p.cr, 7.5, 9.0);
    cairo_line_to(p.cr, 13.5, 3.5);
    cairo_line_to(p.cr, 13.5, 20.5);
    cairo_line_to(p.cr, 7.5, 15.0);
    cairo_line_to(p.cr, 2.5, 15.0);
    cairo_close_path(p.cr);
}

void star4(const Pen& p, double cx, double cy, double r) {
    // Both control points of each curve coincide close to the centre, which pulls the sides
    // inwards into a concave star. For r = 8.5 the offset is 1.36; a larger factor makes the star
    // fatter. Stars are only appended, so several can share one fill or knock-out.
    const double k = r * 0.16;
    cairo_move_to(p.cr, cx, cy - r);
    cairo_curve_to(p.cr, cx + k, cy - k, cx + k, cy - k, cx + r, cy);
    cairo_curve_to(p.cr, cx + k, cy + k, cx + k, cy + k, cx, cy + r);
    cairo_curve_to(p.cr, cx - k, cy + k, cx - k, cy + k, cx - r, cy);
    cairo_curve_to(p.cr, cx - k, cy - k, cx - k, cy - k, cx, cy - r);
    cairo_close_path(p.cr);
}

// Strokes the whole current path, not just the arc, so earlier shapes must already be filled or
// stroked.
void arcStroke(const Pen& p, double cx, double cy, double r, double a0, double a1, double width) {
    cairo_new_sub_path(p.cr);
    cairo_arc(p.cr, cx, cy, r, a0, a1);
    p.stroke(width);
}

// The body is filled first and the pips are then cleared together, leaving see-through holes.
// Expects 1 to 6 pips.
void dieFace(const Pen& p, int pips) {
    p.roundedRect(2.5, 2.5, 19.0, 19.0, 4.6);
    p.fill();
    constexpr double lo = 7.6, mid = 12.0, hi = 16.4, r = 1.95;
    std::array<std::pair<double, double>, 6> spots{};
    int n = 0;
    const auto add = [&](double x, double y) { spots[static_cast<size_t>(n++)] = {x, y}; };
    // The layout builds up in pairs: odd counts get the centre, 2 and up one diagonal, 4 and up
    // the other, and 6 the middle of both sides. So 5 is centre plus four corners, and 6 uses all
    // six slots of the array.
    if (pips % 2 == 1) add(mid, mid);
    if (pips >= 2) add(hi, lo), add(lo, hi);
    if (pips >= 4) add(lo, lo), add(hi, hi);
    if (pips == 6) add(lo, mid), add(hi, mid);
    for (int i = 0; i < n; ++i) p.circle(spots[static_cast<size_t>(i)].first, spots[static_cast<size_t>(i)].second, r);
    p.knockFill();
}

using DrawFn = void (*)(const Pen&);

// The height is fixed at 24 for the whole table, so only the width is stored. Each `draw` works in
// these grid units and knows nothing of the final size or position.
struct SymbolDef {
    std::string_view name;
    double gridWidth;
    DrawFn draw;
};

// Names must be unique, because the lookup stops at the first match. The lambdas capture nothing,
// which lets them convert to plain function pointers. Caps and joins set inside a symbol need no
// reset, since popping the group restores the graphics state.
const auto kSymbols = std::to_array<SymbolDef>({
    {"leaf.fill", 26.0,
     [](const Pen& p) {
         cairo_move_to(p.cr, 5.0, 20.5);
         cairo_curve_to(p.cr, 3.0, 10.0, 10.5, 3.0, 23.5, 3.0);
         cairo_curve_to(p.cr, 23.5, 15.0, 17.0, 22.0, 6.5, 20.5);
         cairo_close_path(p.cr);
         p.fill();
         cairo_move_to(p.cr, 7.0, 18.5);
         cairo_curve_to(p.cr, 10.0, 13.0, 14.0, 9.5, 19.0, 7.0);
         // The vein is cut before the stem is drawn; in the other order the cut would also run
         // through the stem where the two meet.
         p.knockStroke(p.width * 0.55);
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         p.segment(2.5, 23.0, 7.5, 17.0);
         p.stroke(p.width);
     }},
    {"arrow.up.arrow.down.square", 24.0,
     [](const Pen& p) {
         p.roundedRect(2.5, 2.5, 19.0, 19.0, 4.5);
         p.stroke(p.width);
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(p.cr, CAIRO_LINE_JOIN_ROUND);
         // Both shafts and both heads collect in one path and are stroked together.
         p.segment(9.0, 17.0, 9.0, 7.0);
         cairo_move_to(p.cr, 6.0, 10.0);
         cairo_line_to(p.cr, 9.0, 7.0);
         cairo_line_to(p.cr, 12.0, 10.0);
         p.segment(15.0, 7.0, 15.0, 17.0);
         cairo_move_to(p.cr, 12.0, 14.0);
         cairo_line_to(p.cr, 15.0, 17.0);
         cairo_line_to(p.cr, 18.0, 14.0);
         p.stroke(p.width);
     }},
    {"camera.aperture", 24.0,
     [](const Pen& p) {
         const double cx = 12.0, cy = 12.0, outer = 9.8, inner = 4.4;
         p.circle(cx, cy, outer);
         p.stroke(p.width);
         // Each blade edge runs from a vertex of the inner hexagon along the next edge to the rim.
         for (int i = 0; i < 6; ++i) {
             // Vertices sit 60 degrees apart starting at the top. For i = 0 the edge starts at
             // (12, 7.6) and heads for (15.81, 9.8).
             const double a0 = deg(60.0 * i - 90.0), a1 = deg(60.0 * (i + 1) - 90.0);
             const double vx = cx + inner * std::cos(a0), vy = cy + inner * std::sin(a0);
             double dx = cx + inner * std::cos(a1) - vx, dy = cy + inner * std::sin(a1) - vy;
             const double len = std::hypot(dx, dy);
             // With a direction of unit length, t below is a plain distance along the edge.
             dx /= len, dy /= len;
             const double ox = vx - cx, oy = vy - cy;
             // Solves |o + t·d| = outer for t. The vertex lies inside the rim, so c is negative,
             // the root is real and the plus sign picks the hit ahead. For i = 0, b = -2.2 and c =
             // -76.68 give t of about 11.23, ending near (21.73, 13.21).
             const double b = ox * dx + oy * dy, c = ox * ox + oy * oy - outer * outer;
             const double t = -b + std::sqrt(b * b - c);
             p.segment(vx, vy, vx + dx * t, vy + dy * t);
         }
         p.stroke(p.width * 0.85);
     }},
    {"video.fill", 34.0,
     [](const Pen& p) {
         p.roundedRect(2.0, 5.0, 20.5, 14.0, 3.6);
         p.fill();
         cairo_move_to(p.cr, 24.0, 10.2);
         cairo_line_to(p.cr, 31.5, 5.8);
         cairo_line_to(p.cr, 31.5, 18.2);
         cairo_line_to(p.cr, 24.0, 13.8);
         cairo_close_path(p.cr);
         p.fill();
     }},
    {"gyroscope", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 8.6);
         p.stroke(p.width);
         p.ellipse(12.0, 12.0, 10.8, 3.6, deg(-28.0));
         p.stroke(p.width * 0.85);
         p.circle(12.0, 12.0, 2.2);
         p.fill();
     }},
    {"globe.americas.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.3);
         p.fill();
         // The vertical radius equals the disc's, so the meridian lines run right up to the poles.
         p.ellipse(12.0, 12.0, 4.6, 10.3, 0.0);
         p.knockStroke(p.width * 0.6);
         p.segment(1.7, 12.0, 22.3, 12.0);
         // At 5 units from the centre the disc is about 9.0 wide to each side, so these lines stop
         // some 0.3 short of the rim.
         p.segment(3.3, 7.0, 20.7, 7.0);
         p.segment(3.3, 17.0, 20.7, 17.0);
         p.knockStroke(p.width * 0.6);
     }},
    {"person.2.fill", 34.0,
     [](const Pen& p) {
         // The rear figure goes first, so that the front one can be cut out of it.
         bustPath(p, 23.0, 7.2, 4.0, 8.2, 12.6, 20.0);
         p.fill();
         bustPath(p, 12.0, 8.6, 4.5, 9.0, 14.0, 22.0);
         // The cleared line straddles the front outline, so 1.5 units of its 3.0 fall outside and
         // separate the two figures. This gap is the same for every weight.
         p.knockStroke(3.0);
         bustPath(p, 12.0, 8.6, 4.5, 9.0, 14.0, 22.0);
         p.fill();
     }},
    {"speaker.slash.fill", 30.0,
     [](const Pen& p) {
         speakerPath(p);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         p.segment(3.0, 2.5, 23.0, 21.5);
         // Clears a channel wider than the slash that follows. At the regular width of 1.6 it is
         // 4.16 wide, leaving 1.28 free on either side.
         p.knockStroke(p.width * 2.6);
         p.segment(3.0, 2.5, 23.0, 21.5);
         p.stroke(p.width);
         // Drawn after the cut and ended at 20 degrees, which keeps it above the slash; that
         // leaves the mouth at roughly 44 degrees.
         arcStroke(p, 13.5, 12.0, 6.0, deg(-45.0), deg(20.0), p.width);
     }},
    {"speaker.wave.2.fill", 30.0,
     [](const Pen& p) {
         speakerPath(p);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         // Both waves share the centre of the speaker's mouth and open to the right, so they stay
         // concentric.
         arcStroke(p, 13.5, 12.0, 5.6, deg(-48.0), deg(48.0), p.width);
         arcStroke(p, 13.5, 12.0, 10.4, deg(-50.0), deg(50.0), p.width);
     }},
    {"die.face.1.fill", 24.0, [](const Pen& p) { dieFace(p, 1); }},
    {"die.face.2.fill", 24.0, [](const Pen& p) { dieFace(p, 2); }},
    {"die.face.3.fill", 24.0, [](const Pen& p) { dieFace(p, 3); }},
    {"die.face.4.fill", 24.0, [](const Pen& p) { dieFace(p, 4); }},
    {"die.face.5.fill", 24.0, [](const Pen& p) { dieFace(p, 5); }},
    {"die.face.6.fill", 24.0, [](const Pen& p) { dieFace(p, 6); }},
    {"crown.fill", 28.0,
     [](const Pen& p) {
         cairo_move_to(p.cr, 3.5, 8.0);
         cairo_line_to(p.cr, 9.0, 14.0);
         cairo_line_to(p.cr, 14.0, 5.0);
         cairo_line_to(p.cr, 19.0, 14.0);
         cairo_line_to(p.cr, 24.5, 8.0);
         cairo_line_to(p.cr, 22.5, 18.0);
         cairo_line_to(p.cr, 5.5, 18.0);
         cairo_close_path(p.cr);
         p.fill();
         // The band starts 1.3 units below the crown's lower edge at 18.0, which leaves a visible
         // slit.
         p.roundedRect(5.5, 19.3, 17.0, 2.8, 1.2);
         p.fill();
         p.circle(3.5, 6.8, 1.9);
         p.circle(14.0, 3.6, 1.9);
         p.circle(24.5, 6.8, 1.9);
         p.fill();
     }},
    {"arrow.clockwise.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         // Increasing angles run clockwise on screen, so the arc sweeps 295 degrees and leaves a
         // 65-degree opening near the top for the arrowhead.
         const double cx = 12.0, cy = 12.4, r = 5.0, a0 = deg(-50.0), a1 = deg(245.0);
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         cairo_new_sub_path(p.cr);
         cairo_arc(p.cr, cx, cy, r, a0, a1);
         p.knockStroke(p.width * 0.95);
         // Head at the arc's end, pointing along the clockwise tangent.
         const double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
         // (tx, ty) is the direction of travel at the arc's end and (nx, ny) points outwards. At
         // 245 degrees the end is near (9.89, 7.87) and the tangent is (0.91, -0.42), so the tip 3
         // units ahead falls near (12.61, 6.60).
         const double tx = -std::sin(a1), ty = std::cos(a1), nx = std::cos(a1), ny = std::sin(a1);
         cairo_move_to(p.cr, ex + tx * 3.0, ey + ty * 3.0);
         // The base corners lie 2.7 to either side and 0.6 behind the end, so the head overlaps
         // the arc and no sliver is left between them.
         cairo_line_to(p.cr, ex + nx * 2.7 - tx * 0.6, ey + ny * 2.7 - ty * 0.6);
         cairo_line_to(p.cr, ex - nx * 2.7 - tx * 0.6, ey - ny * 2.7 - ty * 0.6);
         cairo_close_path(p.cr);
         p.knockFill();
     }},
    {"sparkles", 24.0,
     [](const Pen& p) {
         star4(p, 10.0, 13.5, 8.5);
         star4(p, 19.0, 5.0, 4.2);
         star4(p, 19.5, 19.0, 3.2);
         p.fill();
     }},
    {"shareplay", 30.0,
     [](const Pen& p) {
         bustPath(p, 15.0, 9.0, 3.4, 5.2, 14.2, 20.5);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         // The left and right arcs mirror each other: an angle θ on one side becomes 180 - θ on
         // the other, so 140 to 215 pairs with 40 to -35. Change them in pairs.
         arcStroke(p, 15.0, 10.0, 7.6, deg(140.0), deg(215.0), p.width);
         arcStroke(p, 15.0, 10.0, 7.6, deg(-35.0), deg(40.0), p.width);
         arcStroke(p, 15.0, 10.0, 11.8, deg(145.0), deg(210.0), p.width);
         arcStroke(p, 15.0, 10.0, 11.8, deg(-30.0), deg(35.0), p.width);
     }},
    {"person.2.wave.2.fill", 36.0,
     [](const Pen& p) {
         bustPath(p, 19.0, 7.4, 3.6, 7.2, 12.4, 19.5);
         p.fill();
         // Same layering as "person.2.fill", here with 1.4 units of clearance around the front
         // figure.
         bustPath(p, 10.0, 8.8, 4.1, 8.0, 14.0, 21.5);
         p.knockStroke(2.8);
         bustPath(p, 10.0, 8.8, 4.1, 8.0, 14.0, 21.5);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         arcStroke(p, 25.0, 11.0, 4.6, deg(-50.0), deg(50.0), p.width);
         arcStroke(p, 25.0, 11.0, 8.6, deg(-50.0), deg(50.0), p.width);
     }},
    {"flame.fill", 20.0,
     [](const Pen& p) {
         cairo_move_to(p.cr, 10.0, 1.5);
         cairo_curve_to(p.cr, 12.5, 6.0, 17.5, 9.0, 17.5, 14.5);
         cairo_curve_to(p.cr, 17.5, 19.0, 14.2, 22.5, 10.0, 22.5);
         cairo_curve_to(p.cr, 5.8, 22.5, 2.5, 19.0, 2.5, 14.5);
         // These three curves shape the left side: up to a shoulder, down into a notch at (8.6,
         // 11.6), then up to the tip where the outline began.
         cairo_curve_to(p.cr, 2.5, 11.0, 4.5, 8.8, 6.2, 7.2);
         cairo_curve_to(p.cr, 6.4, 9.6, 7.4, 11.0, 8.6, 11.6);
         cairo_curve_to(p.cr, 8.4, 8.0, 9.0, 4.6, 10.0, 1.5);
         cairo_close_path(p.cr);
         p.fill();
         // The inner flame is a hole, spanning y from 13.8 to 21.4 and so staying above the
         // flame's base at 22.5.
         p.ellipse(10.0, 17.6, 3.0, 3.8, 0.0);
         p.knockFill();
     }},
    {"scope", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 8.6);
         p.stroke(p.width);
         // The ring has radius 8.6, so each tick from 5 to 11 units off the centre crosses it.
         p.segment(12.0, 1.0, 12.0, 7.0);
         p.segment(12.0, 17.0, 12.0, 23.0);
         p.segment(1.0, 12.0, 7.0, 12.0);
         p.segment(17.0, 12.0, 23.0, 12.0);
         p.stroke(p.width);
         p.circle(12.0, 12.0, 1.6);
         p.fill();
     }},
    {"video", 34.0,
     [](const Pen& p) {
         p.roundedRect(2.5, 5.5, 20.0, 13.0, 3.2);
         p.stroke(p.width);
         cairo_move_to(p.cr, 24.5, 10.5);
         cairo_line_to(p.cr, 31.5, 6.5);
         cairo_line_to(p.cr, 31.5, 17.5);
         cairo_line_to(p.cr, 24.5, 13.5);
         cairo_close_path(p.cr);
         p.stroke(p.width);
     }},
    {"mic.fill", 18.0,
     [](const Pen& p) {
         p.roundedRect(5.5, 1.5, 7.0, 13.5, 3.5);
         p.fill();
         cairo_new_sub_path(p.cr);
         // The negative direction goes from left to right through the bottom, forming the cradle.
         // cairo_arc with the same angles would pass over the top.
         cairo_arc_negative(p.cr, 9.0, 11.0, 6.2, kPi, 0.0);
         p.stroke(p.width);
         // The stand begins at the cradle's lowest point, 11.0 + 6.2 = 17.2.
         p.segment(9.0, 17.2, 9.0, 21.5);
         p.segment(5.5, 21.8, 12.5, 21.8);
         p.stroke(p.width);
     }},
    {"mic.slash.fill", 20.0,
     [](const Pen& p) {
         p.roundedRect(6.5, 1.5, 7.0, 13.5, 3.5);
         p.fill();
         cairo_new_sub_path(p.cr);
         cairo_arc_negative(p.cr, 10.0, 11.0, 6.2, kPi, 0.0);
         p.stroke(p.width);
         p.segment(10.0, 17.2, 10.0, 21.5);
         p.segment(6.5, 21.8, 13.5, 21.8);
         p.stroke(p.width);
         // The slash comes last so that its channel cuts through the body, cradle and stand alike.
         // The segment is added twice because the first stroke consumes it.
         p.segment(2.5, 2.5, 17.5, 21.0);
         p.knockStroke(p.width * 2.6);
         p.segment(2.5, 2.5, 17.5, 21.0);
         p.stroke(p.width);
     }},
    {"sparkles.tv.fill", 26.0,
     [](const Pen& p) {
         p.roundedRect(1.5, 3.5, 23.0, 15.5, 3.0);
         p.fill();
         p.segment(8.0, 22.0, 18.0, 22.0);
         p.stroke(p.width);
         // The stars are holes in the filled screen, so the background shows through them.
         star4(p, 10.5, 11.0, 5.0);
         star4(p, 18.0, 8.0, 2.6);
         p.knockFill();
     }},
    {"chevron.right.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         cairo_move_to(p.cr, 10.0, 7.0);
         cairo_line_to(p.cr, 15.0, 12.0);
         cairo_line_to(p.cr, 10.0, 17.0);
         p.knockStroke(p.width * 1.2);
     }},
    {"record.circle", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.0);
         p.stroke(p.width);
         p.circle(12.0, 12.0, 5.6);
         p.fill();
     }},
    {"person.and.background.dotted", 28.0,
     [](const Pen& p) {
         // Saves the state so that the dash pattern ends with the frame.
         cairo_save(p.cr);
         const double dash = 1.6;
         // A single dash length serves for both the marks and the gaps, 1.6 units each.
         cairo_set_dash(p.cr, &dash, 1, 0.0);
         p.roundedRect(1.5, 2.5, 25.0, 19.0, 3.0);
         p.stroke(p.width * 0.8);
         cairo_restore(p.cr);
         bustPath(p, 14.0, 9.0, 3.4, 6.0, 13.6, 21.5);
         p.fill();
     }},
    {"minus.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         p.segment(7.0, 12.0, 17.0, 12.0);
         p.knockStroke(p.width * 1.2);
     }},
    {"plus.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         p.segment(7.0, 12.0, 17.0, 12.0);
         p.segment(12.0, 7.0, 12.0, 17.0);
         p.knockStroke(p.width * 1.2);
     }},
    {"square.on.circle", 26.0,
     [](const Pen& p) {
         p.circle(16.0, 14.0, 8.0);
         p.stroke(p.width);
         // Erases the part of the ring that the square covers; otherwise it would show through the
         // square's open middle.
         p.roundedRect(2.0, 2.0, 12.5, 12.5, 2.2);
         p.knockFill();
         p.roundedRect(2.0, 2.0, 12.5, 12.5, 2.2);
         p.stroke(p.width);
     }},
    {"person.crop.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 11.0);
         p.fill();
         cairo_save(p.cr);
         // The bust reaches y = 24 while the disc ends at 23, so the clip holds the cut-out to the
         // disc. Clipping consumes this circle, which leaves an empty path for the bust.
         p.circle(12.0, 12.0, 11.0);
         cairo_clip(p.cr);
         bustPath(p, 12.0, 9.2, 4.2, 8.0, 15.0, 24.0);
         p.knockFill();
         cairo_restore(p.cr);
     }},
    {"person.fill", 22.0,
     [](const Pen& p) {
         bustPath(p, 11.0, 7.0, 4.6, 8.6, 13.6, 22.0);
         p.fill();
     }},
    {"person.fill.checkmark", 30.0,
     [](const Pen& p) {
         bustPath(p, 10.5, 7.0, 4.6, 8.6, 13.6, 22.0);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         // Built once to cut a margin from the figure and again to paint the tick. At regular
         // weight the cut is 4.8 wide and the tick 1.92, leaving 1.44 on each side.
         cairo_move_to(p.cr, 20.0, 11.5);
         cairo_line_to(p.cr, 23.2, 14.8);
         cairo_line_to(p.cr, 28.5, 7.5);
         p.knockStroke(p.width * 3.0);
         cairo_move_to(p.cr, 20.0, 11.5);
         cairo_line_to(p.cr, 23.2, 14.8);
         cairo_line_to(p.cr, 28.5, 7.5);
         p.stroke(p.width * 1.2);
     }},
    {"bolt.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         cairo_move_to(p.cr, 13.4, 4.6);
         cairo_line_to(p.cr, 7.4, 13.2);
         cairo_line_to(p.cr, 11.4, 13.2);
         cairo_line_to(p.cr, 10.4, 19.4);
         cairo_line_to(p.cr, 16.6, 10.6);
         cairo_line_to(p.cr, 12.6, 10.6);
         cairo_close_path(p.cr);
         p.knockFill();
     }},
    {"icloud.fill", 30.0,
     [](const Pen& p) {
         // Three lobes over a flat base: the cloud.
         p.circle(10.0, 14.0, 5.4);
         p.circle(17.0, 10.6, 6.8);
         p.circle(23.0, 14.6, 4.8);
         // The base lines up with the outer lobes: its left edge 4.6 is 10.0 - 5.4, its right edge
         // 27.8 is 23.0 + 4.8, and its bottom 19.4 is theirs too. Move a lobe and the base must
         // follow. The overlapping shapes merge in one fill.
         p.roundedRect(4.6, 13.0, 23.2, 6.4, 3.2);
         p.fill();
     }},
    {"waveform.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_ROUND);
         // Bars of a level meter, tallest in the middle.
         const std::array<double, 5> halves{1.6, 3.6, 5.6, 3.2, 1.8};
         for (size_t i = 0; i < halves.size(); ++i) {
             // Five bars spaced 2.6 apart run from 6.8 to 17.2, which centres them on x = 12. A
             // different number of bars needs a new start or spacing.
             const double x = 6.8 + 2.6 * double(i);
             p.segment(x, 12.0 - halves[i], x, 12.0 + halves[i]);
         }
         p.knockStroke(p.width * 0.95);
     }},
    {"play.circle.fill", 24.0,
     [](const Pen& p) {
         p.circle(12.0, 12.0, 10.6);
         p.fill();
         // The corners average to x = 12, so the triangle's centre of mass, not its bounding box,
         // sits in the middle of the disc.
         cairo_move_to(p.cr, 9.4, 7.2);
         cairo_line_to(p.cr, 17.2, 12.0);
         cairo_line_to(p.cr, 9.4, 16.8);
         cairo_close_path(p.cr);
         p.knockFill();
     }},
});

// Linear search by exact, case-sensitive name; null means unknown. The pointer refers to the
// static table, so callers don't free it.
const SymbolDef* find(std::string_view name) {
    for (const SymbolDef& s : kSymbols) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Linear in the numeric weight: 700 gives 1.6 + 0.6 · 1.2 = 2.32. Weights below 400 go under 1.6,
// and drawSymbol sets the lower limit.
double lineWidthFor(FontWeight weight) {
    // Regular 1.6 grid units, black 2.8.
    return 1.6 + (static_cast<int>(weight) - 400) / 500.0 * 1.2;
}

}  // namespace

bool hasSymbol(std::string_view name) { return find(name) != nullptr; }

// Keeps the table's order. The views point at string literals, so they outlive the returned
// vector.
std::vector<std::string_view> allSymbolNames() {
    std::vector<std::string_view> out;
    for (const SymbolDef& s : kSymbols) out.push_back(s.name);
    return out;
}

Size symbolSize(std::string_view name, double fontSize) {
    const SymbolDef* s = find(name);
    const double h = std::max(fontSize, 0.0);
    // The height equals the font size and the width follows the grid: "person.2.fill" at 12 is 12
    // · 34 / 24 = 17 wide. An unknown name still takes up a square, although drawSymbol paints
    // nothing for it.
    return {s ? h * s->gridWidth / 24.0 : h, h};
}

void drawSymbol(cairo_t* cr, std::string_view name, const Rect& box, const Color& color, FontWeight weight) {
    const SymbolDef* s = find(name);
    // Leaves before touching the context, so nothing has to be restored. An unknown name is
    // silently skipped.
    if (!s || box.width <= 0.0 || box.height <= 0.0 || color.a <= 0.0) return;
    // The tighter dimension decides, which keeps the proportions. A symbol 34 wide in a 17 by 24
    // box gets min(1, 0.5) = 0.5.
    const double unit = std::min(box.height / 24.0, box.width / s->gridWidth);
    cairo_save(cr);
    // Keep the group (and its buffer) to the symbol's box.
    cairo_rectangle(cr, box.x - 1.0, box.y - 1.0, box.width + 2.0, box.height + 2.0);
    // Must come before the group is pushed, because cairo sizes the group's surface from the
    // current clip. The margin of 1 is in the caller's units, as the scale is set later.
    cairo_clip(cr);
    // Puts the grid's centre on the box's centre. In the 17 by 24 example at the origin this moves
    // by (0, 6), leaving equal space above and below.
    cairo_translate(cr, box.midX() - s->gridWidth * unit * 0.5, box.midY() - 12.0 * unit);
    cairo_scale(cr, unit, unit);
    // From here on drawing goes to a transparent layer, so the knock-outs erase only the symbol
    // and not what the caller has already painted.
    cairo_push_group(cr);
    // Draws opaque and applies the colour's alpha once at the end. Otherwise overlapping parts
    // would add up: two layers at 0.5 would show as 0.75.
    cairo_set_source_rgba(cr, color.r, color.g, color.b, 1.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The stroke is at least 1 grid unit wide, however light the weight; a weight of 100 would
    // otherwise give 0.88.
    s->draw(Pen{cr, std::max(lineWidthFor(weight), 1.0)});
    // Ends the group, which also undoes the state changes made by the symbol, and makes the layer
    // the source for the paint below.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, color.a);
    cairo_restore(cr);
}

}  // namespace plat::draw2d
