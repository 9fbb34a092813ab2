#pragma once
// Photometric frame gates: whether one rendered frame looks lit and textured rather than broken
// (blown highlights, washed out, black, flat, missing-texture magenta, untextured polygons).
// - Stateless, pure, any thread; never throws. Work is bounded by a sampling grid of about 240 samples
//   on the shorter side, not by the frame size.
// - A frame with no pixels (zero width or height) or malformed bytes fails with EMPTY_FRAME_ and reads
//   nothing.

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include "Platform/Core/Image.hpp"

#include <filesystem>
#include <optional>
#include <string>

class KivVisualPhotorealismAuditorV1310 {
public:
    KivVisualPhotorealismAuditorV1310() = delete;

    static KivPhotorealismFrameReportV1310 auditFrame(const plat::Image& image, const std::string& imageName);
    // The PNG file audited under its file name; nothing when it cannot be read as a PNG.
    static std::optional<KivPhotorealismFrameReportV1310> auditPNG(const std::filesystem::path& file);

    // Believable motion around an impact: each frame's gates, the impact frame changed from the one
    // before but not beyond recognition, the frame after still moving, and no cluster of large changed
    // regions in the upper half. Feature prints are our own (Platform/Vision's); a frame without one
    // fails the check with the reason.
    static KivTemporalRealismReportV1310 auditTemporalSequence(const plat::Image& preFrame,
                                                               const plat::Image& impactFrame,
                                                               const plat::Image& postFrame,
                                                               const std::string& sequenceLabel);
    // Regions of at least 114 changed cells (|ΔR| + |ΔG| + |ΔB| > 88, four-connected) in the upper
    // half of 96 × 54 thumbnails of the two frames.
    static int64_t countLargeImpactDeltaBlobs(const plat::Image& pre, const plat::Image& impact);
};
