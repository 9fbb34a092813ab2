#include "Platform/Core/Image.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace plat {

namespace {

uint8_t unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    return static_cast<uint8_t>(std::min(255u, (static_cast<unsigned>(c) * 255u + a / 2u) / a));
}

uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u); }

}  // namespace

Image::Image(int w, int h, PixelOrder o, AlphaMode am) : width(w), height(h), order(o), alpha(am) {
    if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide) throw std::invalid_argument("image side out of range");
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u, 0);
    if (am == AlphaMode::opaque) {
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    }
}

bool Image::isWellFormed() const {
    return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide &&
           pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
}

std::array<uint8_t, 4> Image::rgbaAt(int x, int y) const {
    const size_t i = offset(x, y);
    uint8_t r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    const uint8_t a = alpha == AlphaMode::opaque ? 255 : pixels[i + 3];
    if (order == PixelOrder::bgra) std::swap(r, b);
    if (alpha == AlphaMode::premultiplied) r = unpremultiply(r, a), g = unpremultiply(g, a), b = unpremultiply(b, a);
    return {r, g, b, a};
}

Image Image::converted(PixelOrder o, AlphaMode am) const {
    if (o == order && am == alpha) return *this;
    Image out(width, height, o, am);
    const bool swap = o != order;
    // Opaque and premultiplied pixels are the same numbers when alpha is 255: only the order changes.
    const bool plainCopy = (alpha == AlphaMode::opaque && am != AlphaMode::straight) ||
                           (alpha == AlphaMode::premultiplied && am == AlphaMode::premultiplied);
    const size_t n = pixels.size();
    if (plainCopy) {
        for (size_t i = 0; i + 3 < n; i += 4) {
            out.pixels[i] = pixels[swap ? i + 2 : i];
            out.pixels[i + 1] = pixels[i + 1];
            out.pixels[i + 2] = pixels[swap ? i : i + 2];
            out.pixels[i + 3] = alpha == AlphaMode::opaque ? 255 : pixels[i + 3];
        }
        return out;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto [r, g, b, a] = rgbaAt(x, y);
            if (am == AlphaMode::premultiplied) r = premultiply(r, a), g = premultiply(g, a), b = premultiply(b, a);
            if (am == AlphaMode::opaque) r = premultiply(r, a), g = premultiply(g, a), b = premultiply(b, a), a = 255;
            if (o == PixelOrder::bgra) std::swap(r, b);
            const size_t i = offset(x, y);
            out.pixels[i] = r, out.pixels[i + 1] = g, out.pixels[i + 2] = b, out.pixels[i + 3] = a;
        }
    }
    return out;
}

std::optional<Image> Image::fromRows(int w, int h, uint64_t bytesPerRow, std::span<const uint8_t> rows, PixelOrder o,
                                    AlphaMode am) {
    const uint64_t rowBytes = uint64_t(w) * 4;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || bytesPerRow < rowBytes ||
        rows.size() < bytesPerRow * uint64_t(h)) {
        return std::nullopt;
    }
    Image out(w, h, o, am);
    for (int y = 0; y < h; ++y) {
        std::copy_n(rows.data() + bytesPerRow * uint64_t(y), rowBytes, out.pixels.data() + rowBytes * uint64_t(y));
    }
    if (am == AlphaMode::opaque) {
        for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    }
    return out;
}

