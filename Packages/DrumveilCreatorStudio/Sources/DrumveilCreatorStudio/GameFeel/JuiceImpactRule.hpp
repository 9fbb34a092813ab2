#pragma once
// The impact and relaxation rule shared by the juice kernel and the juice controller, so both forms
// always agree on the fields they share.

#include <algorithm>
#include <cmath>

namespace juice {

inline constexpr double kMinStep = 1.0 / 240.0;
inline constexpr double kMaxStep = 0.05;
inline constexpr double kTraumaGain = 0.85;
inline constexpr double kTraumaDecayPerSecond = 1.9;
inline constexpr double kSquashGainX = 0.28;
inline constexpr double kSquashLossY = 0.24;
inline constexpr double kSquashFloorY = 0.68;
inline constexpr double kSquashSpringRate = 14;
inline constexpr double kFrozenThreshold = 0.0001;

// Zero, negative and non-finite frame times count as the smallest step; long frames as the largest.
inline double clampStep(double dt) {
    if (!std::isfinite(dt) || dt <= kMinStep) return kMinStep;
    return std::min(dt, kMaxStep);
}

// Intensity clamped to [0.05, 1]; not-a-number counts as the weakest impact.
inline double clampIntensity(double intensity) {
    if (intensity >= 1) return 1;
    if (intensity >= 0.05) return intensity;
    return 0.05;
}

inline void applyImpact(double intensity, double hitStopSeconds, double& trauma, double& hitStopRemaining,
                        double& squashScaleX, double& squashScaleY) {
    const double i = clampIntensity(intensity);
    trauma = std::min(trauma + kTraumaGain * i, 1.0);
    // Hit-stop takes the longer freeze, never the sum; a non-finite request would freeze forever.
    if (std::isfinite(hitStopSeconds)) hitStopRemaining = std::max(hitStopRemaining, hitStopSeconds);
    squashScaleX = 1 + kSquashGainX * i;
    squashScaleY = std::max(1 - kSquashLossY * i, kSquashFloorY);
}

inline void decayHitStop(double& hitStopRemaining, double d) {
    if (hitStopRemaining > 0) hitStopRemaining = std::max(hitStopRemaining - d, 0.0);
}

inline void relaxSquash(double& squashScaleX, double& squashScaleY, double d) {
    const double k = std::min(kSquashSpringRate * d, 1.0);
    squashScaleX += (1 - squashScaleX) * k;
    squashScaleY += (1 - squashScaleY) * k;
}

}  // namespace juice
