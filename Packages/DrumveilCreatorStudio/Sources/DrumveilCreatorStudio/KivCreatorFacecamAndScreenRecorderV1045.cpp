/*
 * Cuts the person out of a camera frame with a coverage mask and sets them over nothing, a
 * supplied picture or a blur of the same frame. composeInto does the camera case in one pass: it
 * picks a case from the mode and mask, builds the blur and the mask's sampling tables once, then
 * mixes pixel by pixel into a buffer the caller can reuse. The separate scale, blur and blend
 * steps rest on the same helpers and rounding. The bubble limits and microphone level are pure
 * functions; the self-test checks them, measures a synthetic cut-out and writes a proof PNG.
 */
#include "DrumveilCreatorStudio/KivCreatorFacecamAndScreenRecorderV1045.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Image.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

namespace {

using plat::Image;

bool wellFormed(const Image& image) {
    // Rows may carry padding, so the stride is tested against the width and the buffer against
    // stride times height. The public image functions check this before they touch a pixel; a
    // zero-sized image also passes.
    return image.bytesPerRow >= image.width * 4 && image.pixels.size() >= size_t(image.bytesPerRow) * image.height;
}

// The fourth byte of such a frame carries no meaning, so the blur and the blends take 255 in its
// place.
bool ignoresAlpha(const Image& image) { return image.alpha == plat::ImageAlpha::noneSkipFirst; }

// ---- Blur ------------------------------------------------------------------------------------------

// A normalised Gaussian reaching three sigmas each way.
std::vector<float> gaussianKernel(double sigma) {
    // At least one tap on each side, even for a tiny sigma. Sigma must be above zero, as the
    // exponent divides by its square. Sigma 3.464 gives ceil(10.39) = 11, so 23 weights.
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> weights(size_t(2 * radius + 1));
    double sum = 0;
    // Dividing by the sum of the cut-off curve, not by the ideal integral, makes the weights add
    // up to 1, so flat areas keep their level.
    for (int i = -radius; i <= radius; ++i) sum += std::exp(-(i * i) / (2.0 * sigma * sigma));
    for (int i = -radius; i <= radius; ++i) weights[size_t(i + radius)] = static_cast<float>(std::exp(-(i * i) / (2.0 * sigma * sigma)) / sum);
    return weights;
}

// One pass of the kernel over four interleaved float channels, along rows (step 4) or columns
// (step 4 × width), with the edge pixels repeated outward.
void blurPass(const std::vector<float>& in, std::vector<float>& out, int width, int height, const std::vector<float>& kernel,
              bool alongRows) {
    // The two buffers must be different and of equal size, because a pixel is still read as a
    // neighbour after its own result is written. One loop serves both directions by swapping what
    // counts as the next pixel and the next line.
    const int radius = static_cast<int>(kernel.size() / 2);
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    const size_t step = alongRows ? 4 : size_t(width) * 4;
    const size_t lineStep = alongRows ? size_t(width) * 4 : 4;
    for (int line = 0; line < lines; ++line) {
        const float* src = in.data() + size_t(line) * lineStep;
        float* dst = out.data() + size_t(line) * lineStep;
        for (int i = 0; i < length; ++i) {
            float acc[4] = {0, 0, 0, 0};
            const bool inside = i >= radius && i + radius < length;  // no tap to hold at an edge
            for (int k = -radius; k <= radius; ++k) {
                const int at = inside ? i + k : std::clamp(i + k, 0, length - 1);
                const float w = kernel[size_t(k + radius)];
                const float* p = src + size_t(at) * step;
                acc[0] += w * p[0], acc[1] += w * p[1], acc[2] += w * p[2], acc[3] += w * p[3];
            }
            float* q = dst + size_t(i) * step;
            q[0] = acc[0], q[1] = acc[1], q[2] = acc[2], q[3] = acc[3];
        }
    }
}

// Mean of t (1 − t) over the sub-pixel phases at which a bilinear scale-up by `factor` samples: the
// spread, in coarse pixels squared, that the scale-up adds.
double scaleUpVariance(int factor) {
    double sum = 0;
    // A bilinear sample mixes two neighbours one pixel apart with weights 1 − t and t, which has
    // variance t (1 − t). Factor 2 has phases 0.75 and 0.25 and gives 0.1875; factor 1 lands on
    // pixel centres and gives 0.
    for (int k = 0; k < factor; ++k) {
        const double u = (k + 0.5) / factor - 0.5;
        const double t = u - std::floor(u);
        sum += t * (1 - t);
    }
    return sum / factor;
}

struct Tap {
    uint32_t lo = 0, hi = 0;
    float weight = 0;  // of hi
};

// Bilinear taps for `count` output samples over `source` input samples, edges held.
std::vector<Tap> bilinearTaps(uint32_t count, uint32_t source) {
    std::vector<Tap> taps(count);
    const double scale = double(source) / double(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Sample centres are matched, not corners: with 4 outputs over 2 inputs, output 1 sits at
        // 1.5 × 0.5 − 0.5 = 0.25, a quarter of the way from input 0 to input 1, while output 0
        // falls at −0.25 and is held at 0. There must be at least one input sample, since source -
        // 1 is unsigned and would wrap.
        const double u = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
        const auto lo = static_cast<uint32_t>(u);
        taps[i] = {lo, std::min(lo + 1, source - 1), static_cast<float>(u - lo)};
    }
    return taps;
}

// Adding a half before the cut to an integer rounds to nearest. The clamp comes before the cast
// because converting an out-of-range float to a byte is undefined.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// A frame's Gaussian blur, worked out on a copy averaged down by `factor` (a blur of sigma 14 keeps nothing a
// quarter-size copy lacks) and read back at full size by bilinear sampling. The averaging and the sampling
// blur a little themselves, so the coarse Gaussian makes up only the rest. The copy reaches a margin beyond
// the frame, averaged from the frame with its edge pixels repeated outward: the blur then sees the same
// edge-held picture as one at full size, and the sampling has a neighbour on both sides of every pixel.
class BlurField {
public:
    BlurField(const Image& frame, float sigma) : opaque_(ignoresAlpha(frame)) {
        // Each step down keeps the result within 3 levels of the exact blur (the facecam tests hold it).
        factor_ = sigma >= 12 ? 4 : sigma >= 6 ? 2 : 1;
        // Variances of successive blurs add, so the Gaussian gets what remains of sigma² after the
        // block average and the bilinear read. For sigma 14 and factor 4 that is 196 − 1.25 − 2.75
        // = 192, whose root 13.86 is 3.46 in coarse pixels. The floor of 0.09 keeps a tiny sigma
        // from giving a kernel of zero width.
        const double boxVariance = (factor_ * factor_ - 1) / 12.0;
        const double upVariance = scaleUpVariance(factor_) * factor_ * factor_;
        const auto kernel = gaussianKernel(std::sqrt(std::max(double(sigma) * sigma - boxVariance - upVariance, 0.09)) / factor_);
        const int w = int(frame.width), h = int(frame.height);
        // One coarse pixel more than the kernel reaches. At factor 4 the frame's first pixel reads
        // the column just outside the frame, and that column's own blur reaches a full radius
        // further: with radius 11 the margin is 12, and column 11 reaches back to column 0.
        margin_ = int(kernel.size() / 2) + 1;
        // Rounded up so that a partly filled last block still gets a coarse pixel: 1281 columns at
        // factor 4 give 321, plus the two margins.
        width_ = (w + factor_ - 1) / factor_ + 2 * margin_;
        const int height = (h + factor_ - 1) / factor_ + 2 * margin_;
        planes_.resize(size_t(width_) * size_t(height) * 4);
        const float blockArea = float(factor_ * factor_);
        for (int cy = 0; cy < height; ++cy) {
            for (int cx = 0; cx < width_; ++cx) {
                float acc[4] = {0, 0, 0, 0};
                for (int ky = 0; ky < factor_; ++ky) {
                    // Signed arithmetic matters here, as blocks in the margin begin before the
                    // frame and the clamp turns them into repeats of the edge. With margin 12 and
                    // factor 4, block 0 starts at −48 and reads row 0.
                    const int y = std::clamp((cy - margin_) * factor_ + ky, 0, h - 1);
                    for (int kx = 0; kx < factor_; ++kx) {
                        const uint8_t* p = frame.pixel(uint32_t(std::clamp((cx - margin_) * factor_ + kx, 0, w - 1)), uint32_t(y));
                        acc[0] += p[0], acc[1] += p[1], acc[2] += p[2], acc[3] += opaque_ ? 255.0f : p[3];
                    }
                }
                float* q = planes_.data() + (size_t(cy) * size_t(width_) + size_t(cx)) * 4;
                for (int c = 0; c < 4; ++c) q[c] = acc[c] / blockArea;
            }
        }
        std::vector<float> pass(planes_.size());
        // The kernel along rows and then along columns equals the full two-dimensional Gaussian at
        // far less cost: 46 taps a pixel instead of 529 at radius 11. The second pass writes back
        // into planes_, which mixRow reads.
        blurPass(planes_, pass, width_, height, kernel, true);
        blurPass(pass, planes_, width_, height, kernel, false);
        // Both tables depend on factor_ and margin_, which must be final by now.
        columns_ = taps(frame.width);
        rows_ = taps(frame.height);
    }

