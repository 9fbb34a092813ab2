// The arithmetic of the stage's drag, flick and wheel.

#include "Vellamoor/App/StageGestures.hpp"

#include <algorithm>
#include <cmath>

// Average velocity from an anchor sample to the newest one: 30 further in x after 0.1 s gives x =
// 300 per second.
VellamDragVector VellamDragPrediction::releaseVelocity(const std::deque<VellamDragSample>& samples) {
    if (samples.size() < 2) return {};
    const VellamDragSample& last = samples.back();
    // The newest sample at least a window old; a drag shorter than the window is measured from its start.
    const VellamDragSample* anchor = &samples.front();
    // Samples must run from oldest to newest: each match overwrites the one before, so the last
    // match is the newest that is old enough.
    for (const VellamDragSample& s : samples) {
        if (s.t <= last.t - kVelocityWindowSeconds) anchor = &s;
    }
    const double dt = last.t - anchor->t;
    // Equal times would divide by zero; the negated test turns away NaN as well.
    if (!(dt > 0.0)) return {};
    return {(last.x - anchor->x) / dt, (last.y - anchor->y) / dt};
}

VellamDragVector VellamDragPrediction::predictedEndTranslation(VellamDragVector translation, VellamDragVector velocity) {
    return {translation.x + velocity.x * kProjectionSeconds, translation.y + velocity.y * kProjectionSeconds};
}

VellamDragValue VellamDragValue::atRelease(VellamDragVector start, const std::deque<VellamDragSample>& samples) {
    VellamDragValue v;
    if (samples.empty()) {
        v.location = v.predictedEndLocation = start;
        return v;
    }
    v.location = {samples.back().x, samples.back().y};
    // Measured from start, not from the first sample; the velocity alone depends on the samples.
    v.translation = {v.location.x - start.x, v.location.y - start.y};
    v.predictedEndTranslation =
        VellamDragPrediction::predictedEndTranslation(v.translation, VellamDragPrediction::releaseVelocity(samples));
    v.predictedEndLocation = {start.x + v.predictedEndTranslation.x, start.y + v.predictedEndTranslation.y};
    return v;
}

// Yaw adds up without a limit, while pitch is clamped after each step, so dragging back from a
// limit takes effect at once.
void VellamStageGestures::orbit(float& yaw, float& pitch, double dx, double dy) {
    yaw += static_cast<float>(dx) * kYawPerPoint;
    pitch = std::max(std::min(static_cast<float>(dy) * kPitchPerPoint + pitch, kMaxPitch), kMinPitch);
}

// For a value from atRelease both differences below equal release velocity times
// kProjectionSeconds, so a slow release gives nothing however long the drag was, and so does a
// purely sideways flick.
std::optional<plat::float2> VellamStageGestures::flickSwipe(const VellamDragValue& v) {
    // Only the vertical travel decides; the swipe carries both components.
    if (!(std::abs(v.predictedEndTranslation.y - v.translation.y) > kFlickThreshold)) return std::nullopt;
    const double sx = (v.predictedEndLocation.x - v.location.x) * kSwipeScale * kSwipePerPoint;
    const double sy = (v.predictedEndLocation.y - v.location.y) * kSwipeScale * kSwipePerPoint;
    return plat::float2(static_cast<float>(sx), static_cast<float>(sy));
}

float VellamStageGestures::zoomedOrbitDistance(float orbitDistance, double deltaY) {
    const float f = static_cast<float>(deltaY * kZoomPerDelta);
    // The clamp covers the old distance too: one outside the range is pulled in even when deltaY
    // is 0.
    return std::min(std::max(orbitDistance + f * kZoomStep, kMinOrbitDistance), kMaxOrbitDistance);
}
