#include "Platform/Core/Image.hpp"

#include "Support/AllocationHook.hpp"
#include "Support/LargestAllocation.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// PNGs as other programs write them, of any kind: header fields, the rows' bytes as deflate takes them
// (a filter byte, then packed pixels, for every row of every pass), chunks before and after the image
// data, and the data cut into chunks of a chosen size.
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

unsigned samplesOf(uint8_t colourType) {
    return colourType == kRgb ? 3 : colourType == kGreyAlpha ? 2 : colourType == kRgba ? 4 : 1;
}

Bytes chunkOf(const char* type, const Bytes& data) {
    const std::string text(data.begin(), data.end());
    return pngChunk(type, text, static_cast<uint32_t>(data.size()));
}

Bytes bigEndian(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

struct Header {
    uint32_t width, height;
    uint8_t depth, colourType, interlace;
};

// Which of the seven interlace passes (1…7) the pixel at (x, y) belongs to: the 8 x 8 pattern repeated.
int adam7Pass(uint32_t x, uint32_t y) {
    static constexpr char kPattern[8][9] = {"16462646", "77777777", "56565656", "77777777",
                                            "36463646", "77777777", "56565656", "77777777"};
    return kPattern[y % 8][x % 8] - '0';
}

// For each row of each pass in file order, how many pixels it holds (a picture without interlacing is
// one pass). Counted pixel by pixel from the pattern, not from the pass arithmetic the reader uses.
std::vector<uint32_t> rowPixels(const Header& h) {
    std::vector<uint32_t> rows;
    if (h.interlace == 0) return std::vector<uint32_t>(h.height, h.width);
    for (int pass = 1; pass <= 7; ++pass) {
        for (uint32_t y = 0; y < h.height; ++y) {
            uint32_t n = 0;
            for (uint32_t x = 0; x < std::min<uint32_t>(h.width, 8); ++x) {
                if (adam7Pass(x, y) == pass) n += (h.width - x + 7) / 8;
            }
            if (n > 0) rows.push_back(n);
        }
    }
    return rows;
}

uint64_t rowBytes(const Header& h, uint32_t pixels) { return (uint64_t(pixels) * h.depth * samplesOf(h.colourType) + 7) / 8; }

// The size of the inflated image data: a filter byte and the packed pixels of every row.
uint64_t rawSize(const Header& h) {
    uint64_t total = 0;
    for (uint32_t pixels : rowPixels(h)) total += 1 + rowBytes(h, pixels);
    return total;
}

// The inflated image data: rows filtered with "none", their pixel bytes a pattern or zero.
Bytes rawRows(const Header& h, bool patterned = true) {
    Bytes raw;
    raw.reserve(static_cast<size_t>(rawSize(h)));
    uint32_t r = 0;
    for (uint32_t pixels : rowPixels(h)) {
        raw.push_back(0);
        const uint64_t bytes = rowBytes(h, pixels);
        for (uint64_t i = 0; i < bytes; ++i) {
            // Palette indices stay inside a two-entry palette: only the low bit of each index may be set.
            const uint8_t v = patterned ? uint8_t(r * 29 + i * 7) : 0;
            raw.push_back(h.colourType == kPalette ? uint8_t(v & (h.depth == 8 ? 0x01 : h.depth == 4 ? 0x11 : h.depth == 2 ? 0x55 : 0xff)) : v);
        }
        ++r;
    }
    return raw;
}

Bytes zlibOf(const Bytes& raw, int level = Z_BEST_COMPRESSION) {
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    EXPECT_EQ(::compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    packed.resize(size);
    return packed;
}

Bytes pngOf(const Header& h, const Bytes& imageData, const std::vector<Bytes>& before = {},
            const std::vector<Bytes>& after = {}, size_t dataChunkBytes = SIZE_MAX) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header = bigEndian(h.width);
    const Bytes height = bigEndian(h.height);
    header.insert(header.end(), height.begin(), height.end());
    header.insert(header.end(), {h.depth, h.colourType, 0, 0, h.interlace});
    auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    append(chunkOf("IHDR", header));
    for (const Bytes& c : before) append(c);
    size_t at = 0;
    do {
        const size_t n = std::min(dataChunkBytes, imageData.size() - at);
        append(chunkOf("IDAT", Bytes(imageData.begin() + static_cast<std::ptrdiff_t>(at),
                                     imageData.begin() + static_cast<std::ptrdiff_t>(at + n))));
        at += n;
    } while (at < imageData.size());
    for (const Bytes& c : after) append(c);
    append(chunkOf("IEND", {}));
    return out;
}

// The picture libpng's own reader gives for the bytes, as the reader gave it before it looked at sizes:
// BGRA, premultiplied unless opaque.
std::optional<Image> libpngPicture(const Bytes& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    const bool opaque = (png.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    png.format = PNG_FORMAT_BGRA;
    Image image(static_cast<int>(png.width), static_cast<int>(png.height), PixelOrder::bgra,
                opaque ? AlphaMode::opaque : AlphaMode::straight);
    const bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), image.stride(), nullptr) != 0;
    png_image_free(&png);
    if (!read) return std::nullopt;
    return opaque ? image : image.converted(PixelOrder::bgra, AlphaMode::premultiplied);
}

