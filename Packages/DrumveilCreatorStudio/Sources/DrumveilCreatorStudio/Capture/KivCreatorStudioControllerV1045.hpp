#pragma once
// The state behind the creator studio: the facecam (on/off, look, newest image), the microphone switch and
// its level meter, the screen recording with its elapsed time, and one status text.
// - Main thread only. The feed's frames and start result, the recorder's reports, the microphone's level
//   and the timer's ticks arrive from other threads or later; each goes through the main queue and is
//   dropped when the controller has gone meanwhile.
// - The recording is the game's own frames (the renderer's present step feeds the shared screen recorder)
//   and the game's own sound (its mixer's mix, also with no sound device), with the microphone mixed in
//   when it is included and one exists (the status says when it is missing); it goes to the clips folder under a
//   name built from the game title (kept a plain file name) and is then shown in the file manager. When
//   the clips folder cannot be written at the start, the recording (and likewise a highlight clip) goes to
//   the fallback folder instead and the saved status says where.
// - A recording that fails as it goes (its file cannot be written on, its encoder fails) stops at once:
//   REC ends and the status says why, then names what was kept of it (the recording up to the failure,
//   shown in the file manager) or says that nothing could be kept.
// - What a recording cut short earlier left (its game killed mid-recording, or its final move failed) is
//   looked for at the game's start and before each recording, in the folders recordings go to, on a
//   thread of its own (never the one that draws): it is kept as a recording named as recordings are (its
//   time: when it was last written) and the status says so, with "; it may be damaged" after one whose
//   boxes do not read as written (saved whole); one with no media data at all is removed, and that is
//   said too (those removed counted, so that two are said as two); one that cannot be moved stays hidden and is said with why and where. A clip kept when its
//   move failed is saved so under the name it was to have. One that
//   a running game writes is left alone; one whose writer is not yet known gone is looked at again once
//   it is, while the game runs, and said then.
// - A recording that cannot be moved to its name at the stop stays where it was written, hidden; the
//   status names it, and the look that follows saves it once its writer is seen gone.
// - From a stop until the recorder reports it (its frames still to come, its file to finish and move), the
//   recording is being saved (isSavingRecording), which the overlay says. Quitting with a recording running
//   asks for that save (saveBeforeQuit) while the window still draws; the controller going away with one
//   still unsaved waits for it as well, kQuitSaveWait at most from the quit.
// - A REC press while a start or stop is still in flight does nothing. The meter reads the RMS of the
//   microphone's last buffer; no microphone (or the microphone excluded) reads 0.

#include "DrumveilCreatorStudio/Capture/KivCreatorCameraFeedV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Speech/AudioInput.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/ScreenRecorder.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class KivStudioRepeatingTimerV1045 {
public:
    virtual ~KivStudioRepeatingTimerV1045() = default;
};

struct KivCreatorStudioSourcesV1045 {
    KivCreatorCameraSourcesV1045 camera;
    std::function<std::unique_ptr<plat::AudioInput>()> microphone;
    plat::ScreenRecorder* recorder = nullptr;
    // The mixer whose mix is the game's sound in recordings; nothing for none. Asked at each start.
    std::function<plat::AudioMixer*()> gameSound;
    std::function<std::filesystem::path()> clipsFolder;
    // Where a recording goes when the clips folder cannot be written; nothing when there is no such place.
    std::function<std::optional<std::filesystem::path>()> fallbackFolder;
    // Shows a saved recording; called on the main thread, so it must not block.
    std::function<void(const std::filesystem::path&)> reveal;
    // Calls `tick` on the main thread every `seconds` until the timer is destroyed.
    std::function<std::unique_ptr<KivStudioRepeatingTimerV1045>(double seconds, std::function<void()> tick)> makeTimer;
    std::function<std::chrono::system_clock::time_point()> now;
    plat::MainQueue* mainQueue = nullptr;

    // The system camera and microphone, the shared recorder, the shared sound output's mixer, the clips folder, the file manager (on a
    // thread of its own), a timer thread posting to the shared main queue, the wall clock; recordings the
    // clips folder cannot take go to the user's private temporary folder.
    static KivCreatorStudioSourcesV1045 system();
};