    // Full-size row y of the blur is read in two steps: the coarse rows either side mixed once per row
    // (into `mixed`, four floats per coarse column), then the columns either side of each pixel.
    void mixRow(uint32_t y, std::vector<float>& mixed) const {
        const Tap& r = rows_[y];
        const float* top = planes_.data() + size_t(r.lo) * size_t(width_) * 4;
        const float* bottom = planes_.data() + size_t(r.hi) * size_t(width_) * 4;
        // Sized here, so a caller can pass one vector for row after row. sample must be given the
        // vector last filled for its own row.
        mixed.resize(size_t(width_) * 4);
        for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = top[i] + (bottom[i] - top[i]) * r.weight;
    }
    // The blurred frame at column x of the mixed row: premultiplied B, G, R, A rounded to bytes.
    void sample(const std::vector<float>& mixed, uint32_t x, uint8_t out[4]) const {
        const Tap& c = columns_[x];
        const float* lo = mixed.data() + size_t(c.lo) * 4;
        const float* hi = mixed.data() + size_t(c.hi) * 4;
        for (int k = 0; k < 4; ++k) out[k] = toByte(lo[k] + (hi[k] - lo[k]) * c.weight);
        if (opaque_) out[3] = 255;
    }

private:
    // Full-size pixel i samples the coarse copy at (i + 0.5) / factor − 0.5, shifted by the margin.
    std::vector<Tap> taps(uint32_t count) const {
        std::vector<Tap> out(count);
        for (uint32_t i = 0; i < count; ++i) {
            // The margin keeps lo and lo + 1 inside the coarse copy, so no clamp is needed. At
            // factor 4 and margin 12, pixel 0 lands at 0.125 − 0.5 + 12 = 11.625: columns 11 and
            // 12, with weight 0.625 on column 12.
            const double u = (i + 0.5) / factor_ - 0.5 + margin_;
            const double lo = std::floor(u);
            out[i] = {uint32_t(lo), uint32_t(lo) + 1, static_cast<float>(u - lo)};
        }
        return out;
    }

