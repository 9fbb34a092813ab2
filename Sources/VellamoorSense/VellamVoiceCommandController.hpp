#pragma once
// Voice commands and head parallax: the session's two sensing controllers.
//
// - VellamVoiceCommandController lives on the main thread and is owned by the session. Listening is
//   switched by toggleVoiceRoll(); the microphone tap runs on the audio thread and only appends audio,
//   recognition runs on its own thread, and each transcription comes back through the main queue, where
//   the command match reports "roll" or "twin" to onCommandRecognized.
// - VellamHeadParallaxTracker (VellamHeadParallaxTracker.hpp) does its configuration, capture and face
//   detection on its own serial worker and reports head offsets on that worker; the session's callback
//   must post them to the main thread.
// - Neither touches the world: the session wires the callbacks. Missing hardware, models or permissions
//   end in the "not listening" / "not running" state; nothing is printed. A voice toggle that cannot
//   start listening tells `onUnavailable` why, in one short line.
// - Microphone, recogniser, camera and detector are replaceable sources so tests run without hardware.

#include "Platform/Core/MainQueue.hpp"
#include "Platform/Speech/AudioInput.hpp"
#include "Platform/Speech/SpeechRecognitionTask.hpp"
#include "Platform/Speech/SpeechRecognizer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class VellamVoiceCommandController {
public:
    // A command closer than this to the previous one is ignored (the following partial and final
    // transcriptions of the same utterance).
    static constexpr double kCommandHoldOffSeconds = 1.35;

    // Gives nothing, or throws with the reason as its message, when no recogniser can be made.
    using RecognizerFactory = std::function<std::shared_ptr<plat::SpeechRecognizer>()>;
    // Seconds on a clock that never goes backwards.
    using Clock = std::function<double()>;

    struct Sources {
        std::unique_ptr<plat::AudioInput> audioEngine;
        RecognizerFactory makeRecognizer;
        Clock now;
        plat::MainQueue* mainQueue = nullptr;
    };

    // The microphone, the English recogniser, the monotonic clock and the process's main queue.
    VellamVoiceCommandController();
    // Empty members of `sources` take the defaults above.
    explicit VellamVoiceCommandController(Sources sources);
    ~VellamVoiceCommandController();
    VellamVoiceCommandController(const VellamVoiceCommandController&) = delete;
    VellamVoiceCommandController& operator=(const VellamVoiceCommandController&) = delete;

    // Recognition is running. Read by the session's HUD publishing.
    bool isListening() const { return isListening_; }
    // Starts listening when not listening (after the recogniser is ready), stops when listening.
    void toggleVoiceRoll();
    // Ends recognition and releases the microphone; safe at any time.
    void stopListening();
    // Sets up and starts recognition; main thread, once the recogniser is ready.
    void startAudioTap();

    // Main thread, with exactly "roll" or "twin".
    std::function<void(const std::string& command)> onCommandRecognized;
    // Main thread, once per toggle that could not start listening: why, as one short line for the player.
    std::function<void(const std::string& why)> onUnavailable;
    static constexpr std::string_view kNoMicrophone = "Voice roll off: no microphone found";
    static constexpr std::string_view kMicrophoneWontStart = "Voice roll off: the microphone would not start";
    static constexpr std::string_view kNoRecognizerPrefix = "Voice roll off: ";
    // The reason line's length limit in bytes (it is cut with an ellipsis beyond).
    static constexpr size_t kMaxWhyBytes = 96;

    // The command match for one transcription (main thread): the hold-off, then the suffix test.
    void handleTranscription(const std::string& transcription);
    // The suffix test alone on a lower-cased transcription: "roll", "twin" or nothing.
    static std::optional<std::string> commandForTranscription(std::string_view transcription);

    // What the recogniser listens for: the command words and everyday words that absorb other speech.
    static const std::vector<std::string>& recognitionVocabulary();
    // Throws with the recogniser's reason when it cannot be made.
    static std::shared_ptr<plat::SpeechRecognizer> makeEnglishRecognizer();

    double lastTriggerTime() const { return lastTriggerTime_; }

private:
    void requestRecognizer();
    void tellUnavailable(std::string_view why);

    std::unique_ptr<plat::AudioInput> audioEngine_;
    RecognizerFactory makeRecognizer_;
    Clock now_;
    plat::MainQueue* mainQueue_;

    bool isListening_ = false;
    std::shared_ptr<plat::SpeechRecognizer> recognizer_;
    bool recognizerReady_ = false;
    bool recognizerLoading_ = false;
    std::string recognizerWhyNot_;  // why the recogniser could not be made
    std::thread recognizerLoader_;
    std::unique_ptr<plat::SpeechRecognitionTask> recognitionTask_;
    std::shared_ptr<plat::SpeechRecognitionRequest> recognitionRequest_;
    double lastTriggerTime_ = 0;
    // Results of an earlier recognition that are still queued when listening stops or restarts are
    // dropped by comparing this number.
    std::uint64_t recognitionGeneration_ = 0;
    // Posted main-thread tasks hold this weakly and do nothing once the controller is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
