#pragma once
// The creator studio's facecam and screen recorder: the background modes and bubble shapes, the compositing
// of one camera frame (mirror, person mask scaled to the frame, blurred or clear background, blend), the
// camera feed, the studio controller (facecam, microphone meter, recording), and the facecam self-test that
// proves the cut-out without a camera.
// - Compositing is pure: each function takes images and returns a new one; no state, any thread.
// - Images are plat::Image BGRA. A camera frame marked `opaque` may carry any fourth byte, which is read
//   as fully opaque. Blended results are premultiplied.
// - The background blur takes a fast path for large sigmas: the frame is averaged down, blurred there and
//   scaled back up. Against an exact edge-clamped Gaussian of the same sigma it stays within 2 levels of
//   255 at the facecam's sigma 14 (3 at other sigmas), at a small fraction of the cost, so a 640 × 480
//   frame composes in well under a frame time at 30 frames per second.
// - The self-test draws, blends, measures and writes one PNG; its failures throw plat::DomainError with
//   domain "CreatorCam".

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/Signal.hpp"
#include "Platform/Draw2D/Geometry.hpp"
#include "Platform/Speech/AudioInput.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Vision/Camera.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class KivFacecamBackgroundModeV1045 {
    cutoutNoBackground,  // person cut out, background fully transparent
    studioBlur,          // person cut out over a blurred copy of the frame
    fullCamera,          // the frame unchanged, no segmentation
};

inline constexpr auto kFacecamBackgroundModeTextV1045 = plat::makeEnumTextTable<KivFacecamBackgroundModeV1045>(
    std::pair{KivFacecamBackgroundModeV1045::cutoutNoBackground, std::string_view("BG Occlusion")},
    std::pair{KivFacecamBackgroundModeV1045::studioBlur, std::string_view("BG Blur")},
    std::pair{KivFacecamBackgroundModeV1045::fullCamera, std::string_view("Full Cam")});

enum class KivFacecamShapeV1045 { freeCutout, circle, rounded };

inline constexpr auto kFacecamShapeTextV1045 = plat::makeEnumTextTable<KivFacecamShapeV1045>(
    std::pair{KivFacecamShapeV1045::freeCutout, std::string_view("Cutout")},
    std::pair{KivFacecamShapeV1045::circle, std::string_view("Circle")},
    std::pair{KivFacecamShapeV1045::rounded, std::string_view("Rounded")});

// Where the person is in a frame: one byte per pixel, rows from the top, 255 person, 0 background.
struct KivFacecamMaskV1045 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> coverage;  // width × height

    bool operator==(const KivFacecamMaskV1045&) const = default;
};

struct KivFacecamCompositorV1045 {
    static constexpr float kBackgroundBlurSigma = 14.0f;

    // Flipped left to right: pixel x takes pixel width − 1 − x.
    static plat::Image mirrored(const plat::Image& frame);
    static KivFacecamMaskV1045 mirrored(const KivFacecamMaskV1045& mask);
    // Scaled to width × height, each axis by its own factor, bilinear with the edges held; a mask with no
    // pixels gives an all-background mask.
    static KivFacecamMaskV1045 scaledMask(const KivFacecamMaskV1045& mask, uint32_t width, uint32_t height);
    // Gaussian blur with the edge pixels repeated outward (no dark or transparent border), same size and
    // alpha mode as the frame.
    static plat::Image blurred(const plat::Image& frame, float sigma);
    // input × mask + background × (1 − mask), premultiplied; a null background is transparent. A mask of
    // another size is scaled to the input; a background of another size counts as transparent.
    static plat::Image blended(const plat::Image& input, const plat::Image* background, const KivFacecamMaskV1045& mask);
    // One finished facecam frame: mirrored when asked; for `fullCamera`, or without a mask (segmentation
    // gave none), that frame; otherwise the person (`personMask` as segmented from the unmirrored frame)
    // over a blurred copy or over nothing.
    static plat::Image composed(const plat::Image& frame, const KivFacecamMaskV1045* personMask,
                                KivFacecamBackgroundModeV1045 mode, bool mirror);
    // The same into `out`, reusing its pixels when it already has the frame's size: a camera loop that keeps
    // one image composes without allocating a frame per frame.
    static void composeInto(plat::Image& out, const plat::Image& frame, const KivFacecamMaskV1045* personMask,
                            KivFacecamBackgroundModeV1045 mode, bool mirror);
};