    bool opaque_;
    int factor_ = 1;
    int margin_ = 0;
    int width_ = 0;
    std::vector<float> planes_;
    std::vector<Tap> columns_, rows_;
};

// The mask's taps for a frame of `width` columns, read from the mirrored mask when asked.
std::vector<Tap> maskColumns(const KivFacecamMaskV1045& mask, uint32_t width, bool mirror) {
    auto taps = bilinearTaps(width, mask.width);
    if (mirror) {
        // Only the positions flip; the weight stays with hi, which now lies left of lo unless both
        // are the same edge sample. In a mask 256 wide, {10, 11, 0.25} becomes {245, 244, 0.25},
        // so code using these taps must not assume lo < hi.
        for (Tap& t : taps) t = {mask.width - 1 - t.lo, mask.width - 1 - t.hi, t.weight};
    }
    return taps;
}

// ---- Self-test drawing -----------------------------------------------------------------------------

using plat::draw2d::Canvas;
using plat::draw2d::Color;
using plat::draw2d::Rect;
using plat::draw2d::Shape;

[[noreturn]] void throwSelfTest(KivCreatorFacecamSelfTestV1045::ErrorCode code, const std::string& message) {
    throw plat::DomainError(KivCreatorFacecamSelfTestV1045::kErrorDomain, static_cast<int64_t>(code), message);
}

// Positions in a 256 x 256 picture with its origin at the bottom left. The shoulders start at y =
// −32, so the lower edge cuts the ellipse.
constexpr Rect kShoulders{34, -32, 188, 150};
constexpr Rect kHead{78, 108, 100, 112};
constexpr std::array<Rect, 2> kHeadphones = {Rect{68, 146, 14, 42}, Rect{174, 146, 14, 42}};

// Called once in colour for the subject and once in white for the mask; sharing the geometry keeps
// the mask's edge on the subject's outline.
void drawSubjectShapes(Canvas& canvas, Color shoulders, Color head, Color headphones) {
    canvas.fill(kShoulders, shoulders, Shape::ellipse());
    canvas.fill(kHead, head, Shape::ellipse());
    for (const Rect& r : kHeadphones) canvas.fill(r, headphones);
}

// The creator-studio screen behind the cut-out: backdrop, a perspective grid and the game board.
void drawStudioBackdrop(Canvas& canvas) {
    canvas.fill({0, 0, 1280, 720}, Color::rgb(0.05, 0.09, 0.16, 1));
    std::vector<std::pair<plat::draw2d::Point, plat::draw2d::Point>> grid;
    for (int x = 80; x <= 1200; x += 100) {
        grid.push_back({{double(x), 40}, {double(640 + (x - 640) / 3), 420}});  // integer division toward zero
    }
    canvas.strokeSegments(grid, Color::rgb(0.14, 0.65, 0.88, 0.35), 2);
    canvas.fill({420, 220, 440, 210}, Color::rgb(0.96, 0.72, 0.14, 0.95));
    // Inset by 30 at the sides and 25 above and below, which leaves the previous fill showing as a
    // frame.
    canvas.fill({450, 245, 380, 160}, Color::rgb(0.1, 0.12, 0.16, 1));
}

void drawStudioControls(Canvas& canvas) {
    canvas.fill({790, 648, 460, 48}, Color::rgb(0.04, 0.06, 0.1, 0.86));
    canvas.fill({810, 662, 20, 20}, Color::rgb(1, 0.22, 0.22, 1), Shape::ellipse());
    const auto font = [](double size) { return *plat::draw2d::Font::named("HelveticaNeue-Bold", size); };
    canvas.drawText("REC 00:14  |  BG OCCLUDED  |  GAME + MIC", font(17), Color::rgb(1, 1, 1, 1), {840, 666});
    canvas.drawText("DRUMVEIL CREATOR STUDIO OVERLAY", font(22), Color::rgb(0.22, 0.94, 1, 1), {42, 666});
    canvas.drawText("DRAGGABLE \u00B7 RESIZABLE \u00B7 ZERO GREEN SCREEN", font(13), Color::rgb(0.4, 1, 0.85, 1), {925, 20});
}

bool bubbleClampsHold() {
    using C = KivCreatorStudioControllerV1045;
    using plat::draw2d::Size;
    const auto near = [](Size a, Size b) { return std::abs(a.width - b.width) < 1e-9 && std::abs(a.height - b.height) < 1e-9; };
    // clampScale hands back one of its operands unchanged, so it is compared exactly, while
    // offsets come from products and get a tolerance. The expected numbers are written out: 0.44 ×
    // 1000 = 440, 0.42 × 600 = 252, and a container of 50 falls back to 40. A change to a limit
    // has to be repeated here.
    return C::clampScale(0.1) == 0.55 && C::clampScale(5) == 2.2 && C::clampScale(1.3) == 1.3 &&
           near(C::clampOffset({1000, -1000}, {1000, 600}), {440, -252}) && near(C::clampOffset({-100, 100}, {50, 50}), {-40, 40}) &&
           near(C::clampOffset({12, -7}, {1000, 600}), {12, -7});
}

bool micMeterReadsLevels() {
    using C = KivCreatorStudioControllerV1045;
    // Whole cycles of a half-scale sine have an RMS of 0.5 / √2.
    std::vector<int16_t> tone(4410);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(16384.0 * std::sin(2.0 * std::numbers::pi * 441.0 * double(i) / 44100.0));
    const std::vector<int16_t> silence(1024, 0);
    // An empty buffer must read 0, not the NaN of 0 / 0; the tone should read about 0.354.
    return C::micLevel({}) == 0.0 && C::micLevel(silence) == 0.0 && std::abs(C::micLevel(tone) - 0.5 / std::sqrt(2.0)) < 0.005;
}

// The synthetic subject over its own backdrop, cut out by its mask with the facecam blend.
Image cutOutSubject() {
    Image subject = Image::blank(256, 256);
    Image maskImage = Image::blank(256, 256);
    {
        Canvas subjectCanvas(subject, Canvas::Origin::bottomLeft);
        Canvas maskCanvas(maskImage, Canvas::Origin::bottomLeft);
        if (!subjectCanvas.isValid() || !maskCanvas.isValid()) {
            throwSelfTest(KivCreatorFacecamSelfTestV1045::ErrorCode::subjectOrMask, "cannot make the subject or the mask");
        }
        // The subject is opaque from edge to edge, so any transparency in the cut-out comes from
        // the mask.
        subjectCanvas.fill({0, 0, 256, 256}, Color::rgb(0.25, 0.32, 0.28, 1));
        drawSubjectShapes(subjectCanvas, Color::rgb(0.14, 0.48, 0.92, 1), Color::rgb(0.88, 0.70, 0.58, 1), Color::rgb(0.12, 0.92, 1, 1));
        maskCanvas.fill({0, 0, 256, 256}, Color::black());
        drawSubjectShapes(maskCanvas, Color::white(), Color::white(), Color::white());
    }
    // The mask is grey: any colour channel is its coverage.
    KivFacecamMaskV1045 mask{256, 256, std::vector<uint8_t>(256 * 256)};
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) mask.coverage[y * 256 + x] = maskImage.pixel(x, y)[1];
    }
    // The mask already has the subject's size, so it is used unscaled. With no background,
    // uncovered pixels come out transparent, which is what measureAlpha counts.
    return KivFacecamCompositorV1045::blended(subject, nullptr, mask);
}

