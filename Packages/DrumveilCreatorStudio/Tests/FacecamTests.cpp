// The facecam: its enum texts, compositing against the CPU reference (mirror, masks, blur, every mode),
// the controller's rules and the self-test's proof and receipt.
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace {

using plat::Image;
using Compositor = KivFacecamCompositorV1045;
using Mode = KivFacecamBackgroundModeV1045;

// Owns a fresh directory for the length of one test and removes it with everything in it on
// destruction, also when an ASSERT leaves the test early.
class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_facecam_XXXXXX").string();
        // mkdtemp writes the generated name over the six X characters in place, which is why it
        // gets the string's own writable buffer.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An opaque camera-like frame: blocks, gradients and a little noise, alpha byte left at 0 as a camera
// frame that ignores it may.
Image cameraFrame(uint32_t width, uint32_t height) {
    Image image(int(width), int(height), plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    // The fixed start value makes the noise the same on each run, so the tolerances below are
    // measured on a constant picture. The unsigned arithmetic wraps modulo 2^32, which is well
    // defined.
    uint32_t state = 7;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t* p = image.pixel(x, y);
            const bool block = ((x / 16) + (y / 16)) % 2 == 0;
            p[0] = static_cast<uint8_t>(block ? 230 : 20);
            p[1] = static_cast<uint8_t>(x * 255 / width);
            // The top four bits of the state add 0 to 15 to a vertical ramp. Near the bottom the
            // sum can wrap: at y = 239 of 240 the ramp is 253, and noise of 15 gives 268, stored
            // as 12. These jumps make the blur comparison harder.
            p[2] = static_cast<uint8_t>((y * 255 / height + (state >> 28)) % 256);
            p[3] = 0;
        }
    }
    return image;
}

// A person-like blob: an ellipse in the left two thirds of the mask.
KivFacecamMaskV1045 blobMask(uint32_t width, uint32_t height) {
    KivFacecamMaskV1045 mask{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Adding 0.5 measures from pixel centres. At 64 × 48 the centre is (22.4, 24) with
            // half axes 16 and 19.2, so the blob spans 10 % to 60 % of the width and leaves the
            // right side empty. Coverage is strictly 0 or 255; soft edges come from scaling the
            // mask.
            const double nx = (x + 0.5 - width * 0.35) / (width * 0.25), ny = (y + 0.5 - height * 0.5) / (height * 0.4);
            mask.coverage[y * width + x] = nx * nx + ny * ny <= 1.0 ? 255 : 0;
        }
    }
    return mask;
}

// ---- The CPU reference: the pipeline written out directly in double precision --------------------

struct Plane {
    // Channels stay on the 0 to 255 scale as unrounded doubles, so the reference adds no rounding
    // error of its own to the differences measured. A default Plane has no samples, and at()
    // checks no bounds, so it must not be read.
    uint32_t width = 0, height = 0;
    std::vector<double> v;  // width × height × 4 (B, G, R, premultiplied A)
    double& at(uint32_t x, uint32_t y, int c) { return v[(size_t(y) * width + x) * 4 + size_t(c)]; }
};

// Mirrors while copying, by reading column width - 1 - x. Colours are taken over as they are,
// without premultiplying, which is right for the opaque frames used here.
Plane toPlane(const Image& image, bool mirror) {
    Plane p{uint32_t(image.width), uint32_t(image.height), std::vector<double>(size_t(image.width) * size_t(image.height) * 4)};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* s = image.pixel(mirror ? image.width - 1 - x : x, y);
            for (int c = 0; c < 3; ++c) p.at(x, y, c) = s[c];
            // The stored byte of an opaque image means nothing and is 0 in cameraFrame(); taking
            // it literally would make the whole reference transparent.
            p.at(x, y, 3) = image.alpha == plat::AlphaMode::opaque ? 255.0 : s[3];
        }
    }
    return p;
}

