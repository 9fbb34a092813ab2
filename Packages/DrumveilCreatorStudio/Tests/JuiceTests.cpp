#include "DrumveilCreatorStudio/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JuiceKernel, ImpactFromRestFollowsTheIntensityClamp) {
    struct Case { double intensity; double trauma; double squashX; double squashY; };
    const Case cases[] = {
        {0.8, 0.68, 1.224, 0.808},
        {0.0, 0.0425, 1.014, 0.988},
        {-3.0, 0.0425, 1.014, 0.988},
        {kNaN, 0.0425, 1.014, 0.988},
        {5.0, 0.85, 1.28, 0.76},
        {1.0, 0.85, 1.28, 0.76},
        {0.18, 0.153, 1.0504, 0.9568},
    };
    for (const auto& c : cases) {
        KivJuicePhysicsKernelV1030 k;
        k.triggerImpact(c.intensity, 0.01);
        EXPECT_NEAR(k.trauma, c.trauma, 1e-12) << c.intensity;
        EXPECT_NEAR(k.squashScaleX, c.squashX, 1e-12) << c.intensity;
        EXPECT_NEAR(k.squashScaleY, c.squashY, 1e-12) << c.intensity;
        EXPECT_EQ(k.hitStopRemaining, 0.01);
        EXPECT_EQ(k.totalImpactCount, 1);
    }
}

TEST(JuiceKernel, TwoImpactsAddTraumaUpToOneKeepTheLongerHitStopAndTheLastSquash) {
    KivJuicePhysicsKernelV1030 k;
    k.triggerImpact(0.82, 0.06);
    k.triggerImpact(0.8, 0.01);
    EXPECT_EQ(k.trauma, 1.0);
    EXPECT_EQ(k.hitStopRemaining, 0.06);
    EXPECT_NEAR(k.squashScaleX, 1.224, 1e-12);
    EXPECT_EQ(k.totalImpactCount, 2);
    k.triggerImpact(0.5, kNaN);  // a non-finite hit-stop never freezes
    EXPECT_EQ(k.hitStopRemaining, 0.06);
}

TEST(JuiceKernel, HitStopFreezesTwoSixtiethSteps) {
    KivJuicePhysicsKernelV1030 k;
    k.triggerImpact(0.8, 0.045);
    EXPECT_TRUE(k.step(1.0 / 60));
    EXPECT_NEAR(k.hitStopRemaining, 0.045 - 1.0 / 60, 1e-12);
    EXPECT_TRUE(k.step(1.0 / 60));
    EXPECT_FALSE(k.step(1.0 / 60));
    EXPECT_EQ(k.hitStopRemaining, 0.0);
}

TEST(JuiceKernel, StepClampsFrameTimeAndRelaxes) {
    struct Case { double dt; double used; };
    const Case cases[] = {{0.0, 1.0 / 240}, {-1.0, 1.0 / 240}, {kNaN, 1.0 / 240},
                          {std::numeric_limits<double>::infinity(), 1.0 / 240}, {1.0, 0.05}, {0.02, 0.02}};
    for (const auto& c : cases) {
        KivJuicePhysicsKernelV1030 k;
        k.triggerImpact(0.8, 1.0);
        k.step(c.dt);
        EXPECT_NEAR(k.hitStopRemaining, 1.0 - c.used, 1e-12) << c.dt;
        EXPECT_NEAR(k.trauma, 0.68 - 1.9 * c.used, 1e-12) << c.dt;
        const double kk = std::min(14 * c.used, 1.0);
        EXPECT_NEAR(k.squashScaleX, 1.224 + (1 - 1.224) * kk, 1e-12) << c.dt;
        EXPECT_NEAR(k.squashScaleY, 0.808 + (1 - 0.808) * kk, 1e-12) << c.dt;
    }
}

TEST(JuiceKernel, TraumaReachesZeroAfterAbout358ms) {
    KivJuicePhysicsKernelV1030 k;
    k.triggerImpact(0.8, 0);
    double t = 0;
    while (k.trauma > 0) {
        k.step(0.001);  // clamped up to 1/240
        t += 1.0 / 240;
    }
    EXPECT_NEAR(t, 0.68 / 1.9, 1.0 / 240);
    EXPECT_EQ(k.totalImpactCount, 1);
    EXPECT_GE(k.trauma, 0.0);
}

}  // namespace