constexpr const char* kCannotHold = "bytes of image data can hold";

TEST(ImagePNG, AHeaderClaimingMorePixelsThanItsImageDataCanHoldIsRefusedBeforeAnyPixelMemory) {
    // 68 bytes claiming 8000 x 8000 pixels made the reader take 256 MB for them before libpng found the
    // data missing.
    const Bytes eightZeros = zlibOf(Bytes(8, 0));
    const Bytes kilobyte(1024, 0x5a);
    Bytes cutShort = pngOf({4096, 4096, 8, kRgba, 0}, kilobyte);
    cutShort.resize(cutShort.size() - 12 - 4 - 512);  // IEND, the CRC and half the data gone
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"8000 x 8000 RGBA with 11 bytes of data", pngOf({8000, 8000, 8, kRgba, 0}, eightZeros)},
        {"32767 x 2048 RGBA", pngOf({32767, 2048, 8, kRgba, 0}, eightZeros)},
        {"8000 x 8000 interlaced, 16 bits a sample", pngOf({8000, 8000, 16, kRgb, 1}, eightZeros)},
        {"8000 x 8000 packed bits with a kilobyte", pngOf({8000, 8000, 1, kGrey, 0}, kilobyte)},
        {"a kilobyte cut into one-byte chunks", pngOf({4096, 4096, 8, kRgba, 0}, kilobyte, {}, {}, 1)},
        {"a data chunk claiming more than the file holds", cutShort},
    };
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    for (const Case& c : cases) {
        vellamtest::LargestAllocationWatch watch;
        EXPECT_FALSE(plat::decodePNG(c.bytes)) << c.name;
        if (counting) {
            EXPECT_LT(watch.largestBytes(), size_t(1) << 20) << c.name;
        }
        std::string why;
        EXPECT_FALSE(plat::decodePNG(c.bytes, uint64_t(1) << 26, &why)) << c.name;
        EXPECT_NE(why.find(kCannotHold), std::string::npos) << c.name << ": " << why;
    }
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count with; the refusals were checked";
}

