#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A value given to n decimals is checked to half a unit in its last decimal.
void expectDecimals(double actual, double expected, int decimals, const char* what) {
    EXPECT_NEAR(actual, expected, 0.5 * std::pow(10.0, -decimals)) << what;
}

TEST(CargoBody, SingleSteps) {
    struct Case {
        const char* title;
        SimVec3 position, velocity;
        double mass, dt;
        double impact;  // returned g, to 4 decimals
        double vy, y;   // after the step
    };
    const Case cases[] = {
        // dt 0.1 is clamped to 0.05: v = −9.81 × 0.05 × 0.992.
        {"free fall", {0, 1, 0}, {0, 0, 0}, 1, 0.1, 0, -0.486576, 0.9756712},
        {"dt 1 advances 0.05 s", {0, 1, 0}, {0, 0, 0}, 1, 1.0, 0, -0.486576, 0.9756712},
        // dt 0.001 and 0 advance 1/240 s: v = −9.81/240 × (1 − 0.16/240).
        {"dt 0.001 advances 1/240 s", {0, 1, 0}, {0, 0, 0}, 1, 0.001, 0, -9.81 / 240 * (1 - 0.16 / 240),
         1 - 9.81 / 240 * (1 - 0.16 / 240) / 240},
        {"dt 0 advances 1/240 s", {0, 1, 0}, {0, 0, 0}, 1, 0, 0, -9.81 / 240 * (1 - 0.16 / 240),
         1 - 9.81 / 240 * (1 - 0.16 / 240) / 240},
        {"negative dt advances 1/240 s", {0, 1, 0}, {0, 0, 0}, 1, -3, 0, -9.81 / 240 * (1 - 0.16 / 240),
         1 - 9.81 / 240 * (1 - 0.16 / 240) / 240},
    };
    for (const auto& c : cases) {
        SimCargoBody body("b", c.position, c.mass, 1000, 1);
        body.velocity = c.velocity;
        EXPECT_EQ(body.step(c.dt, 9.81, {}, 0), c.impact) << c.title;
        EXPECT_DOUBLE_EQ(body.velocity.y, c.vy) << c.title;
        EXPECT_DOUBLE_EQ(body.position.y, c.y) << c.title;
    }
}

TEST(CargoBody, HardLandingCracksTheBodyAndBouncesIt) {
    SimCargoBody body("crate", {0, 0.01, 0}, 2, 1000, 1);
    body.velocity = {1, -5, 0};
    const double impact = body.step(1.0 / 60.0, 9.81, {}, 0);
    expectDecimals(impact, 3.7796, 4, "impact");
    expectDecimals(body.integrity, 0.55424, 5, "integrity");
    EXPECT_EQ(body.crackCount, 1);
    EXPECT_EQ(body.currentValueUSD, 307);
    expectDecimals(body.position.x, 0.0166222, 7, "x");
    EXPECT_EQ(body.position.y, 0);
    expectDecimals(body.velocity.x, 0.71808, 5, "vx");
    expectDecimals(body.velocity.y, 1.13294, 5, "vy");
    EXPECT_EQ(body.velocity.z, 0);
    // The determinism contract: these exact bits on every machine.
    EXPECT_EQ(impact, 3.7796188379204887);
    EXPECT_EQ(body.integrity, 0.55424192782874626);
    EXPECT_EQ(body.velocity.y, 1.1329407466666668);
}

TEST(CargoBody, DroppedPianoCracksOnceAndComesToRest) {
    SimCargoBody piano("piano", {0, 2.5, 0}, 320, 1000, 2.4);
    int firstContact = 0;
    double firstImpact = 0;
    double laterLargest = 0;
    for (int i = 1; i <= 80; ++i) {
        const double impact = piano.step(1.0 / 60.0, 9.81, {}, 0);
        if (impact > 0 && firstContact == 0) {
            firstContact = i;
            firstImpact = impact;
        } else if (firstContact != 0) {
            laterLargest = std::max(laterLargest, impact);
        }
    }
    EXPECT_EQ(firstContact, 44);
    expectDecimals(firstImpact, 4.975, 3, "first impact");
    EXPECT_LT(laterLargest, 2.4);
    expectDecimals(piano.integrity, 0.57675, 5, "integrity");
    EXPECT_EQ(piano.crackCount, 1);
    EXPECT_EQ(piano.currentValueUSD, 333);
    EXPECT_EQ(piano.position.y, 0);
    EXPECT_EQ(piano.integrity, 0.57675252586981773);
    // Resting on the floor it keeps touching it at about 0.098 g.
    expectDecimals(piano.step(1.0 / 60.0, 9.81, {}, 0), 0.098, 3, "resting contact");
}

