#include "DrumveilCreatorStudio/KivViralStreamerTheatreAndHapticsV1250.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ReplayFrame, QuantisesRoundsHalfAwayFromZeroAndClamps) {
    struct Case { float fwd, strafe, yaw; int forwardQ, strafeQ, yawQ; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.5f, -1.0f, 0.0125f, 50, -100, 13},
        {2.0f, 0.0f, 40.0f, 127, 0, 32767},
        {-2.0f, 0.0f, -40.0f, -128, 0, -32768},
        {0.005f, -0.005f, -0.0125f, 1, -1, -13},
        {1.27f, -1.28f, 32.767f, 127, -128, 32767},
        {nan, inf, -inf, 0, 127, -32768},
    };
    for (const auto& c : cases) {
        const KivReplayInputFrameV1250 f(16, c.fwd, c.strafe, c.yaw, 3);
        EXPECT_EQ(f.dtMs, 16);
        EXPECT_EQ(f.moveForwardQ, c.forwardQ) << c.fwd;
        EXPECT_EQ(f.moveStrafeQ, c.strafeQ) << c.strafe;
        EXPECT_EQ(f.yawDeltaQ, c.yawQ) << c.yaw;
        EXPECT_EQ(f.actionMask, 3);
        EXPECT_EQ(f.pad, 0);
    }
}

}  // namespace
