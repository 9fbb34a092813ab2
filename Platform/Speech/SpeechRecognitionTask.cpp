/*
 * Moves audio from a capturing thread to a recogniser on a worker thread. Appended samples queue
 * up under a mutex; the worker sleeps in take, drains the queue in one go, has the recogniser
 * process it and hands each text to the handler. The loop ends on cancel, on a decoder failure, or
 * after the final text once the audio has ended.
 */
#include "Platform/Speech/SpeechRecognitionTask.hpp"

#include <utility>

namespace plat {

void SpeechRecognitionRequest::append(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        // The cap is 480,000 samples: with 479,900 waiting, 512 more make 480,412, and the oldest
        // 412 go.
        if (pending_.size() > kMaxPendingSamples) {
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                 pending_.size() - kMaxPendingSamples));
        }
    }
    changed_.notify_all();
}

void SpeechRecognitionRequest::endAudio() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void SpeechRecognitionRequest::wake() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set until take clears it, so a wake that comes before the wait is not
        // lost.
        woken_ = true;
    }
    changed_.notify_all();
}

SpeechRecognitionRequest::Chunk SpeechRecognitionRequest::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_.empty() || ended_ || woken_; });
    woken_ = false;
    Chunk chunk;
    chunk.samples.assign(pending_.begin(), pending_.end());
    pending_.clear();
    // Read under the same lock as the drain, and append ignores samples after the end, so a chunk
    // marked ended holds the last of the audio.
    chunk.ended = ended_;
    return chunk;
}

SpeechRecognitionTask::SpeechRecognitionTask(std::shared_ptr<SpeechRecognizer> recognizer,
                                             std::shared_ptr<SpeechRecognitionRequest> request,
                                             Handler handler)
    : recognizer_(std::move(recognizer)), request_(std::move(request)), handler_(std::move(handler)) {
    // Started in the body, when every member that run uses is already initialised.
    thread_ = std::thread([this] { run(); });
}

SpeechRecognitionTask::~SpeechRecognitionTask() { cancel(); }

void SpeechRecognitionTask::cancel() {
    // Set before the wake, so the woken worker sees it. The join waits for a handler call in
    // progress, so the handler itself must not call cancel: a thread cannot join itself.
    cancelled_ = true;
    request_->wake();
    if (thread_.joinable()) thread_.join();
}

void SpeechRecognitionTask::run() {
    recognizer_->begin();
    while (!cancelled_) {
        auto chunk = request_->take();
        if (cancelled_) return;
        for (auto& text : recognizer_->process(chunk.samples)) {
            if (cancelled_) return;
            handler_(std::move(text), std::nullopt);
        }
        if (recognizer_->failed()) {
            if (!cancelled_) handler_(std::nullopt, SpeechRecognitionError{"the speech decoder stopped"});
            // Set after a failure too, once the handler has returned; a cancelled run leaves it
            // false.
            finished_ = true;
            return;
        }
        if (chunk.ended) {
            if (auto text = recognizer_->finish(); text && !cancelled_) handler_(std::move(*text), std::nullopt);
            finished_ = true;
            return;
        }
    }
}

}  // namespace plat
