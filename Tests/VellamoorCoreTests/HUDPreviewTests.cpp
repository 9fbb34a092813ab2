// Renders the HUD over a plain synthetic frame for typical matches, leaves the PNGs in the build
// folder (hud-previews/) for a person to look at, and reads the English HUD back with Tesseract.
#include "HUDTestSupport.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include "Platform/Draw2D/Icons.hpp"
#include "Platform/Draw2D/ViewHost.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

namespace {

using namespace plat::draw2d;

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

// Letters and digits only, lower case, with the shapes text recognition mixes up made one.
std::string normalised(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(lower == 'l' || lower == '1' ? 'i' : lower == '0' ? 'o' : lower);
    }
    return out;
}

// Recognised text of a band of rows. Text is drawn light on dark cards and dark on the yellow pill
// and roll button, so each pixel is inverted where its neighbourhood (box mean) is dark: every stroke
// comes out dark on light.
std::string recogniseBand(tesseract::TessBaseAPI& ocr, const Image& image, int top, int bottom) {
    const int w = image.width, h = bottom - top, r = 14;
    std::vector<int> luma(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto px = image.rgbaAt(x, top + y);
            luma[static_cast<size_t>(y) * w + x] = std::max({px[0], px[1], px[2]});
        }
    }
    // Summed-area table for the neighbourhood means.
    std::vector<int64_t> sum(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            sum[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = luma[static_cast<size_t>(y) * w + x] + sum[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                             sum[static_cast<size_t>(y + 1) * (w + 1) + x] - sum[static_cast<size_t>(y) * (w + 1) + x];
        }
    }
    std::vector<uint8_t> page(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1), y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
            const int64_t area = static_cast<int64_t>(x1 - x0) * (y1 - y0);
            const int64_t total = sum[static_cast<size_t>(y1) * (w + 1) + x1] - sum[static_cast<size_t>(y0) * (w + 1) + x1] -
                                  sum[static_cast<size_t>(y1) * (w + 1) + x0] + sum[static_cast<size_t>(y0) * (w + 1) + x0];
            const int l = luma[static_cast<size_t>(y) * w + x];
            page[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(total / area >= 128 ? l : 255 - l);
        }
    }
    ocr.SetImage(page.data(), w, h, 1, w);
    ocr.SetSourceResolution(144);
    char* raw = ocr.GetUTF8Text();
    std::string out = raw ? raw : "";
    delete[] raw;
    return out + "\n";
}

// Fewest edits that turn `needle` into some substring of `haystack`.
size_t editsToFind(const std::string& needle, const std::string& haystack) {
    std::vector<size_t> prev(haystack.size() + 1, 0), cur(haystack.size() + 1);
    for (size_t i = 1; i <= needle.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= haystack.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (needle[i - 1] == haystack[j - 1] ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return *std::min_element(prev.begin(), prev.end());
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

    const std::string haystack = normalised(recognised);
    const std::vector<std::string> expected = {
        "VELLAMOOR",   "2P Classic", "Living Curse", "vs AI", state.playerCards[0].name, state.playerCards[1].name,
        "Lens",        "Realm",      "Sound",        "Ladder " + std::to_string(state.ladderChancePct) + "%",
        "Snake " + std::to_string(state.snakeDangerPct) + "%", state.calloutText, state.leadSummaryText,
        rollButtonTitle(VellamLanguage::english, 1, true, true), "Classic Snakes & Ladders",
    };
    for (const std::string& text : expected) {
        // In texts of eight letters or more, one misread letter in eight is tolerated (a "V" taken
        // for an "N" beside an icon); shorter texts must read exactly.
        const std::string wanted = normalised(text);
        EXPECT_LE(editsToFind(wanted, haystack), wanted.size() / 8)
            << "not read back: " << text << "\nrecognised:\n" << recognised;
    }
}

}  // namespace
