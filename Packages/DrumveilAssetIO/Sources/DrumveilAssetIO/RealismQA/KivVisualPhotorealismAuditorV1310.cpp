/*
 * Judges single frames by brightness, colour and gradient figures taken from a sparse grid of
 * samples, and judges a three-frame sequence by combining those verdicts with feature-print
 * distances and a count of large changed regions. Each check that fails adds a text to
 * `violations`, and a report passes exactly when that list is empty. The sequence audit runs the
 * frame audit on all three images, so a frame that fails alone also fails the sequence.
 */
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include "DrumveilAssetIO/RealismQA/RealismQAPixels.hpp"

#include "Platform/Vision/FeaturePrint/ImageFeaturePrint.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

namespace {

// One row of the gate table. A failed row becomes code, number and unit joined together, such as
// "HIGHLIGHT_BLOWOUT_6.3PCT"; `value` is already scaled for display.
struct Gate {
    bool failed;
    const char* code;
    double value;
    int places;
    const char* unit;
};

}  // namespace

// One pass over the samples gathers sums, counts and a luma grid; the percentiles then come from a
// copy of that grid, because the gradient pass still needs the samples in their places.
KivPhotorealismFrameReportV1310 KivVisualPhotorealismAuditorV1310::auditFrame(const plat::Image& image,
                                                                              const std::string& imageName) {
    KivPhotorealismFrameReportV1310 report;
    report.imageName = imageName;
    report.width = image.width;
    report.height = image.height;
    if (!realismqa::isReadable(image)) {
        report.violations.push_back("EMPTY_FRAME_" + std::to_string(image.width) + "X" + std::to_string(image.height));
        return report;
    }
    const int W = image.width, H = image.height;
    // The sampling step in pixels. A 1920 x 1080 frame gets 1080 / 240 = 4, hence 270 rows of 480
    // samples; below 240 the division would give 0, so the step is set to 1.
    const int s = std::min(W, H) < 240 ? 1 : std::min(W, H) / 240;
    // At least two each way, even for an image one pixel high or wide. The clamps in the loops
    // below then repeat the last row or column instead of reading past the image.
    const int R = std::max(H / s, 2), C = std::max(W / s, 2);
    std::vector<double> grid(static_cast<size_t>(R) * C);
    double lumaSum = 0, saturationSum = 0;
    int64_t blown = 0, crushed = 0, magenta = 0;
    for (int k = 0; k < R; ++k) {
        const int py = std::min(k * s, H - 1);
        for (int m = 0; m < C; ++m) {
            // Premultiplied values make transparent pixels count as dark, whatever colour they
            // store.
            const auto px = realismqa::premultipliedRGBA(image, std::min(m * s, W - 1), py);
            const double r = px[0] / 255.0, g = px[1] / 255.0, b = px[2] / 255.0;
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            grid[static_cast<size_t>(k) * C + m] = luma;
            lumaSum += luma;
            const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
            // Avoids dividing by zero; near-black samples add no saturation but still count in the
            // mean.
            if (hi > 0.001) saturationSum += (hi - lo) / hi;
            if (r >= 0.98 && g >= 0.98 && b >= 0.98) ++blown;
            if (luma <= 0.015) ++crushed;
            if (r >= 0.85 && g <= 0.15 && b >= 0.85) ++magenta;
        }
    }
    const double n = std::max(static_cast<double>(R) * C, 1.0);
    const size_t count = grid.size();
    std::vector<double> sorted = grid;
    // Ranks are rounded down: for 129,600 samples they are 6,479 and 123,119. The grid has at
    // least four samples, which give ranks 0 and 2, so the lower rank always stays below the upper
    // one.
    const size_t i05 = static_cast<size_t>(std::max(0.0, std::floor((count - 1) * 0.05)));
    const size_t i95 = std::min(count - 1, static_cast<size_t>(std::floor((count - 1) * 0.95)));
    // Two selections give the same two order statistics as a full sort, in linear time.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(i95), sorted.end());
    const double p95 = sorted[i95];
    // After the first selection nothing before i95 is greater than p95, so the low rank can be
    // sought in that front part alone.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(i05), sorted.begin() + static_cast<std::ptrdiff_t>(i95));
    const double p05 = sorted[i05];

    double gradientSum = 0;
    int64_t points = 0;
    const auto at = [&](int k, int m) { return grid[static_cast<size_t>(k) * C + m]; };
    // Sobel gradients over interior samples only, as each needs all eight neighbours. A clean
    // vertical edge from black to white gives gx = 4 and gy = 0, which the factor 0.25 brings to
    // 1.
    for (int k = 1; k + 1 < R; ++k) {
        for (int m = 1; m + 1 < C; ++m) {
            const double gx = (at(k - 1, m + 1) + 2 * at(k, m + 1) + at(k + 1, m + 1)) -
                              (at(k - 1, m - 1) + 2 * at(k, m - 1) + at(k + 1, m - 1));
            const double gy = (at(k + 1, m - 1) + 2 * at(k + 1, m) + at(k + 1, m + 1)) -
                              (at(k - 1, m - 1) + 2 * at(k - 1, m) + at(k - 1, m + 1));
            gradientSum += std::sqrt(gx * gx + gy * gy) * 0.25;
            ++points;
        }
    }

    report.meanLuminance = lumaSum / n;
    report.dynamicRangeP95MinusP05 = p95 - p05;
    report.blownOutWhiteFraction = static_cast<double>(blown) / n;
    report.crushedBlackFraction = static_cast<double>(crushed) / n;
    report.missingTextureMagentaFraction = static_cast<double>(magenta) / n;
    // A grid only two samples high or wide has no interior points; the divisor 1 then gives a
    // score of 0, which fails the gradient gate.
    report.microTextureGradientScore = gradientSum / static_cast<double>(std::max<int64_t>(points, 1));
    report.meanColorSaturation = saturationSum / n;

    // Gates are independent and a value equal to its limit passes. An opaque black frame fails
    // three: CRUSHED_BLACK_OR_BLANK_FRAME_100.0PCT, FLAT_DYNAMIC_RANGE_0.00 and
    // FLAT_UNTEXTURED_POLYGONS_GRADIENT_0.0000. Mean saturation is reported but not gated.
    const Gate gates[] = {
        {report.blownOutWhiteFraction > 0.05, "HIGHLIGHT_BLOWOUT_", report.blownOutWhiteFraction * 100, 1, "PCT"},
        {report.meanLuminance > 0.72, "OVEREXPOSED_WASHED_OUT_FRAME_LUMA_", report.meanLuminance, 2, ""},
        {report.crushedBlackFraction > 0.80, "CRUSHED_BLACK_OR_BLANK_FRAME_", report.crushedBlackFraction * 100, 1, "PCT"},
        {report.dynamicRangeP95MinusP05 < 0.24, "FLAT_DYNAMIC_RANGE_", report.dynamicRangeP95MinusP05, 2, ""},
        {report.missingTextureMagentaFraction > 0.02, "MISSING_TEXTURE_MAGENTA_SHADER_FAULT_",
         report.missingTextureMagentaFraction * 100, 1, "PCT"},
        {report.microTextureGradientScore < 0.022, "FLAT_UNTEXTURED_POLYGONS_GRADIENT_", report.microTextureGradientScore, 4, ""},
    };
    for (const Gate& gate : gates) {
        if (gate.failed) report.violations.push_back(gate.code + realismqa::fixed(gate.value, gate.places) + gate.unit);
    }
    report.passed = report.violations.empty();
    return report;
}

