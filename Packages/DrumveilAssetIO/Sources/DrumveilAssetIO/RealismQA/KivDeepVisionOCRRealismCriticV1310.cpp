/*
 * Judges the text visible in an image: whether it can be read, keeps clear of the edges and the
 * central play zone, does not overlap and shows no internal jargon. The main auditImage runs the
 * recognizer, measures each line's contrast from the pixels, then totals the faults into a report
 * and derives the verdict from those totals. The other entry points supply the shared recognizer
 * or load a PNG and end in that same function. The self-test draws an image with known faults and
 * sends it down the same path.
 */
#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"

#include "DrumveilAssetIO/RealismQA/RealismQAPixels.hpp"
#include "DrumveilAssetIO/RealismQA/TextCriticSupport.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The central play zone in normalised image space (origin lower-left).
constexpr double kZoneLeft = 0.26, kZoneRight = 0.74, kZoneBottom = 0.28, kZoneTop = 0.72;
// Width 0.74 - 0.26 times height 0.72 - 0.28, about 0.211 of the image; it must change together
// with the zone's edges.
constexpr double kZoneArea = 0.48 * 0.44;
constexpr double kEdgeMargin = 0.005;

// Contrast of the text against its own background: the 92nd over the 8th percentile of the lumas on a
// grid of at most 56 × 28 samples inside the box.
double boxContrast(const plat::Image& image, double x, double y, double w, double h) {
    const int W = image.width, H = image.height;
    if (W <= 0 || H <= 0) return 1.0;
    // The box may reach past the image, so its start is clamped to a real pixel and its end lies
    // at least one pixel further; the loops below therefore always take a sample.
    const int x0 = std::clamp(static_cast<int>(std::trunc(x * W)), 0, W - 1);
    const int x1 = std::max(std::min(W, static_cast<int>(std::trunc((x + w) * W))), x0 + 1);
    // Boxes count y upwards from the bottom, pixel rows downwards from the top, so the box's top
    // edge gives the first row. With H = 320, y = 0.25 and h = 0.125, the rows run from 200 up to
    // but not including 240.
    const int y0 = std::clamp(static_cast<int>(std::trunc((1 - (y + h)) * H)), 0, H - 1);
    const int y1 = std::max(std::min(H, static_cast<int>(std::trunc((1 - y) * H))), y0 + 1);
    // Narrow boxes are sampled at every pixel. A width of 55 still has stride 1 and gives 55
    // columns; 56 has stride 2 and gives 28.
    const int columnStride = x1 - x0 < 28 ? 1 : (x1 - x0) / 28;
    const int rowStride = y1 - y0 < 14 ? 1 : (y1 - y0) / 14;
    std::vector<double> samples;
    for (int py = y0; py < y1; py += rowStride) {
        for (int px = x0; px < x1; px += columnStride) samples.push_back(realismqa::luma(realismqa::premultipliedRGBA(image, px, py)));
    }
    // Fewer than four samples say nothing about contrast; 4.5 keeps such a tiny box above the 2.6
    // that auditPNG and the self-test require.
    if (samples.size() < 4) return 4.5;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // Percentiles rather than the extremes, so a few stray pixels do not set the ratio. With 100
    // samples these are the sorted entries 7 and 91.
    const double lo = samples[static_cast<size_t>(std::max(0.0, std::trunc((n - 1) * 0.08)))];
    const double hi = samples[std::min(n - 1, static_cast<size_t>(std::trunc((n - 1) * 0.92)))];
    // The 0.05 added to both sides keeps the divisor above zero on pure black.
    return (hi + 0.05) / (lo + 0.05);
}

// An image that could not be read fails with its reason, so it is not mistaken for one without
// text.
KivDeepVisionOCRReportV1310 unreadReport(const std::string& imageName, std::string why) {
    KivDeepVisionOCRReportV1310 report;
    report.imageName = imageName;
    report.passed = false;
    report.recognitionFailure = std::move(why);
    return report;
}

}  // namespace

const std::array<std::string_view, 12> KivDeepVisionOCRRealismCriticV1310::expandedForbiddenConsumerTerms = {
    "TTFT", "TOK/S", "THERMALSTATE", "METAL 4", "SWIFTUI", "SENTINEL", "XCODE", "TODO", "FIXME", "UNDEFINED",
    "PLACEHOLDER", "NAN",
};

