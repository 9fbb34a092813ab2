#pragma once
// A per-frame bump allocator over a fixed set of rings: each ring is one 64-byte-aligned CPU block and,
// with a device, one shared GPU buffer of the same size that slices are carved from by offset. Frames
// move cyclically over the rings; nothing is freed slice by slice.
// - Owner: whoever makes it; pointers and slices are valid while the pool lives. The pool does not track
//   GPU completion: work on a ring's slices must finish before the ring comes round again.
// - Thread: one lock guards cursors, ring index and counters; slices may be taken from any thread.
// - Failure: a request that does not fit what is left of the ring is refused and counted as a fallback,
//   and so is one larger than a whole ring (checked before rounding, so sizes near the integer limit
//   cannot overflow). A ring size that cannot be rounded, rings that together exceed the machine's
//   memory, or rings whose memory is refused leave the pool without those rings: every slice of their
//   frames is refused and counted.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat::gpu {
class Buffer;
class Device;
}  // namespace plat::gpu

struct DSRTransientGPUSlice {
    std::shared_ptr<plat::gpu::Buffer> buffer;
    int64_t offset = 0;
    int64_t length = 0;  // as asked for, not the reserved size
    void* contents = nullptr;
};

struct DSRTransientPoolStats {
    int64_t ringFrames = 0;
    int64_t bytesPerRing = 0;
    int64_t totalSlicesServed = 0;
    int64_t peakFrameUsageBytes = 0;
    int64_t heapFallbackCount = 0;

    static constexpr auto jsonFields() {
        using R = DSRTransientPoolStats;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("ringFrames", &R::ringFrames, plat::wholeNumber),
                                plat::field("bytesPerRing", &R::bytesPerRing, plat::wholeNumber),
                                plat::field("totalSlicesServed", &R::totalSlicesServed, plat::wholeNumber),
                                plat::field("peakFrameUsageBytes", &R::peakFrameUsageBytes, plat::wholeNumber),
                                plat::field("heapFallbackCount", &R::heapFallbackCount, plat::wholeNumber));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRTransientPoolStats fromJSON(const plat::json& object) { return plat::readRecord<DSRTransientPoolStats>(object); }
    bool operator==(const DSRTransientPoolStats&) const = default;
};

class DSRTransientMemoryPool final {
public:
    static constexpr int64_t kMinimumBytesPerRing = 262144;
    static constexpr int64_t kCPUGranule = 64;
    static constexpr int64_t kGPUGranule = 256;

    // At least 2 rings of at least 256 KiB, rounded up to 256 bytes. `device` may be null (no GPU rings).
    DSRTransientMemoryPool(std::shared_ptr<plat::gpu::Device> device, int64_t ringCount, int64_t bytesPerRing);
    ~DSRTransientMemoryPool();
    DSRTransientMemoryPool(const DSRTransientMemoryPool&) = delete;
    DSRTransientMemoryPool& operator=(const DSRTransientMemoryPool&) = delete;

    int64_t ringCount() const { return ringCount_; }
    // 0 when the wanted size could not be rounded (the pool then has no ring memory).
    int64_t bytesPerRing() const { return bytesPerRing_; }

    // `byteCount` (at least 1) rounded up to 64 bytes in the current ring's CPU block, or nothing.
    void* allocateCPUSlice(int64_t byteCount);
    // `byteCount` (at least 1) rounded up to 256 bytes in the current ring's GPU buffer, or nothing.
    std::optional<DSRTransientGPUSlice> allocateGPUSlice(int64_t byteCount);
    // Ends the frame: the next ring, both cursors back to 0.
    void beginNextFrame();
    DSRTransientPoolStats stats() const;

private:
    struct AlignedFree {
        void operator()(uint8_t* block) const;
    };
    // Reserves `byteCount` rounded to `granule` from `cursor`; the old cursor, or nothing (counted).
    std::optional<int64_t> reserve(int64_t byteCount, int64_t granule, int64_t& cursor);

    int64_t ringCount_;
    int64_t bytesPerRing_;
    std::vector<std::unique_ptr<uint8_t, AlignedFree>> cpuRings_;
    std::vector<std::shared_ptr<plat::gpu::Buffer>> gpuRings_;
    mutable std::mutex lock_;
    int64_t currentRing_ = 0;
    int64_t cpuCursor_ = 0;
    int64_t gpuCursor_ = 0;
    int64_t totalSlices_ = 0;
    int64_t peakUsage_ = 0;
    int64_t fallbacks_ = 0;
};
