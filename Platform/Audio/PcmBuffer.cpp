/*
 * Allocates the sample planes in one block and hands out pointers into it. Planes are spaced by
 * capacity, not by frame length: in a stereo buffer of 1000 frames, channel 1 starts at sample
 * 1000 even when only 10 frames are in use.
 */
#include "Platform/Audio/PcmBuffer.hpp"

namespace plat {

std::shared_ptr<PcmBuffer> PcmBuffer::make(AudioFormat format, uint32_t frameCapacity) {
    if (!format.isValid() || frameCapacity == 0 || frameCapacity > kMaxFrameCapacity) return nullptr;
    // Plain new, because make_shared cannot reach the private constructor.
    return std::shared_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity));
}

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity),
      samples_(static_cast<std::size_t>(frameCapacity) * format.channelCount, 0.0f) {}

float* PcmBuffer::channelData(uint32_t channel) {
    if (channel >= format_.channelCount) return nullptr;
    return samples_.data() + static_cast<std::size_t>(channel) * frameCapacity_;
}

const float* PcmBuffer::channelData(uint32_t channel) const {
    if (channel >= format_.channelCount) return nullptr;
    return samples_.data() + static_cast<std::size_t>(channel) * frameCapacity_;
}

}  // namespace plat
