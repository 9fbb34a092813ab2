/*
 * Checks a golf drive that is flown in fixed steps of 0.01 s from 0.05 m above the ground until
 * the ball is down or the time limit is reached. One call takes speed, launch angle, spin,
 * gravity, air density and wind, and returns carry, apex, flight time and landing point; the tests
 * share no state. Some compare rounded figures, some every output bit, and one repeats the airless
 * case with its own loop. Carry and apex are in yards, while the landing point is in metres.
 */
#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace golfflighttests {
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
    // The ball is not moved back to ground level, so landing y is slightly below zero. For the
    // dropped ball nine steps leave about 0.006 m and the tenth ends near −0.004 m, hence 0.1 s.
    // Its apex is the starting height: 0.05 × 1.09361 = 0.0546805 yards.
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
        // Spin bends the flight only up and down, so without wind the ball stays exactly on x = 0.
        EXPECT_EQ(r.landingPoint.x, 0) << c.title;
    }
}

// The determinism contract: the step count shows in the accumulated time, bit for bit.
TEST(GolfFlight, PinnedResults) {
    const auto drive = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3::zero);
    // Time is summed step by step, which is why 368 additions of 0.01 do not give exactly 3.68.
    // Computing steps × 0.01 instead would break this value.
    EXPECT_EQ(drive.flightSeconds, 3.6799999999999655);  // 368 steps
    EXPECT_EQ(drive.carryYards, 184.7618568154391);
    EXPECT_EQ(drive.apexYards, 13.511037614796651);
    EXPECT_EQ(drive.landingPoint, (SimVec3{0, -0.048272728556160993, 168.94675141543979}));
    EXPECT_EQ(SimGolfFlightKernel::simulateDrive(76, 13.5, 2400, 1.62, 0.02, SimVec3::zero).flightSeconds,
              22.060000000000649);  // 2206 steps
}

// Every output bit of a set of drives (landing, cross and head winds, saturated spin, an updraft, the
// time limit, a launch into the ground). Any change to a constant or to the order of operations shows
// here: the actual bits are printed in hex on mismatch; review the change before pinning new ones.
TEST(GolfFlight, PinnedOutputBits) {
    struct Case {
        const char* title;
        double speed, launchDeg, spinRPM, gravity, density;
        SimVec3 wind;
        uint64_t carry, apex, seconds, x, y, z;
    };
    // The ball launched downwards is below ground after one step, so its time is 0.01 s and its
    // apex has the same bits as the dropped ball's, the starting height.
    const Case cases[] = {
        {"earth drive", 70, 12, 2700, 9.81, 1.225, {0, 0, 0},
         0x40671861218b5176ull, 0x402b05a6b8e527a9ull, 0x400d70a3d70a3d23ull,
         0, 0xbfa8b733fcdff278ull, 0x40651e4bc99fd82eull},
        {"thin low-gravity world", 76, 13.5, 2400, 1.62, 0.02, {0, 0, 0},
         0x409a62eec956dbdcull, 0x405a72d6a6a4812full, 0x40360f5c28f5c346ull,
         0, 0xbfb394e4a315b324ull, 0x409820baa9366bceull},
        {"no gravity, wind: the time limit", 70, 12, 2700, 0, 1.225, {1.5, 0, -3},
         0x407b1f7ef8b64b4bull, 0x40735fbcc8fb1c57ull, 0x403c0000000001bcull,
         0x403fef86ec776d5dull, 0x4071b7329593ce23ull, 0x4078b88eb1ac3ac8ull},
        {"saturated spin, quartering wind", 45, 30, 9000, 9.81, 1.225, {-4, 0, 2},
         0x40677906caa1e942ull, 0x40469fa3f7eede84ull, 0x401c851eb851eb0cull,
         0xc0270de92b17364aull, 0xbfc60ce30d0d4dd7ull, 0x40656a466246c9d3ull},
        {"thin air with an updraft", 55, 20, 2000, 3.71, 0.015, {0, 2, 0},
         0x4081b73ac9dca1e0ull, 0x404a0ae06d143366ull, 0x4024570a3d70a376ull,
         0, 0xbfa7ac62aca9545cull, 0x40803306c83987caull},
        {"launched into the ground", 60, -10, 3000, 9.81, 1.225, {0, 0, 0},
         0x3fe49faddf10dd1bull, 0x3fabff151e75360dull, 0x3f847ae147ae147bull,
         0, 0xbfabe0e412bdbc38ull, 0x3fe2dbc0d2307cc3ull},
        {"dropped ball", 0, 0, 0, 9.81, 1.225, {0, 0, 0},
         0, 0x3fabff151e75360dull, 0x3fb9999999999999ull,
         0, 0xbf702fb47eacd216ull, 0},
    };
    for (const auto& c : cases) {
        const auto r = SimGolfFlightKernel::simulateDrive(c.speed, c.launchDeg, c.spinRPM, c.gravity, c.density, c.wind);
        // Comparing bits is stricter than comparing doubles: −0.0 equals 0.0 as a number but not
        // as bits, so even a changed sign of a zero x is noticed.
        const uint64_t actual[] = {std::bit_cast<uint64_t>(r.carryYards),     std::bit_cast<uint64_t>(r.apexYards),
                                   std::bit_cast<uint64_t>(r.flightSeconds),  std::bit_cast<uint64_t>(r.landingPoint.x),
                                   std::bit_cast<uint64_t>(r.landingPoint.y), std::bit_cast<uint64_t>(r.landingPoint.z)};
        const uint64_t expected[] = {c.carry, c.apex, c.seconds, c.x, c.y, c.z};
        const char* names[] = {"carry", "apex", "seconds", "x", "y", "z"};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(actual[i], expected[i]) << c.title << ": " << names[i] << " 0x" << std::hex << actual[i];
        }
    }
}