// ---- Camera feed -----------------------------------------------------------------------------------
// The facecam's camera: every camera frame becomes one finished image (mirrored when asked, the person cut
// out over a clear or blurred background, or the frame as it is) handed to `onFrameReady`.
// - The camera is a user of the process's shared camera (head parallax may hold another), opened when the
//   feed starts and dropped when it stops, so the device's light goes off with the last user.
// - Access: Linux asks no permission. A camera node that exists but that this user may not open counts as
//   denied ("restricted"); no node, no vision module or a device that cannot be opened is "no camera".
// - One serial worker of the feed's own runs configuration, start, stop and every frame; queued work goes
//   before the next frame. `onFrameReady` and the start completion run on that worker (or, for access
//   answers, on the caller's thread): the owner hops to the main thread itself.
// - The settings cross threads under a lock and are copied once at the start of each frame.
// - Person segmentation: the vision module's GrabCut seeded by the largest face, on a reduced copy of the
//   unmirrored frame; its mask is scaled to the frame. No face, no module or a failed cut gives the frame
//   unsegmented. Nothing is printed.
enum class KivCameraAuthorizationV1045 { authorized, notDetermined, restricted, denied };

struct KivCreatorCameraSourcesV1045 {
    std::function<KivCameraAuthorizationV1045()> authorizationStatus;
    // Asks the user; the answer may come on any thread.
    std::function<void(std::function<void(bool granted)>)> requestAccess;
    // nullptr when the camera cannot be opened, with why in its argument (when not null).
    std::function<std::unique_ptr<plat::CameraDevice>(std::string* whyNot)> openCamera;
    // The person in an unmirrored frame; nothing when segmentation finds none or fails.
    std::function<std::optional<KivFacecamMaskV1045>(const plat::CameraFrame&)> segmentPerson;

    // The shared camera, this machine's device permissions, the vision module's segmenter.
    static KivCreatorCameraSourcesV1045 system();
    // Camera access as Linux decides it: denied when /dev/video nodes exist and none may be opened for
    // reading and writing by this user, otherwise authorized.
    static KivCameraAuthorizationV1045 deviceAuthorization(const std::filesystem::path& devFolder = "/dev");
};

class KivCreatorCameraFeedV1045 {
public:
    static constexpr std::string_view kLiveCameraActive = "Live Camera Active";
    static constexpr std::string_view kPermissionDenied = "Camera permission denied — using Studio Preview";
    static constexpr std::string_view kRestricted = "Camera restricted — using Studio Preview";
    static constexpr std::string_view kNoFrontCamera = "No front camera detected — using Studio Preview";
    // Why, beside kNoFrontCamera, when the camera opened and gave no picture.
    static constexpr std::string_view kNoPicture = "the camera gave no picture";

    using FrameHandler = std::function<void(std::shared_ptr<const plat::Image>)>;
    // With "No front camera detected", `why` says why in one line as the camera layer gave it; empty otherwise.
    using Completion = std::function<void(bool ok, std::string message, std::string why)>;

    KivCreatorCameraFeedV1045();
    explicit KivCreatorCameraFeedV1045(KivCreatorCameraSourcesV1045 sources);
    // Pending work is dropped; a frame in progress finishes first.
    ~KivCreatorCameraFeedV1045();
    KivCreatorCameraFeedV1045(const KivCreatorCameraFeedV1045&) = delete;
    KivCreatorCameraFeedV1045& operator=(const KivCreatorCameraFeedV1045&) = delete;

    // Set once, before the first start.
    void setOnFrameReady(FrameHandler handler);
    // Any thread; takes effect from the next frame.
    void updateSettings(KivFacecamBackgroundModeV1045 bgMode, bool mirrored);
    // Access first, then the session start on the worker; reports once through `completion`.
    void start(Completion completion);
    // Queued: drops the camera when running; configuration, handler and settings stay.
    void stop();

