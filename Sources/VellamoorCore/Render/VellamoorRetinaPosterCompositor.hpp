#pragma once
// The poster compositor: a poster-style overlay of the match drawn onto a finished 3-D frame (title and
// progress panels at the top, an optional callout strip, a dice-cup strip at the bottom), without the
// interactive HUD.
// - Pure functions of their inputs on the caller's thread (text uses that thread's Pango context).
// - Positions are pixels from the lower-left corner, y upwards; panels and texts past the frame's
//   edges are clipped. The Avenir faces the design names are drawn with Noto Sans of the same weight.
// - Compositing gives nothing only when the frame cannot be drawn on (empty or malformed). The result is
//   written with plat::writePNG.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Image.hpp"

namespace VellamoorRetinaPosterCompositor {

// The poster at the frame's pixel size, premultiplied BGRA.
std::optional<plat::Image> compositeConsumerHUD(const plat::Image& base3DImage, std::string_view realmSubtitle,
                                                std::string_view activeTurnTitle, int64_t leaderTile,
                                                int64_t sparksCount, std::string_view activeDieName,
                                                const std::optional<std::string>& calloutBanner,
                                                const std::optional<std::string>& prophecyRhyme,
                                                const std::optional<std::string>& lensBadge);

}  // namespace VellamoorRetinaPosterCompositor
