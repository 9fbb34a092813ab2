#include "Platform/Core/Image.hpp"

#include "Support/AllocationHook.hpp"
#include "Support/LargestAllocation.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// A picture as a file holds it: the samples of every pixel at the file's depth (an index for a palette
// image), row by row.
struct Samples {
    Header header;
    std::vector<uint16_t> values;
    uint16_t at(uint32_t x, uint32_t y, unsigned c) const {
        return values[(size_t(y) * header.width + x) * samplesOf(header.colourType) + c];
    }
};

// Samples from `value(x, y, channel)`, cut to the depth. The default mixes all three so that no two rows
// or columns are alike, and keeps palette indices below `paletteEntries`.
Samples samplesFor(const Header& h, unsigned paletteEntries = 2,
                   const std::function<uint32_t(uint32_t, uint32_t, unsigned)>& value = {}) {
    Samples s{h, {}};
    const unsigned channels = samplesOf(h.colourType);
    s.values.reserve(size_t(h.width) * h.height * channels);
    for (uint32_t y = 0; y < h.height; ++y) {
        for (uint32_t x = 0; x < h.width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                const uint32_t v = value ? value(x, y, c) : (x * 7919u + y * 104729u + c * 31337u) * 2654435761u >> 7;
                s.values.push_back(uint16_t(h.colourType == kPalette ? v % paletteEntries : v & ((1u << h.depth) - 1)));
            }
        }
    }
    return s;
}

// The inflated image data: a filter byte ("none") and the packed samples of every row of every pass, each
// pixel put in its pass by the pattern.
Bytes rawRowsOf(const Samples& s) {
    const Header& h = s.header;
    const unsigned channels = samplesOf(h.colourType);
    Bytes raw;
    raw.reserve(static_cast<size_t>(rawSize(h)));
    for (int pass = h.interlace ? 1 : 0; pass <= (h.interlace ? 7 : 0); ++pass) {
        for (uint32_t y = 0; y < h.height; ++y) {
            uint32_t bits = 0, used = 0;
            bool any = false;
            for (uint32_t x = 0; x < h.width; ++x) {
                if (pass != 0 && adam7Pass(x, y) != pass) continue;
                if (!any) raw.push_back(0), any = true;
                for (unsigned c = 0; c < channels; ++c) {
                    const uint16_t v = s.at(x, y, c);
                    if (h.depth == 16) {
                        raw.insert(raw.end(), {uint8_t(v >> 8), uint8_t(v)});
                        continue;
                    }
                    bits = bits << h.depth | v, used += h.depth;
                    if (used == 8) raw.push_back(uint8_t(bits)), bits = 0, used = 0;
                }
            }
            if (used > 0) raw.push_back(uint8_t(bits << (8 - used)));
        }
    }
    return raw;
}

// What a file says about its samples besides their values.
struct Look {
    std::vector<Bytes> chunks;                 // before the image data
    Bytes palette;                             // red, green, blue of each entry
    Bytes paletteAlpha;                        // the first entries' alpha (tRNS)
    std::optional<std::array<uint16_t, 3>> key;  // the colour (or grey) that is transparent (tRNS)
    double exponent = 1;                       // from the file's gamma to sRGB's
};