std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

}  // namespace

// ---- Compositing -----------------------------------------------------------------------------------

Image KivFacecamCompositorV1045::mirrored(const Image& frame) {
    if (!wellFormed(frame)) return {};
    Image out = Image::blank(frame.width, frame.height, frame.alpha);
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) std::copy_n(frame.pixel(frame.width - 1 - x, y), 4, out.pixel(x, y));
    }
    return out;
}

KivFacecamMaskV1045 KivFacecamCompositorV1045::mirrored(const KivFacecamMaskV1045& mask) {
    KivFacecamMaskV1045 out = mask;
    // A mask whose buffer does not match its dimensions comes back unchanged, as reversing it row
    // by row could run past its end.
    if (mask.coverage.size() != size_t(mask.width) * mask.height) return out;
    for (uint32_t y = 0; y < mask.height; ++y) {
        std::reverse(out.coverage.begin() + std::ptrdiff_t(y * mask.width), out.coverage.begin() + std::ptrdiff_t((y + 1) * mask.width));
    }
    return out;
}

KivFacecamMaskV1045 KivFacecamCompositorV1045::scaledMask(const KivFacecamMaskV1045& mask, uint32_t width, uint32_t height) {
    KivFacecamMaskV1045 out{width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
    // An unusable mask gives zero coverage at the requested size, so blended can index the result
    // without another check and shows no foreground.
    if (mask.width == 0 || mask.height == 0 || mask.coverage.size() != size_t(mask.width) * mask.height) return out;
    const auto columns = bilinearTaps(width, mask.width);
    const auto rows = bilinearTaps(height, mask.height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* top = mask.coverage.data() + size_t(rows[y].lo) * mask.width;
        const uint8_t* bottom = mask.coverage.data() + size_t(rows[y].hi) * mask.width;
        const float fy = rows[y].weight;
        uint8_t* dst = out.coverage.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const Tap& c = columns[x];
            // The bytes are promoted to int before the subtraction, so falling edges work too:
            // from 200 towards 100 at weight 0.25 gives 175.
            const float upper = top[c.lo] + (top[c.hi] - top[c.lo]) * c.weight;
            const float lower = bottom[c.lo] + (bottom[c.hi] - bottom[c.lo]) * c.weight;
            dst[x] = toByte(upper + (lower - upper) * fy);
        }
    }
    return out;
}

