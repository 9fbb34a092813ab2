#include "VellamoorCore/Render/VellamFrameStepSource.hpp"

#include <chrono>
#include <cmath>

float VellamFrameStepSource::clampFrameSeconds(double seconds) {
    if (std::isnan(seconds) || seconds < kMinFrameSeconds) return kMinFrameSeconds;
    return seconds < kMaxFrameSeconds ? static_cast<float>(seconds) : kMaxFrameSeconds;
}

VellamHeadlessFrameClock::VellamHeadlessFrameClock()
    : VellamHeadlessFrameClock([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

VellamHeadlessFrameClock::VellamHeadlessFrameClock(Clock now) : now_(std::move(now)), lastFrameTimestamp_(now_()) {}

void VellamHeadlessFrameClock::tick() {
    const double now = now_();
    const double dt = now - lastFrameTimestamp_;
    lastFrameTimestamp_ = now;
    if (onFrameStep) onFrameStep(clampFrameSeconds(dt));
}