// Exact Gaussian, three sigmas each way, edge pixels repeated outward.
Plane exactBlur(Plane p, double sigma) {
    // Sigma 14 gives a radius of 42 and so 85 weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
    // The cut-off tails leave the sum short of the full Gaussian; dividing by it makes the weights
    // add up to 1, so flat areas keep their level.
    for (double& w : k) w /= sum;
    // A Gaussian is separable, so a horizontal pass followed by a vertical one equals the full
    // two-dimensional kernel. At sigma 14 that is 2 × 85 reads per channel instead of 85 × 85.
    for (int pass = 0; pass < 2; ++pass) {
        // The pass writes into a copy because neighbours still to be computed need the unfiltered
        // values in p.
        Plane out = p;
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    double acc = 0;
                    for (int i = -radius; i <= radius; ++i) {
                        const int xx = pass == 0 ? std::clamp(int(x) + i, 0, int(p.width) - 1) : int(x);
                        const int yy = pass == 1 ? std::clamp(int(y) + i, 0, int(p.height) - 1) : int(y);
                        acc += k[size_t(i + radius)] * p.at(uint32_t(xx), uint32_t(yy), c);
                    }
                    out.at(x, y, c) = acc;
                }
            }
        }
        p = std::move(out);
    }
    return p;
}

// Mask value at output pixel (x, y) of a width × height frame: bilinear, edges held.
double referenceMask(const KivFacecamMaskV1045& m, bool mirror, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const auto sample = [&](int mx, int my) {
        // Clamping is needed for the samples at x0 + 1 and y0 + 1, which lie one past the end when
        // u or v sits on the last column or row. Their weight is 0 there, but the read would still
        // be out of range.
        mx = std::clamp(mx, 0, int(m.width) - 1), my = std::clamp(my, 0, int(m.height) - 1);
        if (mirror) mx = int(m.width) - 1 - mx;
        return double(m.coverage[size_t(my) * m.width + size_t(mx)]);
    };
    // Maps pixel centres to pixel centres. With a 64-wide mask over 160 columns, x = 2 gives 2.5 ×
    // 0.4 - 0.5 = 0.5, halfway between mask columns 0 and 1. x = 0 gives -0.3, which is held at 0
    // so the border repeats the edge value.
    const double u = std::clamp((x + 0.5) * m.width / width - 0.5, 0.0, m.width - 1.0);
    const double v = std::clamp((y + 0.5) * m.height / height - 0.5, 0.0, m.height - 1.0);
    const int x0 = int(u), y0 = int(v);
    const double fx = u - x0, fy = v - y0;
    const double top = sample(x0, y0) * (1 - fx) + sample(x0 + 1, y0) * fx;
    const double bottom = sample(x0, y0 + 1) * (1 - fx) + sample(x0 + 1, y0 + 1) * fx;
    return (top * (1 - fy) + bottom * fy) / 255.0;
}

// The largest difference of any channel between the result and the reference.
double maxDifference(const Image& result, Plane reference) {
    double worst = 0;
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(result.pixel(x, y)[c] - reference.at(x, y, c)));
        }
    }
    return worst;
}

// ---- Enumerations ----------------------------------------------------------------------------------

TEST(FacecamEnums, TextsRoundTripAndUnknownTextsGiveNothing) {
    const std::pair<Mode, const char*> modes[] = {
        {Mode::cutoutNoBackground, "BG Occlusion"}, {Mode::studioBlur, "BG Blur"}, {Mode::fullCamera, "Full Cam"}};
    for (const auto& [mode, text] : modes) {
        EXPECT_EQ(kFacecamBackgroundModeTextV1045.text(mode), text);
        EXPECT_EQ(kFacecamBackgroundModeTextV1045.fromText(text), mode);
        EXPECT_EQ(plat::readEnum(plat::ordered_json{{"mode", text}}, "mode", kFacecamBackgroundModeTextV1045), mode);
    }
    const std::pair<KivFacecamShapeV1045, const char*> shapes[] = {
        {KivFacecamShapeV1045::freeCutout, "Cutout"}, {KivFacecamShapeV1045::circle, "Circle"}, {KivFacecamShapeV1045::rounded, "Rounded"}};
    for (const auto& [shape, text] : shapes) EXPECT_EQ(kFacecamShapeTextV1045.fromText(text), shape);
    // Pins the order of the cases, not just their presence.
    EXPECT_EQ(kFacecamBackgroundModeTextV1045.allCases()[1], Mode::studioBlur);
    // Lookup is case-sensitive: the right words in lower case find no mode.
    EXPECT_FALSE(kFacecamBackgroundModeTextV1045.fromText("bg blur"));
    EXPECT_FALSE(kFacecamShapeTextV1045.fromText("Square"));
}

