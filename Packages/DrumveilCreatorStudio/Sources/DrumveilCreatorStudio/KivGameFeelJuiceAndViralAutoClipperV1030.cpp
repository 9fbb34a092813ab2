/*
 * Impacts become fading feedback numbers here: a trigger updates trauma, hit-stop and squash
 * through the shared juice rule, and each step moves them on by one clamped frame time. The plain
 * kernel stops there, while the controller also derives shake from trauma, ages pop-ups and
 * announces its published properties. A caller triggers on a hit, then steps once per frame and
 * uses the returned flag to hold the action still.
 */
#include "DrumveilCreatorStudio/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/JuiceImpactRule.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kShakeThreshold = 0.001;
constexpr double kShakeAmplitudeX = 18;
constexpr double kShakeAmplitudeY = 14;
constexpr double kShakeAmplitudeDeg = 2.6;
constexpr double kShakeRateX = 78;
constexpr double kShakeRateY = 93;
constexpr double kShakeRateAngle = 64;
// Over the 1.35 s pop-up lifetime this adds up to about 0.115 of the view height.
constexpr double kPopupRisePerSecond = 0.085;

}  // namespace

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

KivJuiceFloatingPopupV1030::KivJuiceFloatingPopupV1030(std::string text_, uint32_t colorHex_, double normalizedX_,
                                                       double normalizedY_, double lifetime_)
    : id(plat::Uuid::random()),
      text(std::move(text_)),
      colorHex(colorHex_),
      normalizedX(normalizedX_),
      normalizedY(normalizedY_),
      age(0),
      lifetime(lifetime_) {}

// Fades linearly: at age 0.675 of 1.35 the result is 0.5. The floor of 0.01 keeps a zero or
// negative lifetime out of the division.
double KivJuiceFloatingPopupV1030::opacity() const { return std::max(0.0, 1 - age / std::max(lifetime, 0.01)); }

void KivGameFeelJuiceControllerV1030::setLastClipStatus(std::string status) {
    lastClipStatus_ = std::move(status);
    published("lastClipStatus");
}

void KivGameFeelJuiceControllerV1030::triggerImpact(double intensity, double hitStopSeconds,
                                                    std::optional<std::string> popupText, uint32_t popupHex,
                                                    Point normalizedPos) {
    juice::applyImpact(intensity, hitStopSeconds, trauma_, hitStopRemaining_, squashScaleX_, squashScaleY_);
    published("trauma");
    published("hitStopRemaining");
    published("squashScaleX");
    published("squashScaleY");
    totalImpactCount_ += 1;
    published("totalImpactCount");
    if (popupText) {
        popups_.emplace_back(std::move(*popupText), popupHex, normalizedPos.x, normalizedPos.y, kPopupLifetime);
        // New pop-ups go in at the back, so trimming the front drops the oldest: a thirteenth
        // entry removes the first.
        if (popups_.size() > kMaxPopups) {
            popups_.erase(popups_.begin(), popups_.end() - static_cast<std::ptrdiff_t>(kMaxPopups));
        }
        published("popups");
    }
}

bool KivGameFeelJuiceControllerV1030::step(double dt) {
    const double d = juice::clampStep(dt);
    // Not reset by an impact, so a new hit joins the oscillation at its current phase. It also
    // advances during hit-stop.
    elapsed_ += d;
    if (hitStopRemaining_ > 0) {
        juice::decayHitStop(hitStopRemaining_, d);
        published("hitStopRemaining");
    }

    const double t = trauma_;
    const double e = elapsed_;
    // Amplitude follows the square of trauma, so small values barely move: 0.5 gives at most 0.25
    // × 18 = 4.5 horizontally. At or below the threshold the shake snaps to exactly zero.
    if (t > kShakeThreshold) {
        // The shake uses the trauma from before this step's decay.
        shakeOffset_ = {t * t * kShakeAmplitudeX * std::sin(kShakeRateX * e),
                        t * t * kShakeAmplitudeY * std::cos(kShakeRateY * e)};
        shakeAngleDeg_ = t * t * kShakeAmplitudeDeg * std::sin(kShakeRateAngle * e);
        trauma_ = std::max(t - juice::kTraumaDecayPerSecond * d, 0.0);
        published("trauma");
    } else {
        shakeOffset_ = {};
        shakeAngleDeg_ = 0;
    }
    published("shakeOffset");
    published("shakeAngleDeg");

    juice::relaxSquash(squashScaleX_, squashScaleY_, d);
    published("squashScaleX");
    published("squashScaleY");

    if (!popups_.empty()) {
        for (auto& popup : popups_) {
            popup.age += d;
            popup.normalizedY -= kPopupRisePerSecond * d;
        }
        // Runs after the ageing above, so a pop-up goes in the same step its opacity reaches 0.
        std::erase_if(popups_, [](const KivJuiceFloatingPopupV1030& p) { return p.age >= p.lifetime; });
        published("popups");
    }
    return hitStopRemaining_ > juice::kFrozenThreshold;
}