// libpng inflates only the first run of IDAT chunks and fails at the first other chunk after it, so only
// that run counts towards the bound: 8,311 bytes (a 1-bit 8192 x 8192 header, a 12-byte IDAT, a text
// chunk, then 8 KB of IDAT) took 285 MB before libpng said "Not enough image data". Image data cut into
// many chunks with nothing between them still reads.
TEST(ImagePNG, OnlyTheImageDataLibpngReadsCountsTowardsTheBound) {
    std::string text = std::string("Comment") + '\0';
    text.resize(26, 'x');
    // A zlib stream that opens a stored block of 65,535 bytes and holds five of them.
    const Bytes opening = {0x78, 0x01, 0x00, 0xff, 0xff, 0x00, 0x00, 0, 0, 0, 0, 0};
    const Bytes split = pngOf({8192, 8192, 1, kGrey, 0}, opening, {},
                              {chunkOf("tEXt", Bytes(text.begin(), text.end())), chunkOf("IDAT", Bytes(8192, 0))});
    ASSERT_EQ(split.size(), 8311u);
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    {
        vellamtest::LargestAllocationWatch watch;
        std::string why;
        EXPECT_FALSE(plat::decodePNG(split, uint64_t(1) << 26, &why));
        EXPECT_NE(why.find("more than its 12 " + std::string(kCannotHold)), std::string::npos) << why;
        if (counting) {
            EXPECT_LT(watch.largestBytes(), size_t(1) << 20);
        }
    }
    const Header wide{8192, 64, 1, kGrey, 0};
    const Bytes data = zlibOf(rawRows(wide));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case valid[] = {
        {"in 12-byte chunks", pngOf(wide, data, {}, {}, 12)},
        {"in one-byte chunks, a text chunk after them", pngOf(wide, data, {}, {chunkOf("tEXt", Bytes(text.begin(), text.end()))}, 1)},
    };
    for (const Case& c : valid) {
        std::string why;
        const auto read = plat::decodePNG(c.bytes, uint64_t(1) << 26, &why);
        ASSERT_TRUE(read) << c.name << ": " << why;
        EXPECT_EQ(*read, *libpngPicture(c.bytes)) << c.name;
    }
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count with; the refusal was checked";
}

// The bound is exact for every kind of row: one byte of data fewer than the rows could inflate from is
// refused for that reason; with that one byte the refusal is libpng's (the bytes are no zlib stream).
TEST(ImagePNG, TheImageDataBoundCountsEveryRowOfEveryPassAndNoMore) {
    const Header headers[] = {
        {1, 1, 8, kRgba, 0},         {1, 1, 1, kGrey, 1},          {3, 5, 8, kRgb, 1},
        {1033, 7, 1, kGrey, 0},      {1033, 7, 1, kGrey, 1},       {2001, 999, 2, kPalette, 1},
        {999, 2001, 4, kPalette, 0}, {517, 1031, 16, kRgba, 1},    {4099, 13, 16, kGreyAlpha, 1},
        {7, 4099, 8, kGreyAlpha, 1}, {65, 4100, 1, kGrey, 1},      {5000, 3000, 16, kRgb, 0},
    };
    for (const Header& h : headers) {
        const uint64_t inflated = rawSize(h);
        const size_t least = static_cast<size_t>((inflated + 1031) / 1032);
        const std::string name = std::to_string(h.width) + " x " + std::to_string(h.height) + ", " +
                                 std::to_string(h.depth) + " bits, colour type " + std::to_string(h.colourType) +
                                 (h.interlace ? ", interlaced" : "");
        const std::vector<Bytes> palette = {chunkOf("PLTE", {0, 0, 0, 255, 255, 255})};
        const auto before = h.colourType == kPalette ? palette : std::vector<Bytes>{};
        std::string why;
        EXPECT_FALSE(plat::decodePNG(pngOf(h, Bytes(least - 1, 0xff), before), uint64_t(1) << 26, &why)) << name;
        EXPECT_NE(why.find(kCannotHold), std::string::npos) << name << " with " << least - 1 << " bytes: " << why;
        why.clear();
        EXPECT_FALSE(plat::decodePNG(pngOf(h, Bytes(least, 0xff), before), uint64_t(1) << 26, &why)) << name;
        EXPECT_EQ(why.find(kCannotHold), std::string::npos) << name << " with " << least << " bytes: " << why;
        EXPECT_FALSE(why.empty()) << name;
    }
}

// Deflate bits, first bit lowest; Huffman codes go highest bit first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void bit(unsigned b) {
        if (used == 8) bytes.push_back(0), used = 0;
        bytes.back() = static_cast<uint8_t>(bytes.back() | (b & 1u) << used++);
    }
    void bits(unsigned value, int count) {
        for (int i = 0; i < count; ++i) bit(value >> i);
    }
    void code(unsigned value, int length) {
        for (int i = length - 1; i >= 0; --i) bit(value >> i);
    }
};

