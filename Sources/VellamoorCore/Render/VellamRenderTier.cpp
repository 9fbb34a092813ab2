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
    const double scale = std::sqrt(static_cast<double>(maxScenePixels) / static_cast<double>(pixels));
    const int w = std::max(64, static_cast<int>(std::floor(width * scale)));
    const int h = std::max(64, static_cast<int>(std::floor(height * scale)));
    return {w, h};
}
