#include "Platform/Video/ScreenRecorder.hpp"

#include "Platform/Audio/PcmBuffer.hpp"
#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace plat {

namespace {

// Rate control's nominal figures for a live recording of the window: the frames carry their own times.
constexpr int kNominalFramesPerSecond = 30;
constexpr int64_t kVideoBitRate = 8'000'000;
constexpr int64_t kAudioBitRatePerChannel = 64'000;
// Frames taken from the game's sound tap at a time.
constexpr size_t kSoundBlockFrames = 4096;

std::string describe(const std::exception& error) {
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) return domain->message();
    return error.what();
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace

ScreenRecorder::ScreenRecorder(std::chrono::milliseconds gameSoundHold) : gameSoundHold_(gameSoundHold) {}

ScreenRecorder::~ScreenRecorder() {
    {
        std::lock_guard lock(queueLock_);
        quit_ = true;
        queue_.clear();
        framesQueued_ = 0;
    }
    capturing_ = false;
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    abandon();
}

ScreenRecorder& ScreenRecorder::shared() {
    // Never destroyed: the renderer's completion thread may still hand in a frame while statics go.
    static auto* recorder = new ScreenRecorder();
    return *recorder;
}

bool ScreenRecorder::isAvailable() const { return VideoWriter::encodersAvailable(); }

void ScreenRecorder::setMicrophoneTrack(std::optional<int> sampleRate) {
    std::lock_guard lock(queueLock_);
    nextMicrophoneRate_ = sampleRate && *sampleRate > 0 ? sampleRate : std::nullopt;
}

void ScreenRecorder::setGameSound(AudioMixer* mixer) {
    std::lock_guard lock(queueLock_);
    nextGameSound_ = mixer;
}

void ScreenRecorder::startRecording(std::filesystem::path folder, StartHandler handler) {
    std::optional<int> microphone;
    AudioMixer* game = nullptr;
    {
        std::lock_guard lock(queueLock_);
        microphone = nextMicrophoneRate_;
        game = nextGameSound_;
    }
    Item item;
    item.task = [this, folder = std::move(folder), microphone, game, handler = std::move(handler)] {
        const auto report = [&](const std::string& error) {
            if (handler) handler(error);
        };
        if (recording_) return report("a recording is already running");
        if (!isAvailable()) return report(std::string(kNoEncoders));
        abandon();
        recording_ = true;
        folder_ = folder;
        temporary_ = folder / (".recording-" + Uuid::random().text() + ".mp4");
        microphoneRate_ = microphone;
        setUpSound(game);
        startedAt_ = std::chrono::steady_clock::now();
        lastTime_ = -1;
        failure_.reset();
        offered_ = 0;
        dropped_ = 0;
        capturing_ = true;
        report({});
    };
    enqueue(std::move(item));
}

void ScreenRecorder::stopRecording(std::string fileName, StopHandler handler) {
    // Frames shown from now on are not part of the recording.
    capturing_ = false;
    Item item;
    item.task = [this, fileName = std::move(fileName), handler = std::move(handler)] { finishRecording(fileName, handler); };
    enqueue(std::move(item));
}

void ScreenRecorder::cancelRecording() {
    capturing_ = false;
    Item item;
    item.task = [this] { abandon(); };
    enqueue(std::move(item));
}

void ScreenRecorder::appendFrame(Image frame, std::chrono::steady_clock::time_point shownAt) {
    if (!capturing_.load()) return;
    ++offered_;
    {
        std::lock_guard lock(queueLock_);
        if (framesQueued_ >= kFrameQueueCapacity || quit_) {
            ++dropped_;
            return;
        }
        ++framesQueued_;
    }
    Item item;
    item.kind = Item::Kind::frame;
    item.frame = std::move(frame);
    item.shownAt = shownAt;
    enqueue(std::move(item));
}

void ScreenRecorder::appendMicrophone(std::span<const int16_t> samples) {
    if (!capturing_.load() || samples.empty()) return;
    Item item;
    item.kind = Item::Kind::samples;
    item.samples.assign(samples.begin(), samples.end());
    enqueue(std::move(item));
}

void ScreenRecorder::enqueue(Item item) {
    {
        std::lock_guard lock(queueLock_);
        if (quit_) return;
        queue_.push_back(std::move(item));
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueChanged_.notify_all();
}

void ScreenRecorder::workerLoop() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // The game's sound goes first whenever it is due, however many items wait: at 60 frames a second
        // and more the queue is never empty for long, and the tap holds only so much.
        if (gameTap_ && Clock::now() >= gameSoundDue_) {
            drainGameSound();
            gameSoundDue_ = Clock::now() + kGameSoundStep;
        }
        Item item;
        {
            std::unique_lock lock(queueLock_);
            const auto ready = [this] { return quit_ || !queue_.empty(); };
            if (gameTap_) {
                queueChanged_.wait_until(lock, gameSoundDue_, ready);
            } else {
                queueChanged_.wait(lock, ready);
            }
            if (quit_) return;
            if (queue_.empty()) continue;  // the game's sound is due
            item = std::move(queue_.front());
            queue_.pop_front();
            if (item.kind == Item::Kind::frame) --framesQueued_;
        }
        switch (item.kind) {
        case Item::Kind::frame:
            encodeFrame(item.frame, item.shownAt);
            break;
        case Item::Kind::samples:
            encodeSamples(item.samples);
            break;
        case Item::Kind::task:
            item.task();
            break;
        }
    }
}

