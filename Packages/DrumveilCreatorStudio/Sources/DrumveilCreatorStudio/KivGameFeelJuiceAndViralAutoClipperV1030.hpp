#pragma once
// Impact feedback: trauma that drives screen shake, a hit-stop timer and a squash that springs back.
// - The kernel is a plain value a simulation holds and copies with its own state; no threads, no allocation.
// - Every operation accepts any input: out-of-range or non-finite intensities and frame times are clamped.

#include <cstdint>

// Impact feedback carried inside a simulation's state (no shake output, no pop-ups).
struct KivJuicePhysicsKernelV1030 {
    double trauma = 0;
    double hitStopRemaining = 0;
    double squashScaleX = 1;
    double squashScaleY = 1;
    int64_t totalImpactCount = 0;

    void triggerImpact(double intensity, double hitStopSeconds);
    // Returns true while the frame is frozen by hit-stop.
    bool step(double dt);

    bool operator==(const KivJuicePhysicsKernelV1030&) const = default;
};
