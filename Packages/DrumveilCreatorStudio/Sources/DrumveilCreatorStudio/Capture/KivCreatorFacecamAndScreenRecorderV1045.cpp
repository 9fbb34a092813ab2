// The facecam's pure side: the blur, the compositing of one camera frame, the controller's rules and
// the self-test that proves the cut-out on frames it draws itself.
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>

namespace {

using plat::Image;

bool ignoresAlpha(const Image& image) { return image.alpha == plat::AlphaMode::opaque; }

// ---- Blur ------------------------------------------------------------------------------------------

// A normalised Gaussian reaching three sigmas each way.
std::vector<float> gaussianKernel(double sigma) {
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> weights(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += std::exp(-(i * i) / (2.0 * sigma * sigma));
    for (int i = -radius; i <= radius; ++i) weights[size_t(i + radius)] = static_cast<float>(std::exp(-(i * i) / (2.0 * sigma * sigma)) / sum);
    return weights;
}

// The kernel along each row of four interleaved float channels, the edge pixels repeated outward. Pixels
// at least a radius from both edges take one contiguous sweep per tap; only those nearer an edge hold it.
void blurRows(const std::vector<float>& in, std::vector<float>& out, int width, int height, const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    const int first = std::min(radius, width), last = std::max(width - radius, first);
    for (int y = 0; y < height; ++y) {
        const float* src = in.data() + size_t(y) * size_t(width) * 4;
        float* __restrict dst = out.data() + size_t(y) * size_t(width) * 4;
        std::fill(dst + size_t(first) * 4, dst + size_t(last) * 4, 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* __restrict from = src + size_t(first + k) * 4;
            float* __restrict to = dst + size_t(first) * 4;
            const float w = kernel[size_t(k + radius)];
            for (size_t i = 0; i < size_t(last - first) * 4; ++i) to[i] += w * from[i];
        }
        const auto nearEdge = [&](int x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const float* p = src + size_t(std::clamp(x + k, 0, width - 1)) * 4;
                const float w = kernel[size_t(k + radius)];
                for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
            }
            std::copy_n(acc, 4, dst + size_t(x) * 4);
        };
        for (int x = 0; x < first; ++x) nearEdge(x);
        for (int x = last; x < width; ++x) nearEdge(x);
    }
}

// The kernel down the columns: each output row is the weighted sum of whole input rows (the edge rows
// repeated outward), one contiguous sweep per tap.
void blurColumns(const std::vector<float>& in, std::vector<float>& out, int width, int height, const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    const size_t rowFloats = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        float* __restrict dst = out.data() + size_t(y) * rowFloats;
        std::fill_n(dst, rowFloats, 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* __restrict src = in.data() + size_t(std::clamp(y + k, 0, height - 1)) * rowFloats;
            const float w = kernel[size_t(k + radius)];
            for (size_t i = 0; i < rowFloats; ++i) dst[i] += w * src[i];
        }
    }
}

// Mean of t (1 − t) over the sub-pixel phases at which a bilinear scale-up by `factor` samples: the
// spread, in coarse pixels squared, that the scale-up adds.
double scaleUpVariance(int factor) {
    double sum = 0;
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
        const double u = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
        const auto lo = static_cast<uint32_t>(u);
        taps[i] = {lo, std::min(lo + 1, source - 1), static_cast<float>(u - lo)};
    }
    return taps;
}

// Rounded and held to 0…255, in a form the compiler keeps branch-free and vectorises.
uint8_t toByte(float v) { return static_cast<uint8_t>(static_cast<int>(std::min(std::max(v + 0.5f, 0.0f), 255.0f))); }

