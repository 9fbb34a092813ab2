#pragma once
// The creator studio's facecam: the background modes and bubble shapes, the compositing of one camera frame
// (mirror, person mask scaled to the frame, blurred or clear background, blend), and the facecam self-test
// that proves the cut-out without a camera. The camera feed and the studio controller (facecam, microphone
// meter, recording) have headers of their own beside their sources.
// - Compositing is pure: each function takes images and returns a new one; no state, any thread.
// - Images are plat::Image BGRA. A camera frame marked `opaque` may carry any fourth byte, which is read
//   as fully opaque. Blended results are premultiplied.
// - The background blur takes a fast path for large sigmas: the frame is averaged down, blurred there and
//   scaled back up. Against an exact edge-clamped Gaussian of the same sigma it stays within 2 levels of
//   255 at the facecam's sigma 14 (3 at other sigmas), at a small fraction of the cost, so a 640 × 480
//   frame composes in well under a frame time at 30 frames per second.
// - The self-test draws, blends, measures and writes one PNG; its failures throw plat::DomainError with
//   domain "CreatorCam".

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

enum class KivFacecamBackgroundModeV1045 {
    cutoutNoBackground,  // person cut out, background fully transparent
    studioBlur,          // person cut out over a blurred copy of the frame
    fullCamera,          // the frame unchanged, no segmentation
};

inline constexpr auto kFacecamBackgroundModeTextV1045 = plat::makeEnumTextTable<KivFacecamBackgroundModeV1045>(
    std::pair{KivFacecamBackgroundModeV1045::cutoutNoBackground, std::string_view("BG Occlusion")},
    std::pair{KivFacecamBackgroundModeV1045::studioBlur, std::string_view("BG Blur")},
    std::pair{KivFacecamBackgroundModeV1045::fullCamera, std::string_view("Full Cam")});

enum class KivFacecamShapeV1045 { freeCutout, circle, rounded };

inline constexpr auto kFacecamShapeTextV1045 = plat::makeEnumTextTable<KivFacecamShapeV1045>(
    std::pair{KivFacecamShapeV1045::freeCutout, std::string_view("Cutout")},
    std::pair{KivFacecamShapeV1045::circle, std::string_view("Circle")},
    std::pair{KivFacecamShapeV1045::rounded, std::string_view("Rounded")});

// Where the person is in a frame: one byte per pixel, rows from the top, 255 person, 0 background.
struct KivFacecamMaskV1045 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> coverage;  // width × height

    bool operator==(const KivFacecamMaskV1045&) const = default;
};

struct KivFacecamCompositorV1045 {
    static constexpr float kBackgroundBlurSigma = 14.0f;

    // Flipped left to right: pixel x takes pixel width − 1 − x.
    static plat::Image mirrored(const plat::Image& frame);
    static KivFacecamMaskV1045 mirrored(const KivFacecamMaskV1045& mask);
    // Scaled to width × height, each axis by its own factor, bilinear with the edges held; a mask with no
    // pixels gives an all-background mask.
    static KivFacecamMaskV1045 scaledMask(const KivFacecamMaskV1045& mask, uint32_t width, uint32_t height);
    // Gaussian blur with the edge pixels repeated outward (no dark or transparent border), same size and
    // alpha mode as the frame.
    static plat::Image blurred(const plat::Image& frame, float sigma);
    // input × mask + background × (1 − mask), premultiplied; a null background is transparent. A mask of
    // another size is scaled to the input; a background of another size counts as transparent.
    static plat::Image blended(const plat::Image& input, const plat::Image* background, const KivFacecamMaskV1045& mask);
    // One finished facecam frame: mirrored when asked; for `fullCamera`, or without a mask (segmentation
    // gave none), that frame; otherwise the person (`personMask` as segmented from the unmirrored frame)
    // over a blurred copy or over nothing.
    static plat::Image composed(const plat::Image& frame, const KivFacecamMaskV1045* personMask,
                                KivFacecamBackgroundModeV1045 mode, bool mirror);
    // The same into `out`, reusing its pixels when it already has the frame's size: a camera loop that keeps
    // one image composes without allocating a frame per frame.
    static void composeInto(plat::Image& out, const plat::Image& frame, const KivFacecamMaskV1045* personMask,
                            KivFacecamBackgroundModeV1045 mode, bool mirror);
};

struct KivCreatorFacecamSelfTestReceiptV1045 {
    std::string proofPNGPath;
    double bgOcclusionTransparentRatio = 0;  // share of cut-out pixels with alpha below 12
    double subjectOpaqueRatio = 0;           // share with alpha above 240
    bool replayKitAvailable = false;         // the video writer can open its H.264 and AAC encoders
    bool dragAndScaleClampedOK = false;      // the bubble's scale and offset clamps give their bounds
    bool micLevelMeterWorking = false;       // the meter reads silence as 0 and a known tone at its RMS

    static constexpr auto jsonFields() {
        using R = KivCreatorFacecamSelfTestReceiptV1045;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("proofPNGPath", &R::proofPNGPath),
                                plat::field("bgOcclusionTransparentRatio", &R::bgOcclusionTransparentRatio),
                                plat::field("subjectOpaqueRatio", &R::subjectOpaqueRatio),
                                plat::field("replayKitAvailable", &R::replayKitAvailable),
                                plat::field("dragAndScaleClampedOK", &R::dragAndScaleClampedOK),
                                plat::field("micLevelMeterWorking", &R::micLevelMeterWorking));
    }

    // Keys in field order; reading requires all six.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivCreatorFacecamSelfTestReceiptV1045 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivCreatorFacecamSelfTestReceiptV1045>(object);
    }
    // One line for a person: the two shares, the three checks and the proof's path.
    std::string summaryText() const;

    bool operator==(const KivCreatorFacecamSelfTestReceiptV1045&) const = default;
};

struct KivCreatorFacecamSelfTestV1045 {
    static constexpr const char* kErrorDomain = "CreatorCam";
    enum class ErrorCode : int64_t { canvas = 1, subjectOrMask = 2, pngEncode = 3, pngWrite = 4 };

    struct AlphaShares {
        double transparent = 0;  // alpha below 12
        double opaque = 0;       // alpha above 240
    };

    // Draws the subject and its mask, cuts the subject out with the facecam blend, measures it, lays it
    // over a 1280 × 720 mock-up of the studio screen and writes that as a PNG at `destination` (folders
    // created). Two runs give the same image.
    static KivCreatorFacecamSelfTestReceiptV1045 runSelfTestAndRenderProof(const std::filesystem::path& destination);
    // Shares of an image's pixels that are nearly transparent and nearly opaque.
    static AlphaShares measureAlpha(const plat::Image& image);
};
