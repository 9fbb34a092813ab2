// The studio controller: its settings, the facecam switch, the microphone meter's timer and recording
// the screen to a file; apart from the compositing code, which stays pure.
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/System/FileManagerReveal.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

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

struct KivCreatorStudioControllerV1045::StopReport {
    std::mutex mutex;
    std::condition_variable reported;
    bool done = false;

    void set() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        reported.notify_all();
    }
    void waitUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex);
        reported.wait_until(lock, until, [this] { return done; });
    }
};

KivCreatorStudioControllerV1045::~KivCreatorStudioControllerV1045() {
    alive_.reset();
    looks_.clear();  // each asked to stop and joined; what it found is not said
    timer_.reset();
    if (sources_.recorder) {
        // Quitting keeps what was recorded: the recording is finished and named as a stop does, and the quit
        // waits for it (its fragments are on disk already, so that is short), from the quit's save when the
        // game asked for one while it drew. A recorder that cannot finish in time leaves its file hidden,
        // for the next start's look to save.
        const auto until = quitSaveUntil_.value_or(std::chrono::steady_clock::now() + kQuitSaveWait);
        std::shared_ptr<StopReport> report = savingRecording_ ? stopReport_ : nullptr;
        if (!savingRecording_ && (isRecording_ || recordingRequestPending_)) {
            report = std::make_shared<StopReport>();
            sources_.recorder->stopRecording(recordingFileName(recordingTitle_, sources_.now()),
                                             [report](const std::string&, const std::filesystem::path&) { report->set(); });
        }
        if (report) report->waitUntil(until);
    }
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
                statusReason_ = reasonOf(why);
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
    // The time recorded stops with the stop, though the save takes a while.
    if (isRecording_ && !isSavingRecording()) {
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

struct KivCreatorStudioControllerV1045::LeftoverLook {
    std::atomic<bool> done{false};
    std::jthread thread;  // asked to stop and joined when the look goes
};

std::vector<KivCreatorStudioControllerV1045::ReasonPart> KivCreatorStudioControllerV1045::cutShortLines(
    const std::vector<plat::RecordingLeftover>& settled, const LookedFolder& looked) {
    using Became = plat::RecordingLeftover::Became;
    std::vector<ReasonPart> parts;
    const auto say = [&](std::string text, size_t count, Became became, bool recording) {
        parts.push_back({std::move(text), count, became, recording, looked.folder});
    };
    size_t removedRecordings = 0, removedClips = 0;
    for (const auto& leftover : settled) {
        const bool clip = !leftover.recording;
        switch (leftover.became) {
            case Became::saved:
            case Became::savedMaybeDamaged:
            case Became::savedBeforeDamage:
                say(std::string(clip ? kKeptClipSaved : kCutShortSaved) + leftover.saved.filename().string() +
                        (looked.isFallback ? " in " + looked.folder.string() : std::string()) +
                        std::string(leftover.became == Became::savedMaybeDamaged   ? kMayBeDamaged
                                    : leftover.became == Became::savedBeforeDamage ? kCutBeforeDamage
                                                                                   : std::string_view()),
                    1, leftover.became, leftover.recording);
                break;
            case Became::removed:
                ++(clip ? removedClips : removedRecordings);
                break;
            case Became::stuck:
                // The look says EEXIST only when every name the file may take is taken: said in words.
                say(std::string(clip ? kKeptClipStuck : kCutShortStuck) +
                        (leftover.why == std::generic_category().message(EEXIST) ? std::string(kNoFreeNameIn) + looked.folder.string()
                                                                               : leftover.why) +
                        "\n" + std::string(clip ? kStaysAs : kStaysHiddenAs) + leftover.name + " in " + looked.folder.string(),
                    1, Became::stuck, leftover.recording);
                break;
            case Became::tooRecent:
                break;  // said when a later look takes it
        }
    }
    // Removed ones have no name left to tell apart: counted, in one line each kind.
    if (removedRecordings > 0) {
        say(removedRecordings == 1 ? std::string(kCutShortRemoved) : std::to_string(removedRecordings) + std::string(kCutShortRemovedMany),
            removedRecordings, Became::removed, true);
    }
    if (removedClips > 0) {
        say(removedClips == 1 ? std::string(kKeptClipRemoved) : std::to_string(removedClips) + std::string(kKeptClipRemovedMany), removedClips,
            Became::removed, false);
    }
    return parts;
}

std::vector<std::string> KivCreatorStudioControllerV1045::leftoversLeftOut(std::span<const ReasonPart> left) {
    using Became = plat::RecordingLeftover::Became;
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> folders;
    for (const ReasonPart& part : left) {
        if (part.leftovers > 0 && std::find(folders.begin(), folders.end(), part.folder) == folders.end()) folders.push_back(part.folder);
    }
    for (const std::filesystem::path& folder : folders) {
        size_t all = 0;
        std::string counted;
        for (const bool recording : {true, false}) {
            for (const Became became : {Became::saved, Became::savedMaybeDamaged, Became::savedBeforeDamage, Became::removed, Became::stuck}) {
                size_t n = 0;
                for (const ReasonPart& part : left) {
                    if (part.leftovers > 0 && part.folder == folder && part.recording == recording && part.became == became) n += part.leftovers;
                }
                if (n == 0) continue;
                all += n;
                const std::string_view what = recording ? (n == 1 ? "recording cut short earlier" : "recordings cut short earlier")
                                                        : (n == 1 ? "clip kept earlier" : "clips kept earlier");
                std::string_view fate;
                switch (became) {
                    case Became::saved: fate = "saved"; break;
                    case Became::savedMaybeDamaged: fate = "saved, maybe damaged"; break;
                    case Became::savedBeforeDamage: fate = "saved, cut before damage"; break;
                    case Became::removed: fate = n == 1 ? "removed, nothing in it played" : "removed, nothing in them played"; break;
                    case Became::stuck: fate = recording ? "not saved, left there hidden" : "not saved, left there"; break;
                    case Became::tooRecent: break;
                }
                counted += (counted.empty() ? "" : "; ") + std::to_string(n) + " " + std::string(what) + " " + std::string(fate);
            }
        }
        lines.push_back(std::string(kAndMore) + std::to_string(all) + " more in " + folder.string() + ": " + counted);
    }
    return lines;
}

void KivCreatorStudioControllerV1045::lookForCutShort(std::vector<LookedFolder> folders, const std::string& gameTitle) {
    std::erase_if(looks_, [](const std::unique_ptr<LeftoverLook>& look) { return look->done.load(); });
    auto look = std::make_unique<LeftoverLook>();
    std::weak_ptr<int> alive = alive_;
    plat::MainQueue* queue = sources_.mainQueue;
    look->thread = std::jthread([this, alive, queue, folders = std::move(folders), title = gameTitle, done = &look->done](std::stop_token stop) {
        const auto nameFor = [&title](std::chrono::system_clock::time_point lastWritten) { return recordingFileName(title, lastWritten); };
        while (!stop.stop_requested()) {
            std::vector<ReasonPart> said;
            std::optional<std::chrono::system_clock::time_point> again;
            for (const LookedFolder& looked : folders) {
                const auto settled = plat::keepRecordingLeftovers(looked.folder, nameFor);
                for (ReasonPart& part : cutShortLines(settled, looked)) said.push_back(std::move(part));
                for (const auto& leftover : settled) {
                    if (leftover.became == plat::RecordingLeftover::Became::tooRecent) again = std::min(again.value_or(leftover.lookAgainAt), leftover.lookAgainAt);
                }
            }
            if (!said.empty()) {
                queue->post([this, alive, said = std::move(said)]() mutable {
                    if (!alive.expired()) sayCutShort(std::move(said));
                });
            }
            if (!again) break;
            // While the game runs, once the leftover's writer can be taken as gone: said then, without a
            // recording to find it.
            const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*again - std::chrono::system_clock::now());
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, std::max(wait, std::chrono::steady_clock::duration::zero()) + std::chrono::milliseconds(100), [] { return false; });
        }
        done->store(true);
    });
    looks_.push_back(std::move(look));
}