// A frame's Gaussian blur, worked out on a copy averaged down by `factor` (a blur of sigma 14 keeps nothing a
// quarter-size copy lacks) and read back at full size by bilinear sampling. The averaging and the sampling
// blur a little themselves, so the coarse Gaussian makes up only the rest. The copy reaches a margin beyond
// the frame, averaged from the frame with its edge pixels repeated outward: the blur then sees the same
// edge-held picture as one at full size, and the sampling has a neighbour on both sides of every pixel.
class BlurField {
public:
    // The field of `frame`'s blur, read back mirrored left to right when `mirror` is set (the blur of a
    // mirrored frame is the mirrored blur of the frame).
    BlurField(const Image& frame, float sigma, bool mirror) : opaque_(ignoresAlpha(frame)) {
        // Each step down keeps the result within 3 levels of the exact blur (the facecam tests hold it).
        factor_ = sigma >= 12 ? 4 : sigma >= 6 ? 2 : 1;
        const double boxVariance = (factor_ * factor_ - 1) / 12.0;
        const double upVariance = scaleUpVariance(factor_) * factor_ * factor_;
        const auto kernel = gaussianKernel(std::sqrt(std::max(double(sigma) * sigma - boxVariance - upVariance, 0.09)) / factor_);
        margin_ = int(kernel.size() / 2) + 1;
        width_ = (int(frame.width) + factor_ - 1) / factor_ + 2 * margin_;
        const int height = (int(frame.height) + factor_ - 1) / factor_ + 2 * margin_;
        planes_.resize(size_t(width_) * size_t(height) * 4);
        averageDown(frame, height);
        std::vector<float> pass(planes_.size());
        blurRows(planes_, pass, width_, height, kernel);
        blurColumns(pass, planes_, width_, height, kernel);
        columns_ = taps(frame.width);
        if (mirror) std::reverse(columns_.begin(), columns_.end());
        rows_ = taps(frame.height);
        for (Slot& slot : slots_) slot.values.resize(size_t(frame.width) * 4);
    }

    // Row y of the blurred frame at full width: premultiplied B, G, R, A rounded to bytes, four per pixel.
    // Rows are read in any order; reading them top to bottom scales each coarse row up only once.
    void sampleRow(uint32_t y, uint8_t* out) {
        const Tap& r = rows_[y];
        const float* top = scaledRow(r.lo);
        const float* bottom = scaledRow(r.hi);
        const size_t count = columns_.size() * 4;
        for (size_t i = 0; i < count; ++i) out[i] = toByte(top[i] + (bottom[i] - top[i]) * r.weight);
        if (opaque_) {
            for (size_t i = 3; i < count; i += 4) out[i] = 255;
        }
    }

private:
    struct Slot {
        int64_t row = -1;
        uint64_t lastUse = 0;
        std::vector<float> values;
    };

    // Each coarse pixel averages a block of factor × factor frame pixels, with the frame's edge pixels
    // repeated outward where the block lies in the margin.
    void averageDown(const Image& frame, int height) {
        const int w = int(frame.width), h = int(frame.height);
        const float inverseArea = 1.0f / float(factor_ * factor_);  // exact: the area is a power of two
        std::vector<float> sums(size_t(w) * 4);
        for (int cy = 0; cy < height; ++cy) {
            std::fill(sums.begin(), sums.end(), 0.0f);
            for (int ky = 0; ky < factor_; ++ky) {
                const uint8_t* row = frame.pixel(0, uint32_t(std::clamp((cy - margin_) * factor_ + ky, 0, h - 1)));
                for (size_t i = 0; i < sums.size(); ++i) sums[i] += float(row[i]);
            }
            float* q = planes_.data() + size_t(cy) * size_t(width_) * 4;
            for (int cx = 0; cx < width_; ++cx, q += 4) {
                float acc[4] = {0, 0, 0, 0};
                for (int kx = 0; kx < factor_; ++kx) {
                    const float* p = sums.data() + size_t(std::clamp((cx - margin_) * factor_ + kx, 0, w - 1)) * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += p[c];
                }
                for (int c = 0; c < 4; ++c) q[c] = acc[c] * inverseArea;
                if (opaque_) q[3] = 255.0f;
            }
        }
    }