// A zlib stream of `count` zero bytes at deflate's highest ratio: one literal, then matches of 258 bytes
// at distance 1, each a one-bit length code and a one-bit distance code; zero literals finish it.
Bytes zerosAtTheHighestRatio(uint64_t count) {
    BitWriter w;
    w.bits(1, 1), w.bits(2, 2);                   // the last block, dynamic codes
    w.bits(286 - 257, 5), w.bits(1 - 1, 5);       // literal/length codes 0…285, one distance code
    w.bits(18 - 4, 4);                            // code-length code lengths, in their order:
    const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order) w.bits(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
    // Codes of the code-length alphabet: 18 is "0", 1 is "10", 2 is "11".
    auto zeros = [&](int n) { w.code(0, 1), w.bits(unsigned(n - 11), 7); };
    w.code(3, 2);                  // literal 0: 2 bits
    zeros(138), zeros(117);        // literals 1…255: none
    w.code(3, 2);                  // end of block: 2 bits
    zeros(28);                     // lengths 257…284: none
    w.code(2, 2);                  // length 258 (285): 1 bit
    w.code(2, 2);                  // distance 1: 1 bit
    // Literal 0 is "10", end of block "11", length 258 "0", distance 1 "0".
    w.code(2, 2);
    uint64_t left = count - 1;
    for (; left >= 258; left -= 258) w.code(0, 1), w.code(0, 1);
    for (; left > 0; --left) w.code(2, 2);
    w.code(3, 2);
    Bytes out = {0x78, 0x01};
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    const Bytes zeroBlock(1 << 16, 0);
    uLong adler = ::adler32(0, nullptr, 0);
    for (uint64_t done = 0; done < count;) {
        const auto n = static_cast<uInt>(std::min<uint64_t>(zeroBlock.size(), count - done));
        adler = ::adler32(adler, zeroBlock.data(), n);
        done += n;
    }
    const Bytes trailer = bigEndian(static_cast<uint32_t>(adler));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// Real files come close to the bound: zlib's best on a blank picture, and a stream at deflate's
// highest ratio (1031.4 bytes a byte here; sizes whose data ends in a whole match), still read.
TEST(ImagePNG, PicturesPackedAsTightlyAsDeflateAllowsStillRead) {
    struct Case {
        const char* name;
        Header header;
        bool handMade;
    };
    const Case cases[] = {
        {"16-bit RGBA at the highest ratio", {2057, 2003, 16, kRgba, 0}, true},
        {"interlaced 16-bit RGBA at the highest ratio", {2048, 2019, 16, kRgba, 1}, true},
        {"blank packed bits by zlib", {8192, 512, 1, kGrey, 0}, false},
        {"blank interlaced packed bits by zlib", {8192, 512, 1, kGrey, 1}, false},
    };
    for (const Case& c : cases) {
        const uint64_t inflated = rawSize(c.header);
        const Bytes data = c.handMade ? zerosAtTheHighestRatio(inflated) : zlibOf(rawRows(c.header, false));
        EXPECT_GT(double(inflated) / double(data.size()), c.handMade ? 1031.0 : 980.0) << c.name;
        const Bytes png = pngOf(c.header, data);
        std::string why;
        const auto image = plat::decodePNG(png, uint64_t(1) << 26, &why);
        ASSERT_TRUE(image) << c.name << ": " << why;
        ASSERT_EQ(image->width, int(c.header.width)) << c.name;
        ASSERT_EQ(image->height, int(c.header.height)) << c.name;
        const uint8_t alpha = c.header.colourType == kGrey ? 255 : 0;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{image->width - 1, image->height - 1}}) {
            EXPECT_EQ(image->rgbaAt(x, y), (std::array<uint8_t, 4>{0, 0, 0, alpha})) << c.name;
        }
    }
}

