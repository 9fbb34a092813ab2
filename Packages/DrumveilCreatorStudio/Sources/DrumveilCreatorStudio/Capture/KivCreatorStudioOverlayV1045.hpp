#pragma once
// The creator studio overlay: over whatever it wraps, the facecam bubble (while the camera is on; dragged
// and pinched, with its own row of look buttons) and the control pill at the leading edge (camera, cut-out,
// microphone, REC, a 9:16 highlight clip, expand/collapse), with the clip's toast beneath it.
// - Owns its studio controller for its whole life: the holder keeps one overlay and rebuilds its view from
//   it, so recreating the view never recreates the controller.
// - Only the bubble with its row, the pill and the toast take the pointer; everything else falls through to
//   the wrapped content (and, beyond the host, to the stage).
// - Main thread only. The Clip button exports on a worker thread of its own (several may run at once); the
//   result reaches the toast through the main queue, and the toast is cleared 3 s later by `advance(now)`,
//   which the holder calls every frame. While an export runs the toast says so; a saved clip's toast
//   also names its file, and a failed one says why. A clip that is whole but could not be moved to its
//   name is headed as kept, says why and where it is, and shows as long as the status toast.
// - Every line of the toasts wraps to the overlay's width: a name or a folder is always read whole.
// - The clip goes where a recording would: the clips folder, or the studio's fallback folder when the
//   clips folder cannot be written (the toast then says so beside the file).
// - The clip shows the game: the holder's frame source hands in the game's frame with its HUD and without
//   this overlay. Without a source, or when no frame comes within a second, the clip has its synthetic scene.
// - The toasts hang beneath the pill without taking room from the layout: the pill's buttons stay put.
// - The controller's status texts (camera, recording, saving) show under the pill as a toast of their
//   own for a few seconds after each change; while a recording is being saved, a toast says so.
// - The toasts keep to the window's free room beneath the pill: inside the overlay and above the
//   window's controls beneath it (setKeepClear). A status toast saying more leftovers than fit says as
//   many as fit, whole, and counts the rest by what became of them, naming their folder.
// - Announces every change of what it shows (its own state and the controller's) through `observe`.

#include "DrumveilCreatorStudio/Capture/KivCreatorFacecamAndScreenRecorderV1045.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"

#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Draw2D/View.hpp"

