#pragma once
// Platform/Draw2D — the view toolkit of this system, on Cairo and Pango.
// - Views are laid out in points and drawn at any pixel scale (1, 2, 3): the same view code draws
//   the live HUD, the HUD laid over offscreen frames and every sheet.
// - A tree of views is a plain value built from state (View.hpp builders); its host (ViewHost) owns
//   it, lays it out, renders it into a premultiplied BGRA image and routes pointer input and typed text.
//   Views hold no state of their own; pressed controls, scroll offsets and the text field being edited
//   live in the host, keyed by the controls' keys, so a rebuilt tree keeps them.
// - Hit-testing reaches only drawn parts: gaps, paddings outside a fill and transparent areas take no
//   pointer events, so input there falls through to whatever is beneath the host.
// - Text is shaped by Pango/HarfBuzz with fontconfig fallback (Devanagari included); the symbols are
//   vector paths of our own (Icons.hpp).
// - Main thread only (Pango contexts are per thread). Nothing here throws on bad input except the
//   Image constructor (Platform/Core) for impossible sizes; drawing failures leave pixels untouched.

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Draw2D/Icons.hpp"
#include "Platform/Draw2D/Shape.hpp"
#include "Platform/Draw2D/View.hpp"
#include "Platform/Draw2D/ViewHost.hpp"
#include "Platform/Draw2D/Views.hpp"