    // Coarse row `row` scaled up to full width, kept in the older of two slots.
    const float* scaledRow(uint32_t row) {
        ++uses_;
        for (Slot& slot : slots_) {
            if (slot.row == int64_t(row)) {
                slot.lastUse = uses_;
                return slot.values.data();
            }
        }
        Slot& slot = slots_[0].lastUse <= slots_[1].lastUse ? slots_[0] : slots_[1];
        const float* coarse = planes_.data() + size_t(row) * size_t(width_) * 4;
        for (size_t x = 0; x < columns_.size(); ++x) {
            const Tap& c = columns_[x];
            const float* lo = coarse + size_t(c.lo) * 4;
            const float* hi = coarse + size_t(c.hi) * 4;
            for (int k = 0; k < 4; ++k) slot.values[x * 4 + size_t(k)] = lo[k] + (hi[k] - lo[k]) * c.weight;
        }
        slot.row = row;
        slot.lastUse = uses_;
        return slot.values.data();
    }

    // Full-size pixel i samples the coarse copy at (i + 0.5) / factor − 0.5, shifted by the margin.
    std::vector<Tap> taps(uint32_t count) const {
        std::vector<Tap> out(count);
        for (uint32_t i = 0; i < count; ++i) {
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
    std::array<Slot, 2> slots_;
    uint64_t uses_ = 0;
};

// The mask's taps for a frame of `width` columns, read from the mirrored mask when asked.
std::vector<Tap> maskColumns(const KivFacecamMaskV1045& mask, uint32_t width, bool mirror) {
    auto taps = bilinearTaps(width, mask.width);
    if (mirror) {
        for (Tap& t : taps) t = {mask.width - 1 - t.lo, mask.width - 1 - t.hi, t.weight};
    }
    return taps;
}

// One row of the mask at frame width, bilinear: the two mask rows either side mixed once (into `mixed`),
// then the columns either side of each pixel.
void maskRow(const KivFacecamMaskV1045& mask, const Tap& row, const std::vector<Tap>& columns, std::vector<float>& mixed,
             uint8_t* out) {
    const uint8_t* top = mask.coverage.data() + size_t(row.lo) * mask.width;
    const uint8_t* bottom = mask.coverage.data() + size_t(row.hi) * mask.width;
    mixed.resize(mask.width);
    for (uint32_t i = 0; i < mask.width; ++i) mixed[i] = float(top[i]) + float(int(bottom[i]) - int(top[i])) * row.weight;
    for (size_t x = 0; x < columns.size(); ++x) {
        const Tap& c = columns[x];
        out[x] = toByte(mixed[c.lo] + (mixed[c.hi] - mixed[c.lo]) * c.weight);
    }
}

constexpr uint32_t kAlphaByte = 0xFF000000u;  // the fourth byte of a pixel read as a little-endian word

// `count` pixels into `out`, mirrored when asked, with the alpha byte set to opaque when `alpha` is kAlphaByte.
void copyPixels(const uint8_t* in, uint8_t* out, uint32_t count, bool mirror, uint32_t alpha) {
    for (uint32_t x = 0; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, in + size_t(mirror ? count - 1 - x : x) * 4, 4);
        v |= alpha;
        std::memcpy(out + size_t(x) * 4, &v, 4);
    }
}

// Each pixel's coverage repeated for its four bytes.
void spreadCoverage(const uint8_t* cover, uint8_t* out, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        const uint32_t v = cover[x] * 0x01010101u;
        std::memcpy(out + size_t(x) * 4, &v, 4);
    }
}

// out = (shown × a + under × (255 − a)) / 255 rounded to nearest, byte by byte, with a the byte's coverage:
// a plain loop that the compiler turns into 16-bit vector arithmetic. (t + t / 256) / 256 with t = x + 128
// divides exactly for every x up to 255 × 255, and no step leaves 16 bits.
void mixBytes(const uint8_t* shown, const uint8_t* under, const uint8_t* coverage, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const auto t = uint16_t(shown[i] * coverage[i] + under[i] * (255 - coverage[i]) + 128);
        out[i] = uint8_t((t + (t >> 8)) >> 8);
    }
}