// ---- Compositing -----------------------------------------------------------------------------------

TEST(FacecamCompositing, MirrorFlipsFramesAndMasksEachByItsOwnWidth) {
    Image frame(3, 2);
    // Fills the second row with 10, 20, 30, so a flip must bring 30 to the front and a second flip
    // must restore the frame.
    for (uint32_t x = 0; x < 3; ++x) frame.pixel(x, 1)[0] = static_cast<uint8_t>(10 * (x + 1));
    const Image flipped = Compositor::mirrored(frame);
    EXPECT_EQ(flipped.pixel(0, 1)[0], 30);
    EXPECT_EQ(flipped.pixel(2, 1)[0], 10);
    EXPECT_EQ(Compositor::mirrored(flipped), frame);

    // The mask is four wide and the frame above three, so a flip that borrowed the other's width
    // would misplace values here.
    const KivFacecamMaskV1045 mask{4, 1, {1, 2, 3, 4}};
    EXPECT_EQ(Compositor::mirrored(mask).coverage, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(FacecamCompositing, MasksScaleByEachAxisOnItsOwnAndEmptyMasksShowNoPerson) {
    // 256 × 192 over 640 × 480 is 2.5 in both axes: the left half of the mask becomes the left 320 columns.
    KivFacecamMaskV1045 half{256, 192, std::vector<uint8_t>(256 * 192, 0)};
    for (uint32_t y = 0; y < 192; ++y) std::fill_n(half.coverage.begin() + y * 256, 128, 255);
    const auto scaled = Compositor::scaledMask(half, 640, 480);
    ASSERT_EQ(scaled.coverage.size(), 640u * 480u);
    for (uint32_t y : {0u, 240u, 479u}) {
        EXPECT_EQ(scaled.coverage[y * 640 + 0], 255) << "edges are held, not faded";
        // Column 317 maps to 317.5 × 0.4 - 0.5 = 126.5, between two covered mask columns, and 322
        // maps to 128.5, between two empty ones. Both must therefore come out pure, without any
        // mixing.
        EXPECT_EQ(scaled.coverage[y * 640 + 317], 255);
        EXPECT_EQ(scaled.coverage[y * 640 + 322], 0);
        EXPECT_EQ(scaled.coverage[y * 640 + 639], 0);
        // Column 319 maps to 127.3 and gets 70 % of 255, column 320 maps to 127.7 and gets 30 %.
        // The two add up to 255, with one level allowed for rounding.
        EXPECT_NEAR(scaled.coverage[y * 640 + 319] + scaled.coverage[y * 640 + 320], 255, 1) << "the step is centred on 320";
    }
    // Axes are independent: a 4 × 1 mask over 8 × 6 repeats its row.
    const auto stretched = Compositor::scaledMask({4, 1, {0, 0, 255, 255}}, 8, 6);
    for (uint32_t y = 0; y < 6; ++y) EXPECT_EQ(stretched.coverage[y * 8 + 7], 255);

    // A mask with either axis at zero has nothing to sample, yet the result must have the full
    // output size, filled with zeros, so that blending can index it as usual.
    for (const KivFacecamMaskV1045& empty : {KivFacecamMaskV1045{0, 192, {}}, KivFacecamMaskV1045{256, 0, {}}}) {
        const auto none = Compositor::scaledMask(empty, 64, 48);
        EXPECT_EQ(none.coverage, std::vector<uint8_t>(64 * 48, 0));
    }
}

// The fast blur against the exact one, on sharp 16-pixel blocks, gradients and noise up to the edges —
// the worst case for an averaged-down copy. Bound: 2 levels (of 255) on any channel of any pixel at the
// facecam's sigma of 14, 3 levels at the other sigmas where the copy is made smaller.
TEST(FacecamCompositing, BackgroundBlurMatchesAnExactEdgeClampedGaussian) {
    const Image frame = cameraFrame(320, 240);
    const Image fast = Compositor::blurred(frame, Compositor::kBackgroundBlurSigma);
    ASSERT_EQ(fast.width, 320);
    EXPECT_EQ(fast.alpha, plat::AlphaMode::opaque);
    // The reference takes the literal 14.0 while the call above takes the constant, so changing
    // kBackgroundBlurSigma makes this comparison disagree until both are changed.
    EXPECT_LE(maxDifference(fast, exactBlur(toPlane(frame, false), 14.0)), 2.0);

    for (const float sigma : {12.0f, 6.0f, 3.0f}) {
        EXPECT_LE(maxDifference(Compositor::blurred(frame, sigma), exactBlur(toPlane(frame, false), sigma)), 3.0) << sigma;
    }

    // No dark or transparent border: a flat frame stays flat to its corners.
    Image flat(97, 61);
    // At sigma 14 three sigmas reach 42 pixels, and with 61 rows such a window crosses the top or
    // bottom edge from any row. Padding with zeros would thus darken the whole picture, and the
    // exact comparison would show it.
    for (size_t i = 0; i < flat.pixels.size(); i += 4) flat.pixels[i] = 40, flat.pixels[i + 1] = 120, flat.pixels[i + 2] = 200, flat.pixels[i + 3] = 255;
    EXPECT_EQ(Compositor::blurred(flat, 14), flat);
}

// Every mode, mirrored or not, against the reference; the odd size puts the mirror and the edges off the
// blur's coarse grid.
void expectModesMatchTheReference(uint32_t width, uint32_t height) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const Image frame = cameraFrame(width, height);
    const KivFacecamMaskV1045 mask = blobMask(64, 48);
    // A mode added to allCases() enters this loop by itself. Unless it is singled out below, it is
    // judged as a cut-out over nothing.
    for (const Mode mode : kFacecamBackgroundModeTextV1045.allCases()) {
        for (const bool mirror : {false, true}) {
            SCOPED_TRACE(std::string(kFacecamBackgroundModeTextV1045.text(mode)) + (mirror ? ", mirrored" : ""));
            const Image result = Compositor::composed(frame, &mask, mode, mirror);
            ASSERT_EQ(result.width, int(width));
            ASSERT_EQ(result.height, int(height));
            Plane shown = toPlane(frame, mirror);
            // Full camera ignores the mask and is expected to hand back the frame itself. It is
            // compared with the image rather than the plane, because toPlane() puts 255 where the
            // camera left alpha at 0; the checks after this block assume a blended result.
            if (mode == Mode::fullCamera) {
                EXPECT_EQ(result, mirror ? Compositor::mirrored(frame) : frame);
                continue;
            }
            // The blur runs on the whole shown frame, person included, so the person's colours
            // spread into the background around the outline. Other modes skip this slow step and
            // leave an empty plane, which the choice of under below avoids reading.
            Plane background = mode == Mode::studioBlur ? exactBlur(shown, 14.0) : Plane{};
            Plane expected = shown;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const double m = referenceMask(mask, mirror, x, y, width, height);
                    for (int c = 0; c < 4; ++c) {
                        const double under = mode == Mode::studioBlur ? background.at(x, y, c) : 0.0;
                        // All four channels use the same weight, which yields premultiplied
                        // colour. With m = 0.5, a blue of 230 over nothing becomes 115 with alpha
                        // 127.5; over the blurred frame alpha stays 255.
                        expected.at(x, y, c) = shown.at(x, y, c) * m + under * (1 - m);
                    }
                }
            }
            // Blend and mask rounding cost a level; the blurred background adds its own bound.
            EXPECT_LE(maxDifference(result, expected), mode == Mode::studioBlur ? 3.0 : 1.5);
            EXPECT_EQ(result.alpha, plat::AlphaMode::premultiplied);
            // Outside the person: transparent, or the blurred frame at full opacity.
            const uint8_t* corner = result.pixel(mirror ? 2 : width - 3, 2);
            EXPECT_EQ(corner[3], mode == Mode::studioBlur ? 255 : 0);
        }
    }
}

