#pragma once
// Says the step number aloud after each hop, in the interface language, so the players can count along.
// - Owned by the session; created, switched and called on the main thread only.
// - Speech is synthesised off the main thread and played through the shared audio output: speakStep
//   returns at once, and a new step cuts the previous one off.

#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Platform/Audio/SpeechSynthesizer.hpp"

#include <memory>

class VellamCountAloudSpeaker {
public:
    // Speaks through the process-wide audio output.
    VellamCountAloudSpeaker();
    // Speaks through `mixer`, which must outlive the speaker.
    explicit VellamCountAloudSpeaker(plat::AudioMixer& mixer);

    // Writing it has no other effect: an utterance already being spoken goes on.
    bool isEnabled = false;

    // Disabled or muted: nothing. Otherwise cuts off any utterance in progress and speaks the step
    // (clamped to 1…100) in words, in the language's voice.
    void speakStep(int64_t step, VellamLanguage language, bool muted);

    // The utterance speakStep hands to the synthesiser: the spelled-out step in the voice for the
    // language's speech locale (none when the platform lacks it), rate 0.55, pitch 1.06, volume 0.82.
    static plat::SpeechUtterance utterance(int64_t step, VellamLanguage language);

    const plat::SpeechSynthesizer& synthesizer() const { return *synthesizer_; }
    plat::SpeechSynthesizer& synthesizer() { return *synthesizer_; }

private:
    std::unique_ptr<plat::SpeechSynthesizer> synthesizer_;
};
