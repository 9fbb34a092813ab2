/*
 * Turns each sound's formula into a whole stereo buffer. A builder such as kalimba() picks a frame
 * count and a function of time; render() evaluates that function once per frame and writes the
 * result to both channels. Nothing is kept between calls, so a given time gives the same sample
 * whatever was computed before, and a null buffer comes back when none can be made.
 */
#include "Vellamoor/Session/ProceduralSounds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

template <typename Sample>
std::shared_ptr<plat::PcmBuffer> render(uint32_t frames, Sample sample) {
    auto buffer = plat::PcmBuffer::make(VellamProceduralSounds::format(), frames);
    if (!buffer) return nullptr;
    buffer->setFrameLength(frames);
    float* left = buffer->channelData(0);
    float* right = buffer->channelData(1);
    if (!left || !right) return buffer;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / VellamProceduralSounds::kSampleRate;
        const float s = static_cast<float>(sample(t));
        left[i] = s;
        right[i] = s;
    }
    return buffer;
}

}  // namespace

double VellamProceduralSounds::clamp(double value, double lower, double upper) {
    return value < upper ? std::max(value, lower) : upper;
}

double VellamProceduralSounds::drumSample(double t) {
    double second = 0.0;
    // Before the second hit u would be negative and its decay would grow instead: at t = 0,
    // exp(2.09) is about 8.
    if (t > 0.19) {
        const double u = t - 0.19;
        second = 0.85 * std::exp(-11.0 * u) * std::sin(kTwoPi * u * (86.0 + 35.0 * std::exp(-20.0 * u)));
    }
    const double first = std::exp(-9.5 * t) * std::sin(kTwoPi * t * (68.0 + 48.0 * std::exp(-18.0 * t)));
    return clamp(0.42 * (first + second), -0.9, 0.9);
}

double VellamProceduralSounds::kalimbaFrequency(int64_t stepIndex) {
    static constexpr std::array<double, 6> kNotes = {523.25, 587.33, 659.25, 783.99, 880.0, 1046.5};
    return kNotes[static_cast<size_t>(std::clamp<int64_t>(stepIndex - 1, 0, 5))];
}

double VellamProceduralSounds::kalimbaSample(double t, double f) {
    // The overtone lies at three times f and dies away sooner than the note. The ramp below
    // reaches 1 after 2.5 ms, about 110 frames.
    const double body = std::sin(kTwoPi * f * t) + 0.35 * std::exp(-45.0 * t) * std::sin(6.0 * std::numbers::pi * f * t);
    return clamp(0.28 * std::exp(-22.0 * t) * std::min(400.0 * t, 1.0) * body, -0.85, 0.85);
}

double VellamProceduralSounds::sweepSample(double t, bool rising) {
    const double x = t / 0.62;
    // Since t is multiplied by f, the heard pitch moves twice as fast as f: rising, it ends near
    // 392 + 2 * 520 = 1432 Hz, not 912.
    const double f = rising ? 392.0 + 520.0 * x : 480.0 - 310.0 * x;
    // The phase uses the current frequency, not its integral: the sweep's character depends on it.
    const double s = std::sin(std::min(x, 1.0) * std::numbers::pi) * std::exp(-2.4 * t) * std::sin(kTwoPi * t * f) * 0.3;
    return clamp(s, -0.85, 0.85);
}

// The flag changes the length alone: both drums have the same hits at the same level, and the
// intense one lets the tail ring on.
std::shared_ptr<plat::PcmBuffer> VellamProceduralSounds::drum(bool intense) {
    return render(intense ? kIntenseDrumFrames : kDrumFrames, drumSample);
}

std::shared_ptr<plat::PcmBuffer> VellamProceduralSounds::kalimba(int64_t stepIndex) {
    const double f = kalimbaFrequency(stepIndex);
    return render(kKalimbaFrames, [f](double t) { return kalimbaSample(t, f); });
}

std::shared_ptr<plat::PcmBuffer> VellamProceduralSounds::sweep(bool rising) {
    return render(kSweepFrames, [rising](double t) { return sweepSample(t, rising); });
}
