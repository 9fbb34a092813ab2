/*
 * Checks that frame times are held between 0.001 and 0.05 seconds, both in the clamp function and
 * in a clock that reports the time between its ticks.
 */
#include "VellamoorCore/Render/VellamFrameStepSource.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(FrameStepSource, FrameTimesAreClampedToOneMillisecondAndFiftyMilliseconds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, float> cases[] = {
        {0.0, 0.001f}, {-1.0, 0.001f}, {0.0002, 0.001f}, {0.0009, 0.001f}, {nan, 0.001f}, {0.001, 0.001f},
        {0.016, 0.016f}, {1.0 / 60.0, static_cast<float>(1.0 / 60.0)}, {0.05, 0.05f}, {0.2, 0.05f}, {2.0, 0.05f},
        {inf, 0.05f},
    };
    for (const auto& [seconds, expected] : cases) {
        // Equality works because times within the range are only narrowed to float.
        EXPECT_EQ(VellamFrameStepSource::clampFrameSeconds(seconds), expected) << seconds;
    }
}

TEST(FrameStepSource, TheHeadlessClockPassesTheClampedTimeSinceItsPreviousTick) {
    double now = 10.0;
    // The clock reads now by reference, so assigning to it moves time.
    VellamHeadlessFrameClock clock([&] { return now; });
    clock.tick();  // no callback yet: nothing to tell, but the time is taken
    std::vector<float> steps;
    clock.onFrameStep = [&](float dt) { steps.push_back(dt); };
    now = 10.02;
    clock.tick();
    now = 11.0;  // a stall
    clock.tick();
    clock.tick();  // no time at all
    // Four ticks give three steps: 0.02, then 0.98 cut to 0.05, then 0 raised to 0.001.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NEAR(steps[0], 0.02f, 1e-6f);
    EXPECT_EQ(steps[1], 0.05f);
    EXPECT_EQ(steps[2], 0.001f);
}
