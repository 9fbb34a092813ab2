/*
 * Checks how step numbers are spoken, from the choice of words and voice to the samples that reach
 * the output. Utterances are first examined as plain values, then synthesised directly, and
 * finally played through a speaker attached to the mixer of a NullAudioOutput. Nothing is heard
 * unless renderFrames is called, and the sound may arrive late because synthesis runs on another
 * thread, so the playback test renders in a bounded loop. The fixture skips its tests where no
 * speech engine is available.
 */
#include "VellamoorCore/World/VellamCountAloudSpeaker.hpp"

#include "Platform/Audio/AudioOutput.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace vellamcountaloudspeakertests {
namespace {

using plat::NullAudioOutput;
using plat::SpeechSynthesizer;

class VellamCountAloudSpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on a
        // working synthesiser.
        if (SpeechSynthesizer::sampleRate() <= 0.0) GTEST_SKIP() << "espeak-ng or its voice data is not installed";
    }

    // Renders until sound is heard (bounded); the speech is synthesised on another thread.
    static std::vector<float> renderUntilHeard(NullAudioOutput& output) {
        // Gives up after 1000 blocks with 5 ms of sleep between them, about five seconds. The
        // empty result then tells the caller that nothing was heard.
        for (int i = 0; i < 1000; ++i) {
            auto block = output.renderFrames(441);
            for (float v : block) {
                if (v != 0.0f) return block;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }

    // Compares with exact zero, so even a very faint sample counts as sound; an empty block counts
    // as silent.
    static bool silent(const std::vector<float>& block) {
        for (float v : block) {
            if (v != 0.0f) return false;
        }
        return true;
    }
};

TEST_F(VellamCountAloudSpeakerTest, UtteranceSpeaksTheClampedStepInTheLanguagesVoice) {
    struct Row {
        VellamLanguage language;
        int64_t step;
        const char* text;
        const char* voiceLocale;
    };
    // The steps 0, 250 and -4 lie outside 1 to 100 and are spoken as the nearest end: "uno", "एक
    // सौ" (one hundred) and "um".
    const Row rows[] = {
        {VellamLanguage::english, 42, "forty-two", "en-US"},
        {VellamLanguage::spanish, 0, "uno", "es-MX"},
        {VellamLanguage::hindi, 250, "एक सौ", "hi-IN"},
        {VellamLanguage::portuguese, -4, "um", "pt-BR"},
    };
    for (const Row& row : rows) {
        const auto utterance = VellamCountAloudSpeaker::utterance(row.step, row.language);
        EXPECT_EQ(utterance.text, row.text);
        EXPECT_EQ(utterance.voice, SpeechSynthesizer::voiceForLanguage(row.voiceLocale));
        // Two empty optionals compare equal, so the line above would also pass if neither side had
        // found a voice.
        EXPECT_TRUE(utterance.voice.has_value());
        EXPECT_FLOAT_EQ(utterance.rate, 0.55f);
        EXPECT_FLOAT_EQ(utterance.pitchMultiplier, 1.06f);
        EXPECT_FLOAT_EQ(utterance.volume, 0.82f);
    }
    EXPECT_EQ(VellamCountAloudSpeaker::utterance(1, VellamLanguage::portuguese).voice->identifier, "roa/pt-BR");
    EXPECT_EQ(VellamCountAloudSpeaker::utterance(1, VellamLanguage::spanish).voice->identifier, "roa/es-419");
}

TEST_F(VellamCountAloudSpeakerTest, EveryVoiceSynthesisesAudibleSpeech) {
    for (VellamLanguage language : kAllVellamLanguages) {
        const auto pcm = SpeechSynthesizer::synthesize(VellamCountAloudSpeaker::utterance(77, language));
        ASSERT_NE(pcm, nullptr) << rawValue(language);
        EXPECT_EQ(pcm->format().sampleRate, 22050.0);
        // At 22050 frames per second, 2205 frames are a tenth of a second.
        EXPECT_GT(pcm->frameLength(), 2205u) << rawValue(language);
        float peak = 0.0f;
        for (uint32_t i = 0; i < pcm->frameLength(); ++i) peak = std::max(peak, std::fabs(pcm->channelData(0)[i]));
        EXPECT_GT(peak, 0.05f) << rawValue(language);
    }
}

TEST_F(VellamCountAloudSpeakerTest, SilentWhenDisabledOrMutedAndANewStepCutsTheOldOneOff) {
    NullAudioOutput output;
    VellamCountAloudSpeaker speaker(output.mixer());
    EXPECT_FALSE(speaker.isEnabled);

    speaker.speakStep(5, VellamLanguage::english, false);  // disabled
    EXPECT_FALSE(speaker.synthesizer().isSpeaking());
    speaker.isEnabled = true;
    speaker.speakStep(5, VellamLanguage::english, true);  // muted
    EXPECT_FALSE(speaker.synthesizer().isSpeaking());
    EXPECT_TRUE(silent(output.renderFrames(4410)));

    speaker.speakStep(97, VellamLanguage::spanish, false);
    // The number must really be sounding before the next calls, otherwise they could not show that
    // a running utterance is left alone.
    ASSERT_FALSE(renderUntilHeard(output).empty());
    EXPECT_TRUE(speaker.synthesizer().isSpeaking());

    // Muted or switched off: the running utterance goes on.
    speaker.speakStep(98, VellamLanguage::spanish, true);
    speaker.isEnabled = false;
    speaker.speakStep(98, VellamLanguage::spanish, false);
    EXPECT_FALSE(silent(output.renderFrames(441)));

    // The next hop stops the first number at once: what is heard from then on is the second number only.
    speaker.isEnabled = true;
    // Synthesised separately only to learn its length, which bounds the count at the end.
    const auto second = SpeechSynthesizer::synthesize(VellamCountAloudSpeaker::utterance(1, VellamLanguage::hindi));
    ASSERT_NE(second, nullptr);
    speaker.speakStep(1, VellamLanguage::hindi, false);
    std::size_t heardFrames = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto block = output.renderFrames(441);
        // Counting starts with the first audible block and then includes silent ones, so pauses
        // within the speech are part of the length.
        if (!silent(block) || heardFrames > 0) heardFrames += 441;
        if (heardFrames > 0 && !speaker.synthesizer().isSpeaking()) break;
        // Sleeps only while waiting for the synthesis thread; once sound has begun, blocks are
        // taken without delay.
        if (heardFrames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GT(heardFrames, 0u);
    EXPECT_FALSE(speaker.synthesizer().isSpeaking());
    // Output frames run at twice the speech rate.
    EXPECT_LE(heardFrames, 2u * second->frameLength() + 2u * 441u);
}

}  // namespace
}  // namespace vellamcountaloudspeakertests