TEST(CargoBody, ThresholdsDecideDamageButEveryContactBounces) {
    // A body just below the floor moving down at 1 m/s lands at a known impact: threshold at, above and below it.
    const auto land = [](double threshold) {
        SimCargoBody body("b", {0, 0, 0}, 1, 1000, threshold);
        body.velocity = {0, -1, 0};
        const double impact = body.step(1.0 / 60.0, 0, {}, 0);
        return std::pair{body, impact};
    };
    const double impact = land(100).second;
    {
        const auto [body, g] = land(impact);
        EXPECT_EQ(body.crackCount, 1) << "an impact equal to the threshold damages";
        EXPECT_DOUBLE_EQ(body.integrity, 1 - 0.14);
    }
    {
        const auto [body, g] = land(std::nextafter(impact, kInf));
        EXPECT_EQ(body.crackCount, 0);
        EXPECT_EQ(g, impact);
        EXPECT_GT(body.velocity.y, 0) << "still bounces";
    }
    // Threshold 0: even a 0 g contact (below the floor, moving up) damages.
    SimCargoBody rising("b", {0, -1, 0}, 1, 1000, 0);
    rising.velocity = {0, 5, 0};
    EXPECT_EQ(rising.step(1.0 / 60.0, 9.81, {}, 0), 0);
    EXPECT_EQ(rising.crackCount, 1);
}

TEST(CargoBody, DamageIsCappedAndNeverGoesBelowZero) {
    SimCargoBody body("b", {0, 0, 0}, 1, 1000, 0);
    body.velocity = {0, -1e6, 0};
    body.step(1.0 / 60.0, 9.81, {}, 0);
    EXPECT_DOUBLE_EQ(body.integrity, 0.32);
    EXPECT_EQ(body.currentValueUSD, 102);  // 0.1024 × 1000
    for (int i = 0; i < 10; ++i) {
        body.position.y = 0;
        body.velocity = {0, -1e6, 0};
        body.step(1.0 / 60.0, 9.81, {}, 0);
    }
    EXPECT_EQ(body.integrity, 0);
    EXPECT_EQ(body.currentValueUSD, 0);
    EXPECT_EQ(body.crackCount, 11);
}

TEST(CargoBody, HandsHoldTheBodyOnASpring) {
    // One still hand: the body settles m g / 1450 below it.
    SimCargoBody hanging("b", {0, 0, 0}, 10, 1, 100);
    const SimVec3 hand{0, 0, 0};
    for (int i = 0; i < 600; ++i) hanging.step(1.0 / 60.0, 9.81, std::span(&hand, 1), -100);
    expectDecimals(hanging.position.y, -0.0677, 4, "hang depth");

    // Two hands pull towards their centroid with twice the stiffness and damping: one step from rest.
    const SimVec3 hands[] = {{-1, 2, 0}, {1, 2, 0}};
    SimCargoBody pulled("b", {0.5, 1, 0}, 4, 1, 100);
    pulled.step(0.05, 9.81, hands, -100);
    const double damp = 1 - 0.05 * 1.85;
    EXPECT_DOUBLE_EQ(pulled.velocity.x, (-0.5 * 2900) * (1.0 / 4) * 0.05 * damp);
    EXPECT_DOUBLE_EQ(pulled.velocity.y, (-4 * 9.81 + 1 * 2900) * (1.0 / 4) * 0.05 * damp);
}

// Hostile arguments: no crash, no undefined behaviour, and the invariants that can hold do hold.
TEST(CargoBody, HostileArgumentsKeepTheInvariants) {
    const double specials[] = {0, -0.0, kNaN, kInf, -kInf, 1e308, -1e308, 5e-324};
    for (const double a : specials) {
        for (const double b : specials) {
            SimCargoBody body("b", {0, 1, 0}, a, std::fabs(b), a);
            body.crackCount = std::numeric_limits<int64_t>::max();
            const SimVec3 hands[] = {{a, b, a}, {b, a, b}};
            for (int i = 0; i < 4; ++i) body.step(a, b, hands, a);
            EXPECT_GE(body.massKg, 1);
            EXPECT_FALSE(body.integrity < 0);
            EXPECT_FALSE(body.currentValueUSD < 0);
            EXPECT_FALSE(body.integrity > 1);
            EXPECT_EQ(body.crackCount, std::numeric_limits<int64_t>::max());
        }
    }
}

}  // namespace