void ScreenRecorder::encodeFrame(Image& frame, std::chrono::steady_clock::time_point shownAt) {
    if (!recording_ || failure_) {
        ++dropped_;
        return;
    }
    const int64_t time = std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - startedAt_).count();
    if (time <= lastTime_ || frame.width < 2 || frame.height < 2 || !frame.isWellFormed()) {
        ++dropped_;
        return;
    }
    try {
        if (!writer_) {
            VideoWriterSettings settings;
            settings.width = frame.width & ~1;
            settings.height = frame.height & ~1;
            settings.timeBase = {1, 1000};
            settings.frameRate = {kNominalFramesPerSecond, 1};
            settings.bitRate = kVideoBitRate;
            settings.keyFrameInterval = 2 * kNominalFramesPerSecond;
            if (trackChannels_ > 0) settings.audio = AudioTrackSettings{trackRate_, trackChannels_, kAudioBitRatePerChannel * trackChannels_};
            writer_ = std::make_unique<VideoWriter>(temporary_, settings);
            if (trackChannels_ > 0) {
                writeSilence(pendingSilentFrames_);
                if (!pendingSamples_.empty()) writer_->appendAudio(pendingSamples_);
            }
            pendingSamples_.clear();
            pendingSilentFrames_ = 0;
        }
        const int w = writer_->settings().width, h = writer_->settings().height;
        if (frame.width == w && frame.height == h) {
            writer_->appendFrame(frame, time);
        } else {
            // Another size, or odd sides (the last column or row is left out): the top-left part, on black.
            if (letterboxed_.width != w || letterboxed_.height != h) letterboxed_ = Image(w, h, PixelOrder::bgra, AlphaMode::opaque);
            std::fill(letterboxed_.pixels.begin(), letterboxed_.pixels.end(), uint8_t(0));
            const int cw = std::min(w, frame.width), ch = std::min(h, frame.height);
            for (int y = 0; y < ch; ++y) std::memcpy(letterboxed_.pixel(0, y), frame.pixel(0, y), size_t(cw) * 4);
            writer_->appendFrame(letterboxed_, time);
        }
        lastTime_ = time;
    } catch (const std::exception& error) {
        failure_ = describe(error);
        writer_.reset();
        ++dropped_;
    }
}

void ScreenRecorder::setUpSound(AudioMixer* game) {
    releaseSound();
    trackRate_ = 0;
    trackChannels_ = 0;
    if (game) {
        const AudioFormat format = game->outputFormat();
        gameTap_ = game->makeTap(static_cast<size_t>(double(gameSoundHold_.count()) / 1000.0 * format.sampleRate));
        if (!gameTap_->isAttached()) gameTap_.reset();  // every tap taken: as without the game's sound
    }
    if (gameTap_) {
        const AudioFormat format = gameTap_->format();
        trackRate_ = static_cast<int>(format.sampleRate);
        trackChannels_ = static_cast<int>(format.channelCount);
        soundtrack_ = std::make_unique<AudioMixer>(format);
        gameNode_ = soundtrack_->makePlayerNode(format);
        gameNode_->play();
        if (microphoneRate_) {
            microphoneNode_ = soundtrack_->makePlayerNode(AudioFormat{double(*microphoneRate_), 1});
            microphoneNode_->play();
        }
        mixed_.resize(kSoundBlockFrames * format.channelCount);
        gameSoundDue_ = std::chrono::steady_clock::now() + kGameSoundStep;
    } else if (microphoneRate_) {
        trackRate_ = *microphoneRate_;
        trackChannels_ = 1;
    }
}

void ScreenRecorder::releaseSound() {
    // The nodes before their mixer; the tap stops the game's mixer copying for nobody.
    microphoneNode_.reset();
    gameNode_.reset();
    soundtrack_.reset();
    gameTap_.reset();
}

