#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace worldlivingenginetests {
namespace {

TEST(WorldLivingEngine, BuiltWithTheUnchangedSeedAndNeverStepped) {
    for (const uint64_t seed : {uint64_t{0}, uint64_t{0xFEEDFACEull}}) {
        VellamoorWorld world(seed);
        ASSERT_NE(world.livingWorldEngine, nullptr);
        EXPECT_EQ(world.livingWorldEngine->worldSeed(), seed);  // 0 stays 0 although the match generator does not
        EXPECT_EQ(world.livingWorldEngine->rngState(), seed);
        for (int i = 0; i < 30; ++i) world.step(1.0f / 60.0f);
        EXPECT_EQ(world.livingWorldEngine->simulatedHoursElapsed(), 0.0);
        EXPECT_TRUE(world.livingWorldEngine->historyEvents().empty());
    }
}

}  // namespace
}  // namespace worldlivingenginetests
