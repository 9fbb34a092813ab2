#pragma once
// GPU-only buffers carved from one private heap (falling back to the device when the heap cannot serve
// a request), filled from CPU bytes through a shared staging buffer and a GPU copy, with running totals.
// - Owner: whoever makes it; buffers handed out live as long as their holders (a heap buffer keeps the
//   heap's memory alive). The totals only grow: there is no release operation.
// - Thread: every operation may be called from any thread; one lock guards placement and the totals,
//   the staging copy and its wait run outside it.
// - Failure: absence of a result is the only signal. A length whose rounding would pass the integer
//   limit is refused before rounding; an upload whose copy did not complete gives nothing.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plat::gpu {
class Buffer;
class CommandQueue;
class Device;
class Heap;
}  // namespace plat::gpu

struct DSRPrivateAllocationStats {
    int64_t heapSizeBytes = 0;
    int64_t allocatedPrivateBytes = 0;
    int64_t activePrivateBuffers = 0;
    int64_t stagingBytesReleased = 0;

    static constexpr auto jsonFields() {
        using R = DSRPrivateAllocationStats;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("heapSizeBytes", &R::heapSizeBytes, plat::wholeNumber),
                                plat::field("allocatedPrivateBytes", &R::allocatedPrivateBytes, plat::wholeNumber),
                                plat::field("activePrivateBuffers", &R::activePrivateBuffers, plat::wholeNumber),
                                plat::field("stagingBytesReleased", &R::stagingBytesReleased, plat::wholeNumber));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRPrivateAllocationStats fromJSON(const plat::json& object) {
        return plat::readRecord<DSRPrivateAllocationStats>(object);
    }
    bool operator==(const DSRPrivateAllocationStats&) const = default;
};

class DSRPrivateResourceAllocator final {
public:
    static constexpr int64_t kMinimumHeapBytes = 4194304;
    static constexpr int64_t kGranule = 256;
    // The largest length that can be rounded up to the granule within the signed 64-bit range.
    static constexpr int64_t kMaxLength = INT64_MAX - (kGranule - 1);

    // The heap is max(heapSizeBytes, 4 MiB), private; when the device refuses it, every buffer comes
    // from the device. Never fails.
    DSRPrivateResourceAllocator(std::shared_ptr<plat::gpu::Device> device, int64_t heapSizeBytes);

    // The granted length: `length` rounded up to a multiple of 256, at least 256; nothing above kMaxLength.
    static std::optional<int64_t> grantedLength(int64_t length);

    // A private buffer of the granted length, from the heap or else the device; counted when made.
    std::shared_ptr<plat::gpu::Buffer> makePrivateBuffer(int64_t length, std::optional<std::string> label = std::nullopt);
    // A private buffer whose first `length` bytes are a copy of `bytes`; returns after the GPU copy has
    // completed. Nothing when `length` < 1, a buffer, the command buffer or the copy fails.
    std::shared_ptr<plat::gpu::Buffer> uploadPrivateBuffer(const void* bytes, int64_t length,
                                                           const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue,
                                                           std::optional<std::string> label = std::nullopt);
    DSRPrivateAllocationStats stats() const;

private:
    std::shared_ptr<plat::gpu::Device> device_;
    std::shared_ptr<plat::gpu::Heap> heap_;
    mutable std::mutex lock_;
    int64_t allocatedBytes_ = 0;
    int64_t bufferCount_ = 0;
    int64_t totalStagingReleased_ = 0;
};