#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class KivCreatorStudioOverlayModifierV1045 {
public:
    using Clock = std::chrono::steady_clock;
    // Makes one clip from the three texts over the gameplay image (none: the synthetic scene) in `folder`;
    // throws on failure (a throw counts as no receipt, and its text is the reason shown).
    using ClipExporter = std::function<std::optional<KivViralClipReceiptV1030>(
        const std::string& gameTitle, const std::string& highlightHeadline, const std::string& statBadge,
        const plat::Image* sourceGameplayImage, const std::filesystem::path& folder)>;
    using FrameDelivery = std::function<void(std::shared_ptr<const plat::Image>)>;
    // Asks for the picture of the game the clip shows; it goes to the delivery once, now or later, from any thread.
    using FrameSource = std::function<void(FrameDelivery)>;

    static constexpr std::string_view kClipSaved = "Saved 9:16 Viral Clip!";
    static constexpr std::string_view kClipFailed = "Clip export failed";
    // A whole clip that could not be moved to its name: it stays where it was written, which the toast names.
    static constexpr std::string_view kClipKept = "Kept 9:16 Viral Clip, not under its name";
    static constexpr std::string_view kClipExporting = "Exporting 9:16 clip…";
    // A reason is cut (with an ellipsis) beyond this many bytes: a guard against runaway text only, with
    // room for a whole path (PATH_MAX, 4096 bytes) and the words around it, so that no name or folder said
    // is ever cut. Where a clip that could not be placed is kept is added whole, after this.
    static constexpr size_t kMaxReasonBytes = 4096 + 256;
    static constexpr std::string_view kClipKeptAs = "; the clip is kept as ";
    static constexpr double kToastSeconds = 3.0;
    static constexpr double kStatusToastSeconds = 5.0;
    // A kept clip's toast shows as long as the recording's kept notice (a status toast).
    static constexpr double kKeptToastSeconds = kStatusToastSeconds;
    static constexpr std::chrono::milliseconds kFrameWait{1000};
    static constexpr double kClipSeconds = 3.0;
    static constexpr int kClipFps = 30;
    static constexpr double kScaleStep = 0.18;
    static constexpr double kPillLeadingPadding = 14.0;
    // The expand/collapse spring: response and damping fraction.
    static constexpr double kSpringResponse = 0.28;
    static constexpr double kSpringDamping = 0.8;

    // Control and gesture keys, stable across rebuilt trees.
    static constexpr std::string_view kCameraKey = "creator.camera";
    static constexpr std::string_view kCutoutKey = "creator.cutout";
    static constexpr std::string_view kMicKey = "creator.mic";
    static constexpr std::string_view kRecordKey = "creator.rec";
    static constexpr std::string_view kClipKey = "creator.clip";
    static constexpr std::string_view kExpandKey = "creator.expand";
    static constexpr std::string_view kBackgroundKey = "creator.bubble.background";
    static constexpr std::string_view kSmallerKey = "creator.bubble.smaller";
    static constexpr std::string_view kLargerKey = "creator.bubble.larger";
    static constexpr std::string_view kShapeKey = "creator.bubble.shape";
    static constexpr std::string_view kBubbleGestureKey = "creator.bubble";

    // The system studio, the shared main queue and the real exporter into the default clips folder.
    KivCreatorStudioOverlayModifierV1045();
    KivCreatorStudioOverlayModifierV1045(std::unique_ptr<KivCreatorStudioControllerV1045> studio, plat::MainQueue& mainQueue,
                                         ClipExporter exporter);
    // Waits for exports still running (their results are dropped).
    ~KivCreatorStudioOverlayModifierV1045();
    KivCreatorStudioOverlayModifierV1045(const KivCreatorStudioOverlayModifierV1045&) = delete;
    KivCreatorStudioOverlayModifierV1045& operator=(const KivCreatorStudioOverlayModifierV1045&) = delete;

    KivCreatorStudioControllerV1045& studio() { return *studio_; }
    const KivCreatorStudioControllerV1045& studio() const { return *studio_; }

    // The caller's three texts (used for recordings and clips, never drawn). The first call also has the
    // controller keep what recordings cut short earlier left.
    void setTexts(std::string gameTitle, std::string highlightHeadline, std::string statBadge);
    const std::string& gameTitle() const { return gameTitle_; }
    const std::string& highlightHeadline() const { return highlightHeadline_; }
    const std::string& statBadge() const { return statBadge_; }

    // Transient gesture state and the toast.
    plat::draw2d::Size dragDelta() const { return dragDelta_; }
    double pinchScale() const { return pinchScale_; }
    const std::optional<std::string>& clipToast() const { return clipToast_; }
    // The saved clip's file, shown with its toast.
    const std::optional<std::string>& clipToastPath() const { return clipToastPath_; }
    // The toast's second line: the saved file (with the fallback note when the clips folder could not be
    // written), or why the export failed.
    const std::optional<std::string>& clipToastDetail() const { return clipToastDetail_; }
    // One line saying why an export failed: the system's text for a file error (in words, with the name
    // and folder whole, when no free name is left), "out of memory" (or "out of memory or threads" for a
    // worker that could not start) with the address-space limit in force, the message for the others;
    // control bytes escaped. A clip that could not be moved to its name is kept where it was written, and
    // the line ends with that path, whole.
    static std::string clipFailureReason(const std::exception& error);
    // The controller's last status text while it shows, and its reason lines ("\n" between; when the
    // controller gave any), each shown whole on lines of its own.
    const std::optional<std::string>& statusToast() const { return statusToast_; }
    const std::optional<std::string>& statusToastDetail() const { return statusToastDetail_; }

    // The window's controls beneath the overlay (the HUD's buttons), in the overlay's points: no toast
    // is drawn over them.
    void setKeepClear(std::vector<plat::draw2d::Rect> controls);

    // Where the Clip button takes its gameplay image from.
    void setFrameSource(FrameSource source) { frameSource_ = std::move(source); }

    // The overlay over `content`, laid out in the offered size.
    plat::draw2d::Node body(plat::draw2d::Node content);

    // ---- Actions (what the buttons and gestures do) ----
    void pressClip();
    void dragChanged(plat::draw2d::Size translation);
    void dragEnded(plat::draw2d::Size translation, plat::draw2d::Size container);
    void dragCancelled();
    void pinchChanged(double magnification);
    void pinchEnded(double magnification);
    void cycleBackgroundMode();
    void toggleCutout();
    void cycleFrameShape();
    void stepScale(double delta);
    void toggleToolbar(Clock::time_point now = Clock::now());
    // Clears the toast when a clear is due; moves the spring. Call every frame.
    void advance(Clock::time_point now);
    // True while the spring still moves (the holder keeps redrawing).
    bool isAnimating() const { return springVelocity_ != 0.0 || springValue_ != springTarget_; }
    // How far the pill's button group is out, 0…1 (1 while shown).
    double toolbarReveal() const { return springValue_; }
    // Exports started and not yet reported on the main thread.
    int exportsInFlight() const { return exportsInFlight_; }

    // ---- Geometry (points; W × H the overlay) ----
    static plat::draw2d::Size bubbleBaseSize(KivFacecamShapeV1045 shape);
    static double effectiveScale(double scale, double pinchScale);
    // The bubble's centre relative to the overlay's centre.
    static plat::draw2d::Size displacement(plat::draw2d::Size offset, plat::draw2d::Size dragDelta, plat::draw2d::Size container);
    static plat::draw2d::Shape facecamClipShape(KivFacecamShapeV1045 shape);
    // The facecam's frame: its base size × effective scale, centred at W/2 + dx, H/2 + dy.
    plat::draw2d::Rect bubbleFrame(plat::draw2d::Size container) const;
    // The pill's button group shows while expanded, or while the camera or a recording runs.
    bool showsButtonGroup() const;

    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) { return changed_.connect(std::move(onChange)); }

