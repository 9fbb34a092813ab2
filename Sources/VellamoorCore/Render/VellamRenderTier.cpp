/*
 * Picks the tier from the Vulkan device type and fits a scene's size into the tier's pixel budget.
 */
#include "VellamoorCore/Render/VellamRenderTier.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/GPU/GPU.hpp"

VellamRenderTier VellamRenderTier::forDevice(const plat::gpu::Device& device) {
    return device.properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? cpu() : full();
}

std::pair<int, int> VellamRenderTier::sceneSize(int width, int height) const {
    const int64_t pixels = int64_t(width) * int64_t(height);
    if (maxScenePixels <= 0 || pixels <= maxScenePixels) return {width, height};
    // The root spreads the cut over both sides: 1280 x 720 against 230400 pixels gives 0.5, hence
    // 640 x 360.
    const double scale = std::sqrt(static_cast<double>(maxScenePixels) / static_cast<double>(pixels));
    int w = std::max(64, static_cast<int>(std::floor(width * scale)));
    int h = std::max(64, static_cast<int>(std::floor(height * scale)));
    // A side held at its 64-pixel floor leaves the budget to the other side.
    if (int64_t(w) * h > maxScenePixels) {
        // For 6400 x 80 and 230400 pixels the height is held at 64, so the width drops from 4293
        // to 3600.
        const int rest = static_cast<int>(std::max<int64_t>(64, maxScenePixels / 64));
        if (h == 64) w = std::min(width, rest);
        if (w == 64) h = std::min(height, rest);
    }
    return {w, h};
}