// The picture viewers show for the samples: each sample scaled from its depth to 8 bits by rounding
// (16-bit samples too: 0x8000 is 128), the gamma the file states other than sRGB's converted to sRGB's
// (alpha stays), the transparent colour clear, and then BGRA, premultiplied unless nothing is clear.
Image expectedPicture(const Samples& s, const Look& look) {
    const Header& h = s.header;
    const uint32_t top = (1u << h.depth) - 1;
    auto eight = [&](uint32_t v) { return h.depth == 16 ? uint8_t((v + 128) / 257) : uint8_t(v * 255 / top); };
    auto shown = [&](double fraction) { return uint8_t(std::floor(255 * std::pow(fraction, look.exponent) + 0.5)); };
    const bool alpha = h.colourType == kGreyAlpha || h.colourType == kRgba || look.key || !look.paletteAlpha.empty();
    Image straight(int(h.width), int(h.height), PixelOrder::rgba, alpha ? AlphaMode::straight : AlphaMode::opaque);
    for (uint32_t y = 0; y < h.height; ++y) {
        for (uint32_t x = 0; x < h.width; ++x) {
            uint8_t* p = straight.pixel(int(x), int(y));
            if (h.colourType == kPalette) {
                const uint16_t i = s.at(x, y, 0);
                for (int c = 0; c < 3; ++c) p[c] = shown(look.palette[i * 3 + c] / 255.0);
                p[3] = i < look.paletteAlpha.size() ? look.paletteAlpha[i] : 255;
                continue;
            }
            const bool grey = h.colourType == kGrey || h.colourType == kGreyAlpha;
            for (int c = 0; c < 3; ++c) p[c] = shown(double(s.at(x, y, grey ? 0 : c)) / top);
            p[3] = 255;
            if (h.colourType == kGreyAlpha || h.colourType == kRgba) p[3] = eight(s.at(x, y, grey ? 1 : 3));
            if (look.key) {
                bool same = true;
                for (unsigned c = 0; c < (grey ? 1u : 3u); ++c) same = same && s.at(x, y, c) == (*look.key)[c];
                if (same) p[3] = 0;
            }
        }
    }
    return straight.converted(PixelOrder::bgra, alpha ? AlphaMode::premultiplied : AlphaMode::opaque);
}

// Where two pictures differ by more than `tolerance` in any byte, said as the first such pixel; empty
// when they do not.
std::string difference(const Image& got, const Image& want, int tolerance = 0) {
    if (got.width != want.width || got.height != want.height || got.alpha != want.alpha || got.order != want.order) {
        return "a " + std::to_string(got.width) + " x " + std::to_string(got.height) + " picture of another layout";
    }
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const uint8_t *g = got.pixel(x, y), *w = want.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                if (std::abs(int(g[c]) - int(w[c])) <= tolerance) continue;
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is BGRA " + std::to_string(g[0]) +
                       " " + std::to_string(g[1]) + " " + std::to_string(g[2]) + " " + std::to_string(g[3]) + ", not " +
                       std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                       std::to_string(w[3]);
            }
        }
    }
    return "";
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
    const Samples wide = samplesFor({8192, 64, 1, kGrey, 0});
    const Bytes data = zlibOf(rawRowsOf(wide));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case valid[] = {
        {"in 12-byte chunks", pngOf(wide.header, data, {}, {}, 12)},
        {"in one-byte chunks, a text chunk after them", pngOf(wide.header, data, {}, {chunkOf("tEXt", Bytes(text.begin(), text.end()))}, 1)},
    };
    for (const Case& c : valid) {
        std::string why;
        const auto read = plat::decodePNG(c.bytes, uint64_t(1) << 26, &why);
        ASSERT_TRUE(read) << c.name << ": " << why;
        EXPECT_EQ(difference(*read, expectedPicture(wide, {})), "") << c.name;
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

// This process's resident memory, in bytes, as /proc/self/status says it: `field` is "VmRSS" for now,
// "VmHWM" for the most since the peak was last reset. Nothing where the file says nothing.
std::optional<int64_t> residentBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return std::nullopt;
}

