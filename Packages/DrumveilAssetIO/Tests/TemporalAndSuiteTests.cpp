// The temporal impact check (its distance findings, the changed-region count on 96 × 54 thumbnails, a
// frame without a feature print) and the universal realism suite's score, as tables.
#include "DrumveilAssetIO/RealismQA/KivUniversalRealismTestSuiteV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Json.hpp"

#include "Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace temporalandsuitetests {
namespace {

namespace fs = std::filesystem;
using plat::Image;
using Auditor = KivVisualPhotorealismAuditorV1310;

// A lit, textured frame at the thumbnail's own size (so a thumbnail cell is one pixel) that passes the
// photometric gates; `negative` gives its negative.
Image frame(bool negative = false, uint32_t seed = 7) {
    Image image(96, 54, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    uint32_t noise = seed;
    for (int y = 0; y < 54; ++y) {
        for (int x = 0; x < 96; ++x) {
            // Unsigned arithmetic wraps, so this step is well defined and repeats the same grain
            // for the same seed. Two calls of frame() are therefore identical byte for byte, which
            // the frozen cases and the restored corner cell below depend on.
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28);
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * 96 + x) * 4;
            // The grain is 0 to 15, so the channels peak at 60 + 95 + 15 = 170, 80 + 106 + 15 =
            // 201 and 50 + 74 + 15 = 139. Neither these values nor their negatives leave 0 to 255,
            // so the cast loses nothing.
            const int v[3] = {60 + x + grain, 80 + 2 * y + grain, 50 + (x + y) / 2 + grain};
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(negative ? 255 - v[c] : v[c]);
        }
    }
    return image;
}

// `frame()` with rectangles of cells made much brighter (a change of well over 88 summed).
Image withChanges(const std::vector<std::array<int, 4>>& rects, Image image = frame()) {
    // Each rectangle is x, y, width and height in cells. Nothing clips it, so it has to lie inside
    // the 96 × 54 frame.
    for (const auto& [x0, y0, w, h] : rects) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * 96 + x) * 4;
                // The brightest possible cell of frame() sums to 170 + 201 + 139 = 510 and this
                // one to 705, so a painted cell changes by at least 195.
                p[0] = p[1] = p[2] = 235;  // bright, but not blown out
            }
        }
    }
    return image;
}

TEST(TemporalCheck, ChangedRegionsInTheUpperHalf) {
    struct Case {
        const char* behaviour;
        std::vector<std::array<int, 4>> rects;
        int64_t large;
    };
    // A 19 × 6 rectangle is exactly the 114 cells that count. The corner pair covers columns 0–18
    // and 19–37 on adjoining rows, so joining diagonal neighbours would give 1. The upper half is
    // rows 0 to 26: the rectangle starting at row 21 keeps six of its twelve rows there, again 19
    // × 6 = 114.
    const Case cases[] = {
        {"114 cells count", {{2, 2, 19, 6}}, 1},
        {"four large regions", {{0, 0, 19, 6}, {24, 0, 19, 6}, {48, 0, 19, 6}, {72, 0, 19, 6}}, 4},
        {"regions touching at a corner are two", {{0, 0, 19, 6}, {19, 6, 19, 6}}, 2},
        {"the lower half never counts", {{0, 27, 40, 20}}, 0},
        {"a region cut by the middle counts its upper part only", {{0, 21, 19, 12}}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Auditor::countLargeImpactDeltaBlobs(frame(), withChanges(c.rects)), c.large) << c.behaviour;
    }
    // The same 114-cell region with one corner cell unchanged: 113 cells do not count.
    auto almost = withChanges({{2, 2, 19, 6}});
    // The rectangle spans columns 2–20 and rows 2–7, so this is its lower right corner. Restoring
    // a corner leaves the other 113 cells connected.
    uint8_t* corner = almost.pixels.data() + (static_cast<size_t>(7) * 96 + 20) * 4;
    const Image plain = frame();
    std::copy(plain.pixels.begin() + (7 * 96 + 20) * 4, plain.pixels.begin() + (7 * 96 + 21) * 4, corner);
    EXPECT_EQ(Auditor::countLargeImpactDeltaBlobs(plain, almost), 0);
}

TEST(TemporalCheck, Findings) {
    struct Case {
        const char* behaviour;
        Image pre, impact, post;
        std::vector<std::string> startsOfFindings;
    };
    // Both rectangles lie in rows 30–39, below the half where large changes are counted, so they
    // add motion but nothing to the cluster count. The shift of four columns makes the post frame
    // differ from the impact frame too.
    const auto moved = withChanges({{40, 30, 12, 10}});
    const auto settled = withChanges({{44, 30, 12, 10}});
    // Findings are given by their beginnings, since some end in a measured distance, and in the
    // order reported, D01 before D12. In the last row only the first frame lacks pixels, so impact
    // and post can still be compared and no D12 finding appears.
    const Case cases[] = {
        {"motion that settles passes", frame(), moved, settled, {}},
        {"three identical frames are frozen twice", frame(), frame(), frame(),
         {"FROZEN_IMPACT_FRAME_NO_VISUAL_CHANGE_D01_0.0000", "FROZEN_POST_FRAME_NO_PHYSICS_SETTLE_D12_0.0000"}},
        {"a negative impact frame is a discontinuity", frame(), frame(true), settled, {"TEMPORAL_DISCONTINUITY_OR_CORRUPTION_D01_"}},
        {"four large changes above are a cluster", frame(), withChanges({{0, 0, 19, 6}, {24, 0, 19, 6}, {48, 0, 19, 6}, {72, 0, 19, 6}}),
         settled, {"SUSPICIOUS_DUPLICATE_LARGE_SILHOUETTE_CLUSTER_BLOBS_4"}},
        {"a frame without pixels fails its gates and has no print", Image(0, 0), moved, settled,
         {"clip_T0_pre: EMPTY_FRAME_0X0", "FEATURE_PRINT_UNAVAILABLE_D01: no feature print of an image without pixels"}},
    };
    for (const Case& c : cases) {
        const auto report = Auditor::auditTemporalSequence(c.pre, c.impact, c.post, "clip");
        // The counts must agree before the loop indexes the findings; otherwise the assertion ends
        // the test and prints the whole report.
        ASSERT_EQ(report.violations.size(), c.startsOfFindings.size()) << c.behaviour << ": " << plat::dumpChecked(toJSON(report));
        for (size_t i = 0; i < c.startsOfFindings.size(); ++i) {
            EXPECT_TRUE(report.violations[i].starts_with(c.startsOfFindings[i])) << c.behaviour << ": " << report.violations[i];
        }
        EXPECT_EQ(report.passed, c.startsOfFindings.empty()) << c.behaviour;
        EXPECT_EQ(report.frameReports.size(), 3u);
        EXPECT_EQ(temporalReportFromJSON(toJSON(report)), report) << c.behaviour;
    }
}

