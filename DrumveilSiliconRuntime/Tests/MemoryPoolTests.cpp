// The private-heap allocator and the transient ring pool: placement, rounding, refusal and totals.
#include "DrumveilSiliconRuntime/Resources/DSRPrivateResourceAllocator.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRTransientMemoryPool.hpp"

#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

namespace {

namespace gpu = plat::gpu;
// Largest signed 64-bit value, used below as a length that cannot be rounded up without
// overflowing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Private buffers are read by copying them into a shared buffer on the GPU, since the CPU has no
// view of private storage. The returned vector holds its own copy, so it outlives the shared
// buffer made here.
std::vector<uint8_t> readBack(const std::shared_ptr<gpu::Device>& device, const std::shared_ptr<gpu::Buffer>& buffer,
                              uint64_t length) {
    auto out = device->newBuffer(length, gpu::StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(buffer, 0, out, 0, length);
    blit->endEncoding();
    commandBuffer->commit();
    // The copy runs asynchronously after the commit; reading the contents before this wait could
    // return bytes the GPU has not written yet.
    commandBuffer->waitUntilCompleted();
    const auto* bytes = static_cast<const uint8_t*>(out->contents());
    return {bytes, bytes + length};
}

TEST(PrivateResourceAllocator, GrantedLengthTable) {
    const struct {
        int64_t length;
        std::optional<int64_t> granted;
    } rows[] = {
        {0, 256}, {1, 256}, {256, 256}, {257, 512}, {-5, 256}, {std::numeric_limits<int64_t>::min(), 256},
        {DSRPrivateResourceAllocator::kMaxLength, kMax & ~int64_t(255)},
        {DSRPrivateResourceAllocator::kMaxLength + 1, std::nullopt}, {kMax, std::nullopt},
    };
    // Lengths round up to a multiple of 256, with 256 as the least, so 257 gives 512 and zero or
    // negative lengths give 256. The last length that still rounds inside 64 bits gives 2^63 -
    // 256; one byte more would need 2^63, which does not fit, so the answer is empty.
    for (const auto& r : rows) EXPECT_EQ(DSRPrivateResourceAllocator::grantedLength(r.length), r.granted) << r.length;
}

TEST(PrivateResourceAllocator, HeapPlacementFallbackAndRefusal) {
    VELLAM_REQUIRE_GPU(device);
    // A wanted heap size below 4 MiB is raised to 4 MiB. Above that it is kept as asked and not
    // rounded: 4194305 stays 4194305.
    for (const auto& [wanted, size] : {std::pair{int64_t(0), int64_t(4194304)}, std::pair{int64_t(4194304), int64_t(4194304)},
                                       std::pair{int64_t(4194305), int64_t(4194305)}}) {
        EXPECT_EQ(DSRPrivateResourceAllocator(device, wanted).stats().heapSizeBytes, size) << wanted;
    }

    DSRPrivateResourceAllocator allocator(device, 0);
    const struct {
        int64_t length;
        bool made;
        bool inHeap;
    } rows[] = {
        {100, true, true}, {300, true, true}, {600, true, true},
        {5 << 20, true, false},             // beyond the heap: from the device, still counted
        {kMax, false, false},               // refused before rounding
        {int64_t(1) << 62, false, false},   // rounds fine, but no device makes it
    };
    // Holding the buffers keeps them alive through the loop, so a later request cannot be served
    // from space an earlier one gave back.
    std::vector<std::shared_ptr<gpu::Buffer>> held;
    int64_t bytes = 0;
    int64_t count = 0;
    for (const auto& r : rows) {
        auto buffer = allocator.makePrivateBuffer(r.length, "b" + std::to_string(r.length));
        ASSERT_EQ(buffer != nullptr, r.made) << r.length;
        if (buffer) {
            // The totals count granted bytes, not requested ones: 100 adds 256, 300 adds 512 and
            // 600 adds 768.
            bytes += *DSRPrivateResourceAllocator::grantedLength(r.length);
            count += 1;
            EXPECT_EQ(buffer->heap() != nullptr, r.inHeap) << r.length;
            EXPECT_EQ(buffer->storageMode(), gpu::StorageMode::gpuPrivate);
            EXPECT_EQ(buffer->label(), "b" + std::to_string(r.length));
            EXPECT_EQ(static_cast<int64_t>(buffer->length()) % 256, 0);
            held.push_back(buffer);
        }
        // Checked after refused rows too, where neither total may move.
        EXPECT_EQ(allocator.stats().allocatedPrivateBytes, bytes) << r.length;
        EXPECT_EQ(allocator.stats().activePrivateBuffers, count) << r.length;
    }
    // 256 + 512 + 768 is 1536, and 5 MiB is already a multiple of 256, so it is added unchanged.
    EXPECT_EQ(allocator.stats().allocatedPrivateBytes, 1536 + (5 << 20));
}

TEST(PrivateResourceAllocator, UploadCopiesAndRefuses) {
    VELLAM_REQUIRE_GPU(device);
    DSRPrivateResourceAllocator allocator(device, 0);
    auto queue = device->newCommandQueue("upload test");
    std::vector<uint8_t> source(1000);
    // The byte counter wraps: index 252 holds 255 and index 253 holds 0. Neighbouring bytes
    // differ, so a shifted copy would not compare equal.
    std::iota(source.begin(), source.end(), uint8_t(3));

    // An empty upload returns null and allocates nothing, although grantedLength(0) on its own
    // would answer 256.
    EXPECT_EQ(allocator.uploadPrivateBuffer(source.data(), 0, queue), nullptr);
    EXPECT_EQ(allocator.stats(), (DSRPrivateAllocationStats{4194304, 0, 0, 0}));

    auto buffer = allocator.uploadPrivateBuffer(source.data(), 1000, queue, "upload");
    ASSERT_NE(buffer, nullptr);
    // The second figure is the rounded allocation, 1000 up to 1024, while the last is the exact
    // number of bytes uploaded.
    EXPECT_EQ(allocator.stats(), (DSRPrivateAllocationStats{4194304, 1024, 1, 1000}));
    EXPECT_EQ(readBack(device, buffer, 1000), source);

    // A copy that never completes hands out nothing; the destination stays counted, the staging does not.
    device->refuseSubmissionsForTesting(true);
    auto failed = allocator.uploadPrivateBuffer(source.data(), 1000, queue);
    device->refuseSubmissionsForTesting(false);
    EXPECT_EQ(failed, nullptr);
    // The failed call added its 1024-byte destination and one buffer, but the uploaded total stays
    // at 1000.
    EXPECT_EQ(allocator.stats(), (DSRPrivateAllocationStats{4194304, 2048, 2, 1000}));

    plat::expectStrictRecord(DSRPrivateAllocationStats{4194304, 2048, 2, 1000});
}

TEST(TransientMemoryPool, ConstructionTable) {
    const struct {
        int64_t rings, bytes, expectRings, expectBytes;
    } rows[] = {
        {0, 0, 2, 262144},         {1, 262144, 2, 262144}, {2, -7, 2, 262144}, {3, 300000, 3, 300032},
        {2, kMax, 2, 0},                              // cannot be rounded: no ring memory
        {2, kMax - 255, 2, kMax & ~int64_t(255)},     // more than any machine holds: no ring memory
        {kMax, 262144, kMax, 262144},
    };
    // Fewer than two rings becomes two, and fewer than 262144 bytes becomes 262144. Other sizes
    // round up to a multiple of 256: 300000 is 1171.9 units, so 1172 units or 300032 bytes.
    for (const auto& r : rows) {
        DSRTransientMemoryPool pool(nullptr, r.rings, r.bytes);
        EXPECT_EQ(pool.ringCount(), r.expectRings) << r.rings << " " << r.bytes;
        EXPECT_EQ(pool.bytesPerRing(), r.expectBytes) << r.bytes;
        // These rows have a ring size of zero, or sizes and counts too large to reserve. The pool
        // still constructs and reports its figures, but even one byte is refused and counted as a
        // fallback.
        if (r.expectBytes == 0 || r.expectBytes > (int64_t(1) << 50) || r.expectRings > 1000) {
            EXPECT_EQ(pool.allocateCPUSlice(1), nullptr);
            EXPECT_EQ(pool.stats().heapFallbackCount, 1);
        }
    }
}

TEST(TransientMemoryPool, CPUSlicesFramesAndRefusals) {
    DSRTransientMemoryPool pool(nullptr, 2, 262144);
    // A request for zero bytes still takes a 64-byte slice, which is why the next one starts at
    // offset 64.
    auto* base = static_cast<uint8_t*>(pool.allocateCPUSlice(0));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    const struct {
        int64_t bytes;
        std::optional<int64_t> offset;  // from the ring's start, or refused
    } rows[] = {
        {100, 64},                 // after the first 64-byte slice
        {kMax, std::nullopt},      // larger than a ring: refused before rounding
        {262144, std::nullopt},    // does not fit the rest
        {262144 - 192, 192},       // fills the ring exactly
        {1, std::nullopt},         // nothing left
    };
    int64_t refused = 0;
    // The order of the rows matters, as the cursor carries over. 100 bytes round to 128 and move
    // it from 64 to 192; the two refusals after that leave it there, so 262144 - 192 bytes still
    // fit exactly.
    for (const auto& r : rows) {
        auto* p = static_cast<uint8_t*>(pool.allocateCPUSlice(r.bytes));
        if (r.offset) {
            ASSERT_NE(p, nullptr) << r.bytes;
            EXPECT_EQ(p - base, *r.offset) << r.bytes;
        } else {
            EXPECT_EQ(p, nullptr) << r.bytes;
            refused += 1;
        }
    }
    // Three slices were granted, counting the empty one, and the peak equals the whole ring
    // because the last grant filled it.
    EXPECT_EQ(pool.stats(), (DSRTransientPoolStats{2, 262144, 3, 262144, refused}));
    EXPECT_EQ(pool.allocateGPUSlice(16), std::nullopt);  // no device: every GPU slice is a fallback

    pool.beginNextFrame();
    auto* second = static_cast<uint8_t*>(pool.allocateCPUSlice(1024));
    EXPECT_NE(second, base);
    pool.beginNextFrame();
    // The first ring was full when it was left, so getting its start again shows that its cursor
    // was reset. A slice is therefore only good until its ring comes round again.
    EXPECT_EQ(pool.allocateCPUSlice(8), base);  // back on the first ring
    plat::expectStrictRecord(pool.stats());
}

TEST(TransientMemoryPool, GPUSlicesInLabelledRings) {
    VELLAM_REQUIRE_GPU(device);
    DSRTransientMemoryPool pool(device, 3, 262144);
    std::vector<std::string> labels;
    // GPU slices start on multiples of 256, but their length stays as asked. One byte moves the
    // cursor to 256 and 300 bytes move it on by 512 to 768.
    for (int frame = 0; frame < 3; ++frame) {
        auto first = pool.allocateGPUSlice(1);
        auto next = pool.allocateGPUSlice(300);
        ASSERT_TRUE(first && next);
        EXPECT_EQ(first->offset, 0);
        EXPECT_EQ(first->length, 1);
        EXPECT_EQ(next->offset, 256);
        EXPECT_EQ(next->length, 300);
        EXPECT_EQ(next->buffer, first->buffer);
        EXPECT_EQ(static_cast<uint8_t*>(next->contents), static_cast<uint8_t*>(first->buffer->contents()) + 256);
        labels.push_back(first->buffer->label());
        // After 768 bytes, 261376 are left in the ring, so this asks for one byte too many.
        EXPECT_EQ(pool.allocateGPUSlice(262144 - 768 + 1), std::nullopt);
        (void)pool.allocateCPUSlice(1024);
        pool.beginNextFrame();
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"DSR_TransientRing_0", "DSR_TransientRing_1", "DSR_TransientRing_2"}));
    // The peak is the largest single cursor (CPU 1024 > GPU 768), not their sum.
    EXPECT_EQ(pool.stats(), (DSRTransientPoolStats{3, 262144, 9, 1024, 3}));
}

}  // namespace
