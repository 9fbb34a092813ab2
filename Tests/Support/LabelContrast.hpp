#pragma once
// How well a button's label reads on its own fill, measured on rendered pixels, shared by the tests of
// every view with filled buttons.
// - Only pixels the fill encloses count as the label: a pixel is the label's when it is not the fill and
//   fill lies on both sides of it in its row and in its column, inside the button's frame. What shows
//   past the rounded corners (the sheet or the board behind) is never enclosed, so it is never taken
//   for ink.
// - The ink is the label pixel farthest from the fill (anti-aliased edges lie between ink and fill); the
//   contrast is the WCAG ratio of that ink to the fill, the worst one over a gradient's two ends.

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Rgb8 = std::array<uint8_t, 3>;  // R, G, B

// An opaque colour as 8-bit sRGB.
inline Rgb8 rgb8(const plat::draw2d::Color& c) {
    const auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(c.r), byte(c.g), byte(c.b)};
}

// WCAG relative luminance of an 8-bit sRGB colour.
inline double wcagLuminance(const Rgb8& c) {
    const auto linear = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

inline double wcagContrast(const Rgb8& a, const Rgb8& b) {
    const double la = wcagLuminance(a), lb = wcagLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline std::string describe(const Rgb8& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

struct LabelOnFill {
    double contrast = 1.0;
    Rgb8 fill{};               // the fill's first stop as measured against
    Rgb8 ink{};                // the label pixel farthest from the fill
    size_t labelPixels = 0;    // pixels the fill encloses that are not fill
};

// The label inside `frame` (points; `scale` pixels per point) of an opaque BGRA image. `fillStops` are the
// fill as it shows: one colour for a flat tint, the two ends of a gradient; none means the frame's most
// common colour (a translucent fill over what lies behind it). Nothing when the frame shows no pixel of
// that fill or no label inside it.
inline std::optional<LabelOnFill> measureLabelOnFill(const plat::Image& image, const plat::draw2d::Rect& frame, double scale,
                                                     std::vector<Rgb8> fillStops = {}, double tolerance = 4.0) {
    const int x0 = std::max(0, int(std::floor(frame.minX() * scale))), x1 = std::min(image.width, int(std::ceil(frame.maxX() * scale)));
    const int y0 = std::max(0, int(std::floor(frame.minY() * scale))), y1 = std::min(image.height, int(std::ceil(frame.maxY() * scale)));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const auto at = [&](int x, int y) {
        const uint8_t* p = image.pixel(x, y);
        const bool bgr = image.order == plat::PixelOrder::bgra;
        return Rgb8{p[bgr ? 2 : 0], p[1], p[bgr ? 0 : 2]};
    };
    if (fillStops.empty()) {
        std::map<Rgb8, size_t> counts;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) ++counts[at(x, y)];
        }
        fillStops.push_back(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    }
    // Distance in RGB from the segment between the first and last stop (a point for a flat tint).
    const Rgb8 a = fillStops.front(), b = fillStops.back();
    const auto distance = [&](const Rgb8& c) {
        double ab2 = 0, t = 0;
        for (int i = 0; i < 3; ++i) {
            ab2 += double(b[i] - a[i]) * double(b[i] - a[i]);
            t += double(c[i] - a[i]) * double(b[i] - a[i]);
        }
        t = ab2 > 0 ? std::clamp(t / ab2, 0.0, 1.0) : 0.0;
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double nearest = a[i] + t * double(b[i] - a[i]);
            d2 += (c[i] - nearest) * (c[i] - nearest);
        }
        return std::sqrt(d2);
    };

    const int w = x1 - x0, h = y1 - y0;
    std::vector<uint8_t> isFill(size_t(w) * size_t(h));
    std::vector<int> rowFirst(size_t(h), w), rowLast(size_t(h), -1), colFirst(size_t(w), h), colLast(size_t(w), -1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (distance(at(x0 + x, y0 + y)) > tolerance) continue;
            isFill[size_t(y) * size_t(w) + size_t(x)] = 1;
            rowFirst[size_t(y)] = std::min(rowFirst[size_t(y)], x);
            rowLast[size_t(y)] = std::max(rowLast[size_t(y)], x);
            colFirst[size_t(x)] = std::min(colFirst[size_t(x)], y);
            colLast[size_t(x)] = std::max(colLast[size_t(x)], y);
        }
    }

    LabelOnFill out;
    out.fill = a;
    double farthest = -1.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (isFill[size_t(y) * size_t(w) + size_t(x)]) continue;
            const bool enclosed = rowFirst[size_t(y)] < x && x < rowLast[size_t(y)] && colFirst[size_t(x)] < y && y < colLast[size_t(x)];
            if (!enclosed) continue;
            ++out.labelPixels;
            const Rgb8 c = at(x0 + x, y0 + y);
            if (const double d = distance(c); d > farthest) {
                farthest = d;
                out.ink = c;
            }
        }
    }
    if (out.labelPixels == 0) return std::nullopt;
    out.contrast = wcagContrast(out.ink, a);
    if (b != a) out.contrast = std::min(out.contrast, wcagContrast(out.ink, b));
    return out;
}

}  // namespace testsupport
