#include "Platform/Core/MemoryRoom.hpp"

#include "Tests/Support/AddressSpaceLimit.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Room is asked for all the blocks together, and none of them is kept.
TEST(MemoryRoom, SaysWhetherBlocksWouldFitTogether) {
    struct Case {
        const char* name;
        size_t bytes, count;
        bool room;
    };
    const Case cases[] = {
        {"one small block", size_t(1) << 20, 1, true},
        {"several small blocks", size_t(1) << 20, 8, true},
        {"no block at all", size_t(1) << 20, 0, true},
        {"more than any address space", size_t(1) << 62, 1, false},
        {"blocks that fit one by one but not together", size_t(1) << 46, 8, false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::hasRoomFor(c.bytes, c.count), c.room) << c.name;
}

// Under a user's address-space limit with 256 MB left, where each block alone fits: the answer counts
// every block, and the limit is named in the note a library's failure carries.
TEST(MemoryRoom, CountsEveryBlockUnderAnAddressSpaceLimit) {
    constexpr uint64_t kHeadroom = uint64_t(256) << 20;
    constexpr size_t kBlock = size_t(96) << 20;
    struct Case {
        const char* name;
        size_t bytes, count;
        bool room;
    };
    static constexpr Case cases[] = {
        {"one block", kBlock, 1, true},
        {"two blocks", kBlock, 2, true},
        {"eight blocks, each of which fits alone", kBlock, 8, false},
        {"three blocks, each of which fits alone", kBlock, 3, false},
        {"one block larger than the room", size_t(512) << 20, 1, false},
        {"threads' stacks", 0, 4, true},
        {"a hundred threads' stacks", 0, 100, false},
    };
    static_assert(std::size(cases) <= 7, "one bit of the copy's exit status per case");
    constexpr int kKept = 0xFF;
    const auto run = vellamtest::runUnderAddressSpaceLimit(kHeadroom, 0, [] {
        int answers = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const bool room = c.bytes == 0 ? plat::hasRoomForThreads(c.count) : plat::hasRoomFor(c.bytes, c.count);
            if (room) answers |= 1 << i;
        }
        // Nothing stays mapped: the first case still fits after all the others.
        return plat::hasRoomFor(kBlock) ? answers : kKept;
    });
    if (run) {
        ASSERT_NE(run->exitStatus, -1) << run->output;
        ASSERT_NE(run->exitStatus, kKept) << "a block was kept";
        ASSERT_LT(run->exitStatus, 1 << std::size(cases)) << run->output;
        for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ((run->exitStatus >> i & 1) != 0, cases[i].room) << cases[i].name;
    }
    const auto noted = vellamtest::runUnderAddressSpaceLimit(kHeadroom, 1, [] {
        const auto limit = plat::addressSpaceLimit();
        if (!limit) return 1;
        const std::string expected = " (under an address-space limit of " + std::to_string(*limit / (1024 * 1024)) + " MB)";
        return plat::memoryLimitNote() == expected ? 0 : 2;
    });
    if (noted) {
        EXPECT_EQ(noted->exitStatus, 0) << noted->output;
    }
    if (!plat::addressSpaceLimit()) {
        EXPECT_EQ(plat::memoryLimitNote(), "");
    }
}

}  // namespace
