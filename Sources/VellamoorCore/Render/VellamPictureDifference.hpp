#pragma once
// How far two pictures of one frame lie apart: what the window's cheaper path on a CPU device may
// cost the picture against the full path is stated and bounded in these two figures.

#include "Platform/Core/Image.hpp"

struct VellamPictureDifference {
    // Per pixel: the mean of |a - b| over red, green and blue, in 8-bit steps (0–255).
    double meanAbsolute = 0;  // over every pixel
    double worstPercent = 0;  // the 99th percentile: the worst 1 % of pixels differ at least this much
};

// Nothing comparable (sizes or pixel orders differ, or a malformed image) gives a difference of 255 in both.
VellamPictureDifference vellamPictureDifference(const plat::Image& a, const plat::Image& b);
