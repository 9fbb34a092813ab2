// The session's side of the live-device check: the frame-rate rule as a table, and a session without a
// renderer that leaves the check undone (its real run, with frames, is the game binary's end-to-end test).
#include "SessionRig.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LiveDeviceCheck, FrameRateIsTheUpperMedianOfPositiveGpuTimesCappedAt240) {
    struct Case {
        const char* behaviour;
        std::vector<double> gpuMs;
        double lastRenderFrameMs;
        double fps;
    };
    std::vector<double> twentyFour;
    for (int i = 24; i >= 1; --i) twentyFour.push_back(i);  // the 13th smallest is 13 ms
    const Case cases[] = {
        {"24 samples: the 13th smallest", twentyFour, 0, 1000.0 / 13},
        {"5 positive samples among zeros: the 3rd smallest", {0, 50, 0, 10, 40, 0, 20, 30}, 0, 1000.0 / 30},
        {"2.5 ms is 400 fps, capped at 240", {2.5}, 0, 240},
        {"25 ms is 40 fps", {25, 25, 25}, 0, 40},
        {"below 0.5 ms is 240", {0.2, 0.3}, 0, 240},
        {"no sample: the last on-screen frame time", {}, 20, 50},
        {"no sample and a last frame time under 1 ms: 240", {0, 0}, 0.8, 240},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VellamoorSessionController::liveDeviceMeasuredFPS(c.gpuMs, c.lastRenderFrameMs), c.fps) << c.behaviour;
    }
}

TEST(LiveDeviceCheck, WithoutARendererTheCheckEndsSilently) {
    sessiontest::SessionRig rig;
    testing::internal::CaptureStdout();
    rig->executeLiveDeviceRealismQA();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(rig->didRunLiveDeviceQAGate());
}

}  // namespace
