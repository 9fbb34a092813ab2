/*
 * Pins the numbers of the impact feel: an impact adds trauma, sets a squash and starts a hit-stop,
 * and each step then lets them run down. The kernel tests check that arithmetic alone. The
 * controller tests check that it follows the same rule and adds pop-ups, a shake computed from
 * trauma, and observers told by property name. Expected values are worked out from the same
 * constants as the code, so changing a constant means changing the tables here.
 */
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(JuiceKernel, ImpactFromRestFollowsTheIntensityClamp) {
    struct Case { double intensity; double trauma; double squashX; double squashY; };
    // With i as the intensity held to 0.05..1, trauma is 0.85·i, squash X is 1 + 0.28·i and squash
    // Y is 1 − 0.24·i. For 0.8 that gives 0.68, 1.224 and 0.808. Zero, negative and NaN
    // intensities all land on 0.05, which gives 0.0425.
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
        // Trauma adds up over impacts, so each row needs a fresh kernel.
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
    // 0.85·0.82 + 0.85·0.8 = 1.377, which is cut to 1. The squash is replaced and not added: 1.224
    // belongs to the second impact, where the first alone would leave 1.2296.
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
    // step() returns whether hit-stop time is left after the step. 45 ms less 16.7 ms leaves 28.3,
    // then 11.7, and the third step would go below zero, so it stops at exactly 0 and returns
    // false.
    EXPECT_TRUE(k.step(1.0 / 60));
    EXPECT_NEAR(k.hitStopRemaining, 0.045 - 1.0 / 60, 1e-12);
    EXPECT_TRUE(k.step(1.0 / 60));
    EXPECT_FALSE(k.step(1.0 / 60));
    EXPECT_EQ(k.hitStopRemaining, 0.0);
}

TEST(JuiceKernel, StepClampsFrameTimeAndRelaxes) {
    struct Case { double dt; double used; };
    // Frame time is held to 1/240..0.05 s. Infinity goes to the lower end like NaN, not to 0.05,
    // because non-finite times are replaced before the upper limit counts.
    const Case cases[] = {{0.0, 1.0 / 240}, {-1.0, 1.0 / 240}, {kNaN, 1.0 / 240},
                          {std::numeric_limits<double>::infinity(), 1.0 / 240}, {1.0, 0.05}, {0.02, 0.02}};
    for (const auto& c : cases) {
        KivJuicePhysicsKernelV1030 k;
        // A one-second hit-stop outlasts the longest step, so what is missing from it afterwards
        // shows the frame time really used.
        k.triggerImpact(0.8, 1.0);
        k.step(c.dt);
        EXPECT_NEAR(k.hitStopRemaining, 1.0 - c.used, 1e-12) << c.dt;
        EXPECT_NEAR(k.trauma, 0.68 - 1.9 * c.used, 1e-12) << c.dt;
        // The squash moves this share of the way back to 1. A step of 0.02 gives 0.28, so X goes
        // from 1.224 to 1.16128. Trauma and squash relax even though the hit-stop is still
        // running.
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
    // One step takes 1.9/240 ≈ 0.0079 of trauma, so 0.68 needs 86 steps or 0.3583 s, against an
    // exact 0.3579 s. Whole steps can overshoot by at most one, hence the tolerance.
    EXPECT_NEAR(t, 0.68 / 1.9, 1.0 / 240);
    EXPECT_EQ(k.totalImpactCount, 1);
    EXPECT_GE(k.trauma, 0.0);
}

}  // namespace

