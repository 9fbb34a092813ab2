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
    SimVec3 v{0, ballSpeedMPS * std::sin(launch), ballSpeedMPS * std::cos(launch)};
    double omega = (spinRPM + spinRPM) * pi / 60;
    SimVec3 p{0, kLaunchHeight, 0};
    double apex = kLaunchHeight;
    double t = 0;
    // p.y starts above 0, so at least one step is taken; the time limit ends any drive.
    while (p.y > 0 || v.y > 0) {
        const SimVec3 rel = v - windMPS;
        const double s = std::max(std::sqrt((rel.x * rel.x + rel.y * rel.y) + rel.z * rel.z), kSmallestAirSpeed);
        const double spinRatio = (omega * kBallRadius) / s;
        const double cd = std::min(spinRatio, kSpinDragRatioCap) * kSpinDragSlope + kBaseDrag;
        const double cl = std::min(spinRatio * kLiftSlope, kLiftCap);
        const double qA = s * ((airDensityKgM3 * 0.5) * s) * kCrossSection;
        const double k = -(qA * cd) / (s * kBallMass);
        const SimVec3 a{rel.x * k, (qA * cl / kBallMass + rel.y * k) - gravityMPS2, rel.z * k};
        v = v + a * kStep;
        p = p + v * kStep;
        if (apex <= p.y) apex = p.y;
        omega = omega * kSpinDecay;
        t = t + kStep;
        if (t >= kTimeLimit) break;
    }
    return {std::sqrt(p.x * p.x + p.z * p.z) * kYardsPerMetre, apex * kYardsPerMetre, t, p};
}

plat::json toJSON(const SimGolfShotResult& result) { return plat::writeRecord(result); }

SimGolfShotResult simGolfShotResultFromJSON(const plat::json& object) { return plat::readRecord<SimGolfShotResult>(object); }