// Sets the resident peak to the memory resident now; false where the system cannot.
bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Image data that stops decoding costs memory for the rows it gave and no more. An 8 KB file with a
// header of 8192 x 8192 packed bits (or 32767 x 2048) and just enough junk to pass the bound above, or a
// short zlib stream padded out, took the whole picture's 256 MB before libpng read a row. Memory in use
// now follows the rows that arrive, and within the first 8 MB of them so does memory taken: refused in
// their first rows, such files take a few megabytes.
TEST(ImagePNG, ImageDataThatStopsDecodingCostsMemoryForTheRowsItGaveOnly) {
    struct Case {
        const char* name;
        Header header;
        uint64_t rows;  // of the file's first pass that decode; none for junk
        const char* reason;
    };
    const char* const kJunk = "incorrect header check";
    const char* const kShort = "Not enough image data";
    const Case cases[] = {
        {"8192 x 8192 packed bits, junk", {8192, 8192, 1, kGrey, 0}, 0, kJunk},
        {"8192 x 8192 packed bits, 16 rows", {8192, 8192, 1, kGrey, 0}, 16, kShort},
        {"8192 x 8192 packed bits, 512 rows", {8192, 8192, 1, kGrey, 0}, 512, kShort},
        {"32767 x 2048 packed bits, junk", {32767, 2048, 1, kGrey, 0}, 0, kJunk},
        {"32767 x 2048 packed bits, 16 rows", {32767, 2048, 1, kGrey, 0}, 16, kShort},
        {"8192 x 8192 interlaced packed bits, junk", {8192, 8192, 1, kGrey, 1}, 0, kJunk},
        {"8192 x 8192 interlaced packed bits, 64 rows of the first pass", {8192, 8192, 1, kGrey, 1}, 64, kShort},
        {"2048 x 2048 interlaced 16-bit RGBA, junk", {2048, 2048, 16, kRgba, 1}, 0, kJunk},
        {"2048 x 2048 interlaced 16-bit RGBA, 16 rows of the first pass", {2048, 2048, 16, kRgba, 1}, 16, kShort},
    };
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    for (const Case& c : cases) {
        // Just past the fewest bytes the header's rows can inflate from.
        const size_t size = static_cast<size_t>((rawSize(c.header) + 1031) / 1032 + 64);
        Bytes data;
        if (c.rows == 0) {
            uint32_t seed = 0x5eed;
            for (size_t i = 0; i < size; ++i) data.push_back(uint8_t((seed = seed * 1664525u + 1013904223u) >> 24));
            data[0] = 0x12, data[1] = 0x34;  // no zlib header
        } else {
            Bytes raw;
            const std::vector<uint32_t> rowsInFile = rowPixels(c.header);
            for (uint64_t r = 0; r < c.rows; ++r) {
                raw.push_back(0);
                for (uint64_t i = 0; i < rowBytes(c.header, rowsInFile[r]); ++i) raw.push_back(uint8_t(r * 29 + i * 7));
            }
            data = zlibOf(raw);
            data.resize(size, 0);
        }
        const Bytes png = pngOf(c.header, data);
        const int64_t imageRowBytes = int64_t(c.header.width) * 4, rowsFill = int64_t(c.rows) * imageRowBytes;
        const bool peakReset = resetResidentPeak();
        const auto residentBefore = residentBytes("VmRSS");
        vellamtest::LargestAllocationWatch watch;
        std::string why;
        EXPECT_FALSE(plat::decodePNG(png, uint64_t(1) << 26, &why)) << c.name;
        const int64_t taken = watch.peakHeldBytes();
        const auto residentPeak = residentBytes("VmHWM");
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        if (peakReset && residentBefore && residentPeak) {
            // The rows twice over while the room doubles, what libpng and zlib take, and an eighth of
            // the room: the shadow a sanitizer keeps of a block it hands out.
            const int64_t inUse = *residentPeak - *residentBefore;
            const int64_t room = int64_t(c.header.width) * int64_t(c.header.height) * 4;
            std::printf("%s: %lld bytes more in use\n", c.name, static_cast<long long>(inUse));
            EXPECT_LT(inUse, 3 * rowsFill + (int64_t(8) << 20) + room / 8) << c.name;
        }
        if (counting && rowsFill < (int64_t(8) << 20)) {
            std::printf("%s: %lld bytes taken at most\n", c.name, static_cast<long long>(taken));
            EXPECT_LT(taken, 3 * (rowsFill + imageRowBytes) + (int64_t(2) << 20)) << c.name;
            // The rows that decode are held: what is counted is the picture.
            if (c.header.interlace == 0) {
                EXPECT_GE(taken, rowsFill) << c.name;
            }
        }
    }
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count the memory taken with; the memory in use was checked";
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
        const Bytes data = c.handMade ? zerosAtTheHighestRatio(inflated) : zlibOf(Bytes(rawSize(c.header), 0));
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

// The PNG of the samples as `look` has them: its gamma chunks, then the palette and transparency, then
// the image data.
Bytes pngOfLook(const Samples& s, const Look& look, const std::vector<Bytes>& after = {},
                size_t dataChunkBytes = SIZE_MAX, int level = Z_BEST_COMPRESSION) {
    std::vector<Bytes> before = look.chunks;
    if (!look.palette.empty()) before.push_back(chunkOf("PLTE", look.palette));
    if (!look.paletteAlpha.empty()) before.push_back(chunkOf("tRNS", look.paletteAlpha));
    if (look.key) {
        Bytes key;
        for (unsigned c = 0; c < (s.header.colourType == kGrey ? 1u : 3u); ++c) {
            key.insert(key.end(), {uint8_t((*look.key)[c] >> 8), uint8_t((*look.key)[c])});
        }
        before.push_back(chunkOf("tRNS", key));
    }
    return pngOf(s.header, zlibOf(rawRowsOf(s), level), before, after, dataChunkBytes);
}

const Bytes kSrgb = chunkOf("sRGB", {0});
// sRGB's own gamma (1 / 2.2), and linear light (1.0), which is converted to sRGB's.
const Bytes kGammaOfSrgb = chunkOf("gAMA", {0, 0, 0xb1, 0x8f});
const Bytes kLinearGamma = chunkOf("gAMA", {0, 1, 0x86, 0xa0});
// The exponent libpng takes from linear light to sRGB's gamma, to its five decimals.
constexpr double kLinearToSrgb = 0.45455;

// Every kind of PNG reads to the pixels viewers show: each colour type at each of its depths, with and
// without interlacing, with a transparent colour or palette entries, with sRGB's gamma said or not, or
// with a gamma of its own; and at sizes where interlace passes are empty. The expected pixels come from
// the samples written, not from any reader.
TEST(ImagePNG, EveryKindAtEveryDepthAndInterlaceReadsToThePixelsViewersShow) {
    struct Case {
        std::string name;
        Samples samples;
        Look look;
        int tolerance = 0;
    };
    std::vector<Case> cases;
    auto paletteLook = [](unsigned entries, bool clear) {
        Look look;
        for (unsigned i = 0; i < entries; ++i) look.palette.insert(look.palette.end(), {uint8_t(i * 50 + 10), uint8_t(255 - i * 40), uint8_t(i * 97)});
        if (clear) look.paletteAlpha = {0, 128};
        return look;
    };
    struct Kind {
        uint8_t colourType;
        std::vector<uint8_t> depths;
    };
    for (const Kind& k : {Kind{kGrey, {1, 2, 4, 8, 16}}, Kind{kRgb, {8, 16}}, Kind{kPalette, {1, 2, 4, 8}},
                          Kind{kGreyAlpha, {8, 16}}, Kind{kRgba, {8, 16}}}) {
        for (uint8_t depth : k.depths) {
            for (uint8_t interlace : {0, 1}) {
                const Header h{37, 23, depth, k.colourType, interlace};
                const unsigned entries = std::min(1u << depth, 5u);
                const Samples samples = samplesFor(h, entries);
                const std::string name = "colour type " + std::to_string(k.colourType) + ", " + std::to_string(depth) +
                                         " bits" + (interlace ? ", interlaced" : "");
                Look plain = k.colourType == kPalette ? paletteLook(entries, false) : Look{};
                Look srgb = plain, srgbGamma = plain, linear = plain;
                srgb.chunks = {kSrgb};
                srgbGamma.chunks = {kGammaOfSrgb};
                linear.chunks = {kLinearGamma};
                linear.exponent = kLinearToSrgb;
                cases.push_back({name, samples, plain});
                cases.push_back({name + ", sRGB chunk", samples, srgb});
                cases.push_back({name + ", sRGB's gamma", samples, srgbGamma});
                // Sixteen bits are converted before they are rounded to eight, which may move them by one.
                cases.push_back({name + ", linear gamma", samples, linear, depth == 16 ? 1 : 0});
                Look clear = k.colourType == kPalette ? paletteLook(entries, true) : Look{};
                if (k.colourType == kGrey || k.colourType == kRgb) {
                    clear.key = {samples.at(1, 0, 0), samples.at(1, 0, k.colourType == kRgb ? 1 : 0),
                                 samples.at(1, 0, k.colourType == kRgb ? 2 : 0)};
                }
                if (k.colourType != kGreyAlpha && k.colourType != kRgba) cases.push_back({name + ", transparency", samples, clear});
            }
        }
    }
    // Pictures smaller than the 8 x 8 pattern leave passes empty; a single row or column leaves most so.
    for (const auto& [w, h] : {std::pair{1u, 1u}, {1u, 9u}, {9u, 1u}, {2u, 2u}, {3u, 5u}, {8u, 4u}, {9u, 17u}}) {
        for (const Header& header : {Header{w, h, 16, kRgba, 1}, Header{w, h, 1, kGrey, 1}, Header{w, h, 8, kRgb, 1}}) {
            cases.push_back({std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(header.depth) +
                                 " bits, colour type " + std::to_string(header.colourType) + ", interlaced",
                             samplesFor(header), {}});
        }
    }
    for (const Case& c : cases) {
        std::string why;
        const auto image = plat::decodePNG(pngOfLook(c.samples, c.look), uint64_t(1) << 26, &why);
        ASSERT_TRUE(image) << c.name << ": " << why;
        EXPECT_EQ(difference(*image, expectedPicture(c.samples, c.look), c.tolerance), "") << c.name;
    }
}

// The numbers a person sees in a viewer: 16-bit grey without a gamma chunk, and with sRGB's, read as
// its samples scaled to eight bits, and every row of an interlaced one where it belongs.
TEST(ImagePNG, SixteenBitGreyReadsAsViewersShowItWithOrWithoutGammaChunks) {
    struct Case {
        const char* name;
        Header header;
        std::vector<uint16_t> samples;
        std::vector<Bytes> chunks;
        std::vector<uint8_t> grey;
    };
    // Each row of the 8 x 4 picture a step apart, each column one more: 257 × the 8-bit value.
    std::vector<uint16_t> rows;
    std::vector<uint8_t> rowsRead;
    for (unsigned y = 0; y < 4; ++y) {
        for (unsigned x = 0; x < 8; ++x) rows.push_back(uint16_t(257 * (y * 64 + x))), rowsRead.push_back(uint8_t(y * 64 + x));
    }
    const Case cases[] = {
        {"0x8000 and 0x2300", {2, 1, 16, kGrey, 0}, {0x8000, 0x2300}, {}, {128, 35}},
        {"0x8000 and 0x2300, sRGB chunk", {2, 1, 16, kGrey, 0}, {0x8000, 0x2300}, {kSrgb}, {128, 35}},
        {"0x8000 and 0x2300, sRGB's gamma", {2, 1, 16, kGrey, 0}, {0x8000, 0x2300}, {kGammaOfSrgb}, {128, 35}},
        {"either side of each rounding", {6, 1, 16, kGrey, 0}, {0, 128, 129, 65406, 65407, 65535}, {}, {0, 0, 1, 254, 255, 255}},
        // A file that says its samples are linear light has them converted, its darkest ones too.
        {"linear gamma", {5, 1, 16, kGrey, 0}, {0, 0x1d, 0x16b, 0x8000, 0xffff}, {kLinearGamma}, {0, 8, 24, 186, 255}},
        {"8 x 4 rows", {8, 4, 16, kGrey, 0}, rows, {}, rowsRead},
        {"8 x 4 rows, interlaced", {8, 4, 16, kGrey, 1}, rows, {}, rowsRead},
        {"8 x 4 rows, interlaced, sRGB chunk", {8, 4, 16, kGrey, 1}, rows, {kSrgb}, rowsRead},
    };
    for (const Case& c : cases) {
        const Samples samples = samplesFor(c.header, 2, [&](uint32_t x, uint32_t y, unsigned) { return c.samples[y * c.header.width + x]; });
        Look look;
        look.chunks = c.chunks;
        std::string why;
        const auto image = plat::decodePNG(pngOfLook(samples, look), uint64_t(1) << 26, &why);
        ASSERT_TRUE(image) << c.name << ": " << why;
        std::vector<uint8_t> grey;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) grey.push_back(image->rgbaAt(x, y)[1]);
        }
        EXPECT_EQ(grey, c.grey) << c.name;
    }
}

