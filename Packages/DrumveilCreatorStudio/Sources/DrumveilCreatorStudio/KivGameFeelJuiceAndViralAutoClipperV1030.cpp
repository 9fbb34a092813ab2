#include "DrumveilCreatorStudio/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/JuiceImpactRule.hpp"

#include <algorithm>

void KivJuicePhysicsKernelV1030::triggerImpact(double intensity, double hitStopSeconds) {
    juice::applyImpact(intensity, hitStopSeconds, trauma, hitStopRemaining, squashScaleX, squashScaleY);
    totalImpactCount += 1;
}

bool KivJuicePhysicsKernelV1030::step(double dt) {
    const double d = juice::clampStep(dt);
    juice::decayHitStop(hitStopRemaining, d);
    trauma = std::max(trauma - juice::kTraumaDecayPerSecond * d, 0.0);
    juice::relaxSquash(squashScaleX, squashScaleY, d);
    return hitStopRemaining > juice::kFrozenThreshold;
}