Image KivFacecamCompositorV1045::blurred(const Image& frame, float sigma) {
    if (!wellFormed(frame)) return {};
    // Written as !(sigma > 0) so that a NaN sigma also returns the frame as it is, rather than
    // reaching the kernel.
    if (frame.width == 0 || frame.height == 0 || !(sigma > 0)) return frame;
    const BlurField field(frame, sigma);
    Image out = Image::blank(frame.width, frame.height, frame.alpha);
    std::vector<float> mixed;
    for (uint32_t y = 0; y < frame.height; ++y) {
        field.mixRow(y, mixed);
        for (uint32_t x = 0; x < frame.width; ++x) field.sample(mixed, x, out.pixel(x, y));
    }
    return out;
}

Image KivFacecamCompositorV1045::blended(const Image& input, const Image* background, const KivFacecamMaskV1045& mask) {
    if (!wellFormed(input)) return {};
    KivFacecamMaskV1045 resized;
    const KivFacecamMaskV1045* m = &mask;
    // A mask of another size is scaled and one with the wrong byte count becomes empty, so from
    // here on m holds exactly one byte for each input pixel.
    if (mask.width != input.width || mask.height != input.height || mask.coverage.size() != size_t(mask.width) * mask.height) {
        resized = scaledMask(mask, input.width, input.height);
        m = &resized;
    }
    // A background of another size is not scaled but treated as absent, which leaves the uncovered
    // area transparent.
    const bool useBackground = background != nullptr && background->width == input.width && background->height == input.height &&
                               wellFormed(*background);
    const bool inputOpaque = ignoresAlpha(input);
    const bool backgroundOpaque = useBackground && ignoresAlpha(*background);
    Image out = Image::blank(input.width, input.height, plat::ImageAlpha::premultipliedFirst);
    for (uint32_t y = 0; y < input.height; ++y) {
        const uint8_t* cover = m->coverage.data() + size_t(y) * input.width;
        for (uint32_t x = 0; x < input.width; ++x) {
            // The two weights add up to 255, so a weighted sum is at most 255 × 255 and fits a
            // byte after the division. Adding 127 rounds to nearest: 100 at coverage 130 is 13000
            // / 255 = 50.98, stored as 51. Colour and alpha take the same weights, which keeps the
            // result premultiplied.
            const unsigned a = cover[x], b = 255u - a;
            const uint8_t* p = input.pixel(x, y);
            uint8_t* q = out.pixel(x, y);
            const unsigned pa = inputOpaque ? 255u : p[3];
            if (useBackground) {
                const uint8_t* g = background->pixel(x, y);
                const unsigned ga = backgroundOpaque ? 255u : g[3];
                for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * a + g[c] * b + 127u) / 255u);
                q[3] = static_cast<uint8_t>((pa * a + ga * b + 127u) / 255u);
            } else {
                for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * a + 127u) / 255u);
                q[3] = static_cast<uint8_t>((pa * a + 127u) / 255u);
            }
        }
    }
    return out;
}

