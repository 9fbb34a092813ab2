#pragma once
// A block of PCM audio: 32-bit float samples, one plane per channel (non-interleaved).

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

struct AudioFormat {
    double sampleRate = 44100.0;
    uint32_t channelCount = 2;

    bool operator==(const AudioFormat&) const = default;
    // Rates a device can plausibly run at, mono or stereo.
    bool isValid() const { return sampleRate >= 1000.0 && sampleRate <= 384000.0 && channelCount >= 1 && channelCount <= 2; }
};

class PcmBuffer {
public:
    // Largest buffer accepted: ten minutes at 48 kHz per channel.
    static constexpr uint32_t kMaxFrameCapacity = 48000u * 600u;

    // Nothing when the format is invalid or the capacity is 0 or above kMaxFrameCapacity. The frame
    // length starts at 0, every sample at 0.
    static std::shared_ptr<PcmBuffer> make(AudioFormat format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

    // The plane of one channel, frameCapacity() samples long; nullptr for a channel the format lacks.
    float* channelData(uint32_t channel);
    const float* channelData(uint32_t channel) const;

private:
    PcmBuffer(AudioFormat format, uint32_t frameCapacity);

    AudioFormat format_;
    uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    std::vector<float> samples_;
};

}  // namespace plat
