// Buffers placed in a heap: first-fit placement, refusals, merging of freed ranges, and that placed
// buffers hold their own bytes on the GPU.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

using namespace plat::gpu;

// Checks how a heap hands out and takes back ranges, then that its buffers work as separate memory
// in GPU copies, and last how a command buffer ends when the device refuses it. The placement test
// replays a table of steps against one heap, where each row depends on the ranges left by the rows
// before it, so rows cannot be reordered or dropped alone. Buffers give their range back when
// their last reference goes.
TEST(GpuHeap, PlacementRefusalAndMergingTable) {
    VELLAM_REQUIRE_GPU(device);
    EXPECT_EQ(device->newHeap(0, StorageMode::gpuPrivate), nullptr);
    auto heap = device->newHeap(4096, StorageMode::gpuPrivate, "test heap");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->size(), 4096u);

    // Lengths are multiples of 256 (every alignment a driver asks of a storage buffer divides it), so
    // the offsets are the same on every device.
    constexpr uint64_t kRefused = UINT64_MAX;
    const struct Step {
        const char* name;   // the buffer placed or dropped
        bool drop;
        uint64_t length;
        uint64_t offset;    // where it must land, or kRefused
    } steps[] = {
        {"a", false, 1024, 0},
        {"b", false, 2048, 1024},
        {"too big for the rest", false, 2048, kRefused},
        {"d", false, 1024, 3072},
        {"full", false, 256, kRefused},
        {"b", true, 0, 0},
        {"e", false, 1536, 1024},
        {"f", false, 512, 2560},
        {"a", true, 0, 0},
        {"e", true, 0, 0},  // merges with a's range before it
        {"g", false, 2560, 0},
        {"zero", false, 0, kRefused},
        {"larger than the heap", false, 4097, kRefused},
        {"near the limit", false, UINT64_MAX - 100, kRefused},
    };
    std::map<std::string, std::shared_ptr<Buffer>> live;
    for (const Step& s : steps) {
        if (s.drop) {
            // The map holds the test's only lasting reference, so erasing the entry frees the
            // range. Dropping e joins 1024 to 2559 with the free 0 to 1023, and only that union of
            // 2560 bytes has room for g at offset 0.
            live.erase(s.name);
            continue;
        }
        auto buffer = heap->newBuffer(s.length, s.name);
        if (s.offset == kRefused) {
            EXPECT_EQ(buffer, nullptr) << s.name;
            continue;
        }
        ASSERT_NE(buffer, nullptr) << s.name;
        EXPECT_EQ(buffer->heap(), heap) << s.name;
        EXPECT_EQ(buffer->heapOffset(), s.offset) << s.name;
        EXPECT_EQ(buffer->length(), s.length) << s.name;
        EXPECT_EQ(buffer->storageMode(), StorageMode::gpuPrivate);
        EXPECT_EQ(buffer->contents(), nullptr);
        live[s.name] = buffer;
    }
    // The survivors d, f and g take 1024 + 512 + 2560 bytes, which fills the heap; the refused
    // requests have used up nothing.
    EXPECT_EQ(heap->usedSize(), 4096u);
    live.clear();
    EXPECT_EQ(heap->usedSize(), 0u);
    EXPECT_EQ(heap->maxAvailableSize(), 4096u);  // every range merged back into one
}

TEST(GpuHeap, PlacedBuffersKeepTheirOwnBytes) {
    VELLAM_REQUIRE_GPU(device);
    auto shared = device->newHeap(8192, StorageMode::shared, "shared heap");
    auto gpuOnly = device->newHeap(8192, StorageMode::gpuPrivate, "private heap");
    ASSERT_TRUE(shared && gpuOnly);
    auto in = shared->newBuffer(1024);
    auto out = shared->newBuffer(1024);
    std::vector<std::shared_ptr<Buffer>> middle{gpuOnly->newBuffer(512), gpuOnly->newBuffer(1024)};
    ASSERT_TRUE(in && out && middle[0] && middle[1]);
    ASSERT_NE(in->contents(), nullptr);
    // Buffers of a shared heap lie in one mapping, so their CPU addresses are as far apart as
    // their offsets.
    EXPECT_EQ(static_cast<uint8_t*>(out->contents()) - static_cast<uint8_t*>(in->contents()),
              static_cast<std::ptrdiff_t>(out->heapOffset() - in->heapOffset()));
    std::vector<uint8_t> pattern(1024);
    std::iota(pattern.begin(), pattern.end(), uint8_t(7));
    std::memcpy(in->contents(), pattern.data(), pattern.size());
    std::memset(out->contents(), 0, 1024);

    auto commandBuffer = device->newCommandQueue("heap test")->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->fillBuffer(middle[0], 0, 512, 0xAB);
    blit->copyBuffer(in, 0, middle[1], 0, 1024);
    blit->copyBuffer(middle[1], 0, out, 0, 1024);
    // Must take effect after the copy that fills the whole of out, or the pattern would cover
    // these 24 bytes again. The pattern's own tail runs from 0xEF past 0xFF to 6 and never equals
    // 0xAB, so a wrong order shows.
    blit->copyBuffer(middle[0], 0, out, 1000, 24);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
    std::vector<uint8_t> expected = pattern;
    std::fill(expected.begin() + 1000, expected.end(), uint8_t(0xAB));
    EXPECT_EQ(std::memcmp(out->contents(), expected.data(), expected.size()), 0);
}

TEST(GpuDevice, RefusedSubmissionEndsInError) {
    VELLAM_REQUIRE_GPU(device);
    auto buffer = device->newBuffer(256, StorageMode::shared);
    device->refuseSubmissionsForTesting(true);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->fillBuffer(buffer, 0, 256, 1);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // The default device is shared by the tests of this process, so the refusal is lifted before
    // the check. The wait above has to return although the work was refused.
    device->refuseSubmissionsForTesting(false);
    EXPECT_EQ(commandBuffer->status(), CommandBufferStatus::error);
}
