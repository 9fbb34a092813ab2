/*
 * Places GPU-private buffers in one heap made at construction, with the device as second source,
 * and keeps running totals under a lock. An upload first takes its destination through the same
 * placement path, then fills it by a blit from a shared staging buffer and blocks until the GPU is
 * done. A null result is the only sign of failure.
 */
#include "DrumveilSiliconRuntime/Resources/DSRPrivateResourceAllocator.hpp"

#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Resources.hpp"

#include <algorithm>

namespace gpu = plat::gpu;

DSRPrivateResourceAllocator::DSRPrivateResourceAllocator(std::shared_ptr<gpu::Device> device, int64_t heapSizeBytes)
    : device_(std::move(device)) {
    if (device_) {
        // A request for 1 MiB, zero or a negative size becomes 4 MiB, so the cast to unsigned
        // never sees a negative value.
        const auto size = static_cast<uint64_t>(std::max(heapSizeBytes, kMinimumHeapBytes));
        heap_ = device_->newHeap(size, gpu::StorageMode::gpuPrivate, "dsr private heap");
    }
}

std::optional<int64_t> DSRPrivateResourceAllocator::grantedLength(int64_t length) {
    if (length > kMaxLength) return std::nullopt;
    // Adding 255 and clearing the low eight bits rounds up: 1 gives 256 and 257 gives 512. The
    // inner maximum lifts zero and negative lengths to 256.
    return std::max(length + (kGranule - 1), kGranule) & ~(kGranule - 1);
}

std::shared_ptr<gpu::Buffer> DSRPrivateResourceAllocator::makePrivateBuffer(int64_t length,
                                                                          std::optional<std::string> label) {
    const auto granted = grantedLength(length);
    if (!granted || !device_) return nullptr;
    // Held across both placement and counting, so stats() never sees a buffer counted without its
    // bytes.
    std::lock_guard lock(lock_);
    std::shared_ptr<gpu::Buffer> buffer;
    if (heap_) buffer = heap_->newBuffer(static_cast<uint64_t>(*granted));
    if (!buffer) buffer = device_->newBuffer(static_cast<uint64_t>(*granted), gpu::StorageMode::gpuPrivate);
    if (!buffer) return nullptr;
    buffer->setLabel(label.value_or(std::string()));
    // Counts the rounded size, not the requested one: a 300-byte request adds 512.
    allocatedBytes_ += *granted;
    bufferCount_ += 1;
    return buffer;
}

std::shared_ptr<gpu::Buffer> DSRPrivateResourceAllocator::uploadPrivateBuffer(
    const void* bytes, int64_t length, const std::shared_ptr<gpu::CommandQueue>& commandQueue,
    std::optional<std::string> label) {
    if (length < 1 || !bytes) return nullptr;
    // Takes and releases `lock_` itself. The mutex is not recursive, so it must not be held here.
    auto destination = makePrivateBuffer(length, std::move(label));
    if (!destination) return nullptr;
    const auto count = static_cast<uint64_t>(length);
    // `device_` is not null here, since makePrivateBuffer gives nothing without one. Staging holds
    // exactly `length` bytes, so the copy does not write the destination's padding.
    auto staging = device_->newBuffer(bytes, count, gpu::StorageMode::shared, "dsr upload staging");
    if (!staging || !commandQueue) return nullptr;
    auto commandBuffer = commandQueue->commandBuffer();
    if (!commandBuffer) return nullptr;
    auto blit = commandBuffer->blitCommandEncoder();
    if (!blit) return nullptr;
    blit->copyBuffer(staging, 0, destination, 0, count);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // A copy that did not complete leaves the destination's bytes undefined: hand out nothing.
    if (commandBuffer->status() != gpu::CommandBufferStatus::completed) return nullptr;
    std::lock_guard lock(lock_);
    // Reached only after a completed copy, and counts unrounded bytes: a 300-byte upload adds 300
    // here but 512 to the allocated total.
    totalStagingReleased_ += length;
    return destination;
}

DSRPrivateAllocationStats DSRPrivateResourceAllocator::stats() const {
    std::lock_guard lock(lock_);
    return {heap_ ? static_cast<int64_t>(heap_->size()) : 0, allocatedBytes_, bufferCount_, totalStagingReleased_};
}