class KivCreatorStudioControllerV1045 {
public:
    static constexpr double kMinScale = 0.55;
    static constexpr double kMaxScale = 2.2;
    static constexpr double kTimerSeconds = 0.25;
    // How long the controller, going away with a recording running (the game quits), waits for it to be saved.
    static constexpr std::chrono::seconds kQuitSaveWait{30};
    static constexpr std::string_view kReady = "Creator Cam Ready";
    static constexpr std::string_view kRecorderUnavailable =
        "Screen Recorder ready (enable Screen Recording in System Settings)";
    static constexpr std::string_view kRecordingWithMic = "REC (Game + Mic + Cam)";
    static constexpr std::string_view kRecordingGameAudio = "REC (Game Audio)";
    // The recording's status says what it carries: without the live camera in the facecam, no "Cam";
    // with the microphone included and none open, no "Mic" and why in the status's reason.
    static constexpr std::string_view kRecordingGameAndMic = "REC (Game + Mic)";
    static constexpr std::string_view kRecordingWithoutMic = "REC (Game Audio) · no microphone";
    static constexpr std::string_view kNoMicrophoneFound = "no microphone was found";
    static constexpr std::string_view kMicrophoneDidNotStart = "the microphone did not start";
    // After "Saved <name>" when the recording went to the fallback folder: " in <folder>" and this.
    static constexpr std::string_view kFallbackNote = " (clips folder not writable)";
    // A recording that failed as it went: this and the reason, with what became of it as the status's reason.
    static constexpr std::string_view kRecordingStopped = "Recording stopped: ";
    static constexpr std::string_view kKeptUpToFailure = "what it recorded up to then is saved as ";
    static constexpr std::string_view kNothingKept = "nothing of it could be kept";
    // What recordings cut short earlier left: kept (this and the names, with kMayBeDamaged after one whose
    // boxes did not read as written, saved whole, and kCutBeforeDamage after one cut before damage that
    // kept it from opening), removed (no media data in it at all), or left hidden where no move could be
    // made (this and why, then where it stays).
    static constexpr std::string_view kCutShortSaved = "a recording cut short earlier was saved as ";
    static constexpr std::string_view kCutShortRemoved = "a recording cut short earlier had nothing playable in it and was removed";
    // After their count, when a look removed more than one.
    static constexpr std::string_view kCutShortRemovedMany = " recordings cut short earlier had nothing playable in them and were removed";
    static constexpr std::string_view kCutShortStuck = "a recording cut short earlier could not be saved: ";
    static constexpr std::string_view kMayBeDamaged = "; it may be damaged";
    static constexpr std::string_view kCutBeforeDamage = "; it was cut before a damaged part that kept it from playing";
    // The same of a clip kept when its move failed: saved under the name it was to have, or where it stays.
    static constexpr std::string_view kKeptClipSaved = "a clip kept earlier was saved as ";
    static constexpr std::string_view kKeptClipRemoved = "a clip kept earlier had nothing playable in it and was removed";
    static constexpr std::string_view kKeptClipRemovedMany = " clips kept earlier had nothing playable in them and were removed";
    static constexpr std::string_view kKeptClipStuck = "a clip kept earlier could not be saved: ";
    static constexpr std::string_view kStaysAs = "it stays as ";
    // Where a recording that could not be moved to its name stays: this, its hidden name, " in " and the folder.
    static constexpr std::string_view kStaysHiddenAs = "it stays, hidden, as ";
    // Why a leftover could not be saved when every name it may take in its folder is taken: this and the folder.
    static constexpr std::string_view kNoFreeNameIn = "every name it could be saved as is taken in ";
    // Where a toast has no room for every leftover a look said: this, their count, " in " and their folder,
    // then how many of them became what (leftoversLeftOut).
    static constexpr std::string_view kAndMore = "and ";
    // Said while a stop (or the quit) waits for the recording to be finished and moved to its name.
    static constexpr std::string_view kSavingRecording = "Saving the recording…";
    // What the REC capsule says meanwhile, in place of "STOP mm:ss" (it takes no press then).
    static constexpr std::string_view kSavingCapsule = "SAVING…";
    // Samples per microphone buffer: the meter's window (64 ms at 16 kHz).
    static constexpr size_t kMicrophoneBufferFrames = 1024;

    KivCreatorStudioControllerV1045();
    explicit KivCreatorStudioControllerV1045(KivCreatorStudioSourcesV1045 sources);
    ~KivCreatorStudioControllerV1045();
    KivCreatorStudioControllerV1045(const KivCreatorStudioControllerV1045&) = delete;
    KivCreatorStudioControllerV1045& operator=(const KivCreatorStudioControllerV1045&) = delete;