// ---- Self-test drawing -----------------------------------------------------------------------------

using plat::draw2d::Canvas;
using plat::draw2d::Color;
using plat::draw2d::Rect;
using plat::draw2d::Shape;

[[noreturn]] void throwSelfTest(KivCreatorFacecamSelfTestV1045::ErrorCode code, const std::string& message) {
    throw plat::DomainError(KivCreatorFacecamSelfTestV1045::kErrorDomain, static_cast<int64_t>(code), message);
}

constexpr Rect kShoulders{34, -32, 188, 150};
constexpr Rect kHead{78, 108, 100, 112};
constexpr std::array<Rect, 2> kHeadphones = {Rect{68, 146, 14, 42}, Rect{174, 146, 14, 42}};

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
    return C::micLevel({}) == 0.0 && C::micLevel(silence) == 0.0 && std::abs(C::micLevel(tone) - 0.5 / std::sqrt(2.0)) < 0.005;
}

// The synthetic subject over its own backdrop, cut out by its mask with the facecam blend.
Image cutOutSubject() {
    Image subject(256, 256);
    Image maskImage(256, 256);
    {
        Canvas subjectCanvas(subject, Canvas::Origin::bottomLeft);
        Canvas maskCanvas(maskImage, Canvas::Origin::bottomLeft);
        if (!subjectCanvas.isValid() || !maskCanvas.isValid()) {
            throwSelfTest(KivCreatorFacecamSelfTestV1045::ErrorCode::subjectOrMask, "cannot make the subject or the mask");
        }
        subjectCanvas.fill({0, 0, 256, 256}, Color::rgb(0.25, 0.32, 0.28, 1));
        drawSubjectShapes(subjectCanvas, Color::rgb(0.14, 0.48, 0.92, 1), Color::rgb(0.88, 0.70, 0.58, 1), Color::rgb(0.12, 0.92, 1, 1));
        maskCanvas.fill({0, 0, 256, 256}, Color::black());
        drawSubjectShapes(maskCanvas, Color::white(), Color::white(), Color::white());
    }
    // The mask is grey: any colour channel is its coverage.
    KivFacecamMaskV1045 mask{256, 256, std::vector<uint8_t>(256 * 256)};
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) mask.coverage[size_t(y) * 256 + size_t(x)] = maskImage.pixel(x, y)[1];
    }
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
    if (!frame.isWellFormed()) return {};
    Image out(frame.width, frame.height, plat::PixelOrder::bgra, frame.alpha);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) std::copy_n(frame.pixel(frame.width - 1 - x, y), 4, out.pixel(x, y));
    }
    return out;
}

KivFacecamMaskV1045 KivFacecamCompositorV1045::mirrored(const KivFacecamMaskV1045& mask) {
    KivFacecamMaskV1045 out = mask;
    if (mask.coverage.size() != size_t(mask.width) * mask.height) return out;
    for (uint32_t y = 0; y < mask.height; ++y) {
        std::reverse(out.coverage.begin() + std::ptrdiff_t(y * mask.width), out.coverage.begin() + std::ptrdiff_t((y + 1) * mask.width));
    }
    return out;
}