using TempDir = vellamtest::ScratchFolder;

TEST(UniversalRealismSuite, ScoreFromItsFiveParts) {
    const TempDir dir;
    const fs::path clean = dir.path() / "clean.png", dark = dir.path() / "dark.png", missing = dir.path() / "missing.png";
    ASSERT_TRUE(plat::writePNG(frame(), clean));
    ASSERT_TRUE(plat::writePNG(Image(96, 54, plat::PixelOrder::bgra, plat::AlphaMode::opaque), dark));
    using Suite = KivUniversalRealismTestSuiteV1310;
    const auto motion = Suite::TemporalFrames{frame(), withChanges({{40, 30, 12, 10}}), withChanges({{44, 30, 12, 10}})};
    const auto frozen = Suite::TemporalFrames{frame(), frame(), frame()};

    const auto empty = Suite::runFullSuite("Vellamoor", {}, {}, {}, std::nullopt, std::nullopt);
    // The traps are part of the score, so without a working recogniser the numbers below could not
    // be reached. This run also serves as the first row of the table.
    if (!empty.selfTestTrapsPassed) GTEST_SKIP() << "the text trap is not caught (no Tesseract data?)";
    struct Case {
        const char* behaviour;
        KivUniversalRealismSuiteReportV1310 report;
        int64_t score;
    };
    // Counted from 100, the frozen sequence costs 15, and the dark frame costs 20 even with a
    // clean one beside it. Empty image lists cost 45, and lists of missing files earn no more than
    // empty ones.
    const Case cases[] = {
        {"nothing to audit: anatomy, no temporal part and the traps", empty, 55},
        {"all clean", Suite::runFullSuite("Vellamoor", {}, {clean}, {clean}, motion, std::nullopt), 100},
        {"a failing temporal check", Suite::runFullSuite("Vellamoor", {}, {clean}, {clean}, frozen, std::nullopt), 85},
        {"a failing frame", Suite::runFullSuite("Vellamoor", {}, {clean}, {clean, dark}, std::nullopt, std::nullopt), 80},
        {"only unreadable files earn nothing", Suite::runFullSuite("Vellamoor", {}, {missing}, {missing}, std::nullopt, std::nullopt), 55},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report.realismScore100, c.score) << c.behaviour;
        EXPECT_EQ(c.report.passedAllRealismGates, c.score == 100) << c.behaviour;
        EXPECT_EQ(c.report.harnessVersion, "DrumveilFab-RealismHarness-v1310.0");
    }

    // A missing file keeps its place: the clean file after it is not the first, so not audited strictly.
    const auto skipped = Suite::runFullSuite("Vellamoor", {}, {missing, clean}, {}, std::nullopt, std::nullopt);
    // Two paths give one report, because the unreadable one adds none.
    ASSERT_EQ(skipped.ocrReports.size(), 1u);
    EXPECT_EQ(skipped.ocrReports[0].imageName, "clean.png");

    // The file: written when its folder exists, without a temporal report when no frames were given.
    const fs::path out = dir.path() / "suite.json";
    Suite::runFullSuite("Vellamoor", {}, {clean}, {clean}, std::nullopt, out);
    std::ifstream in(out);
    const plat::json written = plat::parseJson(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_FALSE(written.contains("temporalReport"));
    // Full marks without temporal frames: leaving that part out costs nothing, unlike failing it.
    EXPECT_EQ(universalSuiteReportFromJSON(written).realismScore100, 100);
    Suite::runFullSuite("Vellamoor", {}, {}, {}, std::nullopt, dir.path() / "no-such-folder" / "suite.json");
    EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

TEST(UniversalRealismSuite, AReportFileThatCannotBeWrittenIsNoted) {
    const vellamtest::ScratchFolder dir;
    // A folder holding a file where the report belongs: the atomic write cannot replace it.
    const fs::path out = dir.path() / "suite.json";
    fs::create_directories(out);
    std::ofstream(out / "keep") << "x";
    using Suite = KivUniversalRealismTestSuiteV1310;
    // The log may already hold failures from earlier runs, so the test compares counts before and
    // after.
    const uint64_t before = plat::failureCount("kiv.universalRealism");
    (void)Suite::runFullSuite("Vellamoor", {}, {}, {}, std::nullopt, out);
    EXPECT_EQ(plat::failureCount("kiv.universalRealism"), before + 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(plat::recentFailures().back().reason.rfind(out.string() + " not written: ", 0), 0u)
        << plat::recentFailures().back().reason;
}

}  // namespace
}  // namespace temporalandsuitetests