// Files as other programs shape them read to the same pixels: megabyte text chunks before and after the
// image data, the data in one-byte chunks or stored without compression, and an animation's extra frames.
TEST(ImagePNG, ChunksAroundTheImageDataLeaveItsPixelsAlone) {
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
    const Samples animated = samplesFor({33, 17, 8, kRgba, 0});
    Bytes secondFrame = bigEndian(2);
    const Bytes secondData = zlibOf(Bytes(rawSize(animated.header), 0x41));
    secondFrame.insert(secondFrame.end(), secondData.begin(), secondData.end());
    Look animation;
    animation.chunks = {chunkOf("acTL", {0, 0, 0, 2, 0, 0, 0, 0}), frameControl(0, 33, 17)};
    const std::vector<Bytes> animationAfter = {frameControl(1, 33, 17), chunkOf("fdAT", secondFrame)};

    struct Case {
        std::string name;
        Samples samples;
        Look look;
        std::vector<Bytes> after = {};
        size_t dataChunkBytes = SIZE_MAX;
        int level = Z_BEST_COMPRESSION;
    };
    Look textBefore;
    textBefore.chunks = {megabyteText, megabyteZText};
    const Case cases[] = {
        {"megabyte text before the data", samplesFor({64, 64, 8, kRgb, 0}), textBefore},
        {"megabyte text after the data", samplesFor({64, 64, 8, kRgba, 1}), {}, {megabyteText, megabyteZText, internationalText}},
        {"the data in one-byte chunks", samplesFor({64, 64, 8, kRgba, 1}), {}, {}, 1},
        {"the data stored, not compressed", samplesFor({300, 200, 8, kRgba, 1}), {}, {}, 7000, Z_NO_COMPRESSION},
        {"an animation", animated, animation, animationAfter},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto image = plat::decodePNG(pngOfLook(c.samples, c.look, c.after, c.dataChunkBytes, c.level), uint64_t(1) << 26, &why);
        ASSERT_TRUE(image) << c.name << ": " << why;
        EXPECT_EQ(difference(*image, expectedPicture(c.samples, c.look)), "") << c.name;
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

// Memory running out at each allocation the reader makes is thrown from it, as from any allocation, and
// leaves nothing held: what libpng took is freed too. The picture's memory grows with the rows that
// decode, so a run that runs out before the picture is read has never held a block the picture's size;
// with enough, the picture reads whole.
TEST(ImagePNG, RunningOutOfMemoryWhileDecodingIsThrownAndLeavesNothingHeld) {
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    for (const Header& h : {Header{800, 700, 8, kRgba, 0}, Header{200, 150, 16, kRgba, 1}}) {
        const std::string name = std::to_string(h.depth) + "-bit " + std::to_string(h.width) + " x " + std::to_string(h.height);
        const Samples samples = samplesFor(h);
        const Bytes png = pngOfLook(samples, {});
        const size_t pictureBytes = size_t(h.width) * h.height * 4;
        long enough = 0;
        for (;; ++enough) {
            ASSERT_LT(enough, 1000) << name << ": never finished";
            std::optional<std::optional<Image>> image;
            size_t largest = 0;
            int64_t held = 0;
            {
                const vellamtest::LargestAllocationWatch watch;
                image = runOut(enough, [&] { return plat::decodePNG(png); });
                largest = watch.largestBytes();
                held = watch.heldBytes();
            }
            if (image) {
                ASSERT_TRUE(*image) << name << ": refused after " << enough << " allocations";
                EXPECT_EQ(difference(**image, expectedPicture(samples, {})), "") << name;
                break;
            }
            if (counting) {
                const std::string at = name + ", out of memory at allocation " + std::to_string(enough + 1);
                EXPECT_EQ(held, 0) << at << ": bytes still held";
                EXPECT_LT(largest, pictureBytes) << at << ": a block the size of the whole picture was taken before it was read";
            }
        }
        EXPECT_GE(enough, 2) << name << ": the picture grew in one step";
    }
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count with; running out was checked";
}

}  // namespace

