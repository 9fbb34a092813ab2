#include "Platform/Core/Image.hpp"

#include "Support/AllocationHook.hpp"
#include "Support/LargestAllocation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;

TEST(Image, ReadBackRowsAreRepackedAndMalformedOnesGiveNothing) {
    // A read-back frame with padded rows and an unused fourth byte: opaque, rows packed, alpha 255.
    std::vector<uint8_t> rows(32, 0);
    const size_t last = 16 + 2 * 4;  // pixel (2, 1)
    rows[last] = 10, rows[last + 1] = 20, rows[last + 2] = 30, rows[last + 3] = 7;
    const auto opaque = Image::fromRows(3, 2, 16, rows, PixelOrder::bgra, AlphaMode::opaque);
    ASSERT_TRUE(opaque);
    ASSERT_EQ(opaque->width, 3);
    ASSERT_EQ(opaque->pixels.size(), 24u);
    EXPECT_TRUE(opaque->isWellFormed());
    EXPECT_EQ(opaque->alpha, AlphaMode::opaque);
    EXPECT_EQ(opaque->rgbaAt(2, 1), (std::array<uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(opaque->pixel(2, 1)[3], 255);
    EXPECT_EQ(opaque->rgbaAt(0, 0)[3], 255);

    // A Cairo picture keeps its premultiplied alpha.
    const std::vector<uint8_t> card = {0, 0, 64, 128};
    const auto premultiplied = Image::fromRows(1, 1, 4, card, PixelOrder::bgra, AlphaMode::premultiplied);
    ASSERT_TRUE(premultiplied);
    EXPECT_EQ(premultiplied->alpha, AlphaMode::premultiplied);
    EXPECT_EQ(premultiplied->pixels, card);

    struct Bad {
        const char* name;
        int width, height;
        uint64_t bytesPerRow;
        size_t bytes;
    };
    for (const Bad& bad : {Bad{"empty", 0, 0, 0, 0}, Bad{"short rows", 3, 2, 8, 32}, Bad{"too few bytes", 3, 2, 16, 20},
                           Bad{"side too long", Image::kMaxSide + 1, 1, uint64_t(Image::kMaxSide + 1) * 4, 0}}) {
        std::vector<uint8_t> bytes(bad.bytes == 0 ? size_t(bad.bytesPerRow) * size_t(bad.height) : bad.bytes, 0);
        EXPECT_FALSE(Image::fromRows(bad.width, bad.height, bad.bytesPerRow, bytes, PixelOrder::bgra, AlphaMode::opaque))
            << bad.name;
    }
}

TEST(Image, WellFormedMeansExactlyFourBytesAPixelWithinTheSideLimit) {
    EXPECT_TRUE(Image().isWellFormed());
    EXPECT_TRUE(Image(3, 2).isWellFormed());
    EXPECT_EQ(Image(2, 2, PixelOrder::bgra, AlphaMode::opaque).pixels, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    Image shorter(3, 2);
    shorter.pixels.pop_back();
    Image longer(3, 2);
    longer.pixels.push_back(0);
    Image negative;
    negative.width = -1;
    Image tooWide;
    tooWide.width = Image::kMaxSide + 1;
    for (const Image& bad : {shorter, longer, negative, tooWide}) EXPECT_FALSE(bad.isWellFormed());
    EXPECT_THROW(Image(Image::kMaxSide + 1, 1), std::invalid_argument);
    EXPECT_THROW(Image(1, -1), std::invalid_argument);
}

enum class Content { grain, drawn };

// A rendered-looking picture (smooth shading with grain) or a drawn one (flat bands), with valid
// premultiplied colours where the alpha mode asks for them and a stray fourth byte in opaque ones.
Image picture(int width, int height, PixelOrder order, AlphaMode alpha, Content content) {
    Image image(width, height, order, alpha);
    uint32_t seed = 0x9E3779B9u ^ uint32_t(width * 131 + height);
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 24; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixel(x, y);
            const bool grain = content == Content::grain;
            const uint8_t a = alpha == AlphaMode::opaque ? uint8_t(next()) : grain ? uint8_t(next()) : uint8_t(x / 8 * 60);
            for (int c = 0; c < 3; ++c) {
                const unsigned shade = grain ? (x * 3 + y * 2 + c * 40 + next() % 5) % 256 : (y / 4 * 50 + c * 70) % 256;
                p[c] = alpha == AlphaMode::premultiplied ? uint8_t(shade * a / 255) : uint8_t(shade);
            }
            p[3] = a;
        }
    }
    return image;
}

std::filesystem::path freshFolder(const std::string& name) {
    auto folder = std::filesystem::temp_directory_path() / ("plat_png_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(ImagePNG, EveryLayoutAndSizeComesBackThroughTheReaderWithTheSamePixels) {
    struct Case {
        const char* name;
        int width, height;
        PixelOrder order;
        AlphaMode alpha;
        Content content;
    };
    const Case cases[] = {
        {"1x1 opaque", 1, 1, PixelOrder::bgra, AlphaMode::opaque, Content::grain},
        {"1x1 premultiplied", 1, 1, PixelOrder::bgra, AlphaMode::premultiplied, Content::grain},
        {"1x1 straight", 1, 1, PixelOrder::rgba, AlphaMode::straight, Content::drawn},
        {"odd opaque grain", 37, 23, PixelOrder::bgra, AlphaMode::opaque, Content::grain},
        {"odd opaque grain, RGBA order", 37, 23, PixelOrder::rgba, AlphaMode::opaque, Content::grain},
        {"odd opaque drawing", 101, 3, PixelOrder::bgra, AlphaMode::opaque, Content::drawn},
        {"odd premultiplied grain", 29, 41, PixelOrder::bgra, AlphaMode::premultiplied, Content::grain},
        {"odd premultiplied drawing", 53, 17, PixelOrder::bgra, AlphaMode::premultiplied, Content::drawn},
        {"odd straight grain", 19, 31, PixelOrder::rgba, AlphaMode::straight, Content::grain},
        {"one column", 1, 57, PixelOrder::bgra, AlphaMode::premultiplied, Content::grain},
        {"one row", 57, 1, PixelOrder::bgra, AlphaMode::opaque, Content::drawn},
        // More bytes than one IDAT chunk holds.
        {"large opaque grain", 301, 257, PixelOrder::bgra, AlphaMode::opaque, Content::grain},
        {"large premultiplied drawing", 301, 257, PixelOrder::bgra, AlphaMode::premultiplied, Content::drawn},
    };
    const auto folder = freshFolder("round_trip");
    for (const Case& c : cases) {
        const Image image = picture(c.width, c.height, c.order, c.alpha, c.content);
        // The reader gives BGRA, premultiplied unless opaque, where the unused fourth byte reads 255.
        Image expected = image.converted(PixelOrder::bgra, c.alpha == AlphaMode::opaque ? AlphaMode::opaque : AlphaMode::premultiplied);
        if (c.alpha == AlphaMode::opaque) {
            for (size_t i = 3; i < expected.pixels.size(); i += 4) expected.pixels[i] = 255;
        }
        const auto bytes = plat::encodePNG(image);
        ASSERT_TRUE(bytes) << c.name;
        ASSERT_GT(bytes->size(), 26u) << c.name;
        EXPECT_EQ((*bytes)[24], 8) << c.name << ": eight bits a sample";
        EXPECT_EQ((*bytes)[25], c.alpha == AlphaMode::opaque ? 2 : 6) << c.name << ": RGB when opaque, RGBA otherwise";
        const auto decoded = plat::decodePNG(*bytes);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_TRUE(*decoded == expected) << c.name;

        const auto file = folder / (std::string(c.name) + ".png");
        std::string why;
        ASSERT_TRUE(plat::writePNG(image, file, &why)) << c.name << ": " << why;
        const auto read = plat::readPNG(file);
        ASSERT_TRUE(read) << c.name;
        EXPECT_TRUE(*read == expected) << c.name;
    }
    std::filesystem::remove_all(folder);
}

// A PNG chunk as another program writes it: length, type, data and its CRC.
std::vector<uint8_t> pngChunk(const char* type, const std::string& data, uint32_t claimedLength) {
    std::vector<uint8_t> out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(claimedLength >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = 0xffffffffu;
    for (size_t i = 4; i < out.size(); ++i) {
        crc ^= out[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xffffffffu;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

TEST(ImagePNG, AChunkClaimingMoreThanTheFileHoldsIsRefusedWithoutAskingForItsLength) {
    // A hundred bytes whose text, profile or palette chunk before the pixels claims up to 2 GiB made
    // libpng allocate the claimed length before finding the bytes missing.
    Image picture(3, 2, PixelOrder::bgra, AlphaMode::opaque);
    const auto png = plat::encodePNG(picture);
    ASSERT_TRUE(png);
    const size_t afterHeader = 8 + 25;  // signature, IHDR
    const size_t beforeEnd = png->size() - 12;  // IEND
    auto with = [&](size_t at, const std::vector<uint8_t>& chunk, bool cut) {
        std::vector<uint8_t> bytes(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(at));
        bytes.insert(bytes.end(), chunk.begin(), chunk.end() - (cut ? 4 : 0));
        if (!cut) bytes.insert(bytes.end(), png->begin() + static_cast<std::ptrdiff_t>(at), png->end());
        return bytes;
    };
    struct Case {
        const char* type;
        std::string data;
        uint32_t claimed;
    };
    const Case cases[] = {
        {"tEXt", "Title", 0x7ffffff0},           {"iTXt", "Title", 0x1f000000},
        {"zTXt", std::string("T\0\0x", 4), 0x40000000}, {"iCCP", std::string("icc\0\0", 5), 0x20000000},
        {"sPLT", "pal", 0x524e53af},             {"sCAL", "1", 0x44415478},
        {"vpAg", "unknown", 0x30000000},         {"PLTE", "abc", 0x7fffffff},
    };
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    for (const Case& c : cases) {
        vellamtest::LargestAllocationWatch watch;
        EXPECT_FALSE(plat::decodePNG(with(afterHeader, pngChunk(c.type, c.data, c.claimed), true))) << c.type;
        if (counting) {
            EXPECT_LT(watch.largestBytes(), size_t(1) << 20) << c.type << " claiming " << c.claimed << " bytes";
        }
        // The same chunk whole is read past as before; cut off after the pixels, it is never looked at.
        if (std::string(c.type) != "PLTE") {
            const auto whole = pngChunk(c.type, c.data, static_cast<uint32_t>(c.data.size()));
            EXPECT_TRUE(plat::decodePNG(with(afterHeader, whole, false))) << c.type << " whole";
        }
        EXPECT_TRUE(plat::decodePNG(with(beforeEnd, pngChunk(c.type, c.data, c.claimed), true))) << c.type << " after the pixels";
    }
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count with; the refusals were checked";
}

TEST(ImagePNG, AWriteThatFailsSaysWhyAndLeavesNothing) {
    const auto folder = freshFolder("failures");
    std::ofstream(folder / "plain-file") << "not a folder";
    std::filesystem::create_directories(folder / "a-folder");
    Image malformed(4, 4);
    malformed.pixels.pop_back();
    struct Case {
        const char* name;
        Image image;
        std::filesystem::path path;
        std::string reasonHas;
    };
    const Image fine = picture(8, 8, PixelOrder::bgra, AlphaMode::opaque, Content::grain);
    const Case cases[] = {
        {"a folder in the way", fine, folder / "a-folder", "a-folder"},
        {"a file where a folder should be", fine, folder / "plain-file" / "x.png", "plain-file"},
        {"an empty image", Image{}, folder / "empty.png", "cannot be encoded"},
        {"a malformed image", malformed, folder / "malformed.png", "cannot be encoded"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(plat::writePNG(c.image, c.path, &why)) << c.name;
        EXPECT_NE(why.find(c.reasonHas), std::string::npos) << c.name << ": " << why;
        EXPECT_FALSE(plat::writePNG(c.image, c.path)) << c.name << ": without asking why";
    }
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left += entry.path().filename() != "plain-file" && entry.path().filename() != "a-folder";
    EXPECT_EQ(left, 0u) << "a failed write left a file behind";
    std::filesystem::remove_all(folder);
}

// What `call` gives with allocations failing after `allowed` more; nothing when the failure was thrown.
template <class Call>
auto runOut(long allowed, Call call) -> std::optional<decltype(call())> {
    try {
        const vellamtest::AllocationsFailAfter failing(allowed);
        return call();
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // ran out outside libpng's calls, where running out is thrown
    }
}

// Memory running out while libpng writes leaves its call by a jump: the encoder gives up with the reason
// and frees what libpng held (the leak checker sees the rest).
TEST(ImagePNG, RunningOutOfMemoryWhileEncodingIsAReasonNotACrash) {
    const Image image = picture(301, 257, PixelOrder::bgra, AlphaMode::opaque, Content::grain);
    long enough = 0;
    for (;; ++enough) {
        ASSERT_LT(enough, 10000) << "never finished";
        const auto bytes = runOut(enough, [&] { return plat::encodePNG(image); });
        if (bytes && *bytes) break;
    }
    ASSERT_GT(enough, 1) << "the output never grew";
    // Up to there every allocation is the encoder's; the file is never reached.
    const auto folder = freshFolder("memory");
    int told = 0;
    for (long allowed = 0; allowed < enough; ++allowed) {
        std::string why;
        why.reserve(200);  // the reason's room, kept before memory runs out
        const auto written = runOut(allowed, [&] { return plat::writePNG(image, folder / "frame.png", &why); });
        if (!written) continue;
        EXPECT_FALSE(*written) << "after " << allowed << " allocations";
        EXPECT_EQ(why, "the PNG encoder failed: out of memory") << "after " << allowed << " allocations";
        ++told;
    }
    EXPECT_GT(told, 0) << "no allocation inside libpng's calls failed";
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

}  // namespace

