// One pass of the audio callback: eight playing nodes (music, game sounds, speech, voice chat at their own
// rates) mixed into a 1024-frame stereo block, as the SDL device asks for it.
#include "Platform/Audio/AudioOutput.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::shared_ptr<plat::PcmBuffer> tone(plat::AudioFormat format, uint32_t frames) {
    auto buffer = plat::PcmBuffer::make(format, frames);
    for (uint32_t c = 0; c < format.channelCount; ++c) {
        for (uint32_t i = 0; i < frames; ++i) buffer->channelData(c)[i] = 0.01f * static_cast<float>(i % 100);
    }
    buffer->setFrameLength(frames);
    return buffer;
}

void BM_MixerRenderEightNodes(benchmark::State& state) {
    plat::AudioMixer mixer;
    const plat::AudioFormat formats[] = {{44100.0, 2}, {44100.0, 2}, {44100.0, 2}, {22050.0, 1},
                                         {16000.0, 2}, {16000.0, 2}, {48000.0, 2}, {44100.0, 1}};
    std::vector<std::unique_ptr<plat::AudioPlayerNode>> nodes;
    for (const auto& format : formats) {
        auto node = mixer.makePlayerNode(format);
        if (!node->scheduleBuffer(tone(format, 4096), /*loops=*/true)) state.SkipWithError("a node refused its buffer");
        node->setVolume(0.5f);
        node->play();
        nodes.push_back(std::move(node));
    }
    const auto frames = static_cast<uint32_t>(state.range(0));
    std::vector<float> block(2 * frames);
    for (auto _ : state) {
        mixer.render(block.data(), frames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_MixerRenderEightNodes)->Arg(1024)->Arg(256);

}  // namespace
