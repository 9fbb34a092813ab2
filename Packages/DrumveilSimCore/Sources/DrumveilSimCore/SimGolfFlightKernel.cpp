#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kBallRadius = 0.021335;
constexpr double kBallMass = 0.04593;
constexpr double kCrossSection = 0.0014299971341046563;  // pi * radius^2
constexpr double kLaunchHeight = 0.05;
constexpr double kStep = 0.01;
constexpr double kTimeLimit = 28;
constexpr double kSmallestAirSpeed = 0.001;
constexpr double kBaseDrag = 0.215;
constexpr double kSpinDragSlope = 0.14;
constexpr double kSpinDragRatioCap = 0.5;
constexpr double kLiftSlope = 0.58;
constexpr double kLiftCap = 0.32;
constexpr double kSpinDecay = 0.9992;
constexpr double kYardsPerMetre = 1.09361;

}  // namespace

SimGolfShotResult SimGolfFlightKernel::simulateDrive(double ballSpeedMPS, double launchDeg, double spinRPM,
                                                     double gravityMPS2, double airDensityKgM3, const SimVec3& windMPS) {
    constexpr double pi = std::numbers::pi;
    const double launch = launchDeg * pi / 180;
    // Components in locals and invariants hoisted: each step is one chain of a square root and two
    // divisions, so anything kept off that chain is time saved.
    double vx = 0;
    double vy = ballSpeedMPS * std::sin(launch);
    double vz = ballSpeedMPS * std::cos(launch);
    double omega = (spinRPM + spinRPM) * pi / 60;
    double px = 0;
    double py = kLaunchHeight;
    double pz = 0;
    const double wx = windMPS.x;
    const double wy = windMPS.y;
    const double wz = windMPS.z;
    const double halfDensity = airDensityKgM3 * 0.5;
    double apex = kLaunchHeight;
    double t = 0;
    // p.y starts above 0, so at least one step is taken; the time limit ends any drive.
    while (py > 0 || vy > 0) {
        const double rx = vx - wx;
        const double ry = vy - wy;
        const double rz = vz - wz;
        const double s = std::max(std::sqrt((rx * rx + ry * ry) + rz * rz), kSmallestAirSpeed);
        const double spinRatio = (omega * kBallRadius) / s;
        const double cd = std::min(spinRatio, kSpinDragRatioCap) * kSpinDragSlope + kBaseDrag;
        const double cl = std::min(spinRatio * kLiftSlope, kLiftCap);
        const double qA = s * (halfDensity * s) * kCrossSection;
        // The drag factor is k = -d. Its sign goes onto the products below, where flipping it is exact
        // (x + (-y) is x - y, and (-d) * r is -(d * r)), so the negation is not one more step on the chain.
        const double d = (qA * cd) / (s * kBallMass);
        vx = vx - (rx * d) * kStep;
        vy = vy + ((qA * cl / kBallMass - ry * d) - gravityMPS2) * kStep;
        vz = vz - (rz * d) * kStep;
        px = px + vx * kStep;
        py = py + vy * kStep;
        pz = pz + vz * kStep;
        if (apex <= py) apex = py;
        omega = omega * kSpinDecay;
        t = t + kStep;
        if (t >= kTimeLimit) break;
    }
    return {std::sqrt(px * px + pz * pz) * kYardsPerMetre, apex * kYardsPerMetre, t, SimVec3{px, py, pz}};
}

plat::json toJSON(const SimGolfShotResult& result) { return plat::writeRecord(result); }

SimGolfShotResult simGolfShotResultFromJSON(const plat::json& object) { return plat::readRecord<SimGolfShotResult>(object); }