size_t KivCreatorStudioControllerV1045::leftoverLooksRunning() const {
    return size_t(std::count_if(looks_.begin(), looks_.end(), [](const std::unique_ptr<LeftoverLook>& look) { return !look->done.load(); }));
}

void KivCreatorStudioControllerV1045::sayCutShort(std::vector<ReasonPart> parts) {
    // A start or stop in flight says it beneath its own status when it reports.
    if (recordingRequestPending_) {
        std::move(parts.begin(), parts.end(), std::back_inserter(heldCutShort_));
        return;
    }
    if (isRecording_) {
        std::move(parts.begin(), parts.end(), std::back_inserter(statusReason_));
    } else {
        // The first line heads the toast; what else its part says stays beneath, as a line of its own.
        const std::string& first = parts.front().text;
        const size_t firstEnd = first.find('\n');
        statusMessage_ = first.substr(0, firstEnd);
        statusMessage_[0] = char(std::toupper(static_cast<unsigned char>(statusMessage_[0])));
        statusReason_.clear();
        if (firstEnd != std::string::npos) {
            ReasonPart rest = parts.front();
            rest.text = first.substr(firstEnd + 1);
            statusReason_.push_back(std::move(rest));
        }
        std::move(parts.begin() + 1, parts.end(), std::back_inserter(statusReason_));
    }
    publish("statusMessage");
}

