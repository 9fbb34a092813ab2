#pragma once
// Photometric frame gates: whether one rendered frame looks lit and textured rather than broken
// (blown highlights, washed out, black, flat, missing-texture magenta, untextured polygons).
// - Stateless, pure, any thread; never throws. Work is bounded by a sampling grid of about 240 samples
//   on the shorter side, not by the frame size.
// - A frame with no pixels (zero width or height) or malformed bytes fails with EMPTY_FRAME_ and reads
//   nothing.

#include "DrumveilAssetIO/KivRealismQARecords.hpp"

#include "Platform/Draw2D/Image.hpp"

#include <filesystem>
#include <optional>
#include <string>

class KivVisualPhotorealismAuditorV1310 {
public:
    KivVisualPhotorealismAuditorV1310() = delete;

    static KivPhotorealismFrameReportV1310 auditFrame(const plat::draw2d::Image& image, const std::string& imageName);
    // The PNG file audited under its file name; nothing when it cannot be read as a PNG.
    static std::optional<KivPhotorealismFrameReportV1310> auditPNG(const std::filesystem::path& file);
};
