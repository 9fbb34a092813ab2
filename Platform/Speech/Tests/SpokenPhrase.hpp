#pragma once
// Test helper: a phrase spoken by espeak-ng, as a microphone would deliver it — 16 kHz mono 16-bit,
// with half a second of quiet room before and a second after. The room noise is seeded, so the same
// phrase always gives the same samples.

#include <espeak-ng/speak_lib.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vellam_test {

struct SpeechVoice {
    const char* name = "en-us";
    int wordsPerMinute = 175;
};

inline std::vector<std::int16_t> speakPhrase(const std::string& text, SpeechVoice voice = {},
                                             std::uint32_t noiseSeed = 1) {
    static const int espeakRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (espeakRate <= 0) return {};
    static std::vector<std::int16_t>* collected = nullptr;
    std::vector<std::int16_t> raw;
    collected = &raw;
    espeak_SetSynthCallback([](short* wave, int count, espeak_EVENT*) -> int {
        if (wave && count > 0) collected->insert(collected->end(), wave, wave + count);
        return 0;
    });
    if (espeak_SetVoiceByName(voice.name) != EE_OK) return {};
    espeak_SetParameter(espeakRATE, voice.wordsPerMinute, 0);
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    collected = nullptr;
    if (raw.empty()) return {};

    SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_S16SYS, 1, espeakRate, AUDIO_S16SYS, 1, 16000);
    if (!stream) return {};
    SDL_AudioStreamPut(stream, raw.data(), static_cast<int>(raw.size() * sizeof(std::int16_t)));
    SDL_AudioStreamFlush(stream);
    std::vector<std::int16_t> speech(static_cast<std::size_t>(SDL_AudioStreamAvailable(stream)) / 2);
    SDL_AudioStreamGet(stream, speech.data(), static_cast<int>(speech.size() * sizeof(std::int16_t)));
    SDL_FreeAudioStream(stream);

    std::vector<std::int16_t> out(8000, 0);
    for (auto s : speech) out.push_back(static_cast<std::int16_t>(s * 3 / 10));  // conversational level
    out.resize(out.size() + 16000, 0);
    std::uint32_t state = noiseSeed ? noiseSeed : 1;
    for (auto& s : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int noise = static_cast<int>(state % 201) - 100;
        s = static_cast<std::int16_t>(std::clamp(s + noise, -32768, 32767));
    }
    return out;
}

}  // namespace vellam_test
