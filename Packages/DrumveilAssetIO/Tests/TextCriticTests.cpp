// The two text critics: their box arithmetic and term rules over a scripted recogniser (tables of
// cases), the failing-engine paths, and real readings with Tesseract of drawn traps and labels.
#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisionLayoutOverlapCriticV1075.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace textcritictests {
namespace {

using plat::Image;
using Lines = std::vector<plat::RecognizedTextLine>;
using Strings = std::vector<std::string>;

// Answers the accurate and the fast level with fixed lines and remembers what it was asked.
class ScriptedRecognizer final : public plat::TextRecognizer {
public:
    // With the defaults, a recogniser given one list finds nothing at the fast level and does not
    // fail.
    ScriptedRecognizer(Lines accurate, Lines fast = {}, std::optional<std::string> failure = {})
        : accurate_(std::move(accurate)), fast_(std::move(fast)), failure_(std::move(failure)) {}
    plat::TextRecognitionResult recognize(const Image&, const plat::TextRecognitionRequest& request) const override {
        // The request is recorded before the failure is considered, so a failing engine's calls
        // are remembered as well, and an empty list proves that the recogniser was not asked.
        requests.push_back(request);
        if (failure_) return {{}, failure_};
        return {request.level == plat::TextRecognitionLevel::accurate ? accurate_ : fast_, {}};
    }
    // Mutable because recognize() is const in the interface but has to record its calls.
    mutable std::vector<plat::TextRecognitionRequest> requests;

private:
    Lines accurate_, fast_;
    std::optional<std::string> failure_;
};

// Positions and sizes are fractions of the image, not pixels: on the 200 × 100 paper, a width of
// 0.1 is 20 pixels. The last two values are the same for every scripted line, so no case differs
// by them.
plat::RecognizedTextLine line(const char* text, double x, double y, double w, double h) { return {text, x, y, w, h, 90, false}; }

// Black text on white: every box of some size reads with high contrast.
Image paper(int w = 200, int h = 100) {
    Image image(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Squares of 3 × 3 pixels alternate between black and white, so a box more than three
            // pixels wide covers both extremes wherever it lies.
            const uint8_t v = (x / 3 + y / 3) % 2 ? 255 : 0;
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = p[1] = p[2] = v;
        }
    }
    return image;
}