namespace {

// The reason libpng gave up, kept in its own room so that saying it needs no memory. libpng leaves by
// longjmp from its fault handler, so the encoder and the reader keep everything with a destructor
// outside the frames it jumps from.
struct PngFault {
    std::array<char, 200> fault{};
};

// What libpng writes into.
struct PngOutput : PngFault {
    std::vector<uint8_t> bytes;
};

[[noreturn]] void pngFault(png_structp png, png_const_charp message) {
    auto* out = static_cast<PngFault*>(png_get_error_ptr(png));
    std::snprintf(out->fault.data(), out->fault.size(), "%s", message ? message : "unknown fault");
    png_longjmp(png, 1);
}

// Warnings concern what libpng chose to leave out of a file or skipped in one it reads; ours are written
// in full or not at all, and a picture read is whole or refused.
void pngWarning(png_structp, png_const_charp) {}

void pngAppend(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        out->bytes.insert(out->bytes.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        appended = false;  // told through libpng once the exception is gone
    }
    if (!appended) png_error(png, "out of memory");
}

void pngFlush(png_structp) {}

// One row as the file holds it: red, green, blue for an opaque image, straight-alpha RGBA otherwise.
void packRow(const Image& image, int y, bool opaque, uint8_t* out) {
    if (opaque) {
        const uint8_t* in = image.pixel(0, y);
        const int red = image.order == PixelOrder::bgra ? 2 : 0, blue = 2 - red;
        for (int x = 0; x < image.width; ++x, in += 4, out += 3) out[0] = in[red], out[1] = in[1], out[2] = in[blue];
        return;
    }
    for (int x = 0; x < image.width; ++x, out += 4) {
        const auto rgba = image.rgbaAt(x, y);
        std::copy(rgba.begin(), rgba.end(), out);
    }
}

// Drawn pictures (panels, text, flat fills) repeat most pixels from their left neighbour; rendered frames
// with grain seldom do (a fifth to two fifths of them on the board's stills, against nineteen in twenty on
// the HUD's). Every sixteenth row is enough to tell.
bool looksDrawn(const Image& image, bool opaque) {
    const size_t compared = opaque ? 3 : 4;
    uint64_t same = 0, seen = 0;
    for (int y = 0; y < image.height; y += 16) {
        const uint8_t* in = image.pixel(0, y);
        for (int x = 1; x < image.width; ++x, in += 4) same += std::equal(in, in + compared, in + 4);
        seen += uint64_t(image.width - 1);
    }
    return same * 4 >= seen * 3;
}

// Filters and deflates every row once, in the filters and zlib strategy that suit the picture. libpng may
// leave this by longjmp, so it holds nothing with a destructor.
void writeRows(png_structp png, png_infop info, const Image& image, bool opaque, uint8_t* row) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (looksDrawn(image, opaque)) {
        // Unfiltered rows keep a drawing's repeats byte for byte, and zlib's match search finds them.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    } else {
        // Each row takes the filter that leaves the smallest residues, and zlib codes them as runs of the
        // byte before: on rendered frames that comes within a few percent of a full match search's size
        // at a fraction of its time.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_set_compression_buffer_size(png, size_t(1) << 16);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        packRow(image, y, opaque, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
}

// False when libpng gave up (its reason is then in the output); its longjmp lands here.
bool writeRowsOrFault(png_structp png, png_infop info, const Image& image, bool opaque, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeRows(png, info, image, opaque, row);
    return true;
}

// The PNG bytes; nothing when the image is malformed or libpng gives up, with why in `whyNot` (written
// into its own buffer, so a reason whose room was kept needs no memory).
std::optional<std::vector<uint8_t>> encode(const Image& image, std::string* whyNot) {
    auto fail = [&](const char* reason, const char* detail) {
        if (whyNot) whyNot->assign(reason).append(detail);
        return std::nullopt;
    };
    if (!image.isWellFormed() || image.empty()) return fail("the image cannot be encoded as PNG", "");
    const bool opaque = image.alpha == AlphaMode::opaque;
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * (opaque ? 3u : 4u));
    PngOutput out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<PngFault*>(&out), pngFault, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("the PNG encoder failed: ", "out of memory");
    }
    png_set_write_fn(png, &out, pngAppend, pngFlush);
    const bool written = writeRowsOrFault(png, info, image, opaque, row.data());
    png_destroy_write_struct(&png, &info);
    if (!written) return fail("the PNG encoder failed: ", out.fault.data());
    return std::move(out.bytes);
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePNG(const Image& image) { return encode(image, nullptr); }

