#include "VellamoorCore/Render/VellamPictureDifference.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

VellamPictureDifference vellamPictureDifference(const plat::Image& a, const plat::Image& b) {
    if (a.width != b.width || a.height != b.height || a.empty() || !a.isWellFormed() || !b.isWellFormed() || a.order != b.order) {
        return {255, 255};
    }
    // Per-pixel differences in thirds of a step (the sum over three channels), counted by value.
    std::vector<uint64_t> histogram(3 * 255 + 1, 0);
    uint64_t total = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* p = a.pixel(x, y);
            const uint8_t* q = b.pixel(x, y);
            // B, G, R; the fourth byte is alpha (or ignored).
            const int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            ++histogram[size_t(d)];
            total += uint64_t(d);
        }
    }
    const uint64_t pixels = uint64_t(a.width) * uint64_t(a.height);
    VellamPictureDifference result;
    result.meanAbsolute = static_cast<double>(total) / (3.0 * static_cast<double>(pixels));
    // The smallest difference that at least 99 % of pixels do not exceed.
    const uint64_t within = pixels - pixels / 100;
    uint64_t counted = 0;
    for (size_t d = 0; d < histogram.size(); ++d) {
        counted += histogram[d];
        if (counted >= within) {
            result.worstPercent = static_cast<double>(d) / 3.0;
            break;
        }
    }
    return result;
}