// Uniform grey: every box has contrast 1.
Image grey(int w = 200, int h = 100) {
    Image image(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 128;
    return image;
}

// Runs the critic over scripted lines. The two numeric limits stay fixed, so cases differ only in
// their boxes, the term rule, the diegetic flag and the image. The image defaults to high contrast
// so that faintness cannot fail a case by accident.
KivDeepVisionOCRReportV1310 ocr(const Lines& lines, bool enforce = true, bool diegetic = false, const Image& image = paper()) {
    const ScriptedRecognizer recognizer(lines);
    return KivDeepVisionOCRRealismCriticV1310::auditImage(image, "f", enforce, 2.6, 0.16, diegetic, recognizer);
}

TEST(OCRCritic, BoxArithmetic) {
    struct Case {
        const char* behaviour;
        KivDeepVisionOCRReportV1310 report;
        int64_t overlaps, edges, lowContrast;
        double clutter;
        bool passed;
    };
    // The play zone runs from 0.26 to 0.74 across and from 0.28 to 0.72 up, as 0.26 + 0.48 and
    // 0.28 + 0.44 show. Each half box is 0.24 wide and covers 0.5 of it, so the two add up to 1.0,
    // while a box starting at 0.74 shares no area. The diegetic flag changes the verdict and not
    // the counts: both grey rows report one edge and one faint box, but only the first passes.
    const Case cases[] = {
        {"no text passes", ocr({}), 0, 0, 0, 0.0, true},
        {"identical boxes are one pair", ocr({line("a", .1, .1, .1, .05), line("b", .1, .1, .1, .05)}), 1, 0, 0, 0.0, false},
        {"boxes sharing an edge are none", ocr({line("a", .1, .1, .1, .05), line("b", .2, .1, .1, .05)}), 0, 0, 0, 0.0, true},
        {"x = 0.004 reaches the edge", ocr({line("a", .004, .1, .1, .05)}), 0, 1, 0, 0.0, false},
        {"x + w = 0.995 does not", ocr({line("a", .895, .1, .1, .05)}), 0, 0, 0, 0.0, true},
        {"diegetic signs may touch the edge and be faint",
         ocr({line("a", .001, .1, .1, .05)}, true, true, grey()), 0, 1, 1, 0.0, true},
        {"without diegetic signs the same frame fails", ocr({line("a", .001, .1, .1, .05)}, true, false, grey()), 0, 1, 1, 0.0, false},
        {"a box filling the play zone is full clutter", ocr({line("a", .26, .28, .48, .44)}), 0, 0, 0, 1.0, false},
        {"two halves of the zone are full clutter too", ocr({line("a", .26, .28, .24, .44), line("b", .50, .28, .24, .44)}), 0, 0,
         0, 1.0, false},
        {"a box touching the zone does not clutter it", ocr({line("a", .74, .3, .1, .1)}), 0, 0, 0, 0.0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report.overlapPairs, c.overlaps) << c.behaviour;
        EXPECT_EQ(c.report.safeAreaViolations, c.edges) << c.behaviour;
        EXPECT_EQ(c.report.lowContrastBoxes, c.lowContrast) << c.behaviour;
        EXPECT_DOUBLE_EQ(c.report.centralViewportClutterFraction, c.clutter) << c.behaviour;
        EXPECT_EQ(c.report.passed, c.passed) << c.behaviour;
        // Finding no text is a valid reading, so the row without lines must not report a failure
        // either.
        EXPECT_FALSE(c.report.recognitionFailure) << c.behaviour;
    }
    // With no box to measure, the minimum stays at 21, the highest ratio there is: white on black
    // gives (1 + 0.05) / (0 + 0.05).
    EXPECT_EQ(ocr({}).minContrastRatio, 21.0);
    // Three pixels wide, one high: too few samples to measure, so 4.5.
    EXPECT_EQ(ocr({line("a", 0.5, 0.5, 3.0 / 200, 1.0 / 100)}).minContrastRatio, 4.5);
    // Both sides of the ratio are the same grey, so it is exactly 1 whatever the shade.
    EXPECT_DOUBLE_EQ(ocr({line("a", 0.2, 0.2, 0.3, 0.3)}, true, false, grey()).minContrastRatio, 1.0);
}

TEST(OCRCritic, ForbiddenTerms) {
    struct Case {
        const char* text;
        bool enforce;
        Strings leaks;
    };
    const Case cases[] = {
        {"NaN", true, {"NAN in 'NaN'"}},
        {"X/NAN fps", true, {"NAN in 'X/NAN fps'"}},
        {"Banana nano", true, {}},
        {"TOK/S 42", true, {"TOK/S in 'TOK/S 42'"}},
        {"fixme: todo", true, {"TODO in 'fixme: todo'", "FIXME in 'fixme: todo'"}},
        {"Metal 4 via SwiftUI", true, {"METAL 4 in 'Metal 4 via SwiftUI'", "SWIFTUI in 'Metal 4 via SwiftUI'"}},
        {"TODO", false, {}},
    };
    for (const Case& c : cases) {
        // This box stays clear of the edge and the play zone and has high contrast, so the terms
        // alone decide whether the report passes.
        const auto report = ocr({line(c.text, .1, .1, .1, .05)}, c.enforce);
        EXPECT_EQ(report.forbiddenJargonLeaks, c.leaks) << c.text;
        EXPECT_EQ(report.passed, c.leaks.empty()) << c.text;
        EXPECT_EQ(report.recognizedStrings, Strings{c.text});
    }
}

TEST(OCRCritic, FastReadingOnlyWhenTheAccurateOneFindsNothing) {
    // The two levels answer with different letters, so the recognised string tells which reading
    // was used.
    const ScriptedRecognizer found({line("A", .1, .1, .1, .05)}, {line("B", .1, .1, .1, .05)});
    EXPECT_EQ(KivDeepVisionOCRRealismCriticV1310::auditImage(paper(), "f", true, 2.6, 0.16, false, found).recognizedStrings,
              Strings{"A"});
    // A single request shows that the fast level is not even asked once the accurate one has found
    // a line.
    ASSERT_EQ(found.requests.size(), 1u);
    const ScriptedRecognizer empty({}, {line("B", .1, .1, .1, .05)});
    EXPECT_EQ(KivDeepVisionOCRRealismCriticV1310::auditImage(paper(), "f", true, 2.6, 0.16, false, empty).recognizedStrings,
              Strings{"B"});
    // The second request exists only after an empty accurate reading; the assertion guards the
    // index used below.
    ASSERT_EQ(empty.requests.size(), 2u);
    EXPECT_EQ(empty.requests[1].level, plat::TextRecognitionLevel::fast);
    EXPECT_EQ(empty.requests[1].minimumTextHeight, 0.02);
    EXPECT_FALSE(empty.requests[1].usesLanguageCorrection);
}

TEST(LayoutCritic, BoxArithmeticAndTerms) {
    struct Case {
        const char* behaviour;
        Lines lines;
        int64_t overlaps, clipped;
        Strings leaks;
    };
    // Equal 0.1 × 0.1 boxes shifted by d overlap with IoU (0.1 − d) / (0.1 + d), which is 0.02 at d = 0.1 × 0.98 / 1.02.
    const double atThreshold = 0.1 * 0.98 / 1.02;
    // The shift of 1e-4 is enough to cross the limit: the farther box gives 0.003822 / 0.196178 ≈
    // 0.0195 and the nearer one 0.004022 / 0.195978 ≈ 0.0205. Three boxes make the pairs a–b, a–c
    // and b–c. The edge margin is the same on both sides, since 0.898 + 0.1 = 0.998 lies 0.002
    // from the right edge.
    const Case cases[] = {
        {"IoU just below 0.02 is no pair", {line("a", .3, .3, .1, .1), line("b", .3 + atThreshold + 1e-4, .3, .1, .1)}, 0, 0, {}},
        {"slightly more is one pair", {line("a", .3, .3, .1, .1), line("b", .3 + atThreshold - 1e-4, .3, .1, .1)}, 1, 0, {}},
        {"three mutually overlapping boxes are three pairs",
         {line("a", .3, .3, .1, .1), line("b", .31, .3, .1, .1), line("c", .32, .3, .1, .1)}, 3, 0, {}},
        {"a left edge at 0.0019 is clipped, 0.002 and a right edge at 0.998 are not",
         {line("a", .0019, .3, .1, .05), line("b", .002, .5, .1, .05), line("c", .898, .7, .1, .05)}, 0, 1, {}},
        {"terms are matched upper-cased and quoted as read", {line("Tok/s 120", .3, .3, .1, .05)}, 0, 0, {"TOK/S in 'Tok/s 120'"}},
        {"two terms in one box, in term order", {line("Metal 4 Sentinel", .3, .3, .1, .05)}, 0, 0,
         {"METAL 4 in 'Metal 4 Sentinel'", "SENTINEL in 'Metal 4 Sentinel'"}},
        {"the shorter list has no TODO", {line("TODO", .3, .3, .1, .05)}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        const ScriptedRecognizer recognizer(c.lines);
        const auto report = KivVisionLayoutOverlapCriticV1075::auditImage(paper(), "f", true, recognizer);
        EXPECT_EQ(report.overlapPairsDetected, c.overlaps) << c.behaviour;
        EXPECT_EQ(report.edgeClippedBoxes, c.clipped) << c.behaviour;
        EXPECT_EQ(report.forbiddenJargonLeaks, c.leaks) << c.behaviour;
        // The gate passes exactly when there is no pair, no clipped box and no leak; one of any
        // kind is enough to fail it.
        EXPECT_EQ(report.passedCleanLayoutGate, c.overlaps == 0 && c.clipped == 0 && c.leaks.empty()) << c.behaviour;
        EXPECT_EQ(report.recognizedTextCount, static_cast<int64_t>(c.lines.size())) << c.behaviour;
    }
    const ScriptedRecognizer jargon({line("Tok/s 120", .3, .3, .1, .05)});
    // The same line that leaks in the table passes here, because the flag turns the term rule off.
    EXPECT_TRUE(KivVisionLayoutOverlapCriticV1075::auditImage(paper(), "f", false, jargon).passedCleanLayoutGate);
}

// A recogniser that cannot start, and a frame without pixels, fail both critics with the reason; they
// never pass as "no text found".
TEST(TextCritics, FailWithTheReasonWhenNothingCouldBeRead) {
    const plat::TesseractTextRecognizer noData(std::filesystem::path(VELLAM_SOURCE_DIR) / "no-such-tessdata");
    const ScriptedRecognizer failing({}, {}, std::string("engine down"));
    // This recogniser would return a line if asked, so a count of 0 for the empty frames comes
    // from the critic turning them away first, which the check after the loop confirms.
    const ScriptedRecognizer untouched({line("A", .1, .1, .1, .05)});
    struct Case {
        const char* behaviour;
        // A reference, because the interface is abstract and the recognisers differ in type. They
        // are declared before the table and so outlive it.
        const plat::TextRecognizer& recognizer;
        Image image;
        const char* reason;
    };
    const Case cases[] = {
        {"no English data", noData, paper(), "no English data"},
        {"a failing engine", failing, paper(), "engine down"},
        {"a zero-width frame", untouched, Image(0, 40), "no pixels"},
        {"a zero-height frame", untouched, Image(40, 0), "no pixels"},
    };
    for (const Case& c : cases) {
        // Diegetic signs are allowed here, the more lenient setting, and a failed reading must
        // still not pass.
        const auto report = KivDeepVisionOCRRealismCriticV1310::auditImage(c.image, "f", true, 2.6, 0.16, true, c.recognizer);
        EXPECT_FALSE(report.passed) << c.behaviour;
        EXPECT_EQ(report.recognizedCount, 0) << c.behaviour;
        ASSERT_TRUE(report.recognitionFailure) << c.behaviour;
        // The reason is searched for as a part, so the critic or the engine may put more words
        // around it.
        EXPECT_NE(report.recognitionFailure->find(c.reason), std::string::npos) << *report.recognitionFailure;
        const auto layout = KivVisionLayoutOverlapCriticV1075::auditImage(c.image, "f", true, c.recognizer);
        EXPECT_FALSE(layout.passedCleanLayoutGate) << c.behaviour;
        ASSERT_TRUE(layout.recognitionFailure) << c.behaviour;
        EXPECT_NE(layout.recognitionFailure->find(c.reason), std::string::npos) << *layout.recognitionFailure;
    }
    EXPECT_TRUE(untouched.requests.empty());
    // The trap counts as caught only if its text was really read; an engine that cannot start must
    // not look like a critic that found the defects.
    EXPECT_FALSE(KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck(noData).caughtDefects);
}

// Real readings need Tesseract's English data (scripts/setup-deps installs it).
const plat::TextRecognizer& tesseractOrSkip(bool& skip) {
    // Built once, at the first call, and kept until the program ends, so the returned reference
    // stays valid and the tests share one recogniser.
    static const plat::TesseractTextRecognizer recognizer;
    // A trial reading shows whether the engine can start; what it reads does not matter. The
    // result goes out through a flag because GTEST_SKIP returns from the function it stands in, so
    // each test has to skip for itself.
    skip = recognizer.recognize(paper(), {}).failure.has_value();
    return recognizer;
}

TEST(TextCriticsReading, SelfTestTrapsAreCaught) {
    bool skip = false;
    const auto& recognizer = tesseractOrSkip(skip);
    if (skip) GTEST_SKIP() << "Tesseract's English data is not installed";
    const auto ocrTrap = KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck(recognizer);
    EXPECT_TRUE(ocrTrap.caughtDefects);
    EXPECT_EQ(ocrTrap.report.imageName, "synthetic_v1310_ocr_trap");
    // Both terms come from one drawn line, so each leak quotes the whole line. The exact match
    // also requires that the engine read it without a wrong letter.
    EXPECT_EQ(ocrTrap.report.forbiddenJargonLeaks,
              (Strings{"METAL 4 in 'INTERNAL METAL 4 DEBUG TODO'", "TODO in 'INTERNAL METAL 4 DEBUG TODO'"}));
    const auto layoutTrap = KivVisionLayoutOverlapCriticV1075::runSelfTestTrapCheck(recognizer);
    EXPECT_TRUE(layoutTrap.caughtOverlapOrLeak);
    EXPECT_EQ(layoutTrap.report.forbiddenJargonLeaks,
              (Strings{"TTFT in 'INTERNAL TTFT METAL 4 DEBUG'", "METAL 4 in 'INTERNAL TTFT METAL 4 DEBUG'"}));
}

// Labels drawn apart on a dark frame, the lower one turned upside down (the face-to-face layout): both
// are read, at their places, and the layout is clean.
TEST(TextCriticsReading, OverlapCriticReadsCleanLabelsBothWaysUp) {
    bool skip = false;
    const auto& recognizer = tesseractOrSkip(skip);
    if (skip) GTEST_SKIP() << "Tesseract's English data is not installed";
    plat::Image bitmap(640, 360);
    {
        // The canvas lives only in this block, so drawing has ended before the pixels are copied.
        plat::draw2d::Canvas canvas(bitmap);
        canvas.fill({0, 0, 640, 360}, plat::draw2d::Color::rgb(0.06, 0.09, 0.08));
        const auto font = plat::draw2d::Font::system(30, plat::draw2d::FontWeight::bold);
        canvas.drawText("LADDER BONUS", font, plat::draw2d::Color::white(), {60, 120});
        // The baseline at row 280 lies below the middle row, 180, so this label belongs to the
        // half that is turned. The turn takes row r to 539 − r, which puts the baseline at row
        // 259, still in the lower half.
        canvas.drawText("SERPENT SLIDE", font, plat::draw2d::Color::yellow(), {300, 280});
    }
    Image image(640, 360);
    image.pixels = bitmap.pixels;
    // The lower half turned by half a turn: its pixels in reverse order.
    for (size_t a = image.pixels.size() / 2, b = image.pixels.size() - 4; a < b; a += 4, b -= 4) {
        // Whole pixels of four bytes are exchanged, so the channels keep their order. The first
        // index starts at byte 460800, the beginning of row 180, and the second at the last pixel;
        // they stop when they meet, and the upper half is untouched.
        std::swap_ranges(image.pixels.begin() + static_cast<std::ptrdiff_t>(a), image.pixels.begin() + static_cast<std::ptrdiff_t>(a + 4),
                         image.pixels.begin() + static_cast<std::ptrdiff_t>(b));
    }
    const auto clean = KivVisionLayoutOverlapCriticV1075::auditImage(image, "clean", true, recognizer);
    EXPECT_TRUE(clean.passedCleanLayoutGate);
    EXPECT_EQ(clean.recognizedStrings, (Strings{"LADDER BONUS", "SERPENT SLIDE"}));
    // The upright label in the upper half, the turned one read by the upside-down pass in the lower half.
    const auto upright = recognizer.recognize(image, {});
    ASSERT_EQ(upright.lines.size(), 2u);
    EXPECT_FALSE(upright.lines[0].upsideDown);
    EXPECT_TRUE(upright.lines[1].upsideDown);
    // Heights are measured from the bottom of the image, so a box above the middle has y over 0.5.
    // For the lower label, y + height is its top edge, and that must stay under the middle.
    EXPECT_GT(upright.lines[0].y, 0.5);
    EXPECT_LT(upright.lines[1].y + upright.lines[1].height, 0.5);
}

// Two labels set so close that the lower one's capitals rise into the descender of the upper one's
// first letter: each stays legible, the recogniser reads two lines, and their boxes overlap, which both
// critics count. The same labels set apart are clean.
TEST(TextCriticsReading, OverlapCriticCatchesLabelsSetTooClose) {
    bool skip = false;
    const auto& recognizer = tesseractOrSkip(skip);
    if (skip) GTEST_SKIP() << "Tesseract's English data is not installed";
    // Draws the same two labels each time and varies only the lower baseline, so a different
    // verdict can come only from their distance.
    const auto labels = [](double lowerBaseline) {
        plat::Image bitmap(640, 360);
        {
            plat::draw2d::Canvas canvas(bitmap);
            canvas.fill({0, 0, 640, 360}, plat::draw2d::Color::rgb(0.06, 0.09, 0.08));
            const auto font = plat::draw2d::Font::system(36, plat::draw2d::FontWeight::bold);
            canvas.drawText("pool hall", font, plat::draw2d::Color::white(), {40, 120});
            canvas.drawText("SNAKE BITE", font, plat::draw2d::Color::yellow(), {70, lowerBaseline});
        }
        Image image(640, 360);
        image.pixels = bitmap.pixels;
        return image;
    };
    // A baseline at 150 is 30 pixels below the one at 120, less than the font size of 36, so the
    // two lines crowd each other.
    const Image crowded = labels(150);
    const auto layout = KivVisionLayoutOverlapCriticV1075::auditImage(crowded, "crowded", true, recognizer);
    // Reading both strings apart matters: had the engine merged them into one line, there would be
    // no second box to form a pair.
    EXPECT_EQ(layout.recognizedStrings, (Strings{"pool hall", "SNAKE BITE"}));
    EXPECT_EQ(layout.overlapPairsDetected, 1);
    EXPECT_FALSE(layout.passedCleanLayoutGate);
    // The other critic is given the same pixels, so both verdicts rest on the same overlap.
    const auto ocrReport = KivDeepVisionOCRRealismCriticV1310::auditImage(crowded, "crowded", true, 2.6, 0.16, false, recognizer);
    EXPECT_EQ(ocrReport.overlapPairs, 1);
    EXPECT_FALSE(ocrReport.passed);

    // At 220 the baselines are 100 pixels apart, well over the font size, so the boxes separate
    // and the same words pass.
    const auto apart = KivVisionLayoutOverlapCriticV1075::auditImage(labels(220), "apart", true, recognizer);
    EXPECT_EQ(apart.recognizedStrings, (Strings{"pool hall", "SNAKE BITE"}));
    EXPECT_TRUE(apart.passedCleanLayoutGate);
}

}  // namespace
}  // namespace textcritictests