// Kinds of PNG that other programs write read as libpng reads them: every colour type and depth, with and
// without interlacing, transparency, megabyte text chunks before and after the image data, data in many
// chunks or none-compressed, and an animation's extra frames.
TEST(ImagePNG, EveryValidKindReadsAsLibpngReadsIt) {
    const Bytes megabyteText = [] {
        Bytes t = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
        t.resize(t.size() + (size_t(1) << 20), 'x');
        return chunkOf("tEXt", t);
    }();
    const Bytes megabyteZText = [] {
        Bytes t = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        const Bytes packed = zlibOf(Bytes(size_t(1) << 20, 'y'));
        t.insert(t.end(), packed.begin(), packed.end());
        return chunkOf("zTXt", t);
    }();
    const Bytes internationalText = chunkOf("iTXt", {'T', 'i', 't', 'l', 'e', 0, 0, 0, 'f', 'i', 0, 'O', 't', 's', 0, 'x'});
    const Bytes palette = chunkOf("PLTE", {10, 20, 30, 200, 100, 50});
    const Bytes paletteAlpha = chunkOf("tRNS", {0, 128});
    const Bytes colourKey = chunkOf("tRNS", {0, 0, 0, 0, 0, 0});
    const Bytes gamma = chunkOf("gAMA", {0, 1, 0x86, 0xa0});
    // An animation of two frames: the image data is its first frame; the second comes in an fdAT chunk.
    auto frameControl = [](uint32_t sequence, uint32_t w, uint32_t h) {
        Bytes f = bigEndian(sequence);
        for (uint32_t v : {w, h, 0u, 0u}) {
            const Bytes b = bigEndian(v);
            f.insert(f.end(), b.begin(), b.end());
        }
        f.insert(f.end(), {0, 1, 0, 10, 0, 0});
        return chunkOf("fcTL", f);
    };
    const Header animated{33, 17, 8, kRgba, 0};
    Bytes secondFrame = bigEndian(2);
    const Bytes secondData = zlibOf(rawRows(animated));
    secondFrame.insert(secondFrame.end(), secondData.begin(), secondData.end());
    const std::vector<Bytes> animation = {chunkOf("acTL", {0, 0, 0, 2, 0, 0, 0, 0}), frameControl(0, 33, 17)};
    const std::vector<Bytes> animationAfter = {frameControl(1, 33, 17), chunkOf("fdAT", secondFrame)};

    struct Case {
        std::string name;
        Header header;
        std::vector<Bytes> before, after;
        size_t dataChunkBytes = SIZE_MAX;
        int level = Z_BEST_COMPRESSION;
    };
    std::vector<Case> cases;
    struct Kind {
        uint8_t colourType;
        std::vector<uint8_t> depths;
    };
    for (const Kind& k : {Kind{kGrey, {1, 2, 4, 8, 16}}, Kind{kRgb, {8, 16}}, Kind{kPalette, {1, 2, 4, 8}},
                          Kind{kGreyAlpha, {8, 16}}, Kind{kRgba, {8, 16}}}) {
        for (uint8_t depth : k.depths) {
            for (uint8_t interlace : {0, 1}) {
                const std::vector<Bytes> before = k.colourType == kPalette ? std::vector<Bytes>{palette, paletteAlpha}
                                                : k.colourType == kRgb   ? std::vector<Bytes>{colourKey, gamma}
                                                                         : std::vector<Bytes>{};
                cases.push_back({"colour type " + std::to_string(k.colourType) + ", " + std::to_string(depth) + " bits" +
                                     (interlace ? ", interlaced" : ""),
                                 {37, 23, depth, k.colourType, interlace}, before, {}});
            }
        }
    }
    cases.push_back({"megabyte text before the data", {64, 64, 8, kRgb, 0}, {megabyteText, megabyteZText}, {}});
    cases.push_back({"megabyte text after the data", {64, 64, 8, kRgba, 1}, {}, {megabyteText, megabyteZText, internationalText}});
    cases.push_back({"the data in one-byte chunks", {64, 64, 8, kRgba, 1}, {}, {}, 1});
    cases.push_back({"the data stored, not compressed", {300, 200, 8, kRgba, 1}, {}, {}, 7000, Z_NO_COMPRESSION});
    cases.push_back({"an animation", animated, animation, animationAfter});
    for (const Case& c : cases) {
        const Bytes png = pngOf(c.header, zlibOf(rawRows(c.header), c.level), c.before, c.after, c.dataChunkBytes);
        const auto expected = libpngPicture(png);
        ASSERT_TRUE(expected) << c.name << ": libpng refuses the case itself";
        std::string why;
        const auto image = plat::decodePNG(png, uint64_t(1) << 26, &why);
        ASSERT_TRUE(image) << c.name << ": " << why;
        EXPECT_TRUE(*image == *expected) << c.name;
    }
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