std::vector<KivCreatorStudioControllerV1045::ReasonPart> KivCreatorStudioControllerV1045::withHeldCutShort(std::string reason) {
    std::vector<ReasonPart> parts = reasonOf(std::move(reason));
    std::move(heldCutShort_.begin(), heldCutShort_.end(), std::back_inserter(parts));
    heldCutShort_.clear();
    return parts;
}

std::string KivCreatorStudioControllerV1045::statusReason() const {
    std::string joined;
    for (const ReasonPart& part : statusReason_) joined += (joined.empty() ? "" : "\n") + part.text;
    return joined;
}

std::vector<KivCreatorStudioControllerV1045::ReasonPart> KivCreatorStudioControllerV1045::reasonOf(std::string text) {
    std::vector<ReasonPart> parts;
    if (text.empty()) return parts;
    parts.emplace_back().text = std::move(text);
    return parts;
}

void KivCreatorStudioControllerV1045::keepRecordingsCutShort(std::string_view gameTitle) {
    const std::filesystem::path clips = sources_.clipsFolder ? sources_.clipsFolder() : std::filesystem::path(".");
    std::vector<LookedFolder> folders{{clips, false}};
    if (auto fallback = sources_.fallbackFolder ? sources_.fallbackFolder() : std::nullopt; fallback && *fallback != clips) {
        folders.push_back({*fallback, true});
    }
    lookForCutShort(std::move(folders), std::string(gameTitle));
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
        statusReason_ = reasonOf(recorder ? std::string(plat::ScreenRecorder::kNoEncoders) : std::string());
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
    // Said with the start's own status, beneath it, or beneath REC when found after the start.
    lookForCutShort({{recordingFolder_, recordingInFallback_}}, gameTitle);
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
    recorder->startRecording(folder, [this, alive, queue](const std::string& error) {
        queue->post([this, alive, error] {
            if (alive.expired()) return;
            recordingRequestPending_ = false;
            if (!error.empty()) {
                if (std::exchange(stopOnStart_, false)) publish("isSavingRecording");
                statusMessage_ = "Rec error: " + error;
                statusReason_ = withHeldCutShort({});
                publish("statusMessage");
                updateMicrophone();
                return;
            }
            isRecording_ = true;
            publish("isRecording");
            recordingElapsedSeconds_ = 0;
            publish("recordingElapsedSeconds");
            statusMessage_ = recordingStatus(isMicIncluded_, microphoneOpen_, isCameraEnabled_ && isUsingLiveHardwareCamera_);
            statusReason_ = withHeldCutShort(isMicIncluded_ && !microphoneOpen_ ? std::string(microphoneProblem_) : std::string());
            publish("statusMessage");
            startMicPulseTimer();
            // The game quit while it started: saved now.
            if (std::exchange(stopOnStart_, false)) stopAndSave(recordingTitle_, false);
        });
    }, onFailure);
}

void KivCreatorStudioControllerV1045::stopRecording(const std::string& gameTitle) { stopAndSave(gameTitle, true); }

