// Proximity voice hot paths, one captured buffer at a time: the IMA ADPCM encoder (on the capture thread)
// and decoder (per received packet) in samples per second, the spatial mix in time per sample, and the
// capture callback's work on one 1024-frame microphone buffer (brought to 16 kHz, measured, encoded).
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using Codec = KivIMAADPCMVoiceCodecV1170;
using DSP = KivSpatialProximityVoiceDSPV1020;

// A voice-like buffer: two tones and a little noise, so every code path of the coder is taken.
std::vector<float> voiceBuffer(size_t frames) {
    std::vector<float> voice = DSP::generateTestVoiceWave(420, static_cast<float>(frames) / 16000.0f, 16000);
    uint32_t noise = 0x1234567u;
    for (float& s : voice) {
        noise = noise * 1664525u + 1013904223u;
        s += 0.05f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
    return voice;
}

void BM_VoiceEncode(benchmark::State& state) {
    const auto voice = voiceBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto packet = Codec::encodeFloat32Packet(voice, 16000);
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(voice.size()));
}
BENCHMARK(BM_VoiceEncode)->Arg(1024)->Arg(65535);

void BM_VoiceDecode(benchmark::State& state) {
    const auto packet = Codec::encodeFloat32Packet(voiceBuffer(static_cast<size_t>(state.range(0))), 16000);
    for (auto _ : state) {
        auto decoded = Codec::decodeToFloat32(packet);
        benchmark::DoNotOptimize(decoded->samples.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VoiceDecode)->Arg(1024)->Arg(65535);

// A speaker behind one wall, walking towards the listener, with echo: every stage of the mix is live.
void BM_SpatialMixPerSample(benchmark::State& state) {
    const auto voice = voiceBuffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto mix = DSP::spatializeMonoVoice(voice, 16000, {0, 1.7f, 0}, {1, 0, 0}, {4, 1.6f, -6}, {-0.4f, 0, 1.1f},
                                            1, 0.35f, 30);
        benchmark::DoNotOptimize(mix.stereoInterleavedPCM.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpatialMixPerSample)->Arg(1024)->Arg(16000);

void BM_CaptureCallback(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    std::vector<int16_t> buffer(KivLive3DProximityVoiceEngineV1170::kCaptureFrames);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<int16_t>(9000.0f * std::sin(6.283185f * 300.0f * static_cast<float>(i) /
                                                            static_cast<float>(rate)));
    }
    for (auto _ : state) {
        auto voice = KivLive3DProximityVoiceEngineV1170::encodeCapturedBuffer(buffer, rate);
        benchmark::DoNotOptimize(voice);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_CaptureCallback)->Arg(16000)->Arg(44100)->Arg(48000);

}  // namespace