TEST(FacecamCompositing, EveryModeMatchesTheCpuReference) {
    // 160 × 120 scales the 64 × 48 mask by 2.5 on both axes; 157 × 103 gives two different, uneven
    // factors.
    expectModesMatchTheReference(160, 120);
    expectModesMatchTheReference(157, 103);

    const Image frame = cameraFrame(160, 120);
    const KivFacecamMaskV1045 mask = blobMask(64, 48);
    // Without a mask (segmentation gave none) the frame is delivered unsegmented.
    EXPECT_EQ(Compositor::composed(frame, nullptr, Mode::cutoutNoBackground, true), Compositor::mirrored(frame));
    // A mask without pixels shows no person: nothing, or the blurred frame alone.
    const KivFacecamMaskV1045 empty{0, 48, {}};
    const Image nothing = Compositor::composed(frame, &empty, Mode::cutoutNoBackground, false);
    EXPECT_EQ(nothing.pixels, std::vector<uint8_t>(nothing.pixels.size(), 0));
    // Just the bytes are compared, since the composed image is marked premultiplied and the
    // blurred one opaque.
    EXPECT_EQ(Compositor::composed(frame, &empty, Mode::studioBlur, false).pixels, Compositor::blurred(frame, 14).pixels);

    // A kept output image is reused across frames and modes and gives the same pictures.
    Image kept;
    // The order matters: the cut-out follows a full camera picture, so any pixel it failed to
    // clear would show up, and the last blur has to replace transparent pixels. The first round
    // starts from an image without a size.
    for (const Mode mode : {Mode::studioBlur, Mode::fullCamera, Mode::cutoutNoBackground, Mode::studioBlur}) {
        Compositor::composeInto(kept, frame, &mask, mode, true);
        EXPECT_EQ(kept, Compositor::composed(frame, &mask, mode, true)) << kFacecamBackgroundModeTextV1045.text(mode);
    }
}