namespace {

bool encodeAndWrite(const Image& image, std::string* whyNot, const std::function<void(std::span<const uint8_t>)>& write) {
    const auto bytes = encode(image, whyNot);
    if (!bytes) return false;
    try {
        write(*bytes);
    } catch (const std::exception& error) {
        if (whyNot) *whyNot = error.what();
        return false;
    }
    return true;
}

}  // namespace

bool writePNG(const Image& image, const std::filesystem::path& path, std::string* whyNot) {
    return encodeAndWrite(image, whyNot, [&](std::span<const uint8_t> bytes) { writeFileAtomically(path, bytes); });
}

bool writePNG(const Image& image, const OpenFolder& folder, const std::filesystem::path& relative, std::string* whyNot) {
    return encodeAndWrite(image, whyNot, [&](std::span<const uint8_t> bytes) { folder.writeFile(relative, bytes); });
}

namespace {

constexpr size_t kSignatureBytes = 8, kChunkFrameBytes = 12, kHeaderBytes = 13;

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// What a walk over the chunks finds before libpng is given the bytes.
struct ChunkWalk {
    // A chunk before the image data claims more bytes than follow it. libpng takes in each such chunk
    // whole, allocating the length its header claims before it finds the bytes missing: a hundred bytes
    // claiming a 2 GiB text chunk would ask for 2 GiB. It can never be read (libpng fails there).
    bool chunkPastTheEnd = false;
    // The bytes of the first run of IDAT chunks, one after another with no other chunk between them (a
    // chunk cut short counts what is there): libpng reads the image data from that run alone and stops
    // at the first other chunk, so IDAT chunks after it are never inflated.
    uint64_t imageDataBytes = 0;
    // The data of the first whole IHDR chunk, the one libpng reads the header from; null when none.
    const uint8_t* header = nullptr;
};

ChunkWalk walkChunks(std::span<const uint8_t> bytes) {
    ChunkWalk walk;
    if (bytes.size() < kSignatureBytes) return walk;
    bool imageDataSeen = false;
    // A walk that stops inside a chunk header leaves the refusal to libpng.
    for (size_t at = kSignatureBytes; bytes.size() - at >= 8;) {
        const uint64_t length = bigEndian32(bytes.data() + at);
        const size_t left = bytes.size() - at;
        const bool imageData = std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        // The first other chunk after the image data ends what libpng inflates.
        if (imageDataSeen && !imageData) break;
        if (imageData) {
            imageDataSeen = true;
            walk.imageDataBytes += std::min<uint64_t>(length, left - 8);
        }
        if (length + kChunkFrameBytes > left) {
            // Past the image data libpng reads no further than it needs; a cut chunk there is its to find.
            walk.chunkPastTheEnd = !imageDataSeen;
            break;
        }
        if (!walk.header && length == kHeaderBytes && std::memcmp(bytes.data() + at + 4, "IHDR", 4) == 0) {
            walk.header = bytes.data() + at + 8;
        }
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) break;
        at += static_cast<size_t>(length + kChunkFrameBytes);
    }
    return walk;
}

// The most bytes a zlib stream of `packed` bytes can inflate to. Every deflate symbol takes at least one
// bit: a literal gives one byte, a match at most 258 bytes for a length and a distance code of one bit
// each, so no stream gives more than 258 / 2 bytes a bit. Block headers, stored blocks and the zlib
// frame only lower that.
constexpr uint64_t kMostInflatedBytesPerByte = 258 / 2 * 8;

// The seven passes of an interlaced picture: the first column and row of each, and the steps between
// its columns and rows.
struct Pass {
    uint64_t x, y, dx, dy;
    uint64_t columns(uint64_t width) const { return width > x ? (width - x + dx - 1) / dx : 0; }
    uint64_t rows(uint64_t height) const { return height > y ? (height - y + dy - 1) / dy : 0; }
};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// The last pass holds every odd row whole; the six before it fill the even rows between them.
constexpr size_t kOddRowsPass = 6;

