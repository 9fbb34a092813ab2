#include "Platform/Speech/SpeechRecognitionTask.hpp"
#include "Platform/Speech/SpeechRecognizer.hpp"
#include "Platform/Speech/Tests/SpokenPhrase.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

const std::vector<std::string> kVocabulary = {"roll", "throw", "jungle", "twin", "double", "let's", "it",
                                              "the", "a", "hello", "there", "good", "morning", "we", "to"};

std::unique_ptr<plat::SpeechRecognizer> makeRecognizer() {
    return plat::SpeechRecognizer::create({.vocabulary = kVocabulary});
}

std::string recognise(plat::SpeechRecognizer& recognizer, const std::vector<std::int16_t>& audio) {
    recognizer.begin();
    for (std::size_t offset = 0; offset < audio.size(); offset += 1024) {
        const auto count = std::min<std::size_t>(1024, audio.size() - offset);
        recognizer.process(std::span(audio).subspan(offset, count));
    }
    recognizer.finish();
    return recognizer.transcription();
}

TEST(SpeechRecognizer, NoModelGivesNoRecognizer) {
    EXPECT_EQ(plat::SpeechRecognizer::create({.vocabulary = kVocabulary, .modelFolder = "/nonexistent"}), nullptr);
}

TEST(SpeechRecognizer, KeepsOnlyDictionaryWordsThatAreSafeInAGrammar) {
    auto recognizer = plat::SpeechRecognizer::create(
        {.vocabulary = {"roll", "roll", "Roll", "zzqxv", "<roll>", "roll;public", "let's"}});
    ASSERT_NE(recognizer, nullptr);
    EXPECT_EQ(recognizer->vocabulary(), (std::vector<std::string>{"roll", "let's"}));
    EXPECT_EQ(plat::SpeechRecognizer::create({.vocabulary = {"zzqxv", "Roll"}}), nullptr);
}

TEST(SpeechRecognizer, QuietRoomGivesNoTranscription) {
    auto recognizer = makeRecognizer();
    ASSERT_NE(recognizer, nullptr);
    std::vector<std::int16_t> silence(3 * plat::kSpeechSampleRate, 0);
    EXPECT_EQ(recognise(*recognizer, silence), "");
}

TEST(SpeechRecognizer, TranscribesSpokenPhrasesAndKeepsTheWholeRecognition) {
    auto recognizer = makeRecognizer();
    ASSERT_NE(recognizer, nullptr);
    auto first = vellam_test::speakPhrase("let's roll");
    auto second = vellam_test::speakPhrase("double");
    ASSERT_FALSE(first.empty());
    std::vector<std::int16_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(recognise(*recognizer, both), "let's roll double");
}

TEST(SpeechRecognitionTask, DeliversTranscriptionsOnItsThreadAndStopsWhenCancelled) {
    std::shared_ptr<plat::SpeechRecognizer> recognizer = makeRecognizer();
    ASSERT_NE(recognizer, nullptr);
    auto request = std::make_shared<plat::SpeechRecognitionRequest>();
    std::mutex mutex;
    std::vector<std::string> texts;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    bool onOtherThread = true;
    plat::SpeechRecognitionTask task(recognizer, request, [&](auto text, auto error) {
        std::lock_guard lock(mutex);
        onOtherThread = onOtherThread && std::this_thread::get_id() != caller;
        if (text) texts.push_back(*text);
        EXPECT_FALSE(error);
    });
    auto audio = vellam_test::speakPhrase("jungle");
    for (std::size_t offset = 0; offset < audio.size(); offset += 1024) {
        request->append(std::span(audio).subspan(offset, std::min<std::size_t>(1024, audio.size() - offset)));
    }
    request->endAudio();
    for (int i = 0; i < 3000 && !task.isFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task.isFinished());
    task.cancel();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(onOtherThread);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "jungle");
}

TEST(SpeechRecognitionRequest, DropsTheOldestAudioWhenRecognitionFallsBehind) {
    plat::SpeechRecognitionRequest request;
    std::vector<std::int16_t> block(plat::SpeechRecognitionRequest::kMaxPendingSamples, 1);
    request.append(block);
    std::vector<std::int16_t> tail = {7, 8, 9};
    request.append(tail);
    request.endAudio();
    auto chunk = request.take();
    EXPECT_TRUE(chunk.ended);
    ASSERT_EQ(chunk.samples.size(), plat::SpeechRecognitionRequest::kMaxPendingSamples);
    EXPECT_EQ(chunk.samples.back(), 9);
    request.append(tail);  // after the end: ignored
    EXPECT_TRUE(request.take().samples.empty());
}

}  // namespace