TEST(GolfFlight, WithoutGravityTheBallStopsAtTheTimeLimit) {
    const auto r = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 0, 1.225, SimVec3::zero);
    EXPECT_EQ(r.flightSeconds, 28.000000000001577);  // exactly 2800 steps
    // The ball is still high up, which shows that the step limit ended the flight and not a
    // landing.
    EXPECT_GT(r.landingPoint.y, 100);
}

TEST(GolfFlight, AirlessDriveIsAPlainProjectile) {
    // With no air there is no drag or lift: each step adds −g × 0.01 to vy and the new vy × 0.01 to y.
    const double speed = 30, launch = 40;
    const auto r = SimGolfFlightKernel::simulateDrive(speed, launch, 5000, 9.81, 0, SimVec3::zero);
    // The starting velocity must be formed with the same operations in the same order as in the
    // kernel, as the results below are compared exactly.
    const double l = launch * std::numbers::pi / 180;
    double vy = speed * std::sin(l), y = 0.05, z = 0, t = 0;
    const double vz = speed * std::cos(l);
    // The second condition keeps a rising ball in flight whatever its height; the flight ends once
    // it is at or below ground and no longer rising.
    while (y > 0 || vy > 0) {
        vy = vy + (0 - 9.81) * 0.01;
        // Uses the speed already updated in this step. Taking the old one would leave the ball
        // 9.81 × 0.01 × 0.01 = 0.000981 m higher per step, about 0.1 m after 100 steps.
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
    // Carry is the straight distance over the ground from the tee, sideways drift included, times
    // 1.09361 yards per metre. Using z alone would give too little here.
    EXPECT_DOUBLE_EQ(windy.carryYards, std::hypot(windy.landingPoint.x, windy.landingPoint.z) * 1.09361);
    EXPECT_NE(windy.carryYards, calm.carryYards);
}

TEST(GolfFlight, JSONRoundTripAndStrictRead) {
    // Wind along both x and z makes the landing point's three members nonzero, so swapped members
    // would show up in the text below.
    const auto r = SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3{1, 0, -2});
    EXPECT_EQ(simGolfShotResultFromJSON(toJSON(r)), r);
    EXPECT_EQ(plat::dumpChecked(toJSON(r)),
              R"({"apexYards":13.563361318269177,"carryYards":181.2493736432221,"flightSeconds":3.699999999999965,)"
              R"("landingPoint":{"x":1.2432177035006309,"y":-0.07803544120891551,"z":165.73026421222892}})");
    plat::expectStrictRecord(r);
    plat::json missing = toJSON(r);
    missing.erase("apexYards");
    EXPECT_THROW((void)simGolfShotResultFromJSON(missing), plat::JsonError);
    plat::json wrong = toJSON(r);
    // A wrong type inside the nested point has to be refused too, not only one at the top level.
    wrong["landingPoint"]["z"] = "far";
    EXPECT_THROW((void)simGolfShotResultFromJSON(wrong), plat::JsonError);
}

// Any argument is accepted and the drive ends within the step limit.
TEST(GolfFlight, HostileArgumentsEndWithinTheTimeLimit) {
    const double specials[] = {0, -1, kNaN, kInf, -kInf, 1e308, -1e308, 5e-324};
    for (const double a : specials) {
        for (const double b : specials) {
            // Two values fill all the arguments, so each argument meets each special value, and
            // NaN or infinity reaches several at once.
            const auto r = SimGolfFlightKernel::simulateDrive(a, b, a, b, a, SimVec3{b, a, b});
            // The limit is the exact sum of 2800 steps, so one step more would fail. A NaN time
            // would fail as well, because comparisons with NaN are false.
            EXPECT_LE(r.flightSeconds, 28.000000000001577);
            // At least one step is flown, whatever the arguments.
            EXPECT_GT(r.flightSeconds, 0);
        }
    }
}

}  // namespace
}  // namespace golfflighttests
