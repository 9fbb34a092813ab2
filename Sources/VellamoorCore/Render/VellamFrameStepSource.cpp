/*
 * Turns clock readings into bounded frame steps: beginFrame subtracts the stored previous time,
 * stores the new one and passes the clamped difference to onFrameStep. The headless clock supplies
 * the readings from its own Clock function, one per tick.
 */
#include "VellamoorCore/Render/VellamFrameStepSource.hpp"

#include <chrono>
#include <cmath>
#include <utility>

float VellamFrameStepSource::clampFrameSeconds(double seconds) {
    if (std::isnan(seconds) || seconds < kMinFrameSeconds) return kMinFrameSeconds;
    return seconds < kMaxFrameSeconds ? static_cast<float>(seconds) : kMaxFrameSeconds;
}

double VellamFrameStepSource::steadyClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

VellamFrameStepSource::VellamFrameStepSource(double startSeconds) : lastFrameTimestamp_(startSeconds) {}

void VellamFrameStepSource::beginFrame(double nowSeconds) {
    const double dt = nowSeconds - lastFrameTimestamp_;
    // Stored even when no callback is set, so a callback added later is not handed the whole gap.
    lastFrameTimestamp_ = nowSeconds;
    if (onFrameStep) onFrameStep(clampFrameSeconds(dt));
}

VellamHeadlessFrameClock::VellamHeadlessFrameClock() : VellamHeadlessFrameClock(&steadyClockSeconds) {}

// The base is initialised before now_, so now is still whole when it gives the start time.
VellamHeadlessFrameClock::VellamHeadlessFrameClock(Clock now) : VellamFrameStepSource(now()), now_(std::move(now)) {}

void VellamHeadlessFrameClock::tick() { beginFrame(now_()); }