Image KivFacecamCompositorV1045::composed(const Image& frame, const KivFacecamMaskV1045* personMask,
                                          KivFacecamBackgroundModeV1045 mode, bool mirror) {
    Image out;
    composeInto(out, frame, personMask, mode, mirror);
    return out;
}

void KivFacecamCompositorV1045::composeInto(Image& out, const Image& frame, const KivFacecamMaskV1045* personMask,
                                            KivFacecamBackgroundModeV1045 mode, bool mirror) {
    if (!wellFormed(frame)) {
        out = Image{};
        return;
    }
    const bool segmented = mode != KivFacecamBackgroundModeV1045::fullCamera && personMask != nullptr &&
                           personMask->width > 0 && personMask->height > 0 &&
                           personMask->coverage.size() == size_t(personMask->width) * personMask->height;
    // A mask that is present but malformed or zero-sized counts as "nobody there": coverage is 0
    // everywhere, so the result is all blur or all transparent. A null mask is different and
    // passes the whole frame through.
    const bool emptyMask = mode != KivFacecamBackgroundModeV1045::fullCamera && personMask != nullptr && !segmented;
    const auto alpha = segmented || emptyMask ? plat::ImageAlpha::premultipliedFirst : frame.alpha;
    const uint32_t w = frame.width, h = frame.height;
    // The buffer is replaced only when its geometry differs, so a caller can keep one image across
    // frames. Old contents need no clearing, as both paths below write all four bytes of each
    // pixel. It must not be the frame itself, since mirroring reads pixels from columns already
    // written.
    if (out.width != w || out.height != h || out.bytesPerRow != w * 4 || out.pixels.size() != size_t(w) * h * 4) {
        out = Image::blank(w, h, alpha);
    }
    out.alpha = alpha;
    const auto source = [&](uint32_t x, uint32_t y) { return frame.pixel(mirror ? w - 1 - x : x, y); };

    if (!segmented && !emptyMask) {
        // Full camera, or no segmentation: the (mirrored) frame as it is.
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) std::copy_n(source(x, y), 4, out.pixel(x, y));
        }
        return;
    }
    // One pass: the mirrored frame, the mask sampled at frame size and the background met per pixel, so no
    // frame-sized image is made on the way.
    const bool blur = mode == KivFacecamBackgroundModeV1045::studioBlur;
    const bool frameOpaque = ignoresAlpha(frame);
    std::optional<BlurField> field;
    if (blur) field.emplace(frame, kBackgroundBlurSigma);
    // The columns flip in step with source, which keeps the mask on the person; rows are never
    // mirrored.
    const std::vector<Tap> columns = segmented ? maskColumns(*personMask, w, mirror) : std::vector<Tap>();
    const std::vector<Tap> rows = segmented ? bilinearTaps(h, personMask->height) : std::vector<Tap>();
    // Stays zero unless the blur fills it, so the same mix fades to transparent in the mode
    // without blur.
    uint8_t under[4] = {0, 0, 0, 0};
    std::vector<float> mixed;
    for (uint32_t y = 0; y < h; ++y) {
        if (blur) field->mixRow(y, mixed);
        const uint8_t* top = segmented ? personMask->coverage.data() + size_t(rows[y].lo) * personMask->width : nullptr;
        const uint8_t* bottom = segmented ? personMask->coverage.data() + size_t(rows[y].hi) * personMask->width : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            unsigned a = 0;
            if (segmented) {
                const Tap& c = columns[x];
                const float upper = top[c.lo] + (top[c.hi] - top[c.lo]) * c.weight;
                const float lower = bottom[c.lo] + (bottom[c.hi] - bottom[c.lo]) * c.weight;
                a = toByte(upper + (lower - upper) * rows[y].weight);
            }
            const unsigned b = 255u - a;
            const uint8_t* p = source(x, y);
            uint8_t* q = out.pixel(x, y);
            // The blur of the mirrored frame is the mirrored blur of the frame.
            if (blur) field->sample(mixed, mirror ? w - 1 - x : x, under);
            // Full coverage returns the frame's pixel exactly, as (p × 255 + 127) / 255 is p, and
            // zero coverage returns what lies under it.
            for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((p[k] * a + under[k] * b + 127u) / 255u);
            q[3] = static_cast<uint8_t>(((frameOpaque ? 255u : p[3]) * a + under[3] * b + 127u) / 255u);
        }
    }
}

