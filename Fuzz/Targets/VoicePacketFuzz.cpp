// The voice packet reader: what it gives has a rate, no more samples than the header counts or the codes
// can hold, every sample within 16-bit PCM's range, and encodes to a packet that decodes to as many.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Codec = KivIMAADPCMVoiceCodecV1170;
    const auto decoded = Codec::decodeToFloat32({data, size});
    if (!decoded) return 0;
    vellamfuzz::check(size >= Codec::kHeaderBytes, "a packet shorter than its header is read");
    const size_t count = static_cast<size_t>(data[4]) | (static_cast<size_t>(data[5]) << 8);
    const size_t n = decoded->samples.size();
    vellamfuzz::check(n >= 1 && n <= count && n <= 1 + 2 * (size - Codec::kHeaderBytes),
                      "more samples than the header counts or the codes hold");
    vellamfuzz::check(decoded->sampleRate >= 1 && decoded->sampleRate <= 65535, "sample rate out of range");
    for (float s : decoded->samples) {
        vellamfuzz::check(s >= -32768.0f / 32767.0f && s <= 1.0f, "sample beyond 16-bit PCM");
    }
    const auto again = Codec::decodeToFloat32(
        Codec::encodeFloat32Packet(decoded->samples, static_cast<uint16_t>(decoded->sampleRate)));
    vellamfuzz::check(again && again->samples.size() == n && again->sampleRate == decoded->sampleRate,
                      "re-encoded samples do not decode to as many");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using Codec = KivIMAADPCMVoiceCodecV1170;
    std::vector<float> voice(1024);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = 0.6f * std::sin(static_cast<float>(i) * 0.17f);
    const float one[] = {0.5f};
    const float loud[] = {1.0f, -1.0f, 1.0f, -1.0f, 0.0f};
    return {Codec::encodeFloat32Packet(voice, 16000), Codec::encodeFloat32Packet(one, 8000),
            Codec::encodeFloat32Packet(loud, 44100)};
}
