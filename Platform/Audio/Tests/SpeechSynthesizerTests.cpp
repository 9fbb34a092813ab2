/*
 * Checks speech synthesis at three levels: choosing a voice for a language tag, synthesising on
 * the calling thread, and speaking through a mixer from the worker thread. The fixture skips its
 * tests where espeak-ng cannot start, so they rely on a real engine and its voices. The mixer
 * tests have no sound device: they pull blocks from a null output or poll the failure count, with
 * bounded waits because synthesis finishes at its own time.
 */
#include "Platform/Audio/Audio.hpp"
#include "Platform/Core/FailureLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using plat::NullAudioOutput;
using plat::SpeechSynthesizer;
using plat::SpeechUtterance;

class SpeechSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SpeechSynthesizer::sampleRate() <= 0.0) GTEST_SKIP() << "espeak-ng or its voice data is not installed";
    }
};

// Largest absolute sample, 0 for an empty vector, so a wait loop can start with nothing heard yet.
float peak(const std::vector<float>& samples) {
    float p = 0.0f;
    for (float v : samples) p = std::max(p, std::fabs(v));
    return p;
}

TEST_F(SpeechSynthesizerTest, FindsTheVoiceForEachGameLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"en-US", "gmw/en-US"}, {"es-MX", "roa/es-419"}, {"hi-IN", "inc/hi"}, {"pt-BR", "roa/pt-BR"},
        {"PT_br", "roa/pt-BR"},
    };
    for (const auto& [tag, identifier] : cases) {
        const auto voice = SpeechSynthesizer::voiceForLanguage(tag);
        ASSERT_TRUE(voice.has_value()) << tag;
        EXPECT_EQ(voice->identifier, identifier) << tag;
    }
    EXPECT_FALSE(SpeechSynthesizer::voiceForLanguage("xx-YY").has_value());
    EXPECT_FALSE(SpeechSynthesizer::voiceForLanguage("").has_value());
}

TEST_F(SpeechSynthesizerTest, SynthesisGivesAudibleMonoSpeechAtTheEngineRate) {
    for (const char* tag : {"en-US", "es-MX", "hi-IN", "pt-BR"}) {
        SpeechUtterance utterance{"forty-two", SpeechSynthesizer::voiceForLanguage(tag), 0.55f, 1.06f, 0.82f};
        const auto pcm = SpeechSynthesizer::synthesize(utterance);
        ASSERT_NE(pcm, nullptr) << tag;
        EXPECT_EQ(pcm->format(), (plat::AudioFormat{22050.0, 1}));
        EXPECT_GT(pcm->frameLength(), 22050u / 10) << tag;  // more than a tenth of a second
        const std::vector<float> samples(pcm->channelData(0), pcm->channelData(0) + pcm->frameLength());
        EXPECT_GT(peak(samples), 0.05f) << tag;
    }
    EXPECT_EQ(SpeechSynthesizer::synthesize(SpeechUtterance{}), nullptr);  // no text, no sound
}

TEST_F(SpeechSynthesizerTest, SpeaksThroughTheMixerAndStopsAtOnce) {
    NullAudioOutput output;
    // Declared after the output so that it is destroyed first, since the mixer must outlive it.
    SpeechSynthesizer synthesizer(output.mixer());
    EXPECT_FALSE(synthesizer.isSpeaking());
    EXPECT_FALSE(synthesizer.stopSpeaking());
    synthesizer.speak(SpeechUtterance{"one hundred", SpeechSynthesizer::voiceForLanguage("en-US")});
    EXPECT_TRUE(synthesizer.isSpeaking());

    // Speech reaches the output once the worker has synthesised it.
    std::vector<float> heard;
    // Each pass renders 441 frames, 10 ms at 44.1 kHz, and sleeps only if they were silent; 1000
    // passes allow at least 5 seconds for synthesis.
    for (int i = 0; i < 1000 && peak(heard) == 0.0f; ++i) {
        heard = output.renderFrames(441);
        if (peak(heard) == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(peak(heard), 0.0f);
    EXPECT_TRUE(synthesizer.isSpeaking());

    EXPECT_TRUE(synthesizer.stopSpeaking());
    EXPECT_FALSE(synthesizer.isSpeaking());
    // A full second is rendered, so any speech left in the queue would be heard here.
    EXPECT_EQ(peak(output.renderFrames(44100)), 0.0f);
}

TEST_F(SpeechSynthesizerTest, AnUtteranceWithoutAPlayerIsDroppedWithAWord) {
    NullAudioOutput output;
    // Every node of the mixer taken: the synthesiser's node is detached and refuses its buffers.
    std::vector<std::unique_ptr<plat::AudioPlayerNode>> taken;
    // The nodes must be taken before the synthesiser is built, or it would get one of its own.
    for (size_t i = 0; i < plat::AudioMixer::kMaxNodes; ++i) taken.push_back(output.mixer().makePlayerNode({}));
    SpeechSynthesizer synthesizer(output.mixer());
    // Compared as a difference, so failures noted earlier in the same process do not matter.
    const uint64_t before = plat::failureCount("plat.speech");
    synthesizer.speak(SpeechUtterance{"seven", SpeechSynthesizer::voiceForLanguage("en-US")});
    for (int i = 0; i < 2000 && plat::failureCount("plat.speech") == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(plat::failureCount("plat.speech"), before + 1);
    EXPECT_EQ(plat::recentFailures().back().reason, "an utterance was dropped: the mixer has no free node");
    // Nothing waits here, so the worker must have stopped counting as speaking by the time it
    // notes the failure.
    EXPECT_FALSE(synthesizer.isSpeaking());
}

}  // namespace