namespace {

using Controller = KivGameFeelJuiceControllerV1030;

TEST(JuiceController, ImpactSharesTheKernelRuleAndAddsPopups) {
    Controller c;
    KivJuicePhysicsKernelV1030 k;
    c.triggerImpact(0.8, 0.045, std::string("SNAKE SLIDE!"), 0xFF453A, {0.5, 0.44});
    k.triggerImpact(0.8, 0.045);
    EXPECT_EQ(c.trauma(), k.trauma);
    EXPECT_EQ(c.squashScaleX(), k.squashScaleX);
    EXPECT_EQ(c.squashScaleY(), k.squashScaleY);
    EXPECT_EQ(c.hitStopRemaining(), 0.045);
    EXPECT_EQ(c.totalImpactCount(), 1);
    ASSERT_EQ(c.popups().size(), 1u);
    const auto& p = c.popups()[0];
    EXPECT_EQ(p.text, "SNAKE SLIDE!");
    EXPECT_EQ(p.colorHex, 0xFF453Au);
    EXPECT_EQ(p.normalizedX, 0.5);
    EXPECT_EQ(p.normalizedY, 0.44);
    EXPECT_EQ(p.lifetime, 1.35);
    EXPECT_EQ(p.opacity(), 1.0);

    // Without a text the impact is counted but makes no pop-up, so three impacts leave two
    // pop-ups.
    c.triggerImpact(0.42, 0.045, std::nullopt, 0xFFD60A, {0.5, 0.44});
    c.triggerImpact(0.42, 0.045, std::string(), 0xFFD60A, {0.5, 0.44});  // an empty text still makes one
    EXPECT_EQ(c.totalImpactCount(), 3);
    EXPECT_EQ(c.popups().size(), 2u);
    EXPECT_NE(c.popups()[0].id, c.popups()[1].id);
}

TEST(JuiceController, KeepsTheTwelveNewestPopupsOldestFirst) {
    Controller c;
    for (int i = 0; i < 20; ++i) c.triggerImpact(0.1, 0, std::to_string(i), 0, {0.5, 0.5});
    ASSERT_EQ(c.popups().size(), 12u);
    // Of the texts 0 to 19 the first eight are dropped, so index 0 holds "8" and index 11 holds
    // "19".
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(c.popups()[i].text, std::to_string(i + 8));
}

TEST(JuiceController, StepShakesFromPreDecayTraumaThenRisesAndRetiresPopups) {
    Controller c;
    c.triggerImpact(0.8, 0.045, std::string("LADDER CLIMB!"), 0xFFD60A, {0.5, 0.44});
    EXPECT_TRUE(c.step(1.0 / 60));
    const double e = 1.0 / 60, t = 0.68;
    // The shake uses the trauma from before this step's decay, squared: 0.68² · 18 ≈ 8.32 is the
    // widest swing here. Using the decayed value would fail this exact comparison.
    EXPECT_DOUBLE_EQ(c.shakeOffset().width, t * t * 18 * std::sin(78 * e));
    EXPECT_DOUBLE_EQ(c.shakeOffset().height, t * t * 14 * std::cos(93 * e));
    EXPECT_DOUBLE_EQ(c.shakeAngleDeg(), t * t * 2.6 * std::sin(64 * e));
    EXPECT_DOUBLE_EQ(c.trauma(), t - 1.9 * e);
    EXPECT_DOUBLE_EQ(c.popups()[0].normalizedY, 0.44 - 0.085 * e);
    // This step was frozen by the hit-stop, yet the pop-up has aged and risen: pop-ups do not wait
    // for it.
    EXPECT_DOUBLE_EQ(c.popups()[0].age, e);
    EXPECT_TRUE(c.step(1.0 / 60));
    EXPECT_FALSE(c.step(1.0 / 60));

    // 1.35 s of steps: the pop-up goes in the step its age reaches the lifetime.
    int steps = 3;
    while (!c.popups().empty()) {
        c.step(0.05);
        ++steps;
        // Ends the test instead of looping for ever if pop-ups stop being retired.
        ASSERT_LT(steps, 100);
    }
    EXPECT_EQ(steps, 3 + 26);  // 3 × 1/60 + 26 × 0.05 = 1.35
    // Trauma ran out long before the pop-up did, and the shake must then be exactly zero, not the
    // last offset left standing.
    EXPECT_EQ(c.shakeOffset(), Controller::Size{});
    EXPECT_EQ(c.shakeAngleDeg(), 0.0);
}

TEST(JuiceController, TinyTraumaGivesNoShakeAndIsNotDecayed) {
    Controller c;
    c.triggerImpact(0.05, 0, std::nullopt, 0, {});
    while (c.trauma() > 0.001) c.step(0.05);
    const double left = c.trauma();
    c.step(0.05);
    EXPECT_EQ(c.trauma(), left);
    EXPECT_EQ(c.shakeOffset(), Controller::Size{});
}

TEST(JuicePopup, OpacityFadesWithoutUpperClampAndLifetimeZeroGoesAtOnce) {
    KivJuiceFloatingPopupV1030 p("x", 0, 0, 0, 0);
    EXPECT_EQ(p.opacity(), 1.0);
    p.age = -0.01;
    // The three values fit 1 − age / 0.01, so a zero lifetime does not divide by zero: age −0.01
    // gives 2 and age 0.02 would give −1, which is raised to 0.
    EXPECT_DOUBLE_EQ(p.opacity(), 2.0);
    p.age = 0.02;
    EXPECT_EQ(p.opacity(), 0.0);
}

TEST(JuiceController, ObserversHearEachWrittenPropertyUntilTheirTokenDrops) {
    Controller c;
    std::vector<std::string> heard;
    {
        // The callback holds a reference to heard, so the token has to go before the vector does.
        auto token = c.observe([&](std::string_view property) { heard.emplace_back(property); });
        c.triggerImpact(0.8, 0.01, std::string("NECK & NECK!"), 0xFFD60A, {0.5, 0.44});
        c.step(1.0 / 60);
        c.setLastClipStatus("saved");
    }
    const auto count = [&](const char* name) { return std::count(heard.begin(), heard.end(), name); };
    // The impact and the step each write trauma, popups and the squash, hence two notices. The
    // shake is written by the step alone and the impact count by the impact alone.
    EXPECT_EQ(count("trauma"), 2);
    EXPECT_EQ(count("popups"), 2);
    EXPECT_EQ(count("shakeOffset"), 1);
    EXPECT_EQ(count("squashScaleY"), 2);
    EXPECT_EQ(count("totalImpactCount"), 1);
    EXPECT_EQ(count("lastClipStatus"), 1);
    const size_t before = heard.size();
    c.step(1.0 / 60);
    // The step still changes the controller, but the token went out of scope above, so nothing
    // more is heard.
    EXPECT_EQ(heard.size(), before);
    EXPECT_EQ(c.lastClipStatus(), "saved");
}

}  // namespace
