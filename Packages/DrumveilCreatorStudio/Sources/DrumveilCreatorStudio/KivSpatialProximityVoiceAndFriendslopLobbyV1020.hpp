#pragma once
// Spatial proximity voice: one mono clip rendered as the stereo clip a listener hears from a speaker
// elsewhere in the world (distance fade, equal-power pan, wall low-pass, Doppler, short echo), and the
// two-tone test voice.
// - Pure static maths in 32-bit floats, in a fixed order of operations: the same arguments give the same
//   bits on every run. No state, no device; the only allocations are the echo ring and the result.
// - Values may come from peers, so nothing here can go wrong on bad ones: every output sample is within
//   -1…1 and never NaN. A sample rate that is not a number from 1 Hz to 768 kHz (beyond, the echo ring would
//   be absurd) gives silence; non-finite samples are heard as 0 and loud ones are limited; an
//   unplaceable speaker (a non-finite position or a NaN hearing radius) is not heard; a non-finite velocity gives
//   no Doppler shift; the echo wetness is limited to 0…1 so its feedback can never grow.

#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <span>
#include <vector>

// One spatialised clip and the values that shaped it.
struct KivSpatialVoiceMixResultV1020 {
    std::vector<float> stereoInterleavedPCM;  // L0, R0, L1, R1, … each within -1…1
    float leftRMS = 0;
    float rightRMS = 0;
    float distanceAttenuation = 0;
    float wallCutoffHz = 0;
    float dopplerPitchRatio = 1;
    float echoEnergy = 0;  // RMS of the echo added, before gain and pan

    bool operator==(const KivSpatialVoiceMixResultV1020&) const = default;
};

struct KivSpatialProximityVoiceDSPV1020 {
    KivSpatialProximityVoiceDSPV1020() = delete;

    // Sample rates outside these give silence: the echo ring is sized from the rate, and the filter's
    // time step is its inverse.
    static constexpr float kMinSampleRate = 1.0f;
    static constexpr float kMaxSampleRate = 768000.0f;
    // Input samples are limited to this magnitude so the filter and echo stay finite.
    static constexpr float kMaxInputMagnitude = 32768.0f;

    // `listenerRight` may have any length; `occludingWalls` below 0 count as 0.
    static KivSpatialVoiceMixResultV1020 spatializeMonoVoice(std::span<const float> monoSamples, float sampleRate,
                                                             plat::float3 listenerPos, plat::float3 listenerRight,
                                                             plat::float3 speakerPos, plat::float3 speakerVel,
                                                             int64_t occludingWalls, float echoWetness,
                                                             float maxHearingRadiusM);
    // 0.55·sin(2πft) + 0.22·sin(2π·2.15ft) for trunc(duration × rate) samples; empty when that count is
    // not a finite number from 0 to 2^31.
    static std::vector<float> generateTestVoiceWave(float frequencyHz, float durationSec, float sampleRate);
};