KivFacecamMaskV1045 KivFacecamCompositorV1045::scaledMask(const KivFacecamMaskV1045& mask, uint32_t width, uint32_t height) {
    KivFacecamMaskV1045 out{width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
    if (mask.width == 0 || mask.height == 0 || mask.coverage.size() != size_t(mask.width) * mask.height) return out;
    const auto columns = bilinearTaps(width, mask.width);
    const auto rows = bilinearTaps(height, mask.height);
    std::vector<float> mixed;
    for (uint32_t y = 0; y < height; ++y) maskRow(mask, rows[y], columns, mixed, out.coverage.data() + size_t(y) * width);
    return out;
}

Image KivFacecamCompositorV1045::blurred(const Image& frame, float sigma) {
    if (!frame.isWellFormed()) return {};
    if (frame.width == 0 || frame.height == 0 || !(sigma > 0)) return frame;
    BlurField field(frame, sigma, false);
    Image out(frame.width, frame.height, plat::PixelOrder::bgra, frame.alpha);
    for (int y = 0; y < frame.height; ++y) field.sampleRow(y, out.pixel(0, y));
    return out;
}

Image KivFacecamCompositorV1045::blended(const Image& input, const Image* background, const KivFacecamMaskV1045& mask) {
    if (!input.isWellFormed()) return {};
    KivFacecamMaskV1045 resized;
    const KivFacecamMaskV1045* m = &mask;
    if (mask.width != uint32_t(input.width) || mask.height != uint32_t(input.height) || mask.coverage.size() != size_t(mask.width) * mask.height) {
        resized = scaledMask(mask, input.width, input.height);
        m = &resized;
    }
    const bool useBackground = background != nullptr && background->width == input.width && background->height == input.height &&
                               background->isWellFormed();
    const uint32_t inputAlpha = ignoresAlpha(input) ? kAlphaByte : 0u;
    const uint32_t backgroundAlpha = useBackground && ignoresAlpha(*background) ? kAlphaByte : 0u;
    Image out(input.width, input.height);
    const size_t rowBytes = size_t(input.width) * 4;
    std::vector<uint8_t> shown(rowBytes), under(rowBytes, 0), coverage(rowBytes);
    for (int y = 0; y < input.height; ++y) {
        copyPixels(input.pixel(0, y), shown.data(), input.width, false, inputAlpha);
        if (useBackground) copyPixels(background->pixel(0, y), under.data(), input.width, false, backgroundAlpha);
        spreadCoverage(m->coverage.data() + size_t(y) * input.width, coverage.data(), input.width);
        mixBytes(shown.data(), under.data(), coverage.data(), out.pixel(0, y), rowBytes);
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
    if (!frame.isWellFormed()) {
        out = Image{};
        return;
    }
    const bool segmented = mode != KivFacecamBackgroundModeV1045::fullCamera && personMask != nullptr &&
                           personMask->width > 0 && personMask->height > 0 &&
                           personMask->coverage.size() == size_t(personMask->width) * personMask->height;
    const bool emptyMask = mode != KivFacecamBackgroundModeV1045::fullCamera && personMask != nullptr && !segmented;
    const auto alpha = segmented || emptyMask ? plat::AlphaMode::premultiplied : frame.alpha;
    const int w = frame.width, h = frame.height;
    if (out.width != w || out.height != h || !out.isWellFormed()) out = Image(w, h, plat::PixelOrder::bgra, alpha);
    out.alpha = alpha;
    if (w == 0 || h == 0) return;  // nothing to draw, and no edge pixel for the blur to hold
    if (!segmented && !emptyMask) {
        // Full camera, or no segmentation: the (mirrored) frame as it is.
        for (int y = 0; y < h; ++y) copyPixels(frame.pixel(0, y), out.pixel(0, y), w, mirror, 0);
        return;
    }
    // Row by row: the mask and the background are made at frame width into row buffers, then mixed with the
    // (mirrored) frame, so no frame-sized image is made on the way.
    const bool blur = mode == KivFacecamBackgroundModeV1045::studioBlur;
    const uint32_t opaqueAlpha = ignoresAlpha(frame) ? kAlphaByte : 0u;
    std::optional<BlurField> field;
    if (blur) field.emplace(frame, kBackgroundBlurSigma, mirror);
    const std::vector<Tap> columns = segmented ? maskColumns(*personMask, w, mirror) : std::vector<Tap>();
    const std::vector<Tap> rows = segmented ? bilinearTaps(h, personMask->height) : std::vector<Tap>();
    const size_t rowBytes = size_t(w) * 4;
    std::vector<uint8_t> cover(size_t(w), 0), coverage(rowBytes, 0), shown(rowBytes);
    std::vector<uint8_t> under(rowBytes, 0);  // stays transparent without a blur
    std::vector<float> maskMixed;
    for (int y = 0; y < h; ++y) {
        if (segmented) {
            maskRow(*personMask, rows[y], columns, maskMixed, cover.data());
            spreadCoverage(cover.data(), coverage.data(), w);
        }
        if (blur) field->sampleRow(y, under.data());
        copyPixels(frame.pixel(0, y), shown.data(), w, mirror, opaqueAlpha);
        mixBytes(shown.data(), under.data(), coverage.data(), out.pixel(0, y), rowBytes);
    }
}

// ---- Studio controller rules -----------------------------------------------------------------------

double KivCreatorStudioControllerV1045::clampScale(double value) { return std::min(std::max(value, kMinScale), kMaxScale); }

plat::draw2d::Size KivCreatorStudioControllerV1045::clampOffset(plat::draw2d::Size offset, plat::draw2d::Size container) {
    const double bx = std::max(0.44 * container.width, 40.0);
    const double by = std::max(0.42 * container.height, 40.0);
    return {std::min(std::max(offset.width, -bx), bx), std::min(std::max(offset.height, -by), by)};
}

double KivCreatorStudioControllerV1045::micLevel(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0;
    for (const int16_t s : samples) sum += double(s) * double(s);
    return std::min(std::sqrt(sum / double(samples.size())) / 32768.0, 1.0);
}

// ---- Self-test -------------------------------------------------------------------------------------

std::string KivCreatorFacecamSelfTestReceiptV1045::summaryText() const {
    return "Facecam self-test: " + percent(bgOcclusionTransparentRatio) + " transparent background, " +
           percent(subjectOpaqueRatio) + " opaque subject; recording encoders " +
           (replayKitAvailable ? "available" : "MISSING") + "; bubble clamps " + (dragAndScaleClampedOK ? "OK" : "WRONG") +
           "; mic meter " + (micLevelMeterWorking ? "OK" : "WRONG") + "; proof " + proofPNGPath;
}

KivCreatorFacecamSelfTestV1045::AlphaShares KivCreatorFacecamSelfTestV1045::measureAlpha(const Image& image) {
    if (!image.isWellFormed() || image.width == 0 || image.height == 0) return {};
    size_t transparent = 0, opaque = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t a = image.pixel(x, y)[3];
            transparent += a < 12;
            opaque += a > 240;
        }
    }
    const double count = double(image.width) * double(image.height);
    return {double(transparent) / count, double(opaque) / count};
}

