/*
 * Checks the pattern-to-rumble arithmetic with exact integers, then opens whatever rumble hardware
 * the machine has.
 */
#include "Platform/Haptics/Haptics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using plat::HapticEvent;
using plat::HapticEventType;

TEST(HapticRumble, EventsMapToMotorStrengthsAndDurations) {
    struct Case { HapticEvent event; plat::RumbleStrength rumble; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Third row: low is 0.5 * (1 - 0.25) = 0.375, rounded to 24576, and high is 0.25, rounded to
    // 16384.
    const Case cases[] = {
        {{HapticEventType::continuous, 1.0f, 0.0f, 0, 0.35}, {65535, 0, 350}},
        {{HapticEventType::continuous, 1.0f, 1.0f, 0, 0.11}, {32768, 65535, 110}},
        {{HapticEventType::transient, 0.5f, 0.5f, 0, 0.004}, {24576, 16384, 20}},  // floor of 20 ms
        {{HapticEventType::continuous, 2.0f, -1.0f, 0, 60}, {65535, 0, 5000}},     // clamped
        {{HapticEventType::transient, nan, nan, 0, nan}, {0, 0, 20}},
    };
    for (const auto& c : cases) {
        const HapticEvent pattern[] = {c.event};
        EXPECT_EQ(plat::rumbleFor(pattern), c.rumble) << c.event.intensity << " " << c.event.sharpness;
    }
}

TEST(HapticRumble, APatternTakesTheStrongestMotorsAndLastsToItsEnd) {
    const HapticEvent pattern[] = {{HapticEventType::transient, 0.2f, 1.0f, 0, 0.04},
                                   {HapticEventType::continuous, 0.8f, 0.0f, 0.1, 0.2}};
    // Low is max(0.1, 0.8), giving 52428; high is max(0.2, 0), giving 13107. The second event ends
    // last, at 0.1 + 0.2 seconds, hence 300 ms.
    EXPECT_EQ(plat::rumbleFor(pattern), (plat::RumbleStrength{52428, 13107, 300}));
}

TEST(HapticDevice, SystemDeviceOpensOrIsAbsentWithoutFailing) {
    // Headless machines have no controller: nothing is opened and nothing throws.
    auto device = plat::openSystemHapticDevice();
    // A null device is a valid outcome, so the test skips here before the pointer is used.
    if (!device) GTEST_SKIP() << "no rumble hardware on this machine";
    EXPECT_FALSE(device->name().empty());
}

}  // namespace