    // ---- published state (each change is announced with the property's name) ----
    bool isToolbarExpanded() const { return isToolbarExpanded_; }
    void setToolbarExpanded(bool expanded);
    bool isCameraEnabled() const { return isCameraEnabled_; }
    KivFacecamBackgroundModeV1045 backgroundMode() const { return backgroundMode_; }
    // Also pushes both settings to the feed, changed or not.
    void setBackgroundMode(KivFacecamBackgroundModeV1045 mode);
    KivFacecamShapeV1045 frameShape() const { return frameShape_; }
    void setFrameShape(KivFacecamShapeV1045 shape);
    bool isMirrored() const { return isMirrored_; }
    // Also pushes both settings to the feed, changed or not.
    void setMirrored(bool mirrored);
    bool isMicIncluded() const { return isMicIncluded_; }
    void setMicIncluded(bool included);
    bool isRecording() const { return isRecording_; }
    // In 0.25-second ticks.
    int64_t recordingElapsedSeconds() const { return recordingElapsedSeconds_; }
    double micActivityLevel() const { return micActivityLevel_; }
    const std::string& statusMessage() const { return statusMessage_; }
    // Beneath the status, one line each ("\n" between): why the camera is not live or the microphone
    // missing, as given, and what became of recordings, each line naming a file whole. Empty for none.
    std::string statusReason() const;
    // One thing said beneath the status: a line, or a few ("\n" between). What a look said of leftovers
    // also says how many leftovers it tells of (a count line tells of several), what became of them and
    // their folder, so that a toast without room for all of them can count those it leaves out.
    struct ReasonPart {
        std::string text;
        size_t leftovers = 0;  // 0: not of leftovers
        plat::RecordingLeftover::Became became = plat::RecordingLeftover::Became::saved;
        bool recording = true;
        std::filesystem::path folder;
    };
    // The status's reason, part by part (statusReason() is their texts, "\n" between).
    const std::vector<ReasonPart>& statusReasonParts() const { return statusReason_; }
    // The lines that say the leftovers of `left` (parts a toast has no room for) by count: one a folder,
    // kAndMore and how many " in " the folder, then how many became what; nothing when none is of leftovers.
    static std::vector<std::string> leftoversLeftOut(std::span<const ReasonPart> left);
    const std::shared_ptr<const plat::Image>& latestCameraFrame() const { return latestCameraFrame_; }
    bool isUsingLiveHardwareCamera() const { return isUsingLiveHardwareCamera_; }
    plat::draw2d::Size offset() const { return offset_; }
    void setOffset(plat::draw2d::Size offset);
    double scale() const { return scale_; }
    void setScale(double scale);
    std::string formattedRecordingTime() const { return formatRecordingTime(recordingElapsedSeconds_); }
    // "%02d:%02d" of minutes = ticks ÷ 240 and seconds = ticks ÷ 4 − minutes × 60.
    static std::string formatRecordingTime(int64_t ticks);

    bool hasTimer() const { return timer_ != nullptr; }
    // A recording start or stop has been asked for and has not reported yet.
    bool isRecordingRequestPending() const { return recordingRequestPending_; }
    // A stop has been asked for (or will be, once the start in flight reports) and has not reported yet.
    bool isSavingRecording() const { return savingRecording_ || stopOnStart_; }
    bool isMicrophoneOpen() const { return microphoneOpen_; }
    // The folder the running (or starting) recording is written in.
    const std::filesystem::path& recordingFolder() const { return recordingFolder_; }
    // Where a new recording or clip goes: the clips folder, or the fallback folder (`isFallback`) when the
    // clips folder cannot be written and the fallback can.
    struct OutputFolder {
        std::filesystem::path folder;
        bool isFallback = false;
    };
    OutputFolder outputFolder() const;

    // ---- operations ----
    void toggleCamera();
    // Stops with `gameTitle` when recording, else starts; nothing while a start or stop is in flight.
    void toggleRecording(const std::string& gameTitle);
    void startRecording(const std::string& gameTitle);
    void stopRecording(const std::string& gameTitle);
    void startMicPulseTimer();
    // The game quits: a running recording (or one still starting) is stopped and saved as a STOP saves it,
    // without showing it in the file manager. True while there is a save to wait for (quitMayEnd).
    bool saveBeforeQuit();
    // No save is running, or kQuitSaveWait has passed since saveBeforeQuit (the save still running, for
    // giveUpQuitSave to say where it stands), or the quit's wait was given up.
    bool quitMayEnd() const;
    // The quit is asked for again while its save runs (a second close, Ctrl-C), or ends while it runs (its
    // wait ran out): the quit waits no more, and neither does the controller going away. The recording is
    // left to the recorder's worker for as long as the process lasts. Where its file stands on disk now,
    // read from its folder (ScreenRecorder::lastRecordingOnDisk), once, while a save was running; nothing
    // otherwise. A caller that ends the process then holds PendingFilesHeld first, so that it stays so.
    std::optional<plat::ScreenRecorder::RecordingOnDisk> giveUpQuitSave();
    // At the game's start, once its title is known: keeps what recordings cut short earlier left in the
    // clips and fallback folders, named with `gameTitle`, on a thread of its own, and says so in the status
    // when there was any (through the main queue).
    void keepRecordingsCutShort(std::string_view gameTitle);
    // Looks for leftovers still running or waiting for one too recent to take.
    size_t leftoverLooksRunning() const;
    // One tick of the timer (main thread).
    void timerTick();

    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) {
        return changed_.connect(std::move(onChange));
    }

    // The title with spaces (and path separators) made "_", "_CreatorRec_", whole seconds since 1970, ".mp4".
    static std::string recordingFileName(std::string_view gameTitle, std::chrono::system_clock::time_point now);
    // min(max(value, 0.55), 2.2).
    static double clampScale(double value);
    // Each axis within ±max(0.44 × container width, 40) and ±max(0.42 × container height, 40).
    static plat::draw2d::Size clampOffset(plat::draw2d::Size offset, plat::draw2d::Size container);
    // The level of a microphone buffer: its RMS over full scale, 0…1; 0 for no samples.
    static double micLevel(std::span<const int16_t> samples);
    // The folder exists (or can be made) and this user may create files in it.
    static bool canWriteIn(const std::filesystem::path& folder);