KivCreatorFacecamSelfTestReceiptV1045 KivCreatorFacecamSelfTestV1045::runSelfTestAndRenderProof(const std::filesystem::path& destination) {
    Image proof(1280, 720);
    AlphaShares shares;
    {
        Canvas canvas(proof, Canvas::Origin::bottomLeft);
        if (!canvas.isValid()) throwSelfTest(ErrorCode::canvas, "cannot make the 1280 x 720 canvas");
        drawStudioBackdrop(canvas);
        const Image cutout = cutOutSubject();
        shares = measureAlpha(cutout);
        canvas.drawImage(cutout, {970, 44, 256, 256});
        drawStudioControls(canvas);
    }

    if (!destination.parent_path().empty()) plat::createFolders(destination.parent_path());

    const auto bytes = plat::encodePNG(proof);
    if (!bytes) throwSelfTest(ErrorCode::pngEncode, "cannot encode the proof as PNG");
    try {
        plat::writeFileAtomically(destination, *bytes);
    } catch (const plat::DomainError& e) {
        throwSelfTest(ErrorCode::pngWrite, e.message());
    }

    KivCreatorFacecamSelfTestReceiptV1045 receipt;
    receipt.proofPNGPath = destination.string();
    receipt.bgOcclusionTransparentRatio = shares.transparent;
    receipt.subjectOpaqueRatio = shares.opaque;
    receipt.replayKitAvailable = plat::VideoWriter::encodersAvailable();
    receipt.dragAndScaleClampedOK = bubbleClampsHold();
    receipt.micLevelMeterWorking = micMeterReadsLevels();
    return receipt;
}
