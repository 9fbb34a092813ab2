/*
 * Measures one load of a whole file into a GPU-private staging buffer, from encoding to
 * completion, giving nothing when a resource needed for it cannot be had.
 */
#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Platform/GPU/GPU.hpp"

KivDVPakVulkanStreamDevice::KivDVPakVulkanStreamDevice(std::shared_ptr<plat::gpu::Device> device)
    : device_(std::move(device)) {}

std::optional<KivDVPakGPUStreamDevice::Read> KivDVPakVulkanStreamDevice::streamWholeFile(
    const std::filesystem::path& file, uint64_t length) {
    if (!device_) return std::nullopt;
    auto queue = device_->newIOQueue();
    // The file handle: the file must open for reading.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The handle only proves that the file opens; the load below names the file by its path.
    if (fd < 0) return std::nullopt;
    ::close(fd);
    auto staging = device_->newBuffer(std::max<uint64_t>(length, 4096), plat::gpu::StorageMode::gpuPrivate,
                                      "dvpak stream staging");
    if (!queue || !staging) return std::nullopt;
    auto commands = queue->commandBuffer();
    // The clock starts once queue and buffer exist, so their setup is not in the figure.
    const auto start = std::chrono::steady_clock::now();
    if (length > 0) commands->loadBuffer(staging, 0, length, file, 0);
    commands->commit();
    commands->waitUntilCompleted();
    const auto end = std::chrono::steady_clock::now();
    // A load that fails still gives a Read, with completed false.
    return Read{commands->status() == plat::gpu::IOStatus::complete, std::chrono::duration<double>(end - start).count()};
}
