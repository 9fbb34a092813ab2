/*
 * Ranks actors by distance from the camera, then hands out the visible slots and the cloth and
 * hair slots nearest first. The first pass pairs each distance with the actor's index in the
 * input, so the last pass can walk the sorted entries and still write each decision at its input
 * position. The slot counters start at zero in each call and their limits come from the render
 * profile.
 */
#include "DrumveilCreatorStudio/RenderBudget/KivCameraConeCrowdCullerV1300.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

constexpr float kAlwaysVisibleMeters = 5.5f;
constexpr float kLeastForwardLength = 0.0001f;
constexpr float kLeastDistance = 0.001f;
constexpr float kConeCosine = -0.18f;  // a little behind the camera's side still counts as ahead
constexpr float kEveryFrameBelowMeters = 11.0f;
constexpr float kEveryOtherFrameBelowMeters = 19.0f;
constexpr float kClothBelowMeters = 16.0f;
constexpr float kHairBelowMeters = 14.0f;

struct CrowdEntry {
    size_t idx;
    float dist;
    bool inCone;
};

// A distance that is not a number sorts as the farthest, keeping the sort's order strict.
float sortKey(float distance) { return std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance; }

// Far actors step on every second or fourth frame, staggered by their index. Unsigned sums wrap, and
// 2^64 is a multiple of 4, so the stagger holds for every frame number.
bool stepsThisFrame(float distance, int64_t frameIndex, size_t idx) {
    if (distance < kEveryFrameBelowMeters) return true;
    // At 15 m, actor 3 steps on odd frames (frame 1 gives phase 4). At 20 m it steps on frames 1,
    // 5, 9, since only a phase divisible by 4 passes.
    const uint64_t phase = static_cast<uint64_t>(frameIndex) + static_cast<uint64_t>(idx);
    if (distance < kEveryOtherFrameBelowMeters) return phase % 2 == 0;
    return phase % 4 == 0;
}

}  // namespace

std::vector<KivCrowdCullDecisionV1300> KivCameraConeCrowdCullerV1300::evaluateCrowd(
    std::span<const plat::float2> actorPositions, const std::vector<bool>& actorHasCloth, plat::float2 cameraPos,
    plat::float2 cameraForward, const KivThermalRenderProfileV1300& profile, int64_t frameIndex) {
    if (actorPositions.empty()) return {};

    const float forwardLength = glm::length(cameraForward);
    const plat::float2 forward = forwardLength <= kLeastForwardLength ? plat::float2(0.0f, 1.0f) : cameraForward / forwardLength;

    std::vector<CrowdEntry> entries;
    entries.reserve(actorPositions.size());
    for (size_t i = 0; i < actorPositions.size(); ++i) {
        const plat::float2 offset = actorPositions[i] - cameraPos;
        const float dist = glm::length(offset);
        // The near test comes first and overrides both the cone and the cull distance. Beyond it,
        // a cosine above -0.18 accepts directions up to about 100 degrees from forward. A near
        // actor still needs a free visible slot below.
        const bool inCone = dist < kAlwaysVisibleMeters ||
                            (dist <= profile.actorCullDistanceMeters &&
                             glm::dot(forward, offset / std::max(dist, kLeastDistance)) > kConeCosine);
        entries.push_back({i, dist, inCone});
    }
    // Stable, so actors at equal distance keep their input order and the same input gives the same
    // winners when slots run out.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CrowdEntry& a, const CrowdEntry& b) { return sortKey(a.dist) < sortKey(b.dist); });

    std::vector<KivCrowdCullDecisionV1300> decisions(actorPositions.size());
    int64_t admitted = 0, cloth = 0, hair = 0;
    for (const CrowdEntry& e : entries) {
        KivCrowdCullDecisionV1300& d = decisions[e.idx];
        d.distanceMeters = e.dist;
        // No break once the slots are used up: later entries still need their distance written.
        if (!e.inCone || admitted >= profile.maxVisibleActors) continue;
        ++admitted;
        d.isVisible = true;
        // A visible actor that skips this frame keeps its visible slot but takes no cloth or hair
        // slot, so those go to farther actors that do step.
        if (!stepsThisFrame(e.dist, frameIndex, e.idx)) continue;
        d.shouldStepAnimationThisFrame = true;
        if (e.dist < kClothBelowMeters && e.idx < actorHasCloth.size() && actorHasCloth[e.idx] && cloth < profile.clothSimBudget) {
            d.allowClothSim = true;
            ++cloth;
        }
        if (e.dist < kHairBelowMeters && hair < profile.hairSimBudget) {
            d.allowHairSim = true;
            ++hair;
        }
    }
    return decisions;
}
