/*
 * Listens to the microphone and turns recognised speech into the commands "roll" and "twin". A
 * toggle loads the recogniser on a thread the first time, then opens the audio tap; samples flow
 * through the tap into a request, the recognition task reads that request, and its texts come back
 * through the main queue to handleTranscription(). Work posted to the queue checks the lifetime
 * token before it touches the controller, and recognition results also check a generation number,
 * so results of an ended session are ignored.
 */
#include "VellamoorSense/VellamVoiceCommandController.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace {

// A steady clock never steps back, so changes to the system time cannot stretch or shorten the
// hold-off between commands.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VellamVoiceCommandController::VellamVoiceCommandController() : VellamVoiceCommandController(Sources{}) {}

// Each source left empty falls back to the real one, so a caller can replace just the clock or the
// queue, for example.
VellamVoiceCommandController::VellamVoiceCommandController(Sources sources)
    : audioEngine_(sources.audioEngine ? std::move(sources.audioEngine) : plat::makeMicrophoneInput()),
      makeRecognizer_(sources.makeRecognizer ? std::move(sources.makeRecognizer) : &makeEnglishRecognizer),
      now_(sources.now ? std::move(sources.now) : &steadySeconds),
      mainQueue_(sources.mainQueue ? sources.mainQueue : &plat::MainQueue::shared()) {}

// The token goes first, so blocks still in the main queue find it expired. A load in progress
// cannot be interrupted; the last join waits for it.
VellamVoiceCommandController::~VellamVoiceCommandController() {
    lifetime_.reset();
    recognitionTask_.reset();  // cancels and joins before the recogniser and microphone go
    audioEngine_.reset();
    if (recognizerLoader_.joinable()) recognizerLoader_.join();
}

const std::vector<std::string>& VellamVoiceCommandController::recognitionVocabulary() {
    static const std::vector<std::string> words = {
        // commands
        "roll", "throw", "jungle", "twin", "double",
        // everyday words, so that other speech is heard as words that end no command
        "let's", "it", "the", "a", "dice", "die", "go", "now", "please", "again", "hello", "there", "good",
        "morning", "what", "time", "is", "i", "like", "you", "play", "open", "door", "music", "nice",
        "today", "weather", "everyone", "and", "of", "in", "on", "that", "this", "one", "yes", "no", "okay",
        "some", "game", "turn", "my", "your", "me"};
    return words;
}

// Throws instead of returning null, so the reason reaches the loader thread, which catches it and
// keeps the text for the player.
std::shared_ptr<plat::SpeechRecognizer> VellamVoiceCommandController::makeEnglishRecognizer() {
    std::string whyNot;
    std::shared_ptr<plat::SpeechRecognizer> recognizer = plat::SpeechRecognizer::create({.vocabulary = recognitionVocabulary()}, &whyNot);
    if (!recognizer) throw std::runtime_error(whyNot);
    return recognizer;
}

// Only the end of the text counts: "please roll" gives "roll", "roll the dice" gives nothing. The
// comparison is case-sensitive, so the text must already be in lower case. New command words
// belong in recognitionVocabulary() as well.
std::optional<std::string> VellamVoiceCommandController::commandForTranscription(std::string_view text) {
    for (std::string_view word : {"roll", "throw", "jungle"}) {
        if (text.ends_with(word)) return std::string("roll");
    }
    for (std::string_view word : {"twin", "double"}) {
        if (text.ends_with(word)) return std::string("twin");
    }
    return std::nullopt;
}

// Within the hold-off after a command every text is dropped, so a phrase reported repeatedly as it
// grows does not fire each time. Speech without a command leaves the timer alone.
void VellamVoiceCommandController::handleTranscription(const std::string& transcription) {
    const double now = now_();
    if (now - lastTriggerTime_ <= kCommandHoldOffSeconds) return;
    auto command = commandForTranscription(plat::asciiLowercased(transcription));
    if (!command) return;
    lastTriggerTime_ = now;
    if (onCommandRecognized) onCommandRecognized(*command);
}

// While the model is loading isListening_ is still false, so a second toggle does not cancel the
// pending start.
void VellamVoiceCommandController::toggleVoiceRoll() {
    if (isListening_) {
        stopListening();
        return;
    }
    requestRecognizer();
}