KivDeepVisionOCRReportV1310 KivDeepVisionOCRRealismCriticV1310::auditImage(
    const plat::Image& image, const std::string& imageName, bool enforceConsumerCopyCleanliness,
    double minRequiredContrast, double maxCentralClutterFraction, bool allowDiegeticWorldEdgeSigns,
    const plat::TextRecognizer& recognizer) {
    if (!realismqa::isReadable(image)) {
        return unreadReport(imageName, "the image has no pixels to read (" + std::to_string(image.width) + " x " +
                                           std::to_string(image.height) + ")");
    }
    const plat::TextRecognitionResult reading = textcritic::recognizeWithFallback(recognizer, image, 0.02);
    if (reading.failure) return unreadReport(imageName, *reading.failure);

    std::vector<KivDeepOCRBoxV1310> boxes;
    for (const plat::RecognizedTextLine& line : reading.lines) {
        if (line.text.empty()) continue;
        KivDeepOCRBoxV1310 box{line.text, line.x, line.y, line.width, line.height, 0, false};
        box.estimatedContrastRatio = boxContrast(image, line.x, line.y, line.width, line.height);
        // Strict comparisons: a box that merely touches the zone's edge does not overlap it.
        box.overlapsCentralPlayZone = std::max(line.x, kZoneLeft) < std::min(line.x + line.width, kZoneRight) &&
                                      std::max(line.y, kZoneBottom) < std::min(line.y + line.height, kZoneTop);
        boxes.push_back(std::move(box));
    }

    KivDeepVisionOCRReportV1310 report;
    report.imageName = imageName;
    report.recognizedCount = static_cast<int64_t>(boxes.size());
    std::vector<textcritic::Box> shapes;
    double clutter = 0;
    for (const KivDeepOCRBoxV1310& b : boxes) {
        shapes.push_back({b.x, b.y, b.width, b.height});
        if (b.x < kEdgeMargin || b.x + b.width > 1 - kEdgeMargin || b.y < kEdgeMargin || b.y + b.height > 1 - kEdgeMargin) {
            ++report.safeAreaViolations;
        }
        if (b.estimatedContrastRatio < minRequiredContrast) ++report.lowContrastBoxes;
        report.minContrastRatio = std::min(report.minContrastRatio, b.estimatedContrastRatio);
        if (b.overlapsCentralPlayZone) {
            // Only the part of the box inside the zone counts. A box at x 0.20, y 0.40, 0.16 wide
            // and 0.05 high enters by 0.10, adding 0.005, about 2.4% of the zone.
            const double iw = std::max(0.0, std::min(b.x + b.width, kZoneRight) - std::max(b.x, kZoneLeft));
            const double ih = std::max(0.0, std::min(b.y + b.height, kZoneTop) - std::max(b.y, kZoneBottom));
            clutter += iw * ih;
        }
        report.recognizedStrings.push_back(b.text);
    }
    report.overlapPairs = textcritic::overlapPairs(shapes);
    // Boxes that overlap each other are counted twice in the sum, so the fraction is capped at 1.
    report.centralViewportClutterFraction = boxes.empty() ? 0.0 : std::min(clutter / kZoneArea, 1.0);
    if (enforceConsumerCopyCleanliness) {
        // NAN also occurs inside ordinary words such as FINANCE, so it is listed as a term to
        // match only as a whole token.
        static constexpr std::string_view kWholeTokenTerms[] = {"NAN"};
        report.forbiddenJargonLeaks = textcritic::jargonLeaks(report.recognizedStrings, expandedForbiddenConsumerTerms, kWholeTokenTerms);
    }
    // Allowing world signs waives both the edge and the contrast faults, though their counts stay
    // in the report. Overlaps, central clutter and jargon still fail the image.
    report.passed = report.overlapPairs == 0 &&
                    (allowDiegeticWorldEdgeSigns || (report.safeAreaViolations == 0 && report.lowContrastBoxes == 0)) &&
                    report.centralViewportClutterFraction <= maxCentralClutterFraction && report.forbiddenJargonLeaks.empty();
    return report;
}

KivDeepVisionOCRReportV1310 KivDeepVisionOCRRealismCriticV1310::auditImage(const plat::Image& image,
                                                                          const std::string& imageName,
                                                                          bool enforceConsumerCopyCleanliness,
                                                                          double minRequiredContrast,
                                                                          double maxCentralClutterFraction,
                                                                          bool allowDiegeticWorldEdgeSigns) {
    return auditImage(image, imageName, enforceConsumerCopyCleanliness, minRequiredContrast, maxCentralClutterFraction,
                      allowDiegeticWorldEdgeSigns, *plat::TesseractTextRecognizer::shared());
}

std::optional<KivDeepVisionOCRReportV1310> KivDeepVisionOCRRealismCriticV1310::auditPNG(const std::filesystem::path& file,
                                                                                       bool enforceConsumerCopyCleanliness,
                                                                                       bool allowDiegeticWorldEdgeSigns) {
    // Nothing means the PNG could not be loaded; an image that loads but cannot be recognised
    // comes back as a failed report instead.
    const auto image = plat::readPNG(file);
    if (!image) return std::nullopt;
    return auditImage(*image, file.filename().string(), enforceConsumerCopyCleanliness, 2.6, 0.16, allowDiegeticWorldEdgeSigns);
}

KivDeepVisionOCRRealismCriticV1310::TrapResult KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck(
    const plat::TextRecognizer& recognizer) {
    const textcritic::TrapLine lines[] = {
        {"INTERNAL METAL 4 DEBUG TODO", plat::draw2d::Color::white(), {40, 200}},
        {"LOW CONTRAST HUD", plat::draw2d::Color::rgb(0.18, 0.19, 0.22), {40, 80}},
    };
    const auto trap = textcritic::drawTrap(960, 320, plat::draw2d::Color::rgb(0.08, 0.09, 0.12), 40, lines);
    if (!trap) {
        TrapResult result;
        result.report.imageName = "trap";
        result.report.minContrastRatio = 1.0;
        return result;
    }
    TrapResult result;
    result.report = auditImage(*trap, "synthetic_v1310_ocr_trap", true, 2.6, 0.16, false, recognizer);
    // A failed verdict alone is not enough, because a recognizer that could not run fails the
    // report too; a jargon leak proves the text was really read.
    result.caughtDefects = !result.report.passed && !result.report.forbiddenJargonLeaks.empty();
    return result;
}

KivDeepVisionOCRRealismCriticV1310::TrapResult KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck() {
    return runSelfTestTrapCheck(*plat::TesseractTextRecognizer::shared());
}
