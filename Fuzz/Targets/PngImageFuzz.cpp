// The PNG reader: bytes give a well-formed image no larger than the reader's limit, or nothing; an
// image it gives is written back and read again to the same picture.
// libpng refuses a critical chunk whose CRC does not match, so almost every changed byte would end the
// read at that check. Each input is therefore read twice: as it is, and with the CRC of each whole
// chunk made right, which takes the change on to the chunk's meaning. The reader itself checks as it
// always does; only what it is given differs.

#include "FuzzTarget.hpp"

#include "Platform/Core/Image.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 20;
constexpr size_t kSignatureBytes = 8;

uint32_t bigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void putBigEndian(vellamfuzz::Input& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t chunkCrc(const uint8_t* typeAndData, size_t size) {
    return static_cast<uint32_t>(::crc32(0, typeAndData, static_cast<uInt>(size)));
}

// The input with every whole chunk's CRC recomputed; a cut-off last chunk is left as it is.
vellamfuzz::Input withChunkCrcsMade(std::span<const uint8_t> bytes) {
    vellamfuzz::Input out(bytes.begin(), bytes.end());
    for (size_t at = kSignatureBytes; at + 12 <= out.size();) {
        const uint32_t length = bigEndian(&out[at]);
        if (length > out.size() - at - 12) break;
        const uint32_t crc = chunkCrc(&out[at + 4], 4 + size_t(length));
        for (int i = 0; i < 4; ++i) out[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + size_t(length);
    }
    return out;
}

void readAndWriteBack(std::span<const uint8_t> bytes) {
    using vellamfuzz::check;
    std::string why;
    const auto image = plat::decodePNG(bytes, kMaxPixels, &why);
    if (!image) {
        check(!why.empty(), "a refusal without a reason");
        return;
    }
    check(image->isWellFormed() && !image->empty(), "a malformed or empty image");
    check(uint64_t(image->width) * uint64_t(image->height) <= kMaxPixels, "an image past the reader's limit");
    check(image->order == plat::PixelOrder::bgra, "an image not in BGRA order");
    const auto again = plat::encodePNG(*image);
    check(again.has_value(), "the writer refuses an image the reader gave");
    const auto reread = plat::decodePNG(*again, kMaxPixels);
    check(reread.has_value(), "the reader refuses what the writer wrote");
    check(reread->width == image->width && reread->height == image->height, "size changed through the writer");
    // Opaque pictures travel exactly; premultiplied ones may move by rounding in their colours only.
    if (image->alpha == plat::AlphaMode::opaque) check(*reread == *image, "opaque picture changed through the writer");
}

// A PNG of the given header and raw pixel rows (without filter bytes), as other programs write them:
// every row filtered with "none", zlib-compressed into one IDAT; `extra` chunks go before it.
struct Chunk {
    const char* type;
    vellamfuzz::Input data;
};

void appendChunk(vellamfuzz::Input& out, const char* type, const vellamfuzz::Input& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian(out, chunkCrc(&out[start], out.size() - start));
}

vellamfuzz::Input pngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace,
                          const std::vector<Chunk>& extra, const std::vector<vellamfuzz::Input>& rows) {
    vellamfuzz::Input out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const vellamfuzz::Input& data) { appendChunk(out, type, data); };
    vellamfuzz::Input header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, interlace});
    chunk("IHDR", header);
    for (const auto& c : extra) chunk(c.type, c.data);
    vellamfuzz::Input raw;
    for (const auto& row : rows) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
    vellamfuzz::Input packed(packedSize);
    if (::compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) return {};
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// `count` rows of `bytes` bytes each, filled with a pattern.
std::vector<vellamfuzz::Input> rowsOf(size_t count, size_t bytes) {
    std::vector<vellamfuzz::Input> rows(count, vellamfuzz::Input(bytes));
    for (size_t y = 0; y < count; ++y) {
        for (size_t x = 0; x < bytes; ++x) rows[y][x] = static_cast<uint8_t>(y * 37 + x * 11);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    readAndWriteBack(input);
    const auto made = withChunkCrcsMade(input);
    if (!std::equal(made.begin(), made.end(), input.begin(), input.end())) readAndWriteBack(made);
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using plat::AlphaMode;
    using plat::Image;
    using plat::PixelOrder;
    std::vector<Input> out;
    auto add = [&](const Image& image) {
        if (const auto png = plat::encodePNG(image)) out.push_back(*png);
    };
    Image opaque(5, 3, PixelOrder::bgra, AlphaMode::opaque);
    for (size_t i = 0; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = static_cast<uint8_t>(i * 7), opaque.pixels[i + 1] = 200;
    add(opaque);
    Image translucent(4, 4, PixelOrder::rgba, AlphaMode::straight);
    for (size_t i = 0; i < translucent.pixels.size(); ++i) translucent.pixels[i] = static_cast<uint8_t>(i * 13);
    add(translucent);
    add(Image(1, 1, PixelOrder::bgra, AlphaMode::premultiplied));

    // Kinds our writer never makes but other programs do: grey, packed bits, 16 bits, a palette with
    // transparency, a colour key, a gamma other than sRGB's, interlacing.
    constexpr uint8_t kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;
    const Chunk linearGamma{"gAMA", {0, 1, 0x86, 0xa0}};  // 1.0
    out.push_back(pngFile(3, 2, 8, kGrey, 0, {}, rowsOf(2, 3)));
    out.push_back(pngFile(9, 2, 1, kGrey, 0, {}, rowsOf(2, 2)));
    out.push_back(pngFile(2, 2, 16, kGrey, 0, {linearGamma}, rowsOf(2, 4)));
    out.push_back(pngFile(2, 2, 8, kGreyAlpha, 0, {}, rowsOf(2, 4)));
    out.push_back(pngFile(2, 2, 16, kRgb, 0, {}, rowsOf(2, 12)));
    out.push_back(pngFile(1, 2, 16, kRgba, 0, {linearGamma}, rowsOf(2, 8)));
    out.push_back(pngFile(3, 3, 4, kPalette, 0,
                          {{"PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {0, 128}}},
                          {{0x01, 0x20}, {0x12, 0x00}, {0x21, 0x10}}));  // indices inside the palette
    out.push_back(pngFile(3, 1, 8, kRgb, 0, {{"tRNS", {0, 0, 0, 11, 0, 22}}}, rowsOf(1, 9)));
    out.push_back(pngFile(1, 1, 8, kRgba, 1, {{"sRGB", {0}}}, rowsOf(1, 4)));  // one pixel: only the first pass
    // Headers claiming more rows than their image data can inflate to, plain and interlaced: refused
    // before the picture's memory is taken. Mutations move both sides of that bound.
    out.push_back(pngFile(1024, 1024, 8, kRgba, 0, {}, rowsOf(1, 4096)));
    out.push_back(pngFile(1000, 1000, 1, kGrey, 1, {}, rowsOf(2, 125)));
    // Image data split by another chunk: libpng inflates only the first run of IDAT chunks, so the ones
    // after the text chunk never count towards that bound.
    Input split = pngFile(1000, 1000, 1, kGrey, 0, {}, rowsOf(2, 125));
    Input tail;
    appendChunk(tail, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 's', 'p', 'l', 'i', 't'});
    appendChunk(tail, "IDAT", Input(200, 0));
    split.insert(split.end() - 12, tail.begin(), tail.end());  // before IEND
    out.push_back(split);
    // 16 bits interlaced, without a gamma chunk and with linear light's: every row of every pass placed
    // and every sample rounded to 8 bits (the 8 x 4 picture's rows in file order, pass by pass).
    std::vector<Input> passRows;
    for (size_t bytes : {2, 2, 4, 8, 8, 8, 16, 16}) passRows.push_back(rowsOf(1, bytes)[0]);
    out.push_back(pngFile(8, 4, 16, kGrey, 1, {}, passRows));
    out.push_back(pngFile(1, 3, 16, kRgba, 1, {linearGamma}, {rowsOf(1, 8)[0], rowsOf(1, 8)[0], rowsOf(1, 8)[0]}));
    // Image data that passes the bound but stops decoding: junk, and a short zlib stream padded out.
    // The picture grows only with the rows that decode.
    auto withData = [&](uint8_t interlace, const Input& data) {
        Input png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        Input header;
        putBigEndian(header, 1024);
        putBigEndian(header, 1024);
        header.insert(header.end(), {1, kGrey, 0, 0, interlace});
        appendChunk(png, "IHDR", header);
        appendChunk(png, "IDAT", data);
        appendChunk(png, "IEND", {});
        return png;
    };
    Input junk(200);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 151 + 7);
    out.push_back(withData(0, junk));
    Input shortStream = pngFile(1024, 4, 1, kGrey, 0, {}, rowsOf(4, 128));
    const uint32_t shortLength = bigEndian(&shortStream[kSignatureBytes + 25]);
    Input padded(shortStream.begin() + kSignatureBytes + 25 + 8, shortStream.begin() + kSignatureBytes + 25 + 8 + shortLength);
    padded.resize(std::max<size_t>(padded.size() + 64, 200), 0);
    out.push_back(withData(1, padded));
    return out;
}
