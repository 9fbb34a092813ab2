/*
 * Checks how heard text turns into a roll or twin command, and how listening starts, stops and
 * says why it cannot start. The matching tests pass text straight to the controller and steer its
 * clock by hand; the recognition test puts a real recogniser and synthesised speech in front of
 * that same call. The listening tests use a fake microphone that plays from a thread of its own.
 * Their results come back as tasks on a main queue, which the test must wait for and run before
 * looking at the outcome.
 */
#include "VellamoorSense/VellamVoiceCommandController.hpp"

#include "Platform/Speech/Tests/SpokenPhrase.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using Commands = std::vector<std::string>;

// Loading the model once keeps the suite quick; each controller uses it alone, one test at a time.
std::shared_ptr<plat::SpeechRecognizer> sharedRecognizer() {
    // A function-local static is initialised once even if two threads ask at the same moment. A
    // null result is kept too, so a missing model is not looked for again.
    static std::shared_ptr<plat::SpeechRecognizer> recognizer = VellamVoiceCommandController::makeEnglishRecognizer();
    return recognizer;
}

// Shared between the harness and its microphone, because the controller owns the microphone
// itself: a test can still read these values after both are destroyed.
struct MicrophoneState {
    std::atomic<int> starts{0};
    std::atomic<bool> running{false};
};

// A microphone that plays its audio into the tap as fast as the tap takes it, then stays quiet.
class FakeMicrophone final : public plat::AudioInput {
public:
    FakeMicrophone(std::shared_ptr<MicrophoneState> state, int sampleRate, bool startSucceeds,
                   std::vector<std::int16_t> audio = {})
        : state_(std::move(state)), sampleRate_(sampleRate), startSucceeds_(startSucceeds), audio_(std::move(audio)) {}
    // Joins the player before the members go away: the thread reads audio_, tap_ and mutex_, and
    // destroying a std::thread that is still joinable ends the program.
    ~FakeMicrophone() override { stop(); }

    int inputSampleRate() override { return sampleRate_; }
    void installTap(std::size_t, Tap tap) override {
        std::lock_guard lock(mutex_);
        tap_ = std::move(tap);
    }
    // The player holds the same mutex during a tap call, so once this returns no call to the old
    // tap is in progress or can follow. Calling it from inside the tap would deadlock.
    void removeTap() override {
        std::lock_guard lock(mutex_);
        tap_ = nullptr;
    }
    bool start() override {
        if (!startSucceeds_) return false;
        ++state_->starts;
        state_->running = true;
        // stop leaves this flag set, so it has to be cleared before the new thread begins, or a
        // second start would play nothing.
        stopRequested_ = false;
        player_ = std::thread([this] {
            // 2500 samples go out as blocks of 1024, 1024 and 452. Empty audio gives no block, and
            // a stop request takes effect between blocks.
            for (std::size_t offset = 0; offset < audio_.size() && !stopRequested_; offset += 1024) {
                std::lock_guard lock(mutex_);
                if (tap_) tap_(std::span(audio_).subspan(offset, std::min<std::size_t>(1024, audio_.size() - offset)));
            }
        });
        return true;
    }
    void stop() override {
        // The request comes before the join, so that the player leaves after its current block. A
        // later call finds nothing to join, which is why the destructor can call this again.
        stopRequested_ = true;
        if (player_.joinable()) player_.join();
        state_->running = false;
    }
    bool isRunning() const override { return state_->running; }

private:
    std::shared_ptr<MicrophoneState> state_;
    int sampleRate_;
    bool startSucceeds_;
    std::vector<std::int16_t> audio_;
    std::mutex mutex_;
    Tap tap_;
    std::atomic<bool> stopRequested_{false};
    std::thread player_;
};

struct Harness {
    plat::MainQueue queue;
    std::shared_ptr<MicrophoneState> microphone = std::make_shared<MicrophoneState>();
    std::unique_ptr<VellamVoiceCommandController> voice;
    Commands commands;

    Harness(int sampleRate, bool startSucceeds, std::vector<std::int16_t> audio = {},
            VellamVoiceCommandController::RecognizerFactory factory = sharedRecognizer) {
        voice = std::make_unique<VellamVoiceCommandController>(VellamVoiceCommandController::Sources{
            .audioEngine = std::make_unique<FakeMicrophone>(microphone, sampleRate, startSucceeds, std::move(audio)),
            .makeRecognizer = std::move(factory),
            .now = {},
            .mainQueue = &queue});
        voice->onCommandRecognized = [this](const std::string& command) { commands.push_back(command); };
    }

