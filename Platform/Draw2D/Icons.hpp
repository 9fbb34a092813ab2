#pragma once
// The named symbols the views use, drawn as vector paths at any size. Each is designed on a grid
// 24 units high; its width follows the symbol's own proportions.

#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Draw2D/Geometry.hpp"

#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;

namespace plat::draw2d {

bool hasSymbol(std::string_view name);
std::vector<std::string_view> allSymbolNames();
// The box a symbol takes at a font size: as high as the size, as wide as its proportions say.
// Unknown names take a square and draw nothing.
Size symbolSize(std::string_view name, double fontSize);
// Draws the symbol fitted (centred, proportions kept) into `box`. Heavier weights draw thicker lines.
void drawSymbol(cairo_t* cr, std::string_view name, const Rect& box, const Color& color, FontWeight weight);

}  // namespace plat::draw2d
