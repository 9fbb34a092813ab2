#pragma once
// One golf drive from launch to landing: drag and a purely vertical lift that grow with the spin ratio,
// spin that decays each step, gravity and air density as arguments. Fixed 0.01 s steps, at most 2800;
// pure, deterministic, allocation-free, callable from any thread.

#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

struct SimGolfShotResult {
    double carryYards = 0;
    double apexYards = 0;
    double flightSeconds = 0;
    SimVec3 landingPoint;  // metres, not yards

    static constexpr auto jsonFields() {
        using R = SimGolfShotResult;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("carryYards", &R::carryYards),
                                plat::field("apexYards", &R::apexYards),
                                plat::field("flightSeconds", &R::flightSeconds),
                                plat::field("landingPoint", &R::landingPoint));
    }

    bool operator==(const SimGolfShotResult&) const = default;
};

namespace SimGolfFlightKernel {

// Launched from (0, 0.05, 0) in the y–z plane towards +z; the wind moves the ball off that plane.
// Never fails: a drive that never comes down stops at the 28 s limit.
SimGolfShotResult simulateDrive(double ballSpeedMPS, double launchDeg, double spinRPM, double gravityMPS2,
                                double airDensityKgM3, const SimVec3& windMPS);

}  // namespace SimGolfFlightKernel

plat::json toJSON(const SimGolfShotResult& result);
SimGolfShotResult simGolfShotResultFromJSON(const plat::json& object);