void ScreenRecorder::encodeSamples(std::vector<int16_t>& samples) {
    if (!recording_ || failure_ || !microphoneRate_) return;
    if (!soundtrack_) return writeAudio(samples);
    // Laid over the game's sound as the next stretch of it is taken.
    auto buffer = PcmBuffer::make(AudioFormat{double(*microphoneRate_), 1}, static_cast<uint32_t>(std::min<size_t>(samples.size(), PcmBuffer::kMaxFrameCapacity)));
    if (!buffer || !microphoneNode_) return;
    float* plane = buffer->channelData(0);
    for (uint32_t i = 0; i < buffer->frameCapacity(); ++i) plane[i] = float(samples[i]) / 32768.0f;
    buffer->setFrameLength(buffer->frameCapacity());
    (void)microphoneNode_->scheduleBuffer(std::move(buffer));  // a queue that is full drops the buffer
}

void ScreenRecorder::drainGameSound() {
    if (!gameTap_ || !recording_ || failure_) return;
    const AudioFormat format = gameTap_->format();
    const size_t channels = format.channelCount;
    while (!failure_) {
        const size_t frames = gameTap_->read(mixed_.data(), kSoundBlockFrames);
        if (frames == 0) return;
        auto buffer = PcmBuffer::make(format, static_cast<uint32_t>(frames));
        if (!buffer) return;
        for (size_t c = 0; c < channels; ++c) {
            float* plane = buffer->channelData(static_cast<uint32_t>(c));
            for (size_t i = 0; i < frames; ++i) plane[i] = mixed_[i * channels + c];
        }
        buffer->setFrameLength(static_cast<uint32_t>(frames));
        (void)gameNode_->scheduleBuffer(std::move(buffer));  // its queue is empty again after each render
        soundtrack_->render(mixed_.data(), static_cast<uint32_t>(frames));
        audioOut_.resize(frames * channels);
        for (size_t i = 0; i < audioOut_.size(); ++i) audioOut_[i] = static_cast<int16_t>(std::lround(mixed_[i] * 32767.0f));
        writeAudio(audioOut_);
    }
}

void ScreenRecorder::writeAudio(std::span<const int16_t> interleaved) {
    if (!writer_) {
        // Until the first frame: the newest samples, and a count of the older ones, which stay as long
        // silence so that what follows keeps its time.
        pendingSamples_.insert(pendingSamples_.end(), interleaved.begin(), interleaved.end());
        if (pendingSamples_.size() > kMaxPendingSamples && trackChannels_ > 0) {
            const size_t channels = size_t(trackChannels_);
            const size_t excess = (pendingSamples_.size() - kMaxPendingSamples + channels - 1) / channels * channels;
            pendingSamples_.erase(pendingSamples_.begin(), pendingSamples_.begin() + std::ptrdiff_t(excess));
            pendingSilentFrames_ += excess / channels;
        }
        return;
    }
    try {
        writer_->appendAudio(interleaved);
    } catch (const std::exception& error) {
        failure_ = describe(error);
        writer_.reset();
    }
}

void ScreenRecorder::writeSilence(size_t frames) {
    const std::vector<int16_t> silence(std::min(frames, kSoundBlockFrames) * size_t(trackChannels_), 0);
    for (size_t left = frames; left > 0;) {
        const size_t now = std::min(left, kSoundBlockFrames);
        writer_->appendAudio(std::span(silence).first(now * size_t(trackChannels_)));
        left -= now;
    }
}

void ScreenRecorder::finishRecording(const std::string& fileName, const StopHandler& handler) {
    const auto report = [&](const std::string& error, const std::filesystem::path& saved) {
        if (handler) handler(error, saved);
    };
    if (!recording_) return report("no recording is running", {});
    drainGameSound();  // the sound up to the stop
    releaseSound();
    recording_ = false;
    const auto destination = folder_ / fileName;
    if (!isPlainFileName(fileName)) {
        abandon();
        return report("the recording's name is not a plain file name", {});
    }
    if (failure_) {
        const std::string error = *failure_;
        abandon();
        return report(error, {});
    }
    if (!writer_) {
        abandon();
        return report("no frame was recorded", {});
    }
    try {
        const auto written = writer_->finish();
        writer_.reset();
        // Moved within its folder, never over an existing file.
        if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            const std::string reason = std::strerror(errno);
            removeQuietly(written);
            return report("cannot name the recording " + fileName + ": " + reason, {});
        }
        report({}, destination);
    } catch (const std::exception& error) {
        abandon();
        report(describe(error), {});
    }
}

void ScreenRecorder::abandon() {
    // A writer dropped unfinished leaves no file (the writer's own guarantee).
    writer_.reset();
    pendingSamples_.clear();
    pendingSilentFrames_ = 0;
    releaseSound();
    failure_.reset();
    recording_ = false;
}

}  // namespace plat
