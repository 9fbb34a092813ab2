#pragma once
// The arithmetic of the stage's drag, flick and wheel: pure, so the constants can be checked without a
// window. The root view feeds it the pointer's samples and applies what it returns.

#include "Platform/Core/MathTypes.hpp"

#include <deque>
#include <optional>

// One pointer position of a drag, in view points, at `t` seconds on a monotonic clock.
struct VellamDragSample {
    double x = 0.0;
    double y = 0.0;
    double t = 0.0;
    bool operator==(const VellamDragSample&) const = default;
};

struct VellamDragVector {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const VellamDragVector&) const = default;
};

// How far a released drag would have travelled had the pointer kept decelerating: the velocity over
// the last `kVelocityWindowSeconds` before the release (measured from the newest sample at least that
// old, or from the first sample of a shorter drag) times `kProjectionSeconds`. A quarter second of
// travel at the release speed is close to where a decelerating flick comes to rest and keeps slow
// camera drags from counting as throws. `samples` runs oldest first and ends with the release.
struct VellamDragPrediction {
    static constexpr double kVelocityWindowSeconds = 0.1;
    static constexpr double kProjectionSeconds = 0.25;

    // Points per second; zero for fewer than two samples or no time between them.
    static VellamDragVector releaseVelocity(const std::deque<VellamDragSample>& samples);
    // predicted end translation = translation + velocity × kProjectionSeconds.
    static VellamDragVector predictedEndTranslation(VellamDragVector translation, VellamDragVector velocity);
};

// What a drag reports at its end, in view points: where the pointer is and how far it has moved since
// the press, and both again as the deceleration projects them.
struct VellamDragValue {
    VellamDragVector location;
    VellamDragVector translation;
    VellamDragVector predictedEndLocation;
    VellamDragVector predictedEndTranslation;
    bool operator==(const VellamDragValue&) const = default;

    // The value of a drag that started at `start` and was released after `samples` (oldest first,
    // ending with the release).
    static VellamDragValue atRelease(VellamDragVector start, const std::deque<VellamDragSample>& samples);
};

// The stage's drag and flick rules on the board camera and the session.
struct VellamStageGestures {
    static constexpr double kMinimumDragDistance = 4.0;
    static constexpr float kYawPerPoint = -0.0055f;
    static constexpr float kPitchPerPoint = 0.0045f;
    static constexpr float kMinPitch = 0.22f;
    static constexpr float kMaxPitch = 1.15f;
    static constexpr double kFlickThreshold = 85.0;
    static constexpr double kSwipeScale = 4.0;
    static constexpr double kSwipePerPoint = 0.002;
    static constexpr double kZoomPerDelta = -0.025;
    static constexpr float kZoomStep = 10.0f;
    static constexpr float kMinOrbitDistance = 13.5f;
    static constexpr float kMaxOrbitDistance = 36.0f;

    // The orbit after a drag moved by (dx, dy) points.
    static void orbit(float& yaw, float& pitch, double dx, double dy);
    // The swipe a released drag throws with, or nothing when it is no flick: the predicted extra
    // vertical travel must exceed the threshold (and only then does the caller ask whether a roll is
    // allowed).
    static std::optional<plat::float2> flickSwipe(const VellamDragValue& value);
    // The orbit distance after a wheel turn of `deltaY` points (positive = up, which comes closer).
    static float zoomedOrbitDistance(float orbitDistance, double deltaY);
};