// The bytes a PNG's image data inflates to for its header: each row of each pass is one filter byte and
// its pixels packed to whole bytes. An interlaced picture is seven smaller pictures, each row with its
// own filter byte; a pass with no pixels has no rows.
uint64_t inflatedImageDataBytes(uint64_t width, uint64_t height, unsigned depth, unsigned colourType, bool interlaced) {
    const unsigned samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t bitsPerPixel = uint64_t(depth) * samples;
    auto picture = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
    if (!interlaced) return picture(width, height);
    uint64_t total = 0;
    for (const Pass& p : kAdam7) total += picture(p.columns(width), p.rows(height));
    return total;
}

void say(std::string* whyNot, const std::string& reason) {
    if (whyNot) *whyNot = reason;
}

// The bytes libpng reads from, and its reason when it gives up.
struct PngInput : PngFault {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

void pngTake(png_structp png, png_bytep data, size_t size) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (size > in->bytes.size() - in->at) png_error(png, "read beyond end of data");
    std::memcpy(data, in->bytes.data() + in->at, size);
    in->at += size;
}

// Each call into libpng that may give up lands its longjmp in one of these, which then say false; they
// hold nothing with a destructor.
bool readHeaderOrFault(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Rows come out as BGRA with straight alpha (opaque where the file has no transparency), whatever the
// file holds: 8 bits a sample, or 16 for a 16-bit file, which the reader rounds to 8. Samples keep
// their encoding unless a gAMA chunk states a gamma other than sRGB's, which is converted to sRGB's
// the same way at every depth, so 16-bit samples read as viewers show them and are not taken for
// linear light (an ICC profile is not applied). libpng converts a gamma exactly on 16-bit rows, but
// through a table of 2048 steps when it also scales them to 8 bits (the darkest values up to 8 levels
// off), so it leaves them wide.
bool startRowsOrFault(png_structp png, png_infop info, bool opaque, bool sixteen) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (opaque) png_set_filler(png, sixteen ? 0xffff : 0xff, PNG_FILLER_AFTER);
    // Interlaced rows come pass by pass, each as the pass holds it; the reader places them.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * (sixteen ? 8 : 4)) {
        png_error(png, "the rows do not come out as four samples a pixel");
    }
    return true;
}

// One row of the picture, or of an interlace pass, into `row`, which holds a whole picture row.
bool readRowOrFault(png_structp png, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Room for `bytes` in `pixels`, which end at `whole` bytes. The room starts at a megabyte and doubles as
// rows arrive, up to 8 MB; past that the whole is taken at once, and the memory in use follows the rows
// as they are written into it (a fresh block's pages cost nothing until touched). So image data that
// stops decoding within its first 8 MB of pixels is refused having taken at most twice what they fill,
// or a megabyte, and a valid picture copies less than 8 MB on its way.
void growTowards(std::vector<uint8_t>& pixels, size_t bytes, size_t whole) {
    constexpr size_t kFirstRoom = size_t(1) << 20, kLastDoubledRoom = size_t(1) << 23;
    if (bytes > pixels.capacity()) {
        size_t room = std::max(kFirstRoom, pixels.capacity() * 2);
        while (room < bytes) room *= 2;
        pixels.reserve(room > kLastDoubledRoom ? whole : std::min(room, whole));
    }
    pixels.resize(bytes);
}

void premultiplyRow(uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += 4) {
        const uint8_t a = p[3];
        if (a != 255) p[0] = premultiply(p[0], a), p[1] = premultiply(p[1], a), p[2] = premultiply(p[2], a);
    }
}

