#include "Platform/Core/MemoryRoom.hpp"

#include "Tests/Support/AddressSpaceLimit.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
TEST(MemoryRoomDeathTest, CountsEveryBlockUnderAnAddressSpaceLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
        {"four threads' stacks", 0, 4, true},
        {"a hundred threads' stacks", 0, 100, false},
    };
    // One letter per case, y for room and n for none, and whether a block was kept after all of them.
    std::string expected = "room ";
    for (const Case& c : cases) expected += c.room ? 'y' : 'n';
    EXPECT_EXIT(
        {
            vellamtest::limitAddressSpace(kHeadroom);
            std::string answers = "room ";
            for (const Case& c : cases) answers += (c.bytes == 0 ? plat::hasRoomForThreads(c.count) : plat::hasRoomFor(c.bytes, c.count)) ? 'y' : 'n';
            std::fprintf(stderr, "%s, %s\n", answers.c_str(), plat::hasRoomFor(kBlock) ? "none kept" : "one kept");
            std::fflush(nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), expected + ", none kept");
    EXPECT_EXIT(
        {
            vellamtest::limitAddressSpace(kHeadroom);
            const auto limit = plat::addressSpaceLimit();
            const bool named = limit && plat::memoryLimitNote() == " (under an address-space limit of " + std::to_string(*limit >> 20) + " MB)";
            std::fprintf(stderr, "%s: %s\n", named ? "named" : "not named", plat::memoryLimitNote().c_str());
            std::fflush(nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^named: ");
    if (!plat::addressSpaceLimit()) {
        EXPECT_EQ(plat::memoryLimitNote(), "");
    }
}

}  // namespace
