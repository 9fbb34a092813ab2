#pragma once
// Crowd culling for one frame: which actors are drawn, which step their animation and which may run
// cloth and hair simulation, within a render profile's budgets. Actors near the camera are always in
// view; farther ones only inside the cone ahead of it and the cull distance. Visibility and both
// simulation budgets go to the nearest qualifying actors first.
// - Pure: works only on its arguments, one pass, one stable sort by distance, one more pass.
// - Never fails. An actor whose distance is not a number (a NaN position) is never in view and sorts
//   after every other actor, so it cannot disturb the order of the rest.

#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"

#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct KivCrowdCullDecisionV1300 {
    bool isVisible = false;
    bool shouldStepAnimationThisFrame = false;
    bool allowClothSim = false;
    bool allowHairSim = false;
    float distanceMeters = 0;  // from the camera

    bool operator==(const KivCrowdCullDecisionV1300&) const = default;
};

struct KivCameraConeCrowdCullerV1300 {
    KivCameraConeCrowdCullerV1300() = delete;

    // One decision per actor, in the order of `actorPositions`. `actorHasCloth` may be shorter than the
    // actor list: actors beyond it wear no cloth. A forward vector of length at most 0.0001 looks
    // along +y. The frame number sets which far actors step their animation this frame.
    static std::vector<KivCrowdCullDecisionV1300> evaluateCrowd(std::span<const plat::float2> actorPositions,
                                                               const std::vector<bool>& actorHasCloth,
                                                               plat::float2 cameraPos, plat::float2 cameraForward,
                                                               const KivThermalRenderProfileV1300& profile,
                                                               int64_t frameIndex);
};
