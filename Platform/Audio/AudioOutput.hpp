#pragma once
// Outputs pull the mixer: the SDL2 device in a running game, a null output when there is no device
// (silence at real-time pace) and in tests (rendered on demand and recorded).

#include "Platform/Audio/AudioMixer.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {

// Keeps the sound libraries' own reports (ALSA's "cannot find card" lines on a machine without sound
// hardware, and the like) off the console: a missing sound is not an error, and the game's console
// carries only what it means to say. Every opener of an SDL audio device calls it before SDL touches
// the sound system; later calls do nothing.
void keepSoundLibrariesOffTheConsole();

class AudioOutput {
public:
    virtual ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    AudioMixer& mixer() { return mixer_; }
    // True when the mix reaches a real device.
    virtual bool hasDevice() const = 0;

    // The process-wide output: the default SDL2 device at 44.1 kHz stereo, or, when none can be opened,
    // a null output that plays silence in real time. Made on first use, never released (clients that
    // outlive everything, such as the music engine, keep playing through it). Never throws, never hangs.
    static AudioOutput& shared();

protected:
    explicit AudioOutput(AudioFormat format) : mixer_(format) {}

    AudioMixer mixer_;
};

class NullAudioOutput final : public AudioOutput {
public:
    enum class Clock {
        manual,    // renders only when renderFrames() is called, and records it
        realTime,  // a thread renders in real time and discards the sound; late by up to four blocks it
                   // catches up, as a device's buffer covers that; after a longer stall it goes on from
                   // then, as a device that underran does (a tap sees the gap in its stamps)
    };

    explicit NullAudioOutput(Clock clock = Clock::manual, AudioFormat format = {},
                             std::size_t recordCapacityFrames = 44100u * 120u);
    ~NullAudioOutput() override;

    bool hasDevice() const override { return false; }

    // Manual clock: renders the next `frames` frames now, appends them to the recording while it has room
    // and returns them (interleaved). Under the real-time clock it renders nothing and returns nothing.
    std::vector<float> renderFrames(uint32_t frames);
    // The same, with the render stamped at `renderedAt` (a test's own clock) instead of now.
    std::vector<float> renderFrames(uint32_t frames, std::chrono::steady_clock::time_point renderedAt);

    // Every frame rendered so far, interleaved, up to the record capacity.
    std::vector<float> recording() const;
    void clearRecording();

private:
    void runClock();

    Clock clock_;
    std::size_t recordCapacitySamples_;
    mutable std::mutex recordMutex_;
    std::vector<float> recording_;

    std::mutex clockMutex_;
    std::condition_variable clockWake_;
    bool stopping_ = false;
    std::thread clockThread_;
};

class SdlAudioOutput final : public AudioOutput {
public:
    // The default output device, or nothing when SDL has no audio driver or device, with why (SDL's own
    // words) in `whyNot` and the failure record. The device runs at `format` (SDL converts to what the
    // hardware takes).
    static std::unique_ptr<SdlAudioOutput> open(AudioFormat format = {}, std::string* whyNot = nullptr);
    ~SdlAudioOutput() override;

    bool hasDevice() const override { return true; }

private:
    explicit SdlAudioOutput(AudioFormat format) : AudioOutput(format) {}

    uint32_t device_ = 0;
};

}  // namespace plat
