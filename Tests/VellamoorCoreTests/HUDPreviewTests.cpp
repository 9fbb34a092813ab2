// Renders the HUD over a plain synthetic frame for typical matches, leaves the PNGs in the build
// folder (hud-previews/) for a person to look at, and reads the English HUD back with Tesseract.
#include "HUDTestSupport.hpp"
#include "Support/TextReading.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include "Platform/Draw2D/Icons.hpp"
#include "Platform/Draw2D/ViewHost.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudpreviewtests {
namespace {

using namespace plat::draw2d;
using plat::Image;

std::filesystem::path previewFolder() { return std::filesystem::path(VELLAM_BINARY_DIR) / "hud-previews"; }

struct Preview {
    const char* name;
    std::function<VellamHUDStateSnapshot()> state;
    int width, height;
    double scale;
};

TEST(HUDPreviews, WritesOnePngPerTypicalMatch) {
    hudtest::Options hindi, spanish, portuguese, muted;
    hindi.language = VellamLanguage::hindi;
    spanish.language = VellamLanguage::spanish;
    portuguese.language = VellamLanguage::portuguese;
    muted.muted = true;
    muted.simulcam = true;
    muted.sharePlay = true;
    const Preview previews[] = {
        {"default-match", [] { return hudtest::defaultMatch(); }, 2266, 1488, 2.0},
        {"living-sparks", [] { return hudtest::livingWithSparks(); }, 2266, 1488, 2.0},
        {"face-to-face", [] { return hudtest::faceToFaceSecondSeat(); }, 2266, 1488, 2.0},
        {"victory", [] { return hudtest::victory(); }, 2266, 1488, 2.0},
        {"hindi-living", [&] { return hudtest::livingWithSparks(hindi); }, 2266, 1488, 2.0},
        {"hindi-victory", [&] { return hudtest::victory(hindi); }, 2266, 1488, 2.0},
        {"spanish-default", [&] { return hudtest::defaultMatch(spanish); }, 2266, 1488, 2.0},
        // Four seats in the window's opening and smallest size (1160 × 740 points).
        {"spanish-four-seats-smallest-window", [&] { return hudtest::livingWithSparks(spanish); }, 2320, 1480, 2.0},
        {"portuguese-living", [&] { return hudtest::livingWithSparks(portuguese); }, 2266, 1488, 2.0},
        {"compact-sharePlay-muted", [&] { return hudtest::defaultMatch(muted); }, 2880, 1500, 3.0},
    };
    for (const Preview& p : previews) {
        const auto image = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(hudtest::syntheticFrame(p.width, p.height), p.state(),
                                                                                   p.scale, true);
        ASSERT_TRUE(image.has_value()) << p.name;
        EXPECT_TRUE(writePNG(*image, previewFolder() / (std::string(p.name) + ".png"))) << p.name;
    }
}

TEST(HUDPreviews, WritesTheSymbolSheet) {
    // Every symbol the views draw, large and small, white and yellow, on a HUD card's colour.
    ViewHost host(
        [] {
            std::vector<Node> rows;
            for (const double size : {44.0, 11.0}) {
                std::vector<Node> row;
                for (const std::string_view name : allSymbolNames()) {
                    row.push_back(symbol(std::string(name), size, FontWeight::bold, size > 20 ? Color::white() : Color::yellow()));
                }
                rows.push_back(hstack(VerticalAlignment::center, size * 0.5, std::move(row)));
            }
            return vstack(HorizontalAlignment::leading, 20, std::move(rows)).padding(20).background(Shape::rectangle(), Color::rgb(0.08, 0.1, 0.1));
        },
        {1720, 180});
    const Image sheet = host.render(2.0);
    EXPECT_TRUE(writePNG(sheet, previewFolder() / "symbols.png"));
}

// Recognised text of a band of rows of the image, read by its brightest channel.
std::string recogniseBand(tesseract::TessBaseAPI& ocr, const Image& image, int top, int bottom) {
    std::vector<uint8_t> luma(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto px = image.rgbaAt(x, y);
            luma[static_cast<size_t>(y) * image.width + x] = static_cast<uint8_t>(std::max({px[0], px[1], px[2]}));
        }
    }
    return testsupport::recogniseLumaBand(ocr, luma, image.width, top, bottom) + "\n";
}

TEST(HUDPreviews, EnglishHudReadsBackThroughTextRecognition) {
    const auto state = hudtest::defaultMatch();
    const auto image = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(hudtest::syntheticFrame(2266, 1488), state, 2.0, true);
    ASSERT_TRUE(image.has_value());

    tesseract::TessBaseAPI ocr;
    if (ocr.Init(nullptr, "eng") != 0) GTEST_SKIP() << "Tesseract's English data is not installed";
    ocr.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    // The header with the banner (top 150 points) and the dock (bottom 100 points); the board between
    // them holds no text.
    const std::string recognised =
        recogniseBand(ocr, *image, 0, 2 * 150) + recogniseBand(ocr, *image, image->height - 2 * 100, image->height);
    ocr.End();

    const std::string haystack = testsupport::normalisedForReading(recognised);
    const std::vector<std::string> expected = {
        "VELLAMOOR",   "2P Classic", "Living Curse", "vs AI", state.playerCards[0].name, state.playerCards[1].name,
        "Lens",        "Realm",      "Sound",        "Ladder " + std::to_string(state.ladderChancePct) + "%",
        "Snake " + std::to_string(state.snakeDangerPct) + "%", state.calloutText, state.leadSummaryText,
        rollButtonTitle(VellamLanguage::english, "PLAYER 1", true, true), "Classic Snakes & Ladders",
    };
    for (const std::string& text : expected) {
        // In texts of eight letters or more, one misread letter in eight is tolerated (a "V" taken
        // for an "N" beside an icon); shorter texts must read exactly.
        const std::string wanted = testsupport::normalisedForReading(text);
        EXPECT_LE(testsupport::editsToFind(wanted, haystack), wanted.size() / 8)
            << "not read back: " << text << "\nrecognised:\n" << recognised;
    }
}

}  // namespace
}  // namespace hudpreviewtests
