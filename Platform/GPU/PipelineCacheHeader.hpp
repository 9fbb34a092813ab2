#pragma once
// The header Vulkan puts in front of pipeline-cache data (version one): whether saved bytes were made
// by this very driver and device. Checked before the bytes go back to a driver, so that a file from
// another driver, a truncated one or plain garbage is never handed to it.

#include <cstdint>
#include <cstring>
#include <span>

#include <vulkan/vulkan.h>

namespace plat::gpu {

struct PipelineCacheIdentity {
    uint32_t vendorID = 0;
    uint32_t deviceID = 0;
    uint8_t pipelineCacheUUID[VK_UUID_SIZE] = {};
};

// True when `data` starts with a version-one header of at least 32 bytes that fits in the data and
// names exactly this vendor, device and cache UUID.
inline bool pipelineCacheDataMatches(std::span<const uint8_t> data, const PipelineCacheIdentity& identity) {
    constexpr size_t kHeaderBytes = 16 + VK_UUID_SIZE;
    if (data.size() < kHeaderBytes) return false;
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, data.data() + at, sizeof v);  // little-endian hosts only, as the header is host order
        return v;
    };
    const uint32_t headerSize = word(0);
    return headerSize >= kHeaderBytes && headerSize <= data.size() &&
           word(4) == static_cast<uint32_t>(VK_PIPELINE_CACHE_HEADER_VERSION_ONE) && word(8) == identity.vendorID &&
           word(12) == identity.deviceID && std::memcmp(data.data() + 16, identity.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

}  // namespace plat::gpu