std::optional<KivPhotorealismFrameReportV1310> KivVisualPhotorealismAuditorV1310::auditPNG(const std::filesystem::path& file) {
    const auto image = plat::readPNG(file);
    if (!image) return std::nullopt;
    return auditFrame(*image, file.filename().string());
}

namespace {

// The row limit is half the thumbnail height and must not exceed it, because the change mask
// indexes straight into the thumbnails.
constexpr int kThumbWidth = 96, kThumbHeight = 54, kUpperRows = 27;
// Summed over three channels and compared strictly: a grey shift of 30 gives 90 and counts as
// changed, one of 29 gives 87 and does not.
constexpr int kChangedSum = 88;
constexpr int64_t kLargeRegionCells = 114;
constexpr float kFrozenDistance = 0.005f, kDiscontinuityDistance = 1.35f;

std::string fixed(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", places, value);
    return text;
}

// The distance between two frames' prints, or why one of them has none.
std::variant<float, std::string> printDistance(const plat::Image& a, const plat::Image& b) {
    auto printA = plat::makeImageFeaturePrint(a);
    // The first frame's failure returns at once, so the reason given is that of the earlier frame
    // when both have none.
    if (auto* why = std::get_if<std::string>(&printA)) return *why;
    auto printB = plat::makeImageFeaturePrint(b);
    if (auto* why = std::get_if<std::string>(&printB)) return *why;
    return plat::featurePrintDistance(std::get<plat::ImageFeaturePrint>(printA), std::get<plat::ImageFeaturePrint>(printB));
}

}  // namespace

