#pragma once
// The microphone as an input engine: ask its format, install a tap, start and stop. The tap receives
// 16 kHz mono 16-bit buffers on the audio thread. Tests replace the engine with their own source.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace plat {

class AudioInput {
public:
    using Tap = std::function<void(std::span<const std::int16_t> samples)>;

    virtual ~AudioInput() = default;
    // The sample rate of the buffers the tap receives; 0 when there is no input device.
    virtual int inputSampleRate() = 0;
    virtual void installTap(std::size_t bufferFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // False when capture cannot start (device busy or gone); nothing is running then.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The default capture device through SDL2, converted by SDL to 16 kHz mono 16-bit.
std::unique_ptr<AudioInput> makeMicrophoneInput();

}  // namespace plat
