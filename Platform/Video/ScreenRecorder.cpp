#include "Platform/Video/ScreenRecorder.hpp"

#include "Platform/Audio/PcmBuffer.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/SoundPlacement.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace plat {

namespace {

// Frames are placed on a grid of this rate: each at the tick nearest the time it was shown, one a tick at
// most, so that no two are closer than the rate that readers take the track to have.
constexpr int kFramesPerSecond = 60;
constexpr int64_t kVideoBitRate = 8'000'000;
constexpr int64_t kAudioBitRatePerChannel = 64'000;
// Frames taken from the game's sound tap at a time.
constexpr size_t kSoundBlockFrames = 4096;

std::string describe(const std::exception& error) {
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) return domain->message();
    return error.what();
}

}  // namespace

ScreenRecorder::ScreenRecorder(std::chrono::milliseconds gameSoundHold, Clock clock)
    : gameSoundHold_(gameSoundHold), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

ScreenRecorder::~ScreenRecorder() {
    {
        std::lock_guard lock(queueLock_);
        quit_ = true;
        queue_.clear();
        framesQueued_ = 0;
        samplesQueued_ = 0;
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

void ScreenRecorder::startRecording(std::filesystem::path folder, StartHandler handler, FailureHandler onFailure) {
    std::optional<int> microphone;
    AudioMixer* game = nullptr;
    {
        std::lock_guard lock(queueLock_);
        microphone = nextMicrophoneRate_;
        game = nextGameSound_;
    }
    uint64_t start = 0;
    {
        // Known from the start on, before the worker takes it up: a look meanwhile finds no file of it.
        std::lock_guard lock(fileLock_);
        start = ++starts_;
        lastFile_ = RecordingFile{start, folder, {}, {}, {}};
    }
    Item item;
    item.task = [this, start, folder = std::move(folder), microphone, game, handler = std::move(handler), onFailure = std::move(onFailure)] {
        const auto report = [&](const std::string& error) {
            if (handler) handler(error);
        };
        if (recording_) return report("a recording is already running");
        if (!isAvailable()) return report(std::string(kNoEncoders));
        abandon();
        recording_ = true;
        start_ = start;
        folder_ = folder;
        microphoneRate_ = microphone;
        onFailure_ = onFailure;
        startedAt_ = clock_();
        setUpSound(game);
        lastTime_ = -1;
        pictureUntil_ = -1;
        lastPlaced_ = -1;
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
    enqueue(std::move(item), true);
}

void ScreenRecorder::cancelRecording() {
    capturing_ = false;
    Item item;
    item.task = [this] { abandon(); };
    enqueue(std::move(item));
}

bool ScreenRecorder::promiseFrame() {
    if (!capturing_.load()) return false;
    std::lock_guard lock(queueLock_);
    if (quit_) return false;
    // A present step that stops handing frames in (its renderer gone) holds nothing up for long: the
    // oldest promises go first.
    if (promised_.size() >= kMaxPromisedFrames) promised_.pop_front();
    promised_.push_back({clock_(), std::chrono::steady_clock::now()});
    return true;
}

void ScreenRecorder::appendFrame(Image frame, std::chrono::steady_clock::time_point shownAt) {
    {
        std::lock_guard lock(queueLock_);
        const bool promised = !promised_.empty();
        if (promised) promised_.pop_front();
        // A frame shown before a stop that the worker has not handled yet is part of what it stops (the
        // present step hands frames in as the GPU completes them, a few frame times after they were drawn).
        const bool beforeStop = !stops_.empty() && shownAt < stops_.back();
        if (quit_ || (!capturing_.load() && !beforeStop)) {
            if (promised) queueChanged_.notify_all();
            return;
        }
        ++offered_;
        if (framesQueued_ >= kFrameQueueCapacity || frame.empty()) {
            ++dropped_;  // the queue is full, or the present step could not copy the frame out
            if (promised) queueChanged_.notify_all();
            return;
        }
        ++framesQueued_;
        Item item;
        item.kind = Item::Kind::frame;
        item.frame = std::move(frame);
        item.shownAt = shownAt;
        // Ahead of the first stop queued after it was shown: every frame shown before a stop is encoded
        // before that stop completes its recording.
        auto at = queue_.end();
        size_t stop = 0;
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (!it->stop) continue;
            if (shownAt < stops_[stop]) {
                at = it;
                break;
            }
            ++stop;
        }
        queue_.insert(at, std::move(item));
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueChanged_.notify_all();
}

void ScreenRecorder::appendMicrophone(std::span<const int16_t> samples) {
    if (!capturing_.load() || samples.empty()) return;
    Item item;
    item.kind = Item::Kind::samples;
    item.shownAt = clock_();
    item.samples.assign(samples.begin(), samples.end());
    enqueue(std::move(item));
}

void ScreenRecorder::enqueue(Item item, bool stop) {
    {
        std::lock_guard lock(queueLock_);
        if (quit_) return;
        // Its time is read under the lock the worker takes to learn of it (endAtKnownStop), so that the sound
        // the worker took before it learnt was all rendered before that time.
        if (stop) stops_.push_back(clock_());
        item.stop = stop;
        if (item.kind == Item::Kind::samples) ++samplesQueued_;
        queue_.push_back(std::move(item));
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueChanged_.notify_all();
}

bool ScreenRecorder::stopWaits(std::chrono::steady_clock::time_point& until) {
    if (queue_.empty() || !queue_.front().stop) return false;
    const auto now = std::chrono::steady_clock::now();
    while (!promised_.empty() && now - promised_.front().madeAt >= kPromisedFrameWait) promised_.pop_front();
    if (promised_.empty() || !(promised_.front().at < stops_.front())) return false;
    until = std::min(until, promised_.front().madeAt + kPromisedFrameWait);
    return true;
}

void ScreenRecorder::workerLoop() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // The game's sound goes first whenever it is due, however many items wait: at 60 frames a second
        // and more the queue is never empty for long, and the tap holds only so much.
        if (gameTap_ && Clock::now() >= gameSoundDue_) {
            drainGameSound(clock_());
            gameSoundDue_ = Clock::now() + kGameSoundStep;
        }
        keepUp();
        Item item;
        {
            std::unique_lock lock(queueLock_);
            if (quit_) return;
            auto until = Clock::time_point::max();
            if (gameTap_) until = gameSoundDue_;
            if (writer_ && !failure_) until = std::min(until, Clock::now() + kKeepUpStep);
            // A stop waits for the frames promised before it (they come as the GPU completes them).
            if (queue_.empty() || stopWaits(until)) {
                if (until == Clock::time_point::max()) {
                    queueChanged_.wait(lock);
                } else {
                    queueChanged_.wait_until(lock, until);
                }
                continue;  // the sound or a cut may be due, or an item has come
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            if (item.kind == Item::Kind::frame) --framesQueued_;
            if (item.kind == Item::Kind::samples) --samplesQueued_;
            // Its time leaves the queue's with it, so that stops_ and the stops queued keep step.
            if (item.stop) {
                stopping_ = stops_.front();
                stops_.pop_front();
            }
        }
        switch (item.kind) {
        case Item::Kind::frame:
            encodeFrame(item.frame, item.shownAt);
            break;
        case Item::Kind::samples:
            encodeSamples(item.samples, item.shownAt);
            break;
        case Item::Kind::task:
            item.task();
            break;
        }
    }
}

void ScreenRecorder::fillStalledMicrophone(std::chrono::steady_clock::time_point now) {
    if (gameTap_ || !placement_ || !microphoneRate_ || failure_) return;
    {
        std::lock_guard lock(queueLock_);
        if (samplesQueued_ > 0) return;  // what it gave is still to be laid
    }
    const double stalled = std::chrono::duration<double>(kStalledSound).count();
    if (secondsFromStart(now) - placement_->heardUntil() <= stalled) return;
    endAtKnownStop();
    placement_->fillUntil(secondsFromStart(now) - stalled / 2, [this](int64_t silence, std::span<const float> sound) { writeTrack(silence, sound); });
}

void ScreenRecorder::keepUp() {
    if (failure_ || !recording_) return;
    const auto now = clock_();
    fillStalledMicrophone(now);
    if (!writer_ || failure_) return;
    auto until = now;
    std::optional<std::chrono::steady_clock::time_point> stop;
    {
        std::lock_guard lock(queueLock_);
        // Never past a frame that is still to be encoded: one queued, one promised, or the stop.
        if (framesQueued_ > 0) return;
        if (!promised_.empty()) until = std::min(until, promised_.front().at);
        stop = stops_.empty() ? std::nullopt : std::optional(stops_.front());
    }
    auto time = static_cast<int64_t>(std::floor(secondsFromStart(until) * kFramesPerSecond));
    // Short of the stop: a picture repeated there would last a tick past it.
    if (stop) time = std::min<int64_t>(time, std::llround(secondsFromStart(*stop) * kFramesPerSecond) - 1);
    if (time <= pictureUntil_) return;
    try {
        pictureUntil_ = writer_->flushUntil(time);
    } catch (const std::exception& error) {
        fail(describe(error));
    }
}

void ScreenRecorder::noteFileToBeMade(const std::string& hiddenName) {
    UniqueFd folder = filesteps::openFolder(folder_);
    std::lock_guard lock(fileLock_);
    if (!lastFile_ || lastFile_->start != start_) return;
    lastFile_->folderFd = std::move(folder);
    lastFile_->hiddenName = hiddenName;
}

void ScreenRecorder::noteFileMade() {
    const std::optional<filesteps::FileIdentity> identity = writer_->fileIdentity();
    std::lock_guard lock(fileLock_);
    if (lastFile_ && lastFile_->start == start_) lastFile_->identity = identity;
}

std::optional<ScreenRecorder::RecordingOnDisk> ScreenRecorder::lastRecordingOnDisk() const {
    std::lock_guard lock(fileLock_);
    if (!lastFile_) return std::nullopt;
    RecordingOnDisk onDisk{lastFile_->folder, {}, {}};
    if (lastFile_->hiddenName.empty()) return onDisk;  // no frame yet: nothing made
    bool listed = false;
    if (lastFile_->identity) {
        onDisk.names = filesteps::namesOf(lastFile_->folderFd.get(), *lastFile_->identity, listed);
    } else {
        // Being made, or made and its identity not yet read: by its hidden name, which is this recording's
        // alone (a random one).
        const std::string kept = lastFile_->hiddenName + std::string(filesteps::kKeptInfix);
        onDisk.names = filesteps::namesIn(lastFile_->folderFd.get(), listed);
        std::erase_if(onDisk.names, [&](const std::string& name) { return !filesteps::isTemporaryName(name, kept); });
    }
    if (!listed) onDisk.unreadable = std::strerror(errno);
    return onDisk;
}

void ScreenRecorder::encodeFrame(Image& frame, std::chrono::steady_clock::time_point shownAt) {
    if (!recording_ || failure_) {
        ++dropped_;
        return;
    }
    const int64_t shown = std::llround(secondsFromStart(shownAt) * kFramesPerSecond);
    if (shown <= lastTime_ || frame.width < 2 || frame.height < 2 || !frame.isWellFormed()) {
        ++dropped_;
        return;
    }
    // After the picture repeated up to a cut (a frame that came later than promised): just after it.
    const int64_t time = std::max(shown, pictureUntil_ + 1);
    try {
        if (!writer_) {
            VideoWriterSettings settings;
            settings.width = frame.width & ~1;
            settings.height = frame.height & ~1;
            settings.timeBase = {1, kFramesPerSecond};
            settings.frameRate = {kFramesPerSecond, 1};
            settings.bitRate = kVideoBitRate;
            settings.keyFrameInterval = 2 * kFramesPerSecond;
            settings.fragmented = true;
            // Placed under the stop's name, never over a file: a taken name gets a number. What cannot be
            // placed stays, for the leftover look.
            settings.placement = PendingFile::Placement::keepExisting;
            settings.failedPlacement = PendingFile::FailedCommit::keep;
            if (trackChannels_ > 0) settings.audio = AudioTrackSettings{trackRate_, trackChannels_, kAudioBitRatePerChannel * trackChannels_};
            // Written under a hidden name of its own, which only the leftover look takes up.
            const std::string hiddenName = hiddenRecordingName(Uuid::random());
            noteFileToBeMade(hiddenName);
            writer_ = std::make_unique<VideoWriter>(folder_ / hiddenName, settings);
            noteFileMade();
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
        lastTime_ = shown;
        pictureUntil_ = time;
        lastPlaced_ = time;
    } catch (const std::exception& error) {
        ++dropped_;
        fail(describe(error));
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
    if (trackChannels_ > 0) placement_ = std::make_unique<SoundPlacement>(double(trackRate_), size_t(trackChannels_));
}

void ScreenRecorder::releaseSound() {
    // The nodes before their mixer; the tap stops the game's mixer copying for nobody.
    microphoneNode_.reset();
    gameNode_.reset();
    soundtrack_.reset();
    gameTap_.reset();
    placement_.reset();
}

void ScreenRecorder::encodeSamples(std::vector<int16_t>& samples, std::chrono::steady_clock::time_point arrivedAt) {
    if (!recording_ || failure_ || !microphoneRate_) return;
    if (!soundtrack_) {
        // The only sound: laid where it was captured, which ended as it arrived.
        if (!placement_) return;
        placed_.resize(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) placed_[i] = float(samples[i]) / 32768.0f;
        endAtKnownStop();
        placement_->place(placed_, secondsFromStart(arrivedAt) - double(samples.size()) / *microphoneRate_,
                          [this](int64_t silence, std::span<const float> sound) { writeTrack(silence, sound); });
        return;
    }
    // Laid over the game's sound as the next stretch of it is taken.
    auto buffer = PcmBuffer::make(AudioFormat{double(*microphoneRate_), 1}, static_cast<uint32_t>(std::min<size_t>(samples.size(), PcmBuffer::kMaxFrameCapacity)));
    if (!buffer || !microphoneNode_) return;
    float* plane = buffer->channelData(0);
    for (uint32_t i = 0; i < buffer->frameCapacity(); ++i) plane[i] = float(samples[i]) / 32768.0f;
    buffer->setFrameLength(buffer->frameCapacity());
    (void)microphoneNode_->scheduleBuffer(std::move(buffer));  // a queue that is full drops the buffer
}

double ScreenRecorder::secondsFromStart(std::chrono::steady_clock::time_point time) const {
    return std::chrono::duration<double>(time - startedAt_).count();
}

void ScreenRecorder::endAtKnownStop() {
    std::optional<std::chrono::steady_clock::time_point> stop;
    {
        std::lock_guard lock(queueLock_);
        if (!stops_.empty()) stop = stops_.front();
    }
    // The recording runs until its stop is handled, however far behind the worker is: what the mix
    // rendered after it is not laid.
    if (stop && placement_) placement_->endAt(secondsFromStart(*stop));
}

void ScreenRecorder::drainGameSound(std::chrono::steady_clock::time_point now) {
    if (!gameTap_ || !recording_ || failure_ || !placement_) return;
    const size_t channels = gameTap_->format().channelCount;
    const auto sink = [this](int64_t silence, std::span<const float> sound) { mixSoundtrack(silence, sound); };
    bool heard = false;
    while (!failure_) {
        std::chrono::steady_clock::time_point renderedAt;
        const size_t frames = gameTap_->read(mixed_.data(), kSoundBlockFrames, renderedAt);
        if (frames == 0) break;
        endAtKnownStop();  // after the read: a stop not known yet comes after what it took
        heard = true;
        placed_.assign(mixed_.begin(), mixed_.begin() + std::ptrdiff_t(frames * channels));
        placement_->place(placed_, secondsFromStart(renderedAt), sink);
    }
    // Nothing for a while: the mix has stalled (or its device underran), and the track goes on without it
    // (never past a stop: `now` may be long after it when the worker is behind).
    const double stalled = std::chrono::duration<double>(kStalledSound).count();
    if (!heard && !failure_ && secondsFromStart(now) - placement_->heardUntil() > stalled) {
        endAtKnownStop();
        placement_->fillUntil(secondsFromStart(now) - stalled / 2, sink);
    }
}

void ScreenRecorder::writeFloatAudio(std::span<const float> sound) {
    // Clamped: a mix of several sources may pass full scale, which would wrap around in 16 bits.
    audioOut_.resize(sound.size());
    for (size_t i = 0; i < sound.size(); ++i) audioOut_[i] = static_cast<int16_t>(std::lround(std::clamp(sound[i], -1.0f, 1.0f) * 32767.0f));
    writeAudio(audioOut_);
}

void ScreenRecorder::writeTrack(int64_t silence, std::span<const float> sound) {
    writeSilence(size_t(silence));
    writeFloatAudio(sound);
}

void ScreenRecorder::mixSoundtrack(int64_t silence, std::span<const float> sound) {
    const AudioFormat format = soundtrack_->outputFormat();
    const size_t channels = format.channelCount;
    // In blocks, so that a long gap costs no large buffer; the game's node plays nothing over silence.
    for (int64_t left = silence; left > 0 && !failure_;) {
        const auto frames = static_cast<uint32_t>(std::min<int64_t>(left, int64_t(kSoundBlockFrames)));
        soundtrack_->render(mixed_.data(), frames);  // the microphone, over nothing
        writeFloatAudio(std::span<const float>(mixed_.data(), size_t(frames) * channels));
        left -= frames;
    }
    for (size_t done = 0, total = sound.size() / channels; done < total && !failure_;) {
        const auto frames = static_cast<uint32_t>(std::min(total - done, kSoundBlockFrames));
        auto buffer = PcmBuffer::make(format, frames);
        if (!buffer) return;
        for (size_t c = 0; c < channels; ++c) {
            float* plane = buffer->channelData(static_cast<uint32_t>(c));
            for (size_t i = 0; i < frames; ++i) plane[i] = sound[(done + i) * channels + c];
        }
        buffer->setFrameLength(frames);
        (void)gameNode_->scheduleBuffer(std::move(buffer));  // its queue is empty again after each render
        soundtrack_->render(mixed_.data(), frames);
        writeFloatAudio(std::span<const float>(mixed_.data(), size_t(frames) * channels));
        done += frames;
    }
}

void ScreenRecorder::writeAudio(std::span<const int16_t> interleaved) {
    if (failure_) return;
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
        fail(describe(error));
    }
}

void ScreenRecorder::writeSilence(size_t frames) {
    if (frames == 0 || failure_) return;
    if (!writer_) {
        // Before the first frame: as the samples kept for it, or counted with the older ones.
        if (trackChannels_ > 0 && frames * size_t(trackChannels_) > kMaxPendingSamples) {
            pendingSilentFrames_ += pendingSamples_.size() / size_t(trackChannels_) + frames - kMaxPendingSamples / size_t(trackChannels_);
            pendingSamples_.assign(kMaxPendingSamples / size_t(trackChannels_) * size_t(trackChannels_), 0);
            return;
        }
        pendingSamples_.insert(pendingSamples_.end(), frames * size_t(trackChannels_), 0);
        writeAudio({});
        return;
    }
    const std::vector<int16_t> silence(std::min(frames, kSoundBlockFrames) * size_t(trackChannels_), 0);
    for (size_t left = frames; left > 0 && !failure_;) {
        const size_t now = std::min(left, kSoundBlockFrames);
        writeAudio(std::span(silence).first(now * size_t(trackChannels_)));
        left -= now;
    }
}

void ScreenRecorder::fail(const std::string& reason) {
    if (failure_) return;
    failure_ = reason;
    capturing_ = false;
    // What the file holds up to its last whole fragment stays, for the stop to name.
    cutWritten();
    pendingSamples_.clear();
    pendingSilentFrames_ = 0;
    releaseSound();
    if (onFailure_) onFailure_(reason);
}

void ScreenRecorder::cutWritten() {
    if (!writer_) return;
    try {
        if (!writer_->cutToWholeFragments()) writer_.reset();
    } catch (const KeptFileError& kept) {
        writer_.reset();  // it could not be cut: it stays as it is, for the leftover look to cut
        keptUncut_ = kept.keptAt();
        uncutBecause_ = kept.failure();
    } catch (const std::exception&) {
        writer_.reset();  // it could not be cut to its whole fragments: nothing is kept
    }
}

void ScreenRecorder::finishRecording(const std::string& fileName, const StopHandler& handler) {
    const auto report = [&](const std::string& error, const std::filesystem::path& saved) {
        if (handler) handler(error, saved);
    };
    const auto stoppedAt = stopping_;
    if (!recording_) return report("no recording is running", {});
    // The sound up to the stop, and silence to it where the mix gave less.
    if (placement_) placement_->endAt(secondsFromStart(stoppedAt));
    drainGameSound(stoppedAt);
    if (placement_ && !failure_) {
        placement_->fillUntil(secondsFromStart(stoppedAt), [this](int64_t silence, std::span<const float> sound) {
            if (soundtrack_) {
                mixSoundtrack(silence, sound);
            } else {
                writeTrack(silence, sound);
            }
        }, true);
    }
    releaseSound();
    recording_ = false;
    if (!isPlainFileName(fileName)) {
        abandon();
        return report("the recording's name is not a plain file name", {});
    }
    std::optional<std::filesystem::path> written;
    std::string error;
    const auto add = [&error](const std::string& more) { error = (error.empty() ? "" : error + "; ") + more; };
    if (failure_) {
        error = *failure_;
    } else if (!writer_) {
        abandon();
        return report("no frame was recorded", {});
    } else {
        try {
            written = writer_->finish(std::max<int64_t>(std::llround(secondsFromStart(stoppedAt) * kFramesPerSecond), lastPlaced_ + 1), fileName);
        } catch (const KeptFileError& kept) {
            // Complete, and it could not be moved to its name: it stays where it was written.
            add(kept.failure());
            written = kept.keptAt();
        } catch (const std::exception& failed) {
            // The end could not be written: what was, up to its last whole fragment, is kept.
            add(describe(failed));
            cutWritten();
        }
    }
    // What a failure kept, placed as a finished recording is: from the folder the writer opened, under
    // the stop's name.
    if (!written && writer_) {
        try {
            written = writer_->keepWritten(fileName);
        } catch (const KeptFileError& kept) {
            add(kept.failure());
            written = kept.keptAt();
        } catch (const std::exception& failed) {
            add(describe(failed));
        }
    }
    if (!written && keptUncut_) {
        add(uncutBecause_);
        written = keptUncut_;
    }
    abandon();
    if (!written) return report(error, {});
    report(error, *written);
}

void ScreenRecorder::abandon() {
    // A writer dropped unfinished leaves no file (the writer's own guarantee), nor does what a failure cut
    // and nothing placed.
    writer_.reset();
    pendingSamples_.clear();
    pendingSilentFrames_ = 0;
    releaseSound();
    failure_.reset();
    keptUncut_.reset();
    uncutBecause_.clear();
    onFailure_ = {};
    recording_ = false;
}

}  // namespace plat
