#pragma once
// Speech synthesis with espeak-ng, played through a player node of the mixer.
// - espeak-ng keeps one global state: every call into it is serialised by one process-wide lock, and
//   synthesis runs on each synthesiser's own worker thread, so speak() returns at once.
// - No voice data, or a voice that is missing, is silent or falls back to the default voice: nothing throws.

#include "Platform/Audio/AudioMixer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace plat {

struct SpeechVoice {
    std::string identifier;  // espeak-ng's voice file, e.g. "roa/es-419"
    std::string name;        // e.g. "Spanish (Latin America)"

    bool operator==(const SpeechVoice&) const = default;
};

struct SpeechUtterance {
    std::string text;  // UTF-8
    std::optional<SpeechVoice> voice;  // none: the default voice
    float rate = 0.5f;                 // 0…1, 0.5 the default speaking rate
    float pitchMultiplier = 1.0f;      // 0.5…2
    float volume = 1.0f;               // 0…1

    bool operator==(const SpeechUtterance&) const = default;
};

class SpeechSynthesizer {
public:
    // Speaks through a node of `mixer`, which must outlive the synthesiser.
    explicit SpeechSynthesizer(AudioMixer& mixer);
    ~SpeechSynthesizer();
    SpeechSynthesizer(const SpeechSynthesizer&) = delete;
    SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

    // Queues the utterance after any being spoken; returns at once.
    void speak(SpeechUtterance utterance);
    // Cuts off what is being spoken at once and drops what is queued. True when something was cut off.
    bool stopSpeaking();
    // Something is queued, being synthesised or still playing.
    bool isSpeaking() const;

    // The voice for a language tag such as "es-MX" or "hi-IN": the voice listing that exact language
    // (case-insensitive), else one listing its primary language; nothing when espeak-ng has neither.
    static std::optional<SpeechVoice> voiceForLanguage(std::string_view languageTag);

    // Synthesises on the calling thread: mono float PCM at espeak-ng's rate. Nothing when espeak-ng or
    // its data is missing or the text gives no sound.
    static std::shared_ptr<PcmBuffer> synthesize(const SpeechUtterance& utterance);
    // espeak-ng's output rate (22,050 Hz with the standard data), or 0 when it cannot start.
    static double sampleRate();

private:
    void runWorker();

    std::unique_ptr<AudioPlayerNode> node_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<SpeechUtterance> pending_;
    bool synthesizing_ = false;
    bool stopping_ = false;
    uint64_t generation_ = 0;  // bumped by stopSpeaking(): work of an older generation is dropped
    std::atomic<uint64_t> abortGeneration_{0};  // generation_, readable by synthesis without the lock
    std::thread worker_;
};

}  // namespace plat