    // Runs main-thread tasks until `done` or a generous limit (the first model load takes a moment).
    template <typename Done>
    void drainUntil(Done done) {
        // At most 300 waits of 100 ms, about 30 s. Running out of time is no failure here, so the
        // caller has to check its condition afterwards.
        for (int i = 0; i < 300 && !done(); ++i) {
            queue.waitForTask(std::chrono::milliseconds(100));
            queue.runPending();
        }
    }
    // The toggle's start arrives as one main-thread task once the recogniser is ready.
    void toggleAndSettle() {
        voice->toggleVoiceRoll();
        ASSERT_TRUE(queue.waitForTask(std::chrono::seconds(30)));
        EXPECT_EQ(queue.runPending(), 1u);
    }
};

// The end of the text decides, not the presence of a word: "twin roll" and "double roll" both give
// roll, while "roll it" gives no command although it starts with one.
TEST(VoiceCommandMatch, PhraseEndingsSelectTheCommand) {
    struct Case {
        const char* text;
        std::optional<std::string> command;
    };
    const Case cases[] = {
        {"let's roll", "roll"}, {"throw", "roll"},      {"into the jungle", "roll"}, {"twin", "twin"},
        {"double", "twin"},     {"double roll", "roll"}, {"twin roll", "roll"},      {"roll it", std::nullopt},
        {"roll the dice", std::nullopt}, {"hello there", std::nullopt}, {"", std::nullopt},
        // A plain suffix test: the word need not stand alone.
        {"troll", "roll"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VellamVoiceCommandController::commandForTranscription(c.text), c.command) << c.text;
    }
}

TEST(VoiceCommandMatch, HoldOffIgnoresCommandsWithin135SecondsAndNonCommandsKeepTheLastTime) {
    plat::MainQueue queue;
    double now = 100.0;
    VellamVoiceCommandController voice({.audioEngine = std::make_unique<FakeMicrophone>(
                                            std::make_shared<MicrophoneState>(), 0, false),
                                        .makeRecognizer = [] { return nullptr; },
                                        .now = [&] { return now; },
                                        .mainQueue = &queue});
    Commands commands;
    voice.onCommandRecognized = [&](const std::string& c) { commands.push_back(c); };

    voice.handleTranscription("Let's Roll");  // lower-cased before the match
    now = 101.35;
    voice.handleTranscription("let's roll");  // exactly 1.35 s later: still held off
    now = 101.36;
    // 1.36 s after the accepted roll at 100.0, so this one counts and becomes the new last time.
    // The ignored call at 101.35 did not push the hold-off further.
    voice.handleTranscription("let's roll twin");
    now = 105.0;
    voice.handleTranscription("let's roll twin hello");  // no command: the last time stays 101.36
    now = 105.5;
    // 4.14 s after 101.36, so it fires. Had the text at 105.0 renewed the hold-off, just 0.5 s
    // would have passed and this command would be dropped.
    voice.handleTranscription("double");
    EXPECT_EQ(commands, (Commands{"roll", "twin", "twin"}));
    EXPECT_DOUBLE_EQ(voice.lastTriggerTime(), 105.5);
}