// Stands in for the speech-permission request: Linux asks none, but loading the model takes a moment,
// so it happens on a worker and the start follows on the main thread, as a granted request would.
void VellamVoiceCommandController::requestRecognizer() {
    std::weak_ptr<int> alive = lifetime_;
    if (recognizerReady_) {
        // Posted even though the recogniser is ready, so the tap is opened from the main queue on
        // both paths.
        mainQueue_->post([this, alive] {
            if (!alive.expired()) startAudioTap();
        });
        return;
    }
    if (recognizerLoading_) return;  // the start follows when loading finishes
    recognizerLoading_ = true;
    if (recognizerLoader_.joinable()) recognizerLoader_.join();
    // Factory and queue are copied into the thread, which therefore reads no members; `this` is
    // merely passed on to the posted block, which uses it after checking the token.
    recognizerLoader_ = std::thread([this, alive, factory = makeRecognizer_, queue = mainQueue_] {
        std::shared_ptr<plat::SpeechRecognizer> loaded;
        std::string whyNot;
        try {
            loaded = factory();
        } catch (const std::exception& error) {
            // Kept for the player: the toggle says why it does nothing.
            whyNot = error.what();
        }
        queue->post([this, alive, loaded = std::move(loaded), whyNot = std::move(whyNot)]() mutable {
            if (alive.expired()) return;
            recognizer_ = std::move(loaded);
            recognizerWhyNot_ = std::move(whyNot);
            // Set after a failed load too: the model is not loaded again, and each later toggle
            // reports the stored reason through startAudioTap().
            recognizerReady_ = true;
            recognizerLoading_ = false;
            startAudioTap();
        });
    });
}

void VellamVoiceCommandController::tellUnavailable(std::string_view why) {
    if (onUnavailable) onUnavailable(plat::shortenedToBytes(plat::shownText(why), kMaxWhyBytes, "…"));
}

void VellamVoiceCommandController::startAudioTap() {
    if (!recognizer_) {
        tellUnavailable(std::string(kNoRecognizerPrefix) + (recognizerWhyNot_.empty() ? "the speech model did not load" : recognizerWhyNot_));
        return;
    }
    // Ends any earlier session first, so there is one task and one tap at a time. It also clears
    // isListening_, which the early return below relies on.
    stopListening();

    recognitionRequest_ = std::make_shared<plat::SpeechRecognitionRequest>();
    // Samples are passed on without resampling, so any other input rate is refused and reported as
    // no microphone.
    if (audioEngine_->inputSampleRate() != plat::kSpeechSampleRate) {
        tellUnavailable(kNoMicrophone);
        return;
    }
    audioEngine_->removeTap();
    // The tap holds its own reference to the request, so a late buffer still has a valid object to
    // append to after stopListening() has let go of it.
    audioEngine_->installTap(1024, [request = recognitionRequest_](std::span<const std::int16_t> samples) {
        request->append(samples);
    });
    if (!audioEngine_->start()) {
        audioEngine_->removeTap();
        isListening_ = false;
        tellUnavailable(kMicrophoneWontStart);
        return;
    }
    isListening_ = true;

    // If stopListening() left the counter at 5, this session is 6 and the next stop makes it 7, so
    // blocks posted by this session and run after that stop do nothing.
    const std::uint64_t generation = ++recognitionGeneration_;
    std::weak_ptr<int> alive = lifetime_;
    plat::MainQueue* queue = mainQueue_;
    recognitionTask_ = std::make_unique<plat::SpeechRecognitionTask>(
        recognizer_, recognitionRequest_,
        [this, alive, generation, queue](std::optional<std::string> text,
                                         std::optional<plat::SpeechRecognitionError> error) {
            // The callback only posts and leaves the members to the main queue. When text and
            // error arrive together the text is posted first, ahead of the stop.
            if (text) {
                queue->post([this, alive, generation, text = plat::asciiLowercased(std::move(*text))] {
                    if (alive.expired() || generation != recognitionGeneration_) return;
                    handleTranscription(text);
                });
            }
            if (error) {
                queue->post([this, alive, generation] {
                    if (alive.expired() || generation != recognitionGeneration_) return;
                    stopListening();
                });
            }
        });
}

// May be called with nothing running, as each part is checked first. The task is cancelled before
// its request is closed, and the microphone stops last. The generation moves on in every case,
// which cuts off results already queued.
void VellamVoiceCommandController::stopListening() {
    if (recognitionTask_) {
        recognitionTask_->cancel();
        recognitionTask_.reset();
    }
    if (recognitionRequest_) {
        recognitionRequest_->endAudio();
        recognitionRequest_.reset();
    }
    if (audioEngine_->isRunning()) {
        audioEngine_->stop();
        audioEngine_->removeTap();
    }
    ++recognitionGeneration_;
    isListening_ = false;
}