// The picture's rows, read one at a time into an image that grows with them. An interlaced picture's
// first six passes hold its even rows; they are kept pass by pass, as compact as the passes, and an even
// row is put together once they are all read, as the last pass (the odd rows) goes by: such a picture
// holds one and a half times its size until it is done.
class RowReader {
public:
    RowReader(png_structp png, Image& image, bool interlaced, bool sixteen)
        : png_(png), image_(image), rowBytes_(size_t(image.width) * 4), wholeBytes_(rowBytes_ * size_t(image.height)),
          interlaced_(interlaced), wide_(sixteen ? rowBytes_ * 2 : 0) {}

    bool readAll() {
        const uint64_t w = uint64_t(image_.width), h = uint64_t(image_.height);
        if (!interlaced_) {
            for (uint64_t y = 0; y < h; ++y) {
                if (!readImageRow()) return false;
            }
            return true;
        }
        std::vector<uint8_t> passRow(rowBytes_);
        for (size_t p = 0; p < kOddRowsPass; ++p) {
            const size_t columns = size_t(kAdam7[p].columns(w)), rows = size_t(kAdam7[p].rows(h));
            if (columns == 0) continue;  // libpng skips a pass without pixels
            for (size_t r = 0; r < rows; ++r) {
                if (!read(passRow.data(), columns)) return false;
                std::vector<uint8_t>& kept = passes_[p];
                const size_t at = kept.size();
                growTowards(kept, at + columns * 4, columns * 4 * rows);
                std::copy_n(passRow.data(), columns * 4, kept.data() + at);
            }
        }
        passRow = {};
        // Half the picture's rows have read: the whole is taken now, with nothing to copy.
        image_.pixels.reserve(wholeBytes_);
        for (uint64_t r = 0; r < kAdam7[kOddRowsPass].rows(h); ++r) {
            placeEvenRow();
            if (!readImageRow()) return false;
        }
        if (h % 2 == 1) placeEvenRow();
        return true;
    }

private:
    // `pixels` BGRA pixels of the next row libpng gives into `row`, which holds a whole picture row.
    bool read(uint8_t* row, size_t pixels) {
        if (wide_.empty()) return readRowOrFault(png_, row);
        if (!readRowOrFault(png_, wide_.data())) return false;
        // Big-endian samples, rounded to the nearest of 8 bits' 255 steps.
        const uint8_t* from = wide_.data();
        for (size_t i = 0; i < pixels * 4; ++i, from += 2) row[i] = uint8_t(((unsigned(from[0]) << 8 | from[1]) + 128) / 257);
        return true;
    }

    uint8_t* nextImageRow() {
        const size_t at = image_.pixels.size();
        growTowards(image_.pixels, at + rowBytes_, wholeBytes_);
        return image_.pixels.data() + at;
    }

    bool readImageRow() {
        uint8_t* row = nextImageRow();
        if (!read(row, size_t(image_.width))) return false;
        if (image_.alpha != AlphaMode::opaque) premultiplyRow(row, size_t(image_.width));
        return true;
    }

    void placeEvenRow() {
        const uint64_t y = image_.pixels.size() / rowBytes_;
        uint8_t* row = nextImageRow();
        for (size_t p = 0; p < kOddRowsPass; ++p) {
            const Pass& pass = kAdam7[p];
            const uint64_t columns = pass.columns(uint64_t(image_.width));
            if (columns == 0 || y < pass.y || (y - pass.y) % pass.dy != 0) continue;
            const uint8_t* from = passes_[p].data() + (y - pass.y) / pass.dy * columns * 4;
            for (uint64_t i = 0; i < columns; ++i, from += 4) std::copy_n(from, 4, row + (pass.x + i * pass.dx) * 4);
        }
        if (image_.alpha != AlphaMode::opaque) premultiplyRow(row, size_t(image_.width));
    }

