#pragma once
// Lays the HUD over one rendered frame of the board: the still that looks like the game window.
// - Stateless; main thread (the view toolkit's text shaping is per thread).
// - Fails only by giving no image (an empty or oversized frame, a bad scale), without a message.

#include "VellamoorCore/HUD/VellamHUDState.hpp"

#include "Platform/Core/Image.hpp"

#include <optional>

class VellamTurnByTurnHUDSnapshotter {
public:
    VellamTurnByTurnHUDSnapshotter() = delete;

    // The frame's pixel size is the output size; the HUD is laid out in frame / scale points and drawn
    // at `scale` pixels per point with every action doing nothing. The output is BGRA in memory:
    // premultiplied alpha, or with `opaqueRGB` no alpha (every alpha byte 255). Frames in any layout
    // are accepted; transparent frame pixels show a dark green fill.
    static std::optional<plat::Image> compositeLiveSwiftUIHUD(const plat::Image& overMetalFrame,
                                                                      const VellamHUDStateSnapshot& state, double scale,
                                                                      bool opaqueRGB);
};
