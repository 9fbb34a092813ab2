#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GolfFlight, DrivesLandWhereExpected) {
    struct Case {
        const char* title;
        double speed, launchDeg, spinRPM, gravity, density;
        double carry, apex, seconds, landingY, landingZ;  // compared to half a unit of their last decimal
        double carryTol, apexTol, secondsTol, yTol, zTol;
    };
    const Case cases[] = {
        {"dropped ball", 0, 0, 0, 9.81, 1.225, 0, 0.0546805, 0.1, -0.004, 0, 0, 5e-8, 5e-12, 5e-3, 0},
        {"earth drive", 70, 12, 2700, 9.81, 1.225, 184.76, 13.51, 3.68, -0.048, 168.95, 5e-3, 5e-3, 5e-3, 5e-4, 5e-3},
        {"thin low-gravity world", 76, 13.5, 2400, 1.62, 0.02, 1688.7, 105.8, 22.06, -0.076, 1544.2, 5e-2, 5e-2, 5e-3, 5e-4, 5e-2},
    };
    for (const auto& c : cases) {
        const SimGolfShotResult r = SimGolfFlightKernel::simulateDrive(c.speed, c.launchDeg, c.spinRPM, c.gravity, c.density, SimVec3::zero);
        EXPECT_NEAR(r.carryYards, c.carry, c.carryTol) << c.title;
        EXPECT_NEAR(r.apexYards, c.apex, c.apexTol) << c.title;
        EXPECT_NEAR(r.flightSeconds, c.seconds, c.secondsTol) << c.title;
        EXPECT_NEAR(r.landingPoint.y, c.landingY, c.yTol) << c.title;
        EXPECT_NEAR(r.landingPoint.z, c.landingZ, c.zTol) << c.title;
        EXPECT_EQ(r.landingPoint.x, 0) << c.title;
    }
}

// The determinism contract: the step count shows in the accumulated time, bit for bit.
TEST(GolfFlight, PinnedResults) {
    const auto drive = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3::zero);
    EXPECT_EQ(drive.flightSeconds, 3.6799999999999655);  // 368 steps
    EXPECT_EQ(drive.carryYards, 184.7618568154391);
    EXPECT_EQ(drive.apexYards, 13.511037614796651);
    EXPECT_EQ(drive.landingPoint, (SimVec3{0, -0.048272728556160993, 168.94675141543979}));
    EXPECT_EQ(SimGolfFlightKernel::simulateDrive(76, 13.5, 2400, 1.62, 0.02, SimVec3::zero).flightSeconds,
              22.060000000000649);  // 2206 steps
}

TEST(GolfFlight, WithoutGravityTheBallStopsAtTheTimeLimit) {
    const auto r = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 0, 1.225, SimVec3::zero);
    EXPECT_EQ(r.flightSeconds, 28.000000000001577);  // exactly 2800 steps
    EXPECT_GT(r.landingPoint.y, 100);
}

TEST(GolfFlight, AirlessDriveIsAPlainProjectile) {
    // With no air there is no drag or lift: each step adds −g × 0.01 to vy and the new vy × 0.01 to y.
    const double speed = 30, launch = 40;
    const auto r = SimGolfFlightKernel::simulateDrive(speed, launch, 5000, 9.81, 0, SimVec3::zero);
    const double l = launch * std::numbers::pi / 180;
    double vy = speed * std::sin(l), y = 0.05, z = 0, t = 0;
    const double vz = speed * std::cos(l);
    while (y > 0 || vy > 0) {
        vy = vy + (0 - 9.81) * 0.01;
        y = y + vy * 0.01;
        z = z + vz * 0.01;
        t = t + 0.01;
    }
    EXPECT_EQ(r.flightSeconds, t);
    EXPECT_EQ(r.landingPoint.z, z);
    EXPECT_EQ(r.landingPoint.y, y);
}

TEST(GolfFlight, CrossWindCountsIntoTheCarry) {
    const auto calm = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3::zero);
    const auto windy = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3{6, 0, 0});
    EXPECT_GT(windy.landingPoint.x, 1);
    EXPECT_DOUBLE_EQ(windy.carryYards, std::hypot(windy.landingPoint.x, windy.landingPoint.z) * 1.09361);
    EXPECT_NE(windy.carryYards, calm.carryYards);
}

TEST(GolfFlight, JSONRoundTripAndStrictRead) {
    const auto r = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3{1, 0, -2});
    EXPECT_EQ(simGolfShotResultFromJSON(toJSON(r)), r);
    plat::json missing = toJSON(r);
    missing.erase("apexYards");
    EXPECT_THROW((void)simGolfShotResultFromJSON(missing), plat::JsonError);
    plat::json wrong = toJSON(r);
    wrong["landingPoint"]["z"] = "far";
    EXPECT_THROW((void)simGolfShotResultFromJSON(wrong), plat::JsonError);
}

// Any argument is accepted and the drive ends within the step limit.
TEST(GolfFlight, HostileArgumentsEndWithinTheTimeLimit) {
    const double specials[] = {0, -1, kNaN, kInf, -kInf, 1e308, -1e308, 5e-324};
    for (const double a : specials) {
        for (const double b : specials) {
            const auto r = SimGolfFlightKernel::simulateDrive(a, b, a, b, a, SimVec3{b, a, b});
            EXPECT_LE(r.flightSeconds, 28.000000000001577);
            EXPECT_GT(r.flightSeconds, 0);
        }
    }
}

}  // namespace
