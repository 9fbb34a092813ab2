/*
 * Hands out short-lived CPU and GPU memory by moving two cursors through the current ring. The
 * constructor takes all ring memory at once, both slice calls go through one reservation step, and
 * beginNextFrame moves to the next ring and rewinds the cursors. Requests that cannot be served
 * return nothing and raise the fallback counter, leaving the caller to find memory elsewhere.
 */
#include "DrumveilSiliconRuntime/Resources/DSRTransientMemoryPool.hpp"

#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Resources.hpp"

#include <algorithm>
#include <new>
#include <string>

#include <unistd.h>

namespace gpu = plat::gpu;

namespace {

// Equal to the CPU granule, so every CPU slice starts on a 64-byte boundary. Allocation and
// release must both use this value.
constexpr std::align_val_t kCPUBlockAlignment{64};

// Wanted sizes from which rounding up to 256 would pass the signed 64-bit limit.
constexpr int64_t kMaxWantedBytesPerRing = INT64_MAX - (DSRTransientMemoryPool::kGPUGranule - 1);

// Returns 0 only for a size too large to round, which the constructor takes as "no rings".
// Otherwise 300000 becomes 300032, while 100 or a negative size becomes the minimum of 262144.
int64_t roundedRingBytes(int64_t wanted) {
    if (wanted > kMaxWantedBytesPerRing) return 0;
    const int64_t rounded = wanted <= 0 ? 0 : (wanted + 255) & ~int64_t(255);
    return std::max(rounded, DSRTransientMemoryPool::kMinimumBytesPerRing);
}

// All ring memory is taken up front: more than the machine holds cannot be had, and asking for it
// would only exhaust memory ring by ring.
bool machineCanHold(int64_t rings, int64_t bytesPerRing) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // When the system does not report its memory, the check is passed and the allocations
    // themselves decide.
    if (pages <= 0 || pageSize <= 0) return true;
    const auto physical = static_cast<double>(pages) * static_cast<double>(pageSize);
    // The product is formed in doubles because rings times bytes could overflow 64-bit integers.
    return static_cast<double>(rings) * static_cast<double>(bytesPerRing) <= physical;
}

}  // namespace

// Memory from the aligned form of new[] must go back through the matching aligned delete[]; the
// default deleter would not do that.
void DSRTransientMemoryPool::AlignedFree::operator()(uint8_t* block) const { ::operator delete[](block, kCPUBlockAlignment); }

DSRTransientMemoryPool::DSRTransientMemoryPool(std::shared_ptr<gpu::Device> device, int64_t ringCount,
                                               int64_t bytesPerRing)
    : ringCount_(std::max<int64_t>(ringCount, 2)), bytesPerRing_(roundedRingBytes(bytesPerRing)) {
    // Leaves both ring lists empty while ringCount_ keeps its value, so frames still advance and
    // every slice is refused.
    if (bytesPerRing_ == 0 || !machineCanHold(ringCount_, bytesPerRing_)) return;
    const auto size = static_cast<size_t>(bytesPerRing_);
    for (int64_t i = 0; i < ringCount_; ++i) {
        // Rings that cannot be had are left out in order, as GPU rings are: their frames refuse slices.
        auto* block = static_cast<uint8_t*>(::operator new[](size, kCPUBlockAlignment, std::nothrow));
        if (!block) break;
        cpuRings_.emplace_back(block);
        // Without a device the loop goes on, and the pool still gets its CPU rings.
        if (!device) continue;
        if (auto buffer = device->newBuffer(static_cast<uint64_t>(size), gpu::StorageMode::shared,
                                            "DSR_TransientRing_" + std::to_string(i))) {
            gpuRings_.push_back(std::move(buffer));
        }
    }
}

DSRTransientMemoryPool::~DSRTransientMemoryPool() = default;

// The caller must hold `lock_`. Both cursors stay multiples of their granule, because each starts
// at 0 and grows only by rounded sizes.
std::optional<int64_t> DSRTransientMemoryPool::reserve(int64_t byteCount, int64_t granule, int64_t& cursor) {
    const int64_t wanted = std::max<int64_t>(byteCount, 1);
    // Anything larger than a ring can never fit; refusing it first keeps the rounding from overflowing.
    if (wanted > bytesPerRing_) {
        fallbacks_ += 1;
        return std::nullopt;
    }
    // 100 bytes take 128 with the 64-byte granule and 256 with the GPU granule.
    const int64_t reserved = (wanted + granule - 1) / granule * granule;
    // Compares with the space left rather than adding to the cursor, so the sum cannot overflow. A
    // request that exactly fills the ring is served.
    if (reserved > bytesPerRing_ - cursor) {
        fallbacks_ += 1;
        return std::nullopt;
    }
    const int64_t start = cursor;
    cursor += reserved;
    // CPU and GPU cursors are measured separately, so the peak is the larger of the two and not
    // their sum.
    peakUsage_ = std::max(peakUsage_, cursor);
    totalSlices_ += 1;
    return start;
}

void* DSRTransientMemoryPool::allocateCPUSlice(int64_t byteCount) {
    std::lock_guard lock(lock_);
    // The ring index runs over ringCount_, which can exceed the number of rings that got memory.
    if (currentRing_ >= static_cast<int64_t>(cpuRings_.size())) {
        fallbacks_ += 1;
        return nullptr;
    }
    const auto start = reserve(byteCount, kCPUGranule, cpuCursor_);
    if (!start) return nullptr;
    return cpuRings_[static_cast<size_t>(currentRing_)].get() + *start;
}

std::optional<DSRTransientGPUSlice> DSRTransientMemoryPool::allocateGPUSlice(int64_t byteCount) {
    std::lock_guard lock(lock_);
    if (currentRing_ >= static_cast<int64_t>(gpuRings_.size())) {
        fallbacks_ += 1;
        return std::nullopt;
    }
    const auto start = reserve(byteCount, kGPUGranule, gpuCursor_);
    if (!start) return std::nullopt;
    const auto& buffer = gpuRings_[static_cast<size_t>(currentRing_)];
    // The slice reports the requested length: asking for 0 bytes gives length 0, though 256 bytes
    // were reserved.
    return DSRTransientGPUSlice{buffer, *start, byteCount, static_cast<uint8_t*>(buffer->contents()) + *start};
}

void DSRTransientMemoryPool::beginNextFrame() {
    std::lock_guard lock(lock_);
    peakUsage_ = std::max({peakUsage_, cpuCursor_, gpuCursor_});
    // With two rings the indices run 0, 1, 0, so memory handed out in one frame is reused two
    // frames later.
    currentRing_ = (currentRing_ + 1) % ringCount_;
    cpuCursor_ = 0;
    gpuCursor_ = 0;
}

DSRTransientPoolStats DSRTransientMemoryPool::stats() const {
    std::lock_guard lock(lock_);
    return {ringCount_, bytesPerRing_, totalSlices_, peakUsage_, fallbacks_};
}