    // Worker state, readable from any thread as hints.
    bool isConfigured() const;
    bool isRunning() const;
    // Waits until the work queued before this call has run; false on timeout.
    bool waitForQueuedWork(std::chrono::milliseconds timeout);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

// ---- Studio controller -----------------------------------------------------------------------------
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
// - A REC press while a start or stop is still in flight does nothing. The meter reads the RMS of the
//   microphone's last buffer; no microphone (or the microphone excluded) reads 0.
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
    // Why the camera is not live, as the feed gave it with the status; empty when it gave none.
    const std::string& statusReason() const { return statusReason_; }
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
    // One tick of the timer (main thread).
    void timerTick();

    [[nodiscard]] plat::ObserverToken observe(plat::ChangeSignal::Callback onChange) {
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
    std::string statusReason_;
    std::shared_ptr<const plat::Image> latestCameraFrame_;
    bool isUsingLiveHardwareCamera_ = false;
    plat::draw2d::Size offset_{-16, -96};
    double scale_ = 1.0;

    std::unique_ptr<KivCreatorCameraFeedV1045> cameraFeed_;
    std::unique_ptr<KivStudioRepeatingTimerV1045> timer_;
    bool recordingRequestPending_ = false;
    std::filesystem::path recordingFolder_;
    bool recordingInFallback_ = false;

    // The microphone; its tap (on the audio thread) stores the last buffer's level and feeds the recorder.
    std::unique_ptr<plat::AudioInput> microphone_;
    bool microphoneOpen_ = false;
    int microphoneRate_ = 0;
    std::string_view microphoneProblem_;  // why the microphone is not open when it was wanted
    std::shared_ptr<std::atomic<double>> lastMicLevel_ = std::make_shared<std::atomic<double>>(0.0);

    plat::ChangeSignal changed_;
};

struct KivCreatorFacecamSelfTestReceiptV1045 {
    std::string proofPNGPath;
    double bgOcclusionTransparentRatio = 0;  // share of cut-out pixels with alpha below 12
    double subjectOpaqueRatio = 0;           // share with alpha above 240
    bool replayKitAvailable = false;         // the video writer can open its H.264 and AAC encoders
    bool dragAndScaleClampedOK = false;      // the bubble's scale and offset clamps give their bounds
    bool micLevelMeterWorking = false;       // the meter reads silence as 0 and a known tone at its RMS

    static constexpr auto jsonFields() {
        using R = KivCreatorFacecamSelfTestReceiptV1045;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("proofPNGPath", &R::proofPNGPath),
                                plat::field("bgOcclusionTransparentRatio", &R::bgOcclusionTransparentRatio),
                                plat::field("subjectOpaqueRatio", &R::subjectOpaqueRatio),
                                plat::field("replayKitAvailable", &R::replayKitAvailable),
                                plat::field("dragAndScaleClampedOK", &R::dragAndScaleClampedOK),
                                plat::field("micLevelMeterWorking", &R::micLevelMeterWorking));
    }

    // Keys in field order; reading requires all six.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivCreatorFacecamSelfTestReceiptV1045 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivCreatorFacecamSelfTestReceiptV1045>(object);
    }
    // One line for a person: the two shares, the three checks and the proof's path.
    std::string summaryText() const;

    bool operator==(const KivCreatorFacecamSelfTestReceiptV1045&) const = default;
};

struct KivCreatorFacecamSelfTestV1045 {
    static constexpr const char* kErrorDomain = "CreatorCam";
    enum class ErrorCode : int64_t { canvas = 1, subjectOrMask = 2, pngEncode = 3, pngWrite = 4 };

    struct AlphaShares {
        double transparent = 0;  // alpha below 12
        double opaque = 0;       // alpha above 240
    };

    // Draws the subject and its mask, cuts the subject out with the facecam blend, measures it, lays it
    // over a 1280 × 720 mock-up of the studio screen and writes that as a PNG at `destination` (folders
    // created). Two runs give the same image.
    static KivCreatorFacecamSelfTestReceiptV1045 runSelfTestAndRenderProof(const std::filesystem::path& destination);
    // Shares of an image's pixels that are nearly transparent and nearly opaque.
    static AlphaShares measureAlpha(const plat::Image& image);
};