// ---- Studio controller rules -----------------------------------------------------------------------

double KivCreatorStudioControllerV1045::clampScale(double value) { return std::min(std::max(value, kMinScale), kMaxScale); }

plat::draw2d::Size KivCreatorStudioControllerV1045::clampOffset(plat::draw2d::Size offset, plat::draw2d::Size container) {
    // The reach to either side is a share of the container but at least 40, so the bubble can
    // still move in a tiny one: a width of 80 would allow only 35.2 and gets 40.
    const double bx = std::max(0.44 * container.width, 40.0);
    const double by = std::max(0.42 * container.height, 40.0);
    return {std::min(std::max(offset.width, -bx), bx), std::min(std::max(offset.height, -by), by)};
}

double KivCreatorStudioControllerV1045::micLevel(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0;
    for (const int16_t s : samples) sum += double(s) * double(s);
    // Root mean square as a share of full scale. Dividing by 32768 makes a buffer filled with
    // −32768 read exactly 1.
    return std::min(std::sqrt(sum / double(samples.size())) / 32768.0, 1.0);
}

// ---- Self-test -------------------------------------------------------------------------------------

plat::ordered_json KivCreatorFacecamSelfTestReceiptV1045::toJSON() const {
    plat::ordered_json j;
    // The keys must stay the same as those fromJSON reads.
    j["proofPNGPath"] = proofPNGPath;
    j["bgOcclusionTransparentRatio"] = plat::jsonDouble(bgOcclusionTransparentRatio);
    j["subjectOpaqueRatio"] = plat::jsonDouble(subjectOpaqueRatio);
    j["replayKitAvailable"] = replayKitAvailable;
    j["dragAndScaleClampedOK"] = dragAndScaleClampedOK;
    j["micLevelMeterWorking"] = micLevelMeterWorking;
    return j;
}

