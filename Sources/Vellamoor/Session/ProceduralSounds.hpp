#pragma once
// The session's short game sounds, synthesised sample by sample: a two-hit drum, a kalimba note per hop
// and a rising or falling sweep for ladders and serpents. Pure functions of time; samples are computed
// in doubles and stored as floats, the same value on both channels.

#include "Platform/Audio/PcmBuffer.hpp"

#include <cstdint>
#include <memory>

struct VellamProceduralSounds {
    VellamProceduralSounds() = delete;

    static constexpr double kSampleRate = 44100.0;
    static constexpr uint32_t kDrumFrames = 21168;         // 0.48 s
    static constexpr uint32_t kIntenseDrumFrames = 37485;  // 0.85 s
    static constexpr uint32_t kKalimbaFrames = 7056;       // 0.16 s
    static constexpr uint32_t kSweepFrames = 27342;        // 0.62 s

    // 44.1 kHz, two non-interleaved float channels.
    static plat::AudioFormat format() { return {kSampleRate, 2}; }

    // Upper bound checked first, so a value that is not a number gives the upper bound.
    static double clamp(double value, double lower, double upper);

    static double drumSample(double t);
    // The pentatonic note of a hop's number within the turn: the first five rise, later ones repeat
    // the top note; 0 or below plays the first.
    static double kalimbaFrequency(int64_t stepIndex);
    static double kalimbaSample(double t, double frequency);
    static double sweepSample(double t, bool rising);

    // Whole sounds; nothing when a buffer cannot be made.
    static std::shared_ptr<plat::PcmBuffer> drum(bool intense);
    static std::shared_ptr<plat::PcmBuffer> kalimba(int64_t stepIndex);
    static std::shared_ptr<plat::PcmBuffer> sweep(bool rising);
};