private:
    plat::draw2d::Node bubble(plat::draw2d::Size container);
    plat::draw2d::Node facecamVisual(double w, double h) const;
    plat::draw2d::Node bubbleControlRow();
    plat::draw2d::Node controlPill();
    plat::draw2d::Node toast() const;
    // The status toast in `width`, as many of its parts as fit in `height` (the rest counted).
    plat::draw2d::Node statusToastView(double width, double height) const;
    plat::draw2d::Node savingToastView() const;
    // Where the toasts may be drawn in `container`, beneath a pill `pillHeight` high: inside it, clear of
    // `keepClear`.
    static plat::draw2d::Rect toastRoom(plat::draw2d::Size container, double pillHeight, const std::vector<plat::draw2d::Rect>& keepClear);
    void publish(std::string_view what) { changed_.emit(what); }
    struct ExportOutcome {
        std::optional<std::string> savedPath;  // set when a receipt came back
        bool inFallback = false;
        std::string reason;  // why it failed (empty when no reason is known)
        bool kept = false;   // whole, and kept where it was written (the reason says where)
    };
    void finishExport(ExportOutcome outcome, Clock::time_point now);

    std::unique_ptr<KivCreatorStudioControllerV1045> studio_;
    plat::MainQueue* mainQueue_;
    ClipExporter exporter_;
    plat::draw2d::Size dragDelta_;
    double pinchScale_ = 1.0;
    std::string gameTitle_;
    bool lookedForCutShort_ = false;
    std::string highlightHeadline_;
    std::string statBadge_;
    std::optional<std::string> clipToast_;
    std::optional<std::string> clipToastPath_;
    std::optional<std::string> clipToastDetail_;
    std::deque<Clock::time_point> toastClears_;  // in time order
    // A kept clip's toast stays until then, whatever earlier clears come.
    std::optional<Clock::time_point> clipToastHeldUntil_;
    std::optional<std::string> statusToast_;
    std::optional<std::string> statusToastDetail_;
    // The detail part by part as the controller said it, each line as statusToastDetail_ shows it.
    std::vector<KivCreatorStudioControllerV1045::ReasonPart> statusToastParts_;
    std::vector<plat::draw2d::Rect> keepClear_;
    std::optional<Clock::time_point> statusClear_;
    FrameSource frameSource_;
    plat::draw2d::Size lastContainer_;

    // The button group's spring (value → target), stepped by advance().
    double springValue_ = 0.0;
    double springTarget_ = 0.0;
    double springVelocity_ = 0.0;
    std::optional<Clock::time_point> springTime_;

    int exportsInFlight_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // export results hold it weakly
    std::vector<std::jthread> exports_;
    plat::ObserverToken studioObserver_;
    plat::PropertyChangeCallbacks changed_;
};
