// Every PNG the system's own packages install (icons, themes, documentation: some five thousand files of
// many programs) reads to the picture libpng's own reader gives: the reader's checks of what a file can
// hold refuse none of them. 16-bit files are read but not compared: libpng's simplified reader takes
// their samples for linear light when no chunk states a gamma and misplaces interlaced rows (the unit
// tests compare them with the samples written).
#include "Platform/Core/Image.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using plat::AlphaMode;
using plat::Image;
using plat::PixelOrder;

// libpng's simplified reader alone, as the reader used it before it looked at sizes.
std::optional<Image> libpngPicture(const std::vector<uint8_t>& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    if (png.width > uint32_t(Image::kMaxSide) || png.height > uint32_t(Image::kMaxSide) ||
        uint64_t(png.width) * png.height > (uint64_t(1) << 26)) {
        png_image_free(&png);
        return std::nullopt;
    }
    const bool opaque = (png.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    png.format = PNG_FORMAT_BGRA;
    Image image(static_cast<int>(png.width), static_cast<int>(png.height), PixelOrder::bgra,
                opaque ? AlphaMode::opaque : AlphaMode::straight);
    const bool read = png_image_finish_read(&png, nullptr, image.pixels.data(), image.stride(), nullptr) != 0;
    png_image_free(&png);
    if (!read) return std::nullopt;
    return opaque ? image : image.converted(PixelOrder::bgra, AlphaMode::premultiplied);
}

TEST(PngCorpus, EveryInstalledPngReadsAsLibpngReadsIt) {
    const std::filesystem::path root = "/usr/share";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (extension == ".png" && it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
    }
    if (files.empty()) GTEST_SKIP() << "no PNG files under " << root << " on this machine";
    size_t read = 0, sixteenBit = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto expected = libpngPicture(bytes);
        std::string why;
        const auto image = plat::decodePNG(bytes, uint64_t(1) << 26, &why);
        EXPECT_EQ(image.has_value(), expected.has_value()) << file << ": " << why;
        if (bytes.size() > 24 && bytes[24] == 16) {
            sixteenBit += image.has_value();
            continue;
        }
        if (image && expected) {
            EXPECT_TRUE(*image == *expected) << file;
            ++read;
        }
    }
    std::printf("%zu of %zu PNG files read as libpng reads them; %zu 16-bit ones read\n", read, files.size(), sixteenBit);
}

}  // namespace