TEST(FacecamCompositing, FramesWithoutPixelsComposeToImagesWithoutPixels) {
    const KivFacecamMaskV1045 mask = blobMask(64, 48);
    // Zero width, zero height and both. The size must survive as given, so 0 × 4 stays 0 × 4,
    // although the mask passed in does have pixels.
    for (const auto& [width, height] : {std::pair{0u, 4u}, std::pair{4u, 0u}, std::pair{0u, 0u}}) {
        const Image frame(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (const Mode mode : kFacecamBackgroundModeTextV1045.allCases()) {
            const Image result = Compositor::composed(frame, &mask, mode, true);
            EXPECT_EQ(result.width, int(width)) << kFacecamBackgroundModeTextV1045.text(mode);
            EXPECT_EQ(result.height, int(height)) << kFacecamBackgroundModeTextV1045.text(mode);
            EXPECT_TRUE(result.pixels.empty()) << kFacecamBackgroundModeTextV1045.text(mode);
        }
    }
}

// ---- Studio controller rules -----------------------------------------------------------------------

TEST(StudioControllerRules, BubbleClampsAndMicrophoneLevel) {
    using C = KivCreatorStudioControllerV1045;
    EXPECT_EQ(C::clampScale(0.1), 0.55);
    EXPECT_EQ(C::clampScale(5), 2.2);
    EXPECT_EQ(C::clampScale(1.3), 1.3);
    struct Case { plat::draw2d::Size offset, container, expected; };
    // In a 1000 × 600 container the offset may reach 440 of the half width of 500 and 252 of the
    // half height of 300, in both directions. In a 50 × 50 one the limit is still 40, beyond the
    // half side of 25, so a tiny container leaves room to drag. The last case lies inside the
    // limits and must pass unchanged.
    const Case cases[] = {
        {{1000, -1000}, {1000, 600}, {440, -252}},
        {{-1000, 1000}, {1000, 600}, {-440, 252}},
        {{100, -100}, {50, 50}, {40, -40}},
        {{-16, -96}, {1000, 600}, {-16, -96}},
    };
    for (const Case& c : cases) {
        const auto got = C::clampOffset(c.offset, c.container);
        EXPECT_NEAR(got.width, c.expected.width, 1e-9);
        EXPECT_NEAR(got.height, c.expected.height, 1e-9);
    }

    // -32768 has no positive counterpart in 16 bits. It must still count as full scale and give
    // exactly 1.0, so the divisor has to be 32768 and not 32767.
    const std::vector<int16_t> fullScale = {-32768, -32768, -32768};
    EXPECT_EQ(C::micLevel(fullScale), 1.0);
    EXPECT_EQ(C::micLevel(std::vector<int16_t>(64, 0)), 0.0);
    // No samples must read as silence, not as a division by a count of zero.
    EXPECT_EQ(C::micLevel({}), 0.0);
    // Opposite signs must not cancel out: the plain average is 0, while the level is 16384 / 32768
    // = 0.5.
    EXPECT_NEAR(C::micLevel(std::vector<int16_t>{16384, -16384}), 0.5, 1e-12);
}

// ---- Self-test -------------------------------------------------------------------------------------

TEST(FacecamSelfTest, AlphaBoundsCountNeitherTwelveNorTwoFortyAsEither) {
    Image image(4, 1);
    // One value on either side of both limits: 11 counts as transparent and 241 as opaque, while
    // 12 and 240 count as neither. With four pixels a single hit is 0.25, and the two shares need
    // not add up to 1.
    const uint8_t alphas[4] = {11, 12, 240, 241};
    for (uint32_t x = 0; x < 4; ++x) image.pixel(x, 0)[3] = alphas[x];
    const auto shares = KivCreatorFacecamSelfTestV1045::measureAlpha(image);
    EXPECT_EQ(shares.transparent, 0.25);
    EXPECT_EQ(shares.opaque, 0.25);
}

TEST(FacecamSelfTest, WritesTheSameProofEveryRunAndMeasuresTheCutOut) {
    TempFolder tmp;
    // Neither of the two folders exists yet, so the run has to create the whole chain before it
    // writes.
    const auto first = tmp.path() / "new" / "folders" / "proof.png";
    const auto receipt = KivCreatorFacecamSelfTestV1045::runSelfTestAndRenderProof(first);
    EXPECT_EQ(receipt.proofPNGPath, first.string());
    EXPECT_TRUE(receipt.replayKitAvailable);
    EXPECT_TRUE(receipt.dragAndScaleClampedOK);
    EXPECT_TRUE(receipt.micLevelMeterWorking);
    // The head, the shoulders above the bottom edge and the headphones cover 42.5 % of the subject; the
    // anti-aliased edges (under 1 %) count in neither share.
    EXPECT_NEAR(receipt.bgOcclusionTransparentRatio, 0.568, 0.004);
    EXPECT_NEAR(receipt.subjectOpaqueRatio, 0.425, 0.004);
    EXPECT_LT(receipt.bgOcclusionTransparentRatio + receipt.subjectOpaqueRatio, 1.0);

    const auto bytes = plat::readFileBytes(first);
    ASSERT_TRUE(bytes);
    // Guards the reads below, which go up to byte 23.
    ASSERT_GT(bytes->size(), 24u);
    // PNG stores numbers with the high byte first. The signature takes 8 bytes and the header
    // chunk's length and type another 8, which puts the width at 16 and the height at 20.
    const auto be32 = [&](size_t at) { return uint32_t((*bytes)[at]) << 24 | uint32_t((*bytes)[at + 1]) << 16 | uint32_t((*bytes)[at + 2]) << 8 | (*bytes)[at + 3]; };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 720u);

    const auto second = tmp.path() / "again.png";
    KivCreatorFacecamSelfTestV1045::runSelfTestAndRenderProof(second);
    // Equal bytes under another path mean that nothing which varies between runs, such as the time
    // or the file name, may get into the picture file.
    EXPECT_EQ(plat::readFileBytes(second), bytes);
}