    png_structp png_;
    Image& image_;
    const size_t rowBytes_, wholeBytes_;
    const bool interlaced_;
    std::vector<uint8_t> wide_;  // a 16-bit file's row as libpng gives it
    std::array<std::vector<uint8_t>, kOddRowsPass> passes_;
};

}  // namespace

std::optional<Image> decodePNG(std::span<const uint8_t> bytes, uint64_t maxPixels, std::string* whyNot) {
    if (bytes.empty()) {
        say(whyNot, "the PNG is empty");
        return std::nullopt;
    }
    const ChunkWalk walk = walkChunks(bytes);
    if (walk.chunkPastTheEnd) {
        say(whyNot, "a PNG chunk before the image data claims more bytes than the file holds");
        return std::nullopt;
    }
    PngInput input;
    input.bytes = bytes;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<PngFault*>(&input), pngFault, pngWarning);
    reader.info = reader.png ? png_create_info_struct(reader.png) : nullptr;
    if (!reader.info) {
        say(whyNot, "not a readable PNG: out of memory");
        return std::nullopt;
    }
    png_structp png = reader.png;
    png_set_read_fn(png, &input, pngTake);
    auto unreadable = [&] {
        say(whyNot, std::string("not a readable PNG: ") + input.fault.data());
        return std::nullopt;
    };
    if (!readHeaderOrFault(png, reader.info)) return unreadable();
    const uint32_t width = png_get_image_width(png, reader.info), height = png_get_image_height(png, reader.info);
    const uint64_t pixels = uint64_t(width) * height;
    std::string refusal;
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(Image::kMaxSide) ||
        height > static_cast<uint32_t>(Image::kMaxSide)) {
        refusal = "the PNG is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; sides up to " +
                  std::to_string(Image::kMaxSide) + " are read";
    } else if (pixels > maxPixels) {
        refusal = "the PNG is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
                  std::to_string(maxPixels) + " read here";
    } else {
        // A header whose rows need more bytes than the image data can inflate to is a lie; it is refused
        // before any pixel memory is taken for it. libpng has checked the header's fields; where the walk
        // found no whole header (libpng would not have read on), the fewest bytes any picture of the size
        // needs stand in.
        const uint8_t* h = walk.header;
        const uint64_t needed = h ? inflatedImageDataBytes(width, height, h[8], h[9], h[12] != 0)
                                  : inflatedImageDataBytes(width, height, 1, 0, false);
        if (needed > walk.imageDataBytes * kMostInflatedBytesPerByte) {
            refusal = "the PNG's header claims " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than its " + std::to_string(walk.imageDataBytes) + " bytes of image data can hold";
        }
    }
    if (!refusal.empty()) {
        say(whyNot, refusal);
        return std::nullopt;
    }
    const bool opaque = (png_get_color_type(png, reader.info) & PNG_COLOR_MASK_ALPHA) == 0 &&
                        png_get_valid(png, reader.info, PNG_INFO_tRNS) == 0;
    const bool sixteen = png_get_bit_depth(png, reader.info) == 16;
    if (!startRowsOrFault(png, reader.info, opaque, sixteen)) return unreadable();
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.order = PixelOrder::bgra;
    image.alpha = opaque ? AlphaMode::opaque : AlphaMode::premultiplied;
    RowReader rows(png, image, png_get_interlace_type(png, reader.info) != PNG_INTERLACE_NONE, sixteen);
    if (!rows.readAll()) return unreadable();
    return image;
}

std::optional<Image> readPNG(const std::filesystem::path& path, uint64_t maxPixels, std::string* whyNot) {
    // A PNG's compressed bytes are rarely more than its raw pixels; beyond that the file is not a picture
    // of an allowed size.
    const uint64_t maxBytes = maxPixels * 4 + (uint64_t(1) << 20);
    const auto bytes = readFileBytes(path, maxBytes);
    if (!bytes) {
        say(whyNot, "cannot be read, or holds more than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    return decodePNG(*bytes, maxPixels, whyNot);
}

}  // namespace plat
