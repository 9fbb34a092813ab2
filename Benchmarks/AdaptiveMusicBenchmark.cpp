// Synthesising the music loop: one second of the four stems at 44.1 kHz, and the full 4-second loop that a
// real start builds on the main thread.
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include "Platform/Audio/AudioOutput.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_SynthesizeMusic(benchmark::State& state) {
    plat::NullAudioOutput output;
    KivSoundKiv4AdaptiveMusicEngineV950 engine(output.mixer());
    const double seconds = static_cast<double>(state.range(0));
    for (auto _ : state) {
        auto loop = engine.synthesizeStemBuffer(KivMusicIntensityStateV950::heroicBossBrass, seconds, 44100.0);
        benchmark::DoNotOptimize(loop.samplesL.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(seconds * 44100.0));
}
BENCHMARK(BM_SynthesizeMusic)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
