#pragma once
// The pack archive's GPU-direct read on our GPU layer: the file goes through an IO queue straight
// into a private buffer of max(length, 4096) bytes, which is discarded afterwards.

#include <memory>

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"

namespace plat::gpu {
class Device;
}

class KivDVPakVulkanStreamDevice final : public KivDVPakGPUStreamDevice {
public:
    explicit KivDVPakVulkanStreamDevice(std::shared_ptr<plat::gpu::Device> device);
    std::optional<Read> streamWholeFile(const std::filesystem::path& file, uint64_t length) override;

private:
    std::shared_ptr<plat::gpu::Device> device_;
};
