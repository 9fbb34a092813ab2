/*
 * Compares the single-precision sine, cosine and exponential with the double-precision standard
 * functions rounded to float. Each sweep keeps its worst distance in ulps and asserts once at the
 * end; chosen points then cover what a sweep misses, such as signed zeros, large arguments and
 * overflow.
 */
#include "Platform/Core/FloatMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>

namespace {

// Distance in units in the last place between two finite floats.
int64_t ulps(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative floats have bits that grow with magnitude; this turns them into a line running
    // through zero. -0.0 (INT32_MIN) becomes 0, equal to +0.0, and the next float below it becomes
    // -1.
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    // Widened first, since the distance between floats of opposite sign can exceed 32 bits.
    return std::llabs(static_cast<int64_t>(ia) - ib);
}

TEST(FloatMath, SineIsWithinOneUlpOfTheTrueValueOverTheAudioRange) {
    // Phases of oscillators up to a few kHz over minutes of audio.
    int64_t worst = 0;
    for (float x = -40000.0f; x < 40000.0f; x += 0.731f) {
        const auto expected = static_cast<float>(std::sin(static_cast<double>(x)));
        if (std::fabs(expected) < 1e-6f) continue;  // near zeros an absolute check below covers it
        worst = std::max(worst, ulps(plat::sinF(x), expected));
    }
    EXPECT_LE(worst, 1);
    for (float x : {0.0f, -0.0f, 1e-30f, 3.14159265f, 6.283185f, 1e5f}) {
        EXPECT_NEAR(plat::sinF(x), std::sin(static_cast<double>(x)), 1e-7) << x;
    }
}

TEST(FloatMath, CosineIsWithinOneUlpOfTheTrueValue) {
    int64_t worst = 0;
    for (float x = -40000.0f; x < 40000.0f; x += 0.731f) {
        const auto expected = static_cast<float>(std::cos(static_cast<double>(x)));
        if (std::fabs(expected) < 1e-6f) continue;
        worst = std::max(worst, ulps(plat::cosF(x), expected));
    }
    EXPECT_LE(worst, 1);
    for (float x : {0.0f, -0.0f, 1.5707964f, -3.14159265f, 6.283185f, 1e5f}) {
        EXPECT_NEAR(plat::cosF(x), std::cos(static_cast<double>(x)), 1e-7) << x;
    }
    EXPECT_EQ(plat::cosF(0.0f), 1.0f);
}

TEST(FloatMath, ExponentialIsWithinOneUlpAndHandlesTheEnds) {
    int64_t worst = 0;
    // Over this range the true result stays finite and above zero, reaching into the subnormal
    // floats at the low end.
    for (float x = -103.0f; x < 88.0f; x += 0.0137f) {
        worst = std::max(worst, ulps(plat::expF(x), static_cast<float>(std::exp(static_cast<double>(x)))));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(plat::expF(0.0f), 1.0f);
    EXPECT_EQ(plat::expF(-200.0f), 0.0f);
    EXPECT_EQ(plat::expF(100.0f), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(plat::expF(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