bool KivCreatorStudioControllerV1045::saveBeforeQuit() {
    if (!quitSaveUntil_) quitSaveUntil_ = std::chrono::steady_clock::now() + kQuitSaveWait;
    if (isSavingRecording()) return true;
    if (recordingRequestPending_) {
        // A start in flight: stopped as soon as it reports.
        stopOnStart_ = true;
        publish("isSavingRecording");
        return true;
    }
    if (!isRecording_) return false;
    stopAndSave(recordingTitle_, false);
    return true;
}

bool KivCreatorStudioControllerV1045::quitMayEnd() const {
    return !isSavingRecording() || (quitSaveUntil_ && std::chrono::steady_clock::now() >= *quitSaveUntil_);
}

std::optional<plat::ScreenRecorder::RecordingOnDisk> KivCreatorStudioControllerV1045::giveUpQuitSave() {
    if (!quitSaveUntil_ || !isSavingRecording() || std::exchange(quitSaveGivenUp_, true)) return std::nullopt;
    quitSaveUntil_ = std::chrono::steady_clock::now();
    // What the disk holds now, whatever the save has reported: it may have moved the file to its name a
    // moment ago, or not have made it yet.
    std::optional<plat::ScreenRecorder::RecordingOnDisk> onDisk = sources_.recorder ? sources_.recorder->lastRecordingOnDisk() : std::nullopt;
    if (!onDisk) onDisk = plat::ScreenRecorder::RecordingOnDisk{recordingFolder_, {}, {}};
    return onDisk;
}

void KivCreatorStudioControllerV1045::stopAndSave(const std::string& gameTitle, bool reveal) {
    plat::ScreenRecorder* recorder = sources_.recorder;
    if (!recorder) return;
    recordingRequestPending_ = true;
    savingRecording_ = true;
    publish("isSavingRecording");
    std::weak_ptr<int> alive = alive_;
    plat::MainQueue* queue = sources_.mainQueue;
    auto report = stopReport_ = std::make_shared<StopReport>();
    recorder->stopRecording(recordingFileName(gameTitle, sources_.now()),
                            [this, alive, queue, gameTitle, reveal, report](const std::string& error, const std::filesystem::path& saved) {
        report->set();
        queue->post([this, alive, error, saved, gameTitle, reveal] {
            if (alive.expired()) return;
            recordingRequestPending_ = false;
            savingRecording_ = false;
            publish("isSavingRecording");
            isRecording_ = false;
            publish("isRecording");
            stopTimerUnlessNeeded();
            updateMicrophone();
            const bool failed = recordingFailed_;
            recordingFailed_ = false;
            std::string where = saved.filename().string();
            if (recordingInFallback_ && !saved.empty()) where += " in " + saved.parent_path().string() + std::string(kFallbackNote);
            if (!saved.empty() && plat::isRecordingLeftoverName(saved.filename().string())) {
                // It could not be moved to its name: it stays where it was written, which is said, and the
                // look that follows saves it once it may.
                statusMessage_ = (failed ? std::string(kRecordingStopped) : std::string("Save note: ")) + error;
                statusReason_ = withHeldCutShort(std::string(kStaysHiddenAs) + saved.filename().string() + " in " + saved.parent_path().string());
                publish("statusMessage");
                lookForCutShort({{saved.parent_path(), recordingInFallback_}}, gameTitle);
                return;
            }
            if (!error.empty()) {
                // Failed as it went (said at the failure, or found at the stop): what became of it.
                if (failed || !saved.empty()) {
                    statusMessage_ = std::string(kRecordingStopped) + error;
                    statusReason_ = withHeldCutShort(saved.empty() ? std::string(kNothingKept) : std::string(kKeptUpToFailure) + where);
                } else {
                    statusMessage_ = "Save note: " + error;
                    statusReason_ = withHeldCutShort({});
                }
                publish("statusMessage");
                if (reveal && !saved.empty() && sources_.reveal) sources_.reveal(saved);
                return;
            }
            statusMessage_ = "Saved " + where;
            statusReason_ = withHeldCutShort({});
            publish("statusMessage");
            if (reveal && sources_.reveal) sources_.reveal(saved);
        });
    });
}
