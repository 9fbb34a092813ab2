// The fragile cargo body's step: gravity, a damped spring towards the carrying hands, drag, and floor
// contacts that crack the body and cut its value with the square of its integrity.
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSmallestStep = 1.0 / 240.0;
constexpr double kLargestStep = 0.05;
constexpr double kSpringPerHand = 1450;
constexpr double kDampingPerHand = 92;
constexpr double kDragCarried = 1.85;
constexpr double kDragFree = 0.16;
constexpr double kStandardGravity = 9.81;  // turns deceleration into g, whatever the step's gravity
constexpr double kImpactScale = 0.12;
constexpr double kDamageSlope = 0.11;
constexpr double kDamageBase = 0.14;
constexpr double kDamageCap = 0.68;
constexpr double kHorizontalBounce = 0.72;
constexpr double kVerticalBounce = 0.22;

}  // namespace

double SimCargoBody::step(double dt, double gravityMPS2, std::span<const SimVec3> carryHands, double floorY) {
    const double h = dt <= kSmallestStep ? kSmallestStep : std::min(dt, kLargestStep);
    SimVec3 force{0, -massKg * gravityMPS2, 0};
    double drag = kDragFree;
    if (!carryHands.empty()) {
        const auto n = static_cast<double>(carryHands.size());
        SimVec3 sum;
        for (const auto& hand : carryHands) sum = sum + hand;
        const SimVec3 centroid = sum * (1 / n);
        force = force + (centroid - position) * (kSpringPerHand * n) - velocity * (kDampingPerHand * n);
        drag = kDragCarried;
    }
    double damp = 1 - h * drag;
    if (damp < 0) damp = 0;
    velocity = (velocity + force * (1 / massKg) * h) * damp;
    position = position + velocity * h;
    if (position.y >= floorY) return 0;

    position.y = floorY;
    const double vy = velocity.y;
    const double impact = (vy <= 0 ? -vy : 0) / h / kStandardGravity * kImpactScale;
    if (impact >= impactThresholdG) {
        const double loss = std::min((impact - impactThresholdG) * kDamageSlope + kDamageBase, kDamageCap);
        integrity = std::max(integrity - loss, 0.0);
        if (crackCount < INT64_MAX) ++crackCount;  // a count read from outside may already sit at the top
        currentValueUSD = std::round(integrity * (integrity * initialValueUSD));
        if (currentValueUSD < 0) currentValueUSD = 0;
    }
    velocity = {kHorizontalBounce * velocity.x, kVerticalBounce * std::fabs(vy), kHorizontalBounce * velocity.z};
    return impact;
}
