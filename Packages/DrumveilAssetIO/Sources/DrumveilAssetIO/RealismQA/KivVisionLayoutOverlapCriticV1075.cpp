/*
 * Turns the recognised text lines of one image into boxes and strings, then derives three findings
 * from them: overlapping pairs, boxes at the border and forbidden terms. The gate passes only when
 * all three are empty. The other entry points lead into the one audit that takes a recogniser, and
 * the self-test sends a drawn image down the same path, so it exercises the recogniser as well as
 * the term check.
 */
#include "DrumveilAssetIO/RealismQA/KivVisionLayoutOverlapCriticV1075.hpp"

#include "DrumveilAssetIO/RealismQA/RealismQAPixels.hpp"
#include "DrumveilAssetIO/RealismQA/TextCriticSupport.hpp"

#include <vector>

namespace {

// A fraction of the image's width or height, since boxes are measured from 0 to 1: on an image 960
// pixels wide it is 1.92 pixels, and a right edge beyond 0.998 counts as touching.
constexpr double kBorderMargin = 0.002;

// Sets no pass flag and no counts, so a failed reading keeps the record's defaults and is told
// from a real result by `recognitionFailure`.
KivVisionCriticReportV1075 unreadReport(const std::string& imageName, std::string why) {
    KivVisionCriticReportV1075 report;
    report.imageName = imageName;
    report.recognitionFailure = std::move(why);
    return report;
}

}  // namespace

const std::array<std::string_view, 7> KivVisionLayoutOverlapCriticV1075::forbiddenConsumerTerms = {
    "TTFT", "TOK/S", "THERMALSTATE", "METAL 4", "SWIFTUI", "SENTINEL", "XCODE",
};

KivVisionCriticReportV1075 KivVisionLayoutOverlapCriticV1075::auditImage(const plat::Image& image,
                                                                        const std::string& imageName,
                                                                        bool enforceConsumerCopyCleanliness,
                                                                        const plat::TextRecognizer& recognizer) {
    if (!realismqa::isReadable(image)) {
        return unreadReport(imageName, "the image has no pixels to read (" + std::to_string(image.width) + " x " +
                                           std::to_string(image.height) + ")");
    }
    const plat::TextRecognitionResult reading = textcritic::recognizeWithFallback(recognizer, image, 0.0);
    // Must leave here: a failed reading carried on with no lines would look like an image without
    // text, which has no findings and passes the gate.
    if (reading.failure) return unreadReport(imageName, *reading.failure);

    KivVisionCriticReportV1075 report;
    report.imageName = imageName;
    std::vector<textcritic::Box> shapes;
    for (const plat::RecognizedTextLine& line : reading.lines) {
        // Skipped before anything is stored, so boxes, strings and the text count stay in step.
        if (line.text.empty()) continue;
        const KivVisionTextBoxV1075 box{line.text, line.x, line.y, line.width, line.height};
        shapes.push_back({box.x, box.y, box.width, box.height});
        // One condition for all four sides, so a box in a corner counts once, not twice.
        if (box.x < kBorderMargin || box.x + box.width > 1 - kBorderMargin || box.y < kBorderMargin ||
            box.y + box.height > 1 - kBorderMargin) {
            ++report.edgeClippedBoxes;
        }
        report.recognizedStrings.push_back(box.text);
    }
    report.recognizedTextCount = static_cast<int64_t>(shapes.size());
    report.overlapPairsDetected = textcritic::overlapPairs(shapes);
    // When not enforced, the leak list stays empty and cannot fail the gate.
    if (enforceConsumerCopyCleanliness) {
        report.forbiddenJargonLeaks = textcritic::jargonLeaks(report.recognizedStrings, forbiddenConsumerTerms, {});
    }
    report.passedCleanLayoutGate =
        report.overlapPairsDetected == 0 && report.edgeClippedBoxes == 0 && report.forbiddenJargonLeaks.empty();
    return report;
}

KivVisionCriticReportV1075 KivVisionLayoutOverlapCriticV1075::auditImage(const plat::Image& image,
                                                                        const std::string& imageName,
                                                                        bool enforceConsumerCopyCleanliness) {
    return auditImage(image, imageName, enforceConsumerCopyCleanliness, *plat::TesseractTextRecognizer::shared());
}

std::optional<KivVisionCriticReportV1075> KivVisionLayoutOverlapCriticV1075::auditPNG(const std::filesystem::path& file,
                                                                                     bool enforceConsumerCopyCleanliness) {
    const auto image = plat::readPNG(file);
    // An unreadable file gives no report at all, while a decoded image that cannot be recognised
    // still gives one with its reason.
    if (!image) return std::nullopt;
    return auditImage(*image, file.filename().string(), enforceConsumerCopyCleanliness);
}

KivVisionLayoutOverlapCriticV1075::TrapResult KivVisionLayoutOverlapCriticV1075::runSelfTestTrapCheck(
    const plat::TextRecognizer& recognizer) {
    const textcritic::TrapLine lines[] = {{"INTERNAL TTFT METAL 4 DEBUG", plat::draw2d::Color::white(), {60, 110}}};
    const auto trap = textcritic::drawTrap(960, 240, plat::draw2d::Color::rgb(0.05, 0.07, 0.12), 42, lines);
    TrapResult result;
    // Without a drawn image nothing was tested, so the result stays at "not caught" and the
    // self-test fails.
    if (!trap) {
        result.report.imageName = "trap";
        return result;
    }
    result.report = auditImage(*trap, "synthetic_jargon_trap", true, recognizer);
    // A leak is required: an overlap alone does not count as caught. A recogniser that failed
    // leaves the list empty and so also reads as not caught.
    result.caughtOverlapOrLeak = !result.report.passedCleanLayoutGate && !result.report.forbiddenJargonLeaks.empty();
    return result;
}

KivVisionLayoutOverlapCriticV1075::TrapResult KivVisionLayoutOverlapCriticV1075::runSelfTestTrapCheck() {
    return runSelfTestTrapCheck(*plat::TesseractTextRecognizer::shared());
}