private:
    void publish(std::string_view property) { changed_.emit(property); }
    void post(std::function<void()> task);
    void pushSettings();
    void stopTimerUnlessNeeded();
    // Opens the microphone while the meter or a recording needs it, closes it otherwise.
    void updateMicrophone();
    struct LookedFolder {
        std::filesystem::path folder;
        bool isFallback = false;  // the text names the folder where it names a saved file
    };
    // Keeps or removes what recordings cut short left in `folders`, on a thread of its own, again whenever
    // one was too recent to take, and says each look's findings (sayCutShort) through the main queue.
    void lookForCutShort(std::vector<LookedFolder> folders, const std::string& gameTitle);
    // What a look found, as status lines, beneath the recording's status or as the status itself.
    void sayCutShort(std::vector<ReasonPart> parts);
    // `reason` with what a look found while a start or stop was in flight beneath it.
    std::vector<ReasonPart> withHeldCutShort(std::string reason);
    // `text` as the one part of a reason; no part for none.
    static std::vector<ReasonPart> reasonOf(std::string text);
    // Asks the recorder to stop and save; `reveal`: the saved file is shown in the file manager.
    void stopAndSave(const std::string& gameTitle, bool reveal);
    // What became of leftovers in `looked`, as status lines; nothing when nothing is to be said.
    static std::vector<ReasonPart> cutShortLines(const std::vector<plat::RecordingLeftover>& settled, const LookedFolder& looked);

    KivCreatorStudioSourcesV1045 sources_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // callbacks hold it weakly

    bool isToolbarExpanded_ = false;
    bool isCameraEnabled_ = false;
    KivFacecamBackgroundModeV1045 backgroundMode_ = KivFacecamBackgroundModeV1045::cutoutNoBackground;
    KivFacecamShapeV1045 frameShape_ = KivFacecamShapeV1045::freeCutout;
    bool isMirrored_ = true;
    bool isMicIncluded_ = true;
    bool isRecording_ = false;
    int64_t recordingElapsedSeconds_ = 0;
    double micActivityLevel_ = 0.25;
    std::string statusMessage_{kReady};
    std::vector<ReasonPart> statusReason_;
    std::shared_ptr<const plat::Image> latestCameraFrame_;
    bool isUsingLiveHardwareCamera_ = false;
    plat::draw2d::Size offset_{-16, -96};
    double scale_ = 1.0;

    std::unique_ptr<KivCreatorCameraFeedV1045> cameraFeed_;
    std::unique_ptr<KivStudioRepeatingTimerV1045> timer_;
    bool recordingRequestPending_ = false;
    // A stop is in flight; a quit asked for one while the start was in flight.
    bool savingRecording_ = false;
    bool stopOnStart_ = false;
    // Set by the recorder's stop report, on its worker, so that the destructor can wait for it.
    struct StopReport;
    std::shared_ptr<StopReport> stopReport_;
    std::optional<std::chrono::steady_clock::time_point> quitSaveUntil_;
    // giveUpQuitSave has said where the recording stands: once.
    bool quitSaveGivenUp_ = false;
    // The running recording failed and is being stopped for it.
    bool recordingFailed_ = false;
    std::string recordingTitle_;
    std::filesystem::path recordingFolder_;
    bool recordingInFallback_ = false;
    // Leftover looks on their threads; what one found while a start or stop was in flight, said with it.
    struct LeftoverLook;
    std::vector<std::unique_ptr<LeftoverLook>> looks_;
    std::vector<ReasonPart> heldCutShort_;

    // The microphone; its tap (on the audio thread) stores the last buffer's level and feeds the recorder.
    std::unique_ptr<plat::AudioInput> microphone_;
    bool microphoneOpen_ = false;
    int microphoneRate_ = 0;
    std::string_view microphoneProblem_;  // why the microphone is not open when it was wanted
    std::shared_ptr<std::atomic<double>> lastMicLevel_ = std::make_shared<std::atomic<double>>(0.0);

    plat::PropertyChangeCallbacks changed_;
};
