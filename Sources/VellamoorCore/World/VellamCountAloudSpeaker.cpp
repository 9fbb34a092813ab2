/*
 * Speaks step numbers: each call turns the number into words and a voice for the language, then
 * hands them to a synthesiser that this object owns.
 */
#include "VellamoorCore/World/VellamCountAloudSpeaker.hpp"

#include "Platform/Audio/AudioOutput.hpp"

VellamCountAloudSpeaker::VellamCountAloudSpeaker() : VellamCountAloudSpeaker(plat::AudioOutput::shared().mixer()) {}

VellamCountAloudSpeaker::VellamCountAloudSpeaker(plat::AudioMixer& mixer)
    : synthesizer_(std::make_unique<plat::SpeechSynthesizer>(mixer)) {}

plat::SpeechUtterance VellamCountAloudSpeaker::utterance(int64_t step, VellamLanguage language) {
    plat::SpeechUtterance u;
    u.text = spokenStepText(language, step);
    u.voice = plat::SpeechSynthesizer::voiceForLanguage(speechVoiceLocaleID(language));
    u.rate = 0.55f;
    u.pitchMultiplier = 1.06f;
    u.volume = 0.82f;
    return u;
}

void VellamCountAloudSpeaker::speakStep(int64_t step, VellamLanguage language, bool muted) {
    // Either switch returns before the stop below, so a muted call leaves an utterance in progress
    // alone.
    if (!isEnabled || muted) return;
    // Fast hops never queue up: the new number replaces the old at once.
    if (synthesizer_->isSpeaking()) synthesizer_->stopSpeaking();
    synthesizer_->speak(utterance(step, language));
}
