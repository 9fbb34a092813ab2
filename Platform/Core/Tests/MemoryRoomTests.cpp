#include "Platform/Core/MemoryRoom.hpp"

#include <gtest/gtest.h>

#include <cstddef>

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

}  // namespace
