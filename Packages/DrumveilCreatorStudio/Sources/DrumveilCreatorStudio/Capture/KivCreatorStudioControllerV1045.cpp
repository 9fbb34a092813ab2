// The studio controller: its settings, the facecam switch, the microphone meter's timer and recording
// the screen to a file; apart from the compositing code, which stays pure.
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/System/FileManagerReveal.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Ticks from a thread of its own, each posted to the main queue; none is run once the timer is gone.
class ThreadTimer final : public KivStudioRepeatingTimerV1045 {
public:
    ThreadTimer(double seconds, std::function<void()> tick, plat::MainQueue& queue)
        : cancelled_(std::make_shared<bool>(false)) {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        thread_ = std::thread([this, period, tick = std::move(tick), &queue, cancelled = cancelled_] {
            auto next = std::chrono::steady_clock::now() + period;
            std::unique_lock lock(mutex_);
            while (!stop_) {
                if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
                next += period;
                // The flag is read and set on the main thread only.
                queue.post([tick, cancelled] {
                    if (!*cancelled) tick();
                });
            }
        });
    }
    ~ThreadTimer() override {
        *cancelled_ = true;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::shared_ptr<bool> cancelled_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

using Controller = KivCreatorStudioControllerV1045;

// What a recording carries, said as it is: the game's sound always, the microphone when it is included
// and open, and the facecam's live camera (drawn into the frames) named beside the microphone.
std::string_view recordingStatus(bool micIncluded, bool micOpen, bool cameraLive) {
    if (!micIncluded) return Controller::kRecordingGameAudio;
    if (!micOpen) return Controller::kRecordingWithoutMic;
    return cameraLive ? Controller::kRecordingWithMic : Controller::kRecordingGameAndMic;
}

}  // namespace

KivCreatorStudioSourcesV1045 KivCreatorStudioSourcesV1045::system() {
    KivCreatorStudioSourcesV1045 sources;
    sources.camera = KivCreatorCameraSourcesV1045::system();
    sources.microphone = [] { return plat::makeMicrophoneInput(); };
    sources.recorder = &plat::ScreenRecorder::shared();
    // Where no sound device opens, the shared output's null clock still renders the mix for the tap.
    sources.gameSound = [] { return &plat::AudioOutput::shared().mixer(); };
    sources.clipsFolder = [] { return KivViralAutoClipper9x16V1030::defaultClipsDirectory(); };
    // On disk, not in memory: a recording can be large.
    sources.fallbackFolder = [] { return plat::userTemporaryFolderOnDisk(); };
    // The D-Bus call may wait on the bus: never on the main thread.
    sources.reveal = [](const std::filesystem::path& file) {
        std::thread([file] { plat::FileManagerReveal::reveal(file); }).detach();
    };
    sources.makeTimer = [](double seconds, std::function<void()> tick) -> std::unique_ptr<KivStudioRepeatingTimerV1045> {
        return std::make_unique<ThreadTimer>(seconds, std::move(tick), plat::MainQueue::shared());
    };
    sources.now = [] { return std::chrono::system_clock::now(); };
    sources.mainQueue = &plat::MainQueue::shared();
    return sources;
}

KivCreatorStudioControllerV1045::KivCreatorStudioControllerV1045()
    : KivCreatorStudioControllerV1045(KivCreatorStudioSourcesV1045::system()) {}

KivCreatorStudioControllerV1045::KivCreatorStudioControllerV1045(KivCreatorStudioSourcesV1045 sources)
    : sources_(std::move(sources)) {
    if (!sources_.mainQueue) sources_.mainQueue = &plat::MainQueue::shared();
    if (!sources_.now) sources_.now = [] { return std::chrono::system_clock::now(); };
    cameraFeed_ = std::make_unique<KivCreatorCameraFeedV1045>(sources_.camera);
    std::weak_ptr<int> alive = alive_;
    plat::MainQueue* queue = sources_.mainQueue;
    cameraFeed_->setOnFrameReady([this, alive, queue](std::shared_ptr<const plat::Image> image) {
        queue->post([this, alive, image = std::move(image)]() mutable {
            if (alive.expired()) return;
            latestCameraFrame_ = std::move(image);
            publish("latestCameraFrame");
        });
    });
}

KivCreatorStudioControllerV1045::~KivCreatorStudioControllerV1045() {
    alive_.reset();
    timer_.reset();
    if ((isRecording_ || recordingRequestPending_) && sources_.recorder) sources_.recorder->cancelRecording();
    if (microphone_) {
        microphone_->stop();
        microphone_->removeTap();
    }
    cameraFeed_.reset();  // joins its worker: no frame handler runs after this
}

void KivCreatorStudioControllerV1045::post(std::function<void()> task) {
    std::weak_ptr<int> alive = alive_;
    sources_.mainQueue->post([alive, task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

// ---- Properties --------------------------------------------------------------------------------------

void KivCreatorStudioControllerV1045::setToolbarExpanded(bool expanded) {
    isToolbarExpanded_ = expanded;
    publish("isToolbarExpanded");
}

void KivCreatorStudioControllerV1045::setBackgroundMode(KivFacecamBackgroundModeV1045 mode) {
    backgroundMode_ = mode;
    pushSettings();
    publish("backgroundMode");
}

void KivCreatorStudioControllerV1045::setFrameShape(KivFacecamShapeV1045 shape) {
    frameShape_ = shape;
    publish("frameShape");
}

void KivCreatorStudioControllerV1045::setMirrored(bool mirrored) {
    isMirrored_ = mirrored;
    pushSettings();
    publish("isMirrored");
}

void KivCreatorStudioControllerV1045::setMicIncluded(bool included) {
    isMicIncluded_ = included;
    updateMicrophone();
    publish("isMicIncluded");
}

void KivCreatorStudioControllerV1045::setOffset(plat::draw2d::Size offset) {
    offset_ = offset;
    publish("offset");
}

void KivCreatorStudioControllerV1045::setScale(double scale) {
    scale_ = scale;
    publish("scale");
}

std::string KivCreatorStudioControllerV1045::formatRecordingTime(int64_t ticks) {
    const int64_t minutes = ticks / 240;
    const int64_t seconds = ticks / 4 - minutes * 60;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

void KivCreatorStudioControllerV1045::pushSettings() { cameraFeed_->updateSettings(backgroundMode_, isMirrored_); }

// ---- Facecam -----------------------------------------------------------------------------------------

void KivCreatorStudioControllerV1045::toggleCamera() {
    isCameraEnabled_ = !isCameraEnabled_;
    publish("isCameraEnabled");
    if (isCameraEnabled_) {
        pushSettings();
        std::weak_ptr<int> alive = alive_;
        plat::MainQueue* queue = sources_.mainQueue;
        cameraFeed_->start([this, alive, queue](bool ok, std::string message, std::string why) {
            queue->post([this, alive, ok, message = std::move(message), why = std::move(why)] {
                if (alive.expired()) return;
                isUsingLiveHardwareCamera_ = ok;
                publish("isUsingLiveHardwareCamera");
                statusMessage_ = message;
                statusReason_ = why;
                publish("statusMessage");
            });
        });
        startMicPulseTimer();
    } else {
        cameraFeed_->stop();
        isUsingLiveHardwareCamera_ = false;
        publish("isUsingLiveHardwareCamera");
        stopTimerUnlessNeeded();
    }
}

// ---- Timer and microphone ----------------------------------------------------------------------------

void KivCreatorStudioControllerV1045::startMicPulseTimer() {
    if (timer_) return;
    if (sources_.makeTimer) {
        std::weak_ptr<int> alive = alive_;
        timer_ = sources_.makeTimer(kTimerSeconds, [this, alive] {
            if (!alive.expired()) timerTick();
        });
    }
    updateMicrophone();
}

void KivCreatorStudioControllerV1045::stopTimerUnlessNeeded() {
    if (isCameraEnabled_ || isRecording_) return;
    timer_.reset();
    updateMicrophone();
}

void KivCreatorStudioControllerV1045::timerTick() {
    if (isRecording_) {
        ++recordingElapsedSeconds_;
        publish("recordingElapsedSeconds");
    }
    micActivityLevel_ = isMicIncluded_ && microphoneOpen_ ? lastMicLevel_->load() : 0.0;
    publish("micActivityLevel");
}

void KivCreatorStudioControllerV1045::updateMicrophone() {
    const bool wanted = isMicIncluded_ && (timer_ != nullptr || isRecording_ || recordingRequestPending_);
    if (wanted == microphoneOpen_) return;
    if (!wanted) {
        microphone_->stop();
        microphone_->removeTap();
        microphoneOpen_ = false;
        lastMicLevel_->store(0.0);
        return;
    }
    if (!microphone_ && sources_.microphone) microphone_ = sources_.microphone();
    microphoneProblem_ = kNoMicrophoneFound;
    if (!microphone_) return;
    microphoneRate_ = microphone_->inputSampleRate();
    if (microphoneRate_ <= 0) return;  // no input device: the meter reads 0 and recordings have no microphone
    auto level = lastMicLevel_;
    plat::ScreenRecorder* recorder = sources_.recorder;
    microphone_->installTap(kMicrophoneBufferFrames, [level, recorder](std::span<const int16_t> samples) {
        level->store(micLevel(samples));
        if (recorder) recorder->appendMicrophone(samples);  // ignored unless a recording with sound runs
    });
    microphoneOpen_ = microphone_->start();
    microphoneProblem_ = microphoneOpen_ ? std::string_view() : kMicrophoneDidNotStart;
    if (!microphoneOpen_) microphone_->removeTap();
}

// ---- Recording ---------------------------------------------------------------------------------------

std::string KivCreatorStudioControllerV1045::recordingFileName(std::string_view gameTitle, std::chrono::system_clock::time_point now) {
    std::string name(gameTitle);
    // Spaces as the name's convention has them; separators and NUL so that the name stays one file
    // inside the clips folder whatever the title holds.
    for (char& c : name) {
        if (c == ' ' || c == '/' || c == '\0') c = '_';
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return name + "_CreatorRec_" + std::to_string(seconds) + ".mp4";
}

KivCreatorStudioControllerV1045::OutputFolder KivCreatorStudioControllerV1045::outputFolder() const {
    OutputFolder out{sources_.clipsFolder ? sources_.clipsFolder() : std::filesystem::path("."), false};
    // What the clips folder cannot take would be lost at the end: it goes where it can be kept.
    if (!canWriteIn(out.folder)) {
        if (auto fallback = sources_.fallbackFolder ? sources_.fallbackFolder() : std::nullopt; fallback && canWriteIn(*fallback)) {
            out = {std::move(*fallback), true};
        }
    }
    return out;
}

bool KivCreatorStudioControllerV1045::canWriteIn(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string KivCreatorStudioControllerV1045::keepCutShortIn(const std::filesystem::path& folder, bool isFallback, std::string_view gameTitle) {
    const std::string title(gameTitle);
    const auto settled = plat::keepRecordingLeftovers(folder, [&title](std::chrono::system_clock::time_point lastWritten) {
        return recordingFileName(title, lastWritten);
    });
    std::string saved;
    bool removed = false;
    for (const auto& leftover : settled) {
        if (leftover.saved.empty()) {
            removed = true;
        } else {
            saved += (saved.empty() ? "" : ", ") + leftover.saved.filename().string();
        }
    }
    if (saved.empty()) return removed ? std::string(kCutShortRemoved) : std::string();
    std::string said = std::string(kCutShortSaved) + saved;
    if (isFallback) said += " in " + folder.string();
    return removed ? said + "; " + std::string(kCutShortRemoved) : said;
}

void KivCreatorStudioControllerV1045::keepRecordingsCutShort(std::string_view gameTitle) {
    std::string said;
    const auto look = [&](const std::filesystem::path& folder, bool isFallback) {
        if (std::string note = keepCutShortIn(folder, isFallback, gameTitle); !note.empty()) said += (said.empty() ? "" : "; ") + note;
    };
    const std::filesystem::path clips = sources_.clipsFolder ? sources_.clipsFolder() : std::filesystem::path(".");
    look(clips, false);
    if (auto fallback = sources_.fallbackFolder ? sources_.fallbackFolder() : std::nullopt; fallback && *fallback != clips) look(*fallback, true);
    if (said.empty()) return;
    said[0] = char(std::toupper(static_cast<unsigned char>(said[0])));
    statusMessage_ = said;
    statusReason_.clear();
    publish("statusMessage");
}

void KivCreatorStudioControllerV1045::toggleRecording(const std::string& gameTitle) {
    // A press while the previous start or stop has not reported would start a second recording or
    // stop one twice.
    if (recordingRequestPending_) return;
    if (isRecording_) {
        stopRecording(gameTitle);
    } else {
        startRecording(gameTitle);
    }
}

void KivCreatorStudioControllerV1045::startRecording(const std::string& gameTitle) {
    plat::ScreenRecorder* recorder = sources_.recorder;
    if (!recorder || !recorder->isAvailable()) {
        statusMessage_ = kRecorderUnavailable;
        statusReason_ = recorder ? std::string(plat::ScreenRecorder::kNoEncoders) : std::string();
        publish("statusMessage");
        return;
    }
    recordingRequestPending_ = true;
    recordingFailed_ = false;
    recordingTitle_ = gameTitle;
    updateMicrophone();
    recorder->setMicrophoneTrack(isMicIncluded_ && microphoneOpen_ ? std::optional<int>(microphoneRate_) : std::nullopt);
    recorder->setGameSound(sources_.gameSound ? sources_.gameSound() : nullptr);
    OutputFolder output = outputFolder();
    recordingFolder_ = std::move(output.folder);
    recordingInFallback_ = output.isFallback;
    // Said with the start's own status, beneath it.
    const std::string cutShort = keepCutShortIn(recordingFolder_, recordingInFallback_, gameTitle);
    const auto folder = recordingFolder_;
    std::weak_ptr<int> alive = alive_;
    plat::MainQueue* queue = sources_.mainQueue;
    // A failure as it goes: REC stops now, the reason is said, and the stop keeps what can be kept.
    const auto onFailure = [this, alive, queue](const std::string& error) {
        queue->post([this, alive, error] {
            if (alive.expired() || !isRecording_ || recordingRequestPending_) return;  // a stop already runs: it says it
            isRecording_ = false;
            publish("isRecording");
            recordingFailed_ = true;
            statusMessage_ = std::string(kRecordingStopped) + error;
            statusReason_.clear();
            publish("statusMessage");
            stopRecording(recordingTitle_);
        });
    };
    recorder->startRecording(folder, [this, alive, queue, cutShort](const std::string& error) {
        queue->post([this, alive, error, cutShort] {
            if (alive.expired()) return;
            recordingRequestPending_ = false;
            if (!error.empty()) {
                statusMessage_ = "Rec error: " + error;
                statusReason_ = cutShort;
                publish("statusMessage");
                updateMicrophone();
                return;
            }
            isRecording_ = true;
            publish("isRecording");
            recordingElapsedSeconds_ = 0;
            publish("recordingElapsedSeconds");
            statusMessage_ = recordingStatus(isMicIncluded_, microphoneOpen_, isCameraEnabled_ && isUsingLiveHardwareCamera_);
            statusReason_ = isMicIncluded_ && !microphoneOpen_ ? std::string(microphoneProblem_) : std::string();
            if (!cutShort.empty()) statusReason_ += (statusReason_.empty() ? "" : "; ") + cutShort;
            publish("statusMessage");
            startMicPulseTimer();
        });
    }, onFailure);
}

void KivCreatorStudioControllerV1045::stopRecording(const std::string& gameTitle) {
    plat::ScreenRecorder* recorder = sources_.recorder;
    if (!recorder) return;
    recordingRequestPending_ = true;
    std::weak_ptr<int> alive = alive_;
    plat::MainQueue* queue = sources_.mainQueue;
    recorder->stopRecording(recordingFileName(gameTitle, sources_.now()),
                            [this, alive, queue](const std::string& error, const std::filesystem::path& saved) {
        queue->post([this, alive, error, saved] {
            if (alive.expired()) return;
            recordingRequestPending_ = false;
            isRecording_ = false;
            publish("isRecording");
            stopTimerUnlessNeeded();
            updateMicrophone();
            const bool failed = recordingFailed_;
            recordingFailed_ = false;
            std::string where = saved.filename().string();
            if (recordingInFallback_ && !saved.empty()) where += " in " + saved.parent_path().string() + std::string(kFallbackNote);
            if (!error.empty()) {
                // Failed as it went (said at the failure, or found at the stop): what became of it.
                if (failed || !saved.empty()) {
                    statusMessage_ = std::string(kRecordingStopped) + error;
                    statusReason_ = saved.empty() ? std::string(kNothingKept) : std::string(kKeptUpToFailure) + where;
                } else {
                    statusMessage_ = "Save note: " + error;
                    statusReason_.clear();
                }
                publish("statusMessage");
                if (!saved.empty() && sources_.reveal) sources_.reveal(saved);
                return;
            }
            statusMessage_ = "Saved " + where;
            statusReason_.clear();
            publish("statusMessage");
            if (sources_.reveal) sources_.reveal(saved);
        });
    });
}
