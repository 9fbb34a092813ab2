#pragma once
// A running recognition: a request that collects microphone audio from the capture thread, and a task
// that feeds it to a recogniser on its own thread and hands each new transcription to a handler there.

#include "Platform/Speech/SpeechRecognizer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plat {

// Audio waiting for recognition. append() is safe from the audio thread; when recognition falls far
// behind, the oldest audio is dropped rather than letting the buffer grow without end.
class SpeechRecognitionRequest {
public:
    static constexpr std::size_t kMaxPendingSamples = 30 * kSpeechSampleRate;

    void append(std::span<const std::int16_t> samples);
    void endAudio();

    // Waits for audio, the end of audio or a wake-up. Returns the pending audio (maybe empty) and
    // whether the audio has ended and everything before the end has been taken.
    struct Chunk {
        std::vector<std::int16_t> samples;
        bool ended = false;
    };
    Chunk take();
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::int16_t> pending_;
    bool ended_ = false;
    bool woken_ = false;
};

struct SpeechRecognitionError {
    std::string message;
};

class SpeechRecognitionTask {
public:
    // Called on the task's thread: a transcription, an error, or both (result first).
    using Handler = std::function<void(std::optional<std::string> transcription,
                                       std::optional<SpeechRecognitionError> error)>;

    // The recogniser must not be used elsewhere until the task is cancelled or has finished.
    SpeechRecognitionTask(std::shared_ptr<SpeechRecognizer> recognizer,
                          std::shared_ptr<SpeechRecognitionRequest> request, Handler handler);
    ~SpeechRecognitionTask();  // cancels
    SpeechRecognitionTask(const SpeechRecognitionTask&) = delete;
    SpeechRecognitionTask& operator=(const SpeechRecognitionTask&) = delete;

    // Stops at once; the handler is not called again once this returns.
    void cancel();
    // The request's audio has ended and its final transcription was delivered.
    bool isFinished() const { return finished_.load(); }

private:
    void run();

    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::shared_ptr<SpeechRecognitionRequest> request_;
    Handler handler_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace plat