// Spoken phrases run through the recogniser and the command match with the clock following the audio,
// as they would from a microphone: each utterance gives exactly its command, once.
TEST(VoiceCommandRecognition, SpokenPhrasesGiveTheirCommandsOnce) {
    auto recognizer = sharedRecognizer();
    ASSERT_NE(recognizer, nullptr) << "the en-us model of pocketsphinx-en-us is missing";
    struct Case {
        const char* phrase;
        Commands expected;
        vellam_test::SpeechVoice voice;
    };
    const Case cases[] = {
        {"let's roll", {"roll"}, {}},
        {"throw", {"roll"}, {}},
        {"jungle", {"roll"}, {}},
        // espeak-ng's American "twin" is heard as "please"; its Scottish one is heard right.
        {"twin", {"twin"}, {"en-gb-scotland", 175}},
        {"double", {"twin"}, {}},
        {"good morning everyone", {}, {}},
        {"hello there", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        plat::MainQueue queue;
        double audioSeconds = 1000.0;
        VellamVoiceCommandController voice({.audioEngine = std::make_unique<FakeMicrophone>(
                                                std::make_shared<MicrophoneState>(), 0, false),
                                            .makeRecognizer = [] { return nullptr; },
                                            .now = [&] { return audioSeconds; },
                                            .mainQueue = &queue});
        Commands commands;
        std::vector<std::string> transcriptions;
        voice.onCommandRecognized = [&](const std::string& command) { commands.push_back(command); };
        const auto audio = vellam_test::speakPhrase(c.phrase, c.voice);
        ASSERT_FALSE(audio.empty()) << "espeak-ng could not speak";
        recognizer->begin();
        for (std::size_t offset = 0; offset < audio.size(); offset += 1024) {
            const auto count = std::min<std::size_t>(1024, audio.size() - offset);
            // The clock moves before the block is recognised, so a text gets the time at the end
            // of its audio, and the hold-off does not depend on how fast the machine runs.
            audioSeconds += static_cast<double>(count) / plat::kSpeechSampleRate;
            for (const auto& text : recognizer->process(std::span(audio).subspan(offset, count))) {
                transcriptions.push_back(text);
                voice.handleTranscription(text);
            }
        }
        // The last utterance may still be open when the audio runs out; without handing on the
        // text from finish, a command at the very end could be lost.
        if (auto text = recognizer->finish()) voice.handleTranscription(*text);
        EXPECT_EQ(commands, c.expected) << "heard: " << testing::PrintToString(transcriptions);
    }
}

// Each way listening cannot start leaves it off, and tells the player why in one line, on every press.
TEST(VoiceListening, NoMicrophoneNoModelOrAFailedStartLeaveItNotListeningAndSayWhy) {
    using Voice = VellamVoiceCommandController;
    // Rate 0 stands for no microphone. A line break in the reason is expected as the visible text
    // \x0A. A long reason is cut: the prefix takes 16 bytes, the letters fill up to kMaxWhyBytes,
    // and the ellipsis comes on top of that limit.
    const struct {
        const char* name;
        int sampleRate;
        bool startSucceeds;
        Voice::RecognizerFactory factory;
        std::string why;
        int starts;
    } cases[] = {
        {"no microphone", 0, true, sharedRecognizer, std::string(Voice::kNoMicrophone), 0},
        {"a microphone that will not start", plat::kSpeechSampleRate, false, sharedRecognizer, std::string(Voice::kMicrophoneWontStart), 0},
        {"a recogniser that gives nothing", plat::kSpeechSampleRate, true, [] { return nullptr; },
         "Voice roll off: the speech model did not load", 0},
        {"a recogniser that says why", plat::kSpeechSampleRate, true,
         []() -> std::shared_ptr<plat::SpeechRecognizer> { throw std::runtime_error("no acoustic model at /m/en-us\n"); },
         "Voice roll off: no acoustic model at /m/en-us\\x0A", 0},
        {"a reason too long for a line", plat::kSpeechSampleRate, true,
         []() -> std::shared_ptr<plat::SpeechRecognizer> { throw std::runtime_error(std::string(200, 'w')); },
         "Voice roll off: " + std::string(Voice::kMaxWhyBytes - 16, 'w') + "…", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.sampleRate, c.startSucceeds, {}, c.factory);
        std::vector<std::string> told;
        h.voice->onUnavailable = [&told](const std::string& why) { told.push_back(why); };
        h.toggleAndSettle();
        EXPECT_FALSE(h.voice->isListening());
        // Stays 0 in all five cases. In the three recogniser cases the microphone would start if
        // asked, so this shows that the recogniser is checked first.
        EXPECT_EQ(h.microphone->starts, c.starts);
        EXPECT_EQ(told, std::vector<std::string>{c.why});
        h.toggleAndSettle();  // a second press tries again and says so again
        EXPECT_FALSE(h.voice->isListening());
        EXPECT_EQ(told, (std::vector<std::string>{c.why, c.why}));
    }
}

TEST(VoiceListening, ToggleStopsAtOnceAndStartsAgain) {
    Harness h(plat::kSpeechSampleRate, true);
    ASSERT_NE(sharedRecognizer(), nullptr);
    h.toggleAndSettle();
    ASSERT_TRUE(h.voice->isListening());
    EXPECT_TRUE(h.microphone->running);

    h.voice->toggleVoiceRoll();
    EXPECT_FALSE(h.voice->isListening());
    EXPECT_FALSE(h.microphone->running);

    h.toggleAndSettle();
    EXPECT_TRUE(h.voice->isListening());
    EXPECT_EQ(h.microphone->starts, 2);
    h.voice->stopListening();
    h.voice->stopListening();  // safe at any time
    EXPECT_FALSE(h.voice->isListening());
}

TEST(VoiceListening, SpokenCommandFromTheMicrophoneArrivesOnTheMainQueue) {
    ASSERT_NE(sharedRecognizer(), nullptr);
    Harness h(plat::kSpeechSampleRate, true, vellam_test::speakPhrase("let's roll"));
    h.toggleAndSettle();
    ASSERT_TRUE(h.voice->isListening());
    // The audio plays on another thread and its command arrives as a later task. The time limit
    // makes a missing command fail in the next check instead of hanging.
    h.drainUntil([&] { return !h.commands.empty(); });
    EXPECT_EQ(h.commands, (Commands{"roll"}));
    h.voice.reset();  // destroying while listening releases everything without further calls
    EXPECT_FALSE(h.microphone->running);
}

}  // namespace