// Marks the changed cells of the upper rows, then flood-fills each region once from its first cell
// in row order and counts those that are large enough.
int64_t KivVisualPhotorealismAuditorV1310::countLargeImpactDeltaBlobs(const plat::Image& pre,
                                                                     const plat::Image& impact) {
    // A frame that cannot be drawn is a black thumbnail.
    const size_t bytes = static_cast<size_t>(kThumbWidth) * kThumbHeight * 3;
    std::vector<uint8_t> a = plat::rgbThumbnail(pre, kThumbWidth, kThumbHeight);
    std::vector<uint8_t> b = plat::rgbThumbnail(impact, kThumbWidth, kThumbHeight);
    // Both buffers must hold 96 x 54 x 3 = 15,552 bytes, or the indexing below could run past the
    // end.
    a.resize(bytes, 0);
    b.resize(bytes, 0);
    std::vector<uint8_t> changed(static_cast<size_t>(kThumbWidth) * kUpperRows, 0);
    for (size_t cell = 0; cell < changed.size(); ++cell) {
        int sum = 0;
        for (size_t c = 0; c < 3; ++c) sum += std::abs(int{b[cell * 3 + c]} - int{a[cell * 3 + c]});
        changed[cell] = sum > kChangedSum ? 1 : 0;
    }
    std::vector<uint8_t> visited(changed.size(), 0);
    std::vector<int> stack;
    int64_t large = 0;
    for (int start = 0; start < static_cast<int>(changed.size()); ++start) {
        if (!changed[static_cast<size_t>(start)] || visited[static_cast<size_t>(start)]) continue;
        int64_t size = 0;
        // An explicit stack keeps a large region from deepening the call stack.
        stack.assign(1, start);
        visited[static_cast<size_t>(start)] = 1;
        while (!stack.empty()) {
            const int cell = stack.back();
            stack.pop_back();
            ++size;
            const int x = cell % kThumbWidth, y = cell / kThumbWidth;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : neighbours) {
                // Must come before the index is computed: the left neighbour of cell 96 (x = 0, y
                // = 1) would otherwise become cell 95, at the far end of the row above, and join
                // two separate regions.
                if (nx < 0 || nx >= kThumbWidth || ny < 0 || ny >= kUpperRows) continue;
                const auto next = static_cast<size_t>(ny * kThumbWidth + nx);
                if (!changed[next] || visited[next]) continue;
                // Marked when pushed, not when popped, so a cell reached from several neighbours
                // is stacked and counted once.
                visited[next] = 1;
                stack.push_back(static_cast<int>(next));
            }
        }
        // A solid block of 12 x 10 cells (120) counts; one of 11 x 10 (110) does not.
        if (size >= kLargeRegionCells) ++large;
    }
    return large;
}

KivTemporalRealismReportV1310 KivVisualPhotorealismAuditorV1310::auditTemporalSequence(const plat::Image& preFrame,
                                                                                      const plat::Image& impactFrame,
                                                                                      const plat::Image& postFrame,
                                                                                      const std::string& sequenceLabel) {
    KivTemporalRealismReportV1310 report;
    report.frameReports = {auditFrame(preFrame, sequenceLabel + "_T0_pre"), auditFrame(impactFrame, sequenceLabel + "_T1_impact"),
                           auditFrame(postFrame, sequenceLabel + "_T2_post")};
    const auto d01 = printDistance(preFrame, impactFrame);
    const auto d12 = printDistance(impactFrame, postFrame);
    report.largeDeltaBlobCountInUpperImpactZone = countLargeImpactDeltaBlobs(preFrame, impactFrame);

    // Each failed frame adds a single entry, its name followed by its own violations joined with
    // commas.
    for (const auto& frame : report.frameReports) {
        if (frame.passed) continue;
        std::string joined;
        for (const std::string& violation : frame.violations) joined += (joined.empty() ? "" : ",") + violation;
        report.violations.push_back(frame.imageName + ": " + joined);
    }
    // The distance is stored even when it breaks a limit. The two limits lie far apart, so at most
    // one of them can fail.
    if (const float* d = std::get_if<float>(&d01)) {
        report.featureDistancePreToImpact = *d;
        if (*d < kFrozenDistance) report.violations.push_back("FROZEN_IMPACT_FRAME_NO_VISUAL_CHANGE_D01_" + fixed(*d, 4));
        if (*d > kDiscontinuityDistance) report.violations.push_back("TEMPORAL_DISCONTINUITY_OR_CORRUPTION_D01_" + fixed(*d, 3));
    } else {
        report.featurePrintFailure = std::get<std::string>(d01);
        report.violations.push_back("FEATURE_PRINT_UNAVAILABLE_D01: " + *report.featurePrintFailure);
    }
    // Only the lower limit applies to this pair: a large change after the impact is accepted.
    if (const float* d = std::get_if<float>(&d12)) {
        report.featureDistanceImpactToPost = *d;
        if (*d < kFrozenDistance) report.violations.push_back("FROZEN_POST_FRAME_NO_PHYSICS_SETTLE_D12_" + fixed(*d, 4));
    } else {
        // Keeps the reason from the first pair if there is one; `violations` still lists both.
        if (!report.featurePrintFailure) report.featurePrintFailure = std::get<std::string>(d12);
        report.violations.push_back("FEATURE_PRINT_UNAVAILABLE_D12: " + std::get<std::string>(d12));
    }
    // Up to three large regions are accepted; the fourth fails the sequence.
    if (report.largeDeltaBlobCountInUpperImpactZone > 3) {
        report.violations.push_back("SUSPICIOUS_DUPLICATE_LARGE_SILHOUETTE_CLUSTER_BLOBS_" +
                                    std::to_string(report.largeDeltaBlobCountInUpperImpactZone));
    }
    report.passed = report.violations.empty();
    return report;
}
