// The poster compositor: panels where the layout puts them, drawn only when their text is there, and the
// texts read back by text recognition.
#include "VellamoorCore/Render/VellamoorRetinaPosterCompositor.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"
#include "Support/TextReading.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace postercompositortests {
namespace {

namespace poster = VellamoorRetinaPosterCompositor;

constexpr int kW = 1600, kH = 900;

// A flat grey frame whose alpha bytes are 0: an opaque frame ignores them.
plat::Image greyFrame(int w = kW, int h = kH) {
    plat::Image frame(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        frame.pixels[i] = frame.pixels[i + 1] = frame.pixels[i + 2] = 64;
        frame.pixels[i + 3] = 0;
    }
    return frame;
}

std::optional<plat::Image> compose(const plat::Image& frame, std::optional<std::string> callout,
                                   std::optional<std::string> rhyme, std::optional<std::string> lens) {
    return poster::compositeConsumerHUD(frame, "Jungle Relic Shrine", "Aria", 100, 7, "Twin Ivory Dice", callout, rhyme,
                                        lens);
}

// Blue, green, red of the pixel at (x, y) counted in the layout's own frame: from the lower-left corner.
std::array<int, 3> bgrAt(const plat::Image& image, double x, double yUp) {
    const uint8_t* p = image.pixel(int(x), image.height - 1 - int(yUp));
    return {p[0], p[1], p[2]};
}

void expectNear(std::array<int, 3> got, std::array<int, 3> want, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(got[c] - want[c]), 2) << what << " channel " << c << ": " << got[c];
}

TEST(PosterCompositor, PanelsFollowTheLayoutAndTheirTexts) {
    const auto frame = greyFrame();
    const std::array<int, 3> grey{64, 64, 64};
    // 0.8 of (0.06, 0.09, 0.08) over grey, and 0.84 for the green-edged strips, as blue, green, red.
    const std::array<int, 3> panel80{29, 31, 25};
    const std::array<int, 3> panel84{28, 29, 23};

    const auto full = compose(frame, std::string("SERPENT AHEAD"), std::string("A rhyme for the road"), std::string("35MM"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, kW);
    EXPECT_EQ(full->height, kH);
    expectNear(bgrAt(*full, kW / 2.0, kH / 2.0), grey, "open frame");
    EXPECT_EQ(full->pixel(kW / 2, kH / 2)[3], 255);
    expectNear(bgrAt(*full, 760, kH - 150), panel80, "title panel");
    expectNear(bgrAt(*full, kW - 80, kH - 150), panel80, "progress panel");
    expectNear(bgrAt(*full, kW / 2.0 + 465, kH - 235), panel84, "callout strip");
    expectNear(bgrAt(*full, kW / 2.0 + 510, 150), panel84, "tall dice cup");
    // The gold edge of the title panel along its top.
    const auto edge = bgrAt(*full, 400, kH - 62);
    EXPECT_GT(edge[2], edge[0] + 40) << "gold edge";

    // No callout, and a short dice cup, when their texts are empty or missing.
    const auto bare = compose(frame, std::string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    expectNear(bgrAt(*bare, kW / 2.0 + 465, kH - 235), grey, "no callout strip");
    expectNear(bgrAt(*bare, kW / 2.0 + 510, 150), grey, "outside the short dice cup");
    expectNear(bgrAt(*bare, kW / 2.0 + 450, 140), panel80, "short dice cup");

    // A frame narrower than the panels still gives a poster of its own size.
    const auto narrow = compose(greyFrame(300, 200), std::string("X"), std::nullopt, std::nullopt);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->width, 300);
    EXPECT_FALSE(compose(plat::Image(0, 0), std::nullopt, std::nullopt, std::nullopt));
}

TEST(PosterCompositor, TextsReadBack) {
    const auto full = compose(greyFrame(), std::string("SERPENT AHEAD"), std::string("The jungle wakes"), std::string("35MM"));
    ASSERT_TRUE(full);
    plat::TextRecognitionRequest request;
    request.readsUpsideDownText = false;
    const auto result = plat::TesseractTextRecognizer::shared()->recognize(*full, request);
    if (result.failure) GTEST_SKIP() << *result.failure;
    std::string read;
    for (const auto& line : result.lines) read += line.text + "\n";
    const std::string haystack = testsupport::normalisedForReading(read);
    for (const std::string text : {"VELLAMOOR · 35MM", "Jungle Relic Shrine", "TEMPLE STEP 100 OF 100", "Aria · 7 SPARKS",
                                   "SERPENT AHEAD", "The jungle wakes", "DICE CUP: TWIN IVORY DICE"}) {
        const std::string wanted = testsupport::normalisedForReading(text);
        EXPECT_LE(testsupport::editsToFind(wanted, haystack), wanted.size() / 8) << "not read: " << text << "\nread:\n" << read;
    }
}

TEST(PosterCompositor, SavingCreatesTheFolder) {
    std::random_device rd;
    const auto dir = std::filesystem::temp_directory_path() / ("poster_test_" + std::to_string(rd()));
    const auto file = dir / "a" / "b" / "poster.png";
    const auto image = compose(greyFrame(320, 200), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_TRUE(plat::writePNG(*image, file));
    const auto back = plat::readPNG(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 320);
    EXPECT_EQ(back->height, 200);
    EXPECT_FALSE(plat::writePNG(*image, dir / "a"));  // a folder, not a file
    EXPECT_FALSE(plat::writePNG(plat::Image{}, dir / "empty.png"));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace postercompositortests
