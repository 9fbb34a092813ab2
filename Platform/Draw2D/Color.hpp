#pragma once
// Colours and paints. Components are sRGB in 0…1 with straight (not premultiplied) alpha; the
// named colours are the dark colour scheme's system colours that the views use.

#include "Platform/Draw2D/Geometry.hpp"

#include <variant>
#include <vector>

namespace plat::draw2d {

struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;

    static constexpr Color rgb(double red, double green, double blue, double alpha = 1.0) { return {red, green, blue, alpha}; }
    static constexpr Color hex(unsigned rgb24, double alpha = 1.0) {
        return {((rgb24 >> 16) & 0xFF) / 255.0, ((rgb24 >> 8) & 0xFF) / 255.0, (rgb24 & 0xFF) / 255.0, alpha};
    }
    // The same colour with its alpha multiplied by `factor` ("white 0.16").
    constexpr Color opacity(double factor) const { return {r, g, b, a * factor}; }

    static constexpr Color clear() { return {0.0, 0.0, 0.0, 0.0}; }
    static constexpr Color black() { return {0.0, 0.0, 0.0, 1.0}; }
    static constexpr Color white() { return {1.0, 1.0, 1.0, 1.0}; }
    static constexpr Color gray() { return hex(0x8E8E93); }
    static constexpr Color yellow() { return hex(0xFFD60A); }
    static constexpr Color red() { return hex(0xFF453A); }
    static constexpr Color green() { return hex(0x30D158); }
    static constexpr Color mint() { return hex(0x63E6E2); }
    static constexpr Color orange() { return hex(0xFF9F0A); }
    static constexpr Color cyan() { return hex(0x64D2FF); }
    static constexpr Color blue() { return hex(0x0A84FF); }
    // Text and fills that follow the dark scheme's "primary" and "secondary" styles.
    static constexpr Color primary() { return white(); }
    static constexpr Color secondary() { return hex(0xEBEBF5, 0.6); }
    // The window background a sheet is drawn on.
    static constexpr Color windowBackground() { return hex(0x1E1E1E); }

    bool operator==(const Color&) const = default;
};

struct GradientStop {
    Color color;
    double location = 0.0;  // 0…1 along the gradient line
    bool operator==(const GradientStop&) const = default;
};

// A linear gradient between two unit points of the filled shape's bounding box.
struct LinearGradient {
    std::vector<GradientStop> stops;
    UnitPoint startPoint = UnitPoint::top();
    UnitPoint endPoint = UnitPoint::bottom();

    static LinearGradient between(Color from, Color to, UnitPoint start, UnitPoint end) {
        return {{{from, 0.0}, {to, 1.0}}, start, end};
    }
    bool operator==(const LinearGradient&) const = default;
};

using Paint = std::variant<Color, LinearGradient>;

}  // namespace plat::draw2d
