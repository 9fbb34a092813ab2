#pragma once
// Reading the HUD back with Tesseract, shared by the tests that check its texts: a band of a luma
// image made legible for the recogniser, and a forgiving comparison of what it read.

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Letters and digits only, lower case, with the shapes text recognition mixes up made one.
inline std::string normalisedForReading(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(lower == 'l' || lower == '1' ? 'i' : lower == '0' ? 'o' : lower);
    }
    return out;
}

// Fewest edits that turn `needle` into some substring of `haystack`.
inline size_t editsToFind(const std::string& needle, const std::string& haystack) {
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

// Recognised text of rows [top, bottom) of a `width`-wide luma image, magnified `zoom` times (small
// window text reads better larger). The HUD draws light text on dark cards and dark text on yellow
// buttons, so each pixel is inverted where its neighbourhood (box mean) is dark: every stroke comes
// out dark on light. With `lightInk`, the strokes are light on a translucent dark veil over a bright
// picture (the stage's notice over the sand), which that rule leaves grey on grey: a pixel is ink where
// it is brighter than its neighbourhood by `lightInk` levels, and paper elsewhere.
inline std::string recogniseLumaBand(tesseract::TessBaseAPI& ocr, const std::vector<uint8_t>& luma, int width,
                                     int top, int bottom, int zoom = 1, std::optional<int> lightInk = std::nullopt) {
    const int height = width > 0 ? static_cast<int>(luma.size() / static_cast<size_t>(width)) : 0;
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    zoom = std::max(zoom, 1);
    const int w = width * zoom, h = (bottom - top) * zoom, r = 14;
    if (w == 0 || h == 0) return {};
    std::vector<int> band(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            band[static_cast<size_t>(y) * w + x] = luma[static_cast<size_t>(top + y / zoom) * width + x / zoom];
        }
    }
    // Summed-area table for the neighbourhood means.
    std::vector<int64_t> sum(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            sum[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = band[static_cast<size_t>(y) * w + x] +
                                                             sum[static_cast<size_t>(y) * (w + 1) + x + 1] +
                                                             sum[static_cast<size_t>(y + 1) * (w + 1) + x] -
                                                             sum[static_cast<size_t>(y) * (w + 1) + x];
        }
    }
    std::vector<uint8_t> page(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1), y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
            const int64_t area = static_cast<int64_t>(x1 - x0) * (y1 - y0);
            const int64_t total = sum[static_cast<size_t>(y1) * (w + 1) + x1] - sum[static_cast<size_t>(y0) * (w + 1) + x1] -
                                  sum[static_cast<size_t>(y1) * (w + 1) + x0] + sum[static_cast<size_t>(y0) * (w + 1) + x0];
            const int l = band[static_cast<size_t>(y) * w + x];
            if (lightInk) {
                page[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(l * area - total > *lightInk * area ? 0 : 255);
            } else {
                page[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(total / area >= 128 ? l : 255 - l);
            }
        }
    }
    ocr.SetImage(page.data(), w, h, 1, w);
    ocr.SetSourceResolution(144);
    char* raw = ocr.GetUTF8Text();
    std::string out = raw ? raw : "";
    delete[] raw;
    return out;
}

}  // namespace testsupport