// A file in the way of the proof's folder, or of one of its parents.
TEST(FacecamSelfTest, AFolderThatCannotBeMadeRaisesAndWritesNothing) {
    TempFolder tmp;
    plat::writeFileAtomically(tmp.path() / "file", std::string_view("x"));
    // In the first path the plain file stands where the proof's own folder should be, in the
    // second one level higher. Both must report ENOTDIR, whichever step notices it.
    for (const auto& proof : {tmp.path() / "file" / "proof.png", tmp.path() / "file" / "deeper" / "proof.png"}) {
        try {
            KivCreatorFacecamSelfTestV1045::runSelfTestAndRenderProof(proof);
            // Without this line a run that raised nothing would pass unnoticed.
            ADD_FAILURE() << "no error for " << proof;
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.domain(), "plat.file") << proof;
            EXPECT_EQ(e.code(), ENOTDIR) << proof;
        }
        // The plain file must be the one entry left, so a failed run may not leave a temporary
        // file or a folder behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << proof;
    }
}

TEST(FacecamSelfTest, ReceiptJsonAndSummaryText) {
    KivCreatorFacecamSelfTestReceiptV1045 r{"/tmp/proof.png", 0.6312, 0.3471, true, true, false};
    const auto j = r.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    // The keys are compared as a sequence, so reordering the fields in toJSON() fails here even if
    // the values are right.
    EXPECT_EQ(keys, (std::vector<std::string>{"proofPNGPath", "bgOcclusionTransparentRatio", "subjectOpaqueRatio",
                                              "replayKitAvailable", "dragAndScaleClampedOK", "micLevelMeterWorking"}));
    EXPECT_EQ(j.dump(), R"({"proofPNGPath":"/tmp/proof.png","bgOcclusionTransparentRatio":0.6312,"subjectOpaqueRatio":0.3471,)"
                        R"("replayKitAvailable":true,"dragAndScaleClampedOK":true,"micLevelMeterWorking":false})");
    EXPECT_EQ(KivCreatorFacecamSelfTestReceiptV1045::fromJSON(j), r);
    plat::expectStrictRecord(r);
    for (const auto& key : keys) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(KivCreatorFacecamSelfTestReceiptV1045::fromJSON(missing), plat::JsonError) << key;
    }
    // Ratios are shown as percentages with one decimal: 0.6312 becomes 63.1 % and 0.3471 becomes
    // 34.7 %.
    EXPECT_EQ(r.summaryText(),
              "Facecam self-test: 63.1% transparent background, 34.7% opaque subject; recording encoders available; "
              "bubble clamps OK; mic meter WRONG; proof /tmp/proof.png");
    // Flips all three flags, so between the two texts each one is seen in its good and its bad
    // wording.
    r.replayKitAvailable = false, r.dragAndScaleClampedOK = false, r.micLevelMeterWorking = true;
    EXPECT_EQ(r.summaryText(),
              "Facecam self-test: 63.1% transparent background, 34.7% opaque subject; recording encoders MISSING; "
              "bubble clamps WRONG; mic meter OK; proof /tmp/proof.png");
}

}  // namespace
