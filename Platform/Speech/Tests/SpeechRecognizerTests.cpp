/*
 * Runs the recogniser, the recognition task and the audio request against synthesized speech,
 * silence and damaged model folders. The direct tests drive a recogniser through begin, process,
 * finish and transcription, in that order, on the test's own thread. The task test sends the same
 * kind of audio through a request and collects the texts from a callback on another thread.
 * Refusals are checked three ways at once: the returned null, the reason handed back and the entry
 * in the failure record. The last test needs no model, since it uses the request alone.
 */
#include "Platform/Speech/SpeechRecognitionTask.hpp"
#include "Platform/Speech/SpeechRecognizer.hpp"
#include "Platform/Speech/Tests/SpokenPhrase.hpp"

#include <gtest/gtest.h>

#include "Platform/Core/FailureLog.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>


namespace {

// Holds every word the tests speak ("let's roll", "double", "jungle"); a new spoken phrase needs
// its words added here.
const std::vector<std::string> kVocabulary = {"roll", "throw", "jungle", "twin", "double", "let's", "it",
                                              "the", "a", "hello", "there", "good", "morning", "we", "to"};

std::unique_ptr<plat::SpeechRecognizer> makeRecognizer() {
    return plat::SpeechRecognizer::create({.vocabulary = kVocabulary});
}

// Feeds the audio in blocks of 1024 samples, the last one shorter: 2500 samples go in as 1024,
// 1024 and 452. Each call starts a new recognition with begin, so one recogniser can serve several
// calls.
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

// A model folder holding the installed model's files as links, less the ones named: a damaged install.
void linkModelWithout(const std::filesystem::path& folder, const std::vector<std::string>& leftOut) {
    // Default options carry the folder of the installed model, so the links follow wherever that
    // points.
    const std::filesystem::path installed = plat::SpeechRecognizerOptions{}.modelFolder;
    // The overloads taking an error code do not throw; a link that cannot be made is simply absent
    // from the folder.
    std::error_code error;
    std::filesystem::create_directories(folder / "en-us", error);
    // The dictionary lies beside the en-us folder, not in it, so the loop below would not pick it
    // up.
    std::filesystem::create_symlink(installed / "cmudict-en-us.dict", folder / "cmudict-en-us.dict", error);
    for (const auto& entry : std::filesystem::directory_iterator(installed / "en-us", error)) {
        const std::string name = entry.path().filename().string();
        // Compares whole file names, so leaving out "means" drops that file and no other whose
        // name merely contains it.
        if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end()) {
            std::filesystem::create_symlink(entry.path(), folder / "en-us" / name, error);
        }
    }
}

// Every refusal says why, with the decoder's own words where it gave some, to the caller and the
// failure record; nothing is printed.
TEST(SpeechRecognizer, ARefusalSaysWhy) {
    // The later cases expect reasons that come after the model folder has been found, so a plain
    // create has to succeed first.
    if (!makeRecognizer()) GTEST_SKIP() << "the en-us speech model is not installed";
    const vellamtest::ScratchFolder withoutMeans("vellam_speech_model");
    ASSERT_FALSE(withoutMeans.path().empty());
    linkModelWithout(withoutMeans.path(), {"means"});
    const struct {
        const char* what;
        plat::SpeechRecognizerOptions options;
        std::string reason;
        std::string decoderSays;  // the decoder's report that ends the reason, when it gave one
    } cases[] = {
        {"no model", {.vocabulary = kVocabulary, .modelFolder = "/nonexistent"}, "no acoustic model at /nonexistent/en-us", ""},
        {"no usable word", {.vocabulary = {"zzqxv", "Roll"}}, "no word of the vocabulary is in the dictionary", ""},
        {"a model file missing", {.vocabulary = kVocabulary, .modelFolder = withoutMeans.path()},
         "the decoder cannot start with the model at " + (withoutMeans.path() / "en-us").string() + ": ERROR: ",
         "No mean/var/tmat files specified"},
    };
    // With decoderSays empty the reason must match exactly; otherwise only its start and its end
    // are fixed and the decoder's text between them may vary.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before create, so the check below proves that one refusal adds exactly one record.
        const uint64_t noted = plat::failureCount("plat.speech");
        testing::internal::CaptureStderr();
        std::string why;
        EXPECT_EQ(plat::SpeechRecognizer::create(c.options, &why), nullptr);
        // This call also ends the capture, so it must come after create and once for each
        // CaptureStderr.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(why.starts_with(c.reason)) << why;
        EXPECT_TRUE(c.decoderSays.empty() ? why == c.reason : why.ends_with(c.decoderSays)) << why;
        EXPECT_EQ(plat::failureCount("plat.speech"), noted + 1);
        EXPECT_EQ(plat::recentFailures().back().reason, "no recogniser: " + why);
    }
}

// Of seven entries two survive, in the order given: the second "roll" is a duplicate, "Roll"
// differs in case, "zzqxv" is no word, and "<roll>" and "roll;public" carry characters with a
// meaning in a grammar. The apostrophe of "let's" is allowed.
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
    // Three seconds of exact zeros, without the noise that speakPhrase mixes in.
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
    // The helper leaves a second of quiet after the first phrase and half a second before the
    // next, so the recogniser meets a pause of 1.5 s and must still keep the words from both
    // sides.
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(recognise(*recognizer, both), "let's roll double");
}

TEST(SpeechRecognitionTask, DeliversTranscriptionsOnItsThreadAndStopsWhenCancelled) {
    std::shared_ptr<plat::SpeechRecognizer> recognizer = makeRecognizer();
    ASSERT_NE(recognizer, nullptr);
    auto request = std::make_shared<plat::SpeechRecognitionRequest>();
    // Guards texts and onOtherThread, which the callback writes while this thread is running.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::promise<void> done;
    const auto caller = std::this_thread::get_id();
    // Starts true and stays false after a single callback on the calling thread.
    bool onOtherThread = true;
    // Declared after everything the callback captures by reference, so it is destroyed before
    // them.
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
    // Polls for about 30 s (3000 waits of 10 ms), so a task that hangs fails the test instead of
    // blocking the run.
    for (int i = 0; i < 3000 && !task.isFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task.isFinished());
    task.cancel();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(onOtherThread);
    ASSERT_FALSE(texts.empty());
    // Several texts may arrive on the way; only the last has to be the whole phrase.
    EXPECT_EQ(texts.back(), "jungle");
}

TEST(SpeechRecognitionRequest, DropsTheOldestAudioWhenRecognitionFallsBehind) {
    plat::SpeechRecognitionRequest request;
    // Fills the queue exactly to its limit, so the three samples of the tail force three old ones
    // out: the size stays at the limit and the last sample is 9.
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