KivCreatorFacecamSelfTestReceiptV1045 KivCreatorFacecamSelfTestReceiptV1045::fromJSON(const plat::ordered_json& object) {
    KivCreatorFacecamSelfTestReceiptV1045 r;
    r.proofPNGPath = plat::readString(object, "proofPNGPath");
    r.bgOcclusionTransparentRatio = plat::readDouble(object, "bgOcclusionTransparentRatio");
    r.subjectOpaqueRatio = plat::readDouble(object, "subjectOpaqueRatio");
    r.replayKitAvailable = plat::readBool(object, "replayKitAvailable");
    r.dragAndScaleClampedOK = plat::readBool(object, "dragAndScaleClampedOK");
    r.micLevelMeterWorking = plat::readBool(object, "micLevelMeterWorking");
    return r;
}

std::string KivCreatorFacecamSelfTestReceiptV1045::summaryText() const {
    return "Facecam self-test: " + percent(bgOcclusionTransparentRatio) + " transparent background, " +
           percent(subjectOpaqueRatio) + " opaque subject; recording encoders " +
           (replayKitAvailable ? "available" : "MISSING") + "; bubble clamps " + (dragAndScaleClampedOK ? "OK" : "WRONG") +
           "; mic meter " + (micLevelMeterWorking ? "OK" : "WRONG") + "; proof " + proofPNGPath;
}

KivCreatorFacecamSelfTestV1045::AlphaShares KivCreatorFacecamSelfTestV1045::measureAlpha(const Image& image) {
    if (!wellFormed(image) || image.width == 0 || image.height == 0) return {};
    size_t transparent = 0, opaque = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t a = image.pixel(x, y)[3];
            // Alpha 0 to 11 counts as transparent and 241 to 255 as opaque. Soft mask edges in
            // between count as neither, so the two shares need not add up to 1.
            transparent += a < 12;
            opaque += a > 240;
        }
    }
    const double count = double(image.width) * double(image.height);
    return {double(transparent) / count, double(opaque) / count};
}

KivCreatorFacecamSelfTestReceiptV1045 KivCreatorFacecamSelfTestV1045::runSelfTestAndRenderProof(const std::filesystem::path& destination) {
    Image proof = Image::blank(1280, 720);
    AlphaShares shares;
    {
        Canvas canvas(proof, Canvas::Origin::bottomLeft);
        if (!canvas.isValid()) throwSelfTest(ErrorCode::canvas, "cannot make the 1280 x 720 canvas");
        // Drawing order sets what covers what: backdrop, then the cut-out, then the controls on
        // top.
        drawStudioBackdrop(canvas);
        const Image cutout = cutOutSubject();
        // Measured on the cut-out itself, because once it is drawn over the opaque backdrop its
        // transparency can no longer be read from the proof.
        shares = measureAlpha(cutout);
        canvas.drawImage(cutout, {970, 44, 256, 256});
        drawStudioControls(canvas);
    }

    std::error_code ec;
    // A bare file name has an empty parent path, and there is no folder to create for it.
    if (!destination.parent_path().empty()) std::filesystem::create_directories(destination.parent_path(), ec);
    if (ec) throw plat::DomainError("plat.file", ec.value(), "cannot create the folder of " + destination.string() + ": " + ec.message());

    plat::draw2d::Image png(1280, 720);
    // Copied row by row because the canvas image may pad its rows, while the PNG image is filled
    // with rows of exactly 1280 × 4 bytes.
    for (uint32_t y = 0; y < 720; ++y) std::copy_n(proof.pixel(0, y), 1280 * 4, png.pixels.data() + size_t(y) * 1280 * 4);
    const auto bytes = plat::draw2d::encodePNG(png);
    if (!bytes) throwSelfTest(ErrorCode::pngEncode, "cannot encode the proof as PNG");
    try {
        plat::writeFileAtomically(destination, *bytes);
    } catch (const plat::DomainError& e) {
        // Write failures are reported in the self-test's own error domain, whereas a folder that
        // cannot be created is reported above as "plat.file".
        throwSelfTest(ErrorCode::pngWrite, e.message());
    }

    KivCreatorFacecamSelfTestReceiptV1045 receipt;
    receipt.proofPNGPath = destination.string();
    receipt.bgOcclusionTransparentRatio = shares.transparent;
    receipt.subjectOpaqueRatio = shares.opaque;
    // Holds whether the video writer has encoders, which summaryText prints as "recording
    // encoders".
    receipt.replayKitAvailable = plat::VideoWriter::encodersAvailable();
    // A failed check here is recorded in the receipt, not thrown, so the proof is already written
    // and the caller has to look at the flags.
    receipt.dragAndScaleClampedOK = bubbleClampsHold();
    receipt.micLevelMeterWorking = micMeterReadsLevels();
    return receipt;
}
