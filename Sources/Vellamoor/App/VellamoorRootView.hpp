#pragma once
// VellamoorRootView — the content of the application's one window.
// - Ownership: owns the window's one game session for the window's life, and the host of the 2-D layer
//   (floating pop-ups, the turn-by-turn HUD, the party set-up sheet). The window's shell owns the root
//   view and feeds it the window size and the pointer, wheel and key events.
// - Layers, back to front: the 3-D stage (the session's renderer draws it; the root view turns drags on
//   it into camera orbits and flicks into throws), the pop-ups (never take the pointer), the HUD, the
//   creator overlay over all of them (facecam bubble, control pill, clip toast), and one modal sheet: the
//   party sheet while the session asks for it, else the co-op and raid-map sheet while it is open (the
//   creator overlay is then neither drawn nor pressable). The co-op sheet is opened from the party sheet;
//   a new one starts on its co-op tab, and closing it leaves the lobby and a deployed map as they are.
// - Keys: while a text field of a sheet is being edited, typed text and the editing keys go to it and
//   no key is a game command.
// - The creator overlay has a host of its own: its facecam frames and gestures redraw only it, never
//   the cached HUD image beneath.
// - Input: the creator overlay, then the HUD and sheet, get first claim on a pointer press; a press
//   neither takes starts the stage's drag, which keeps the pointer until release. The wheel with Ctrl
//   held (and a two-finger pinch) over the facecam bubble pinches it; elsewhere the wheel zooms.
// - The 2-D layer is rendered only when something it shows may have changed (the hosts' revisions, a
//   session publish, pop-ups alive or just gone, a new size); the HUD image is cached between frames.
// - Thread: main thread only, like the session. Nothing here throws.

#include "Vellamoor/App/StageGestures.hpp"
#include "Vellamoor/Session/VellamKeyDownEvent.hpp"
#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include "VellamoorCore/HUD/VellamHUDState.hpp"

#include "DrumveilCreatorStudio/Capture/KivCreatorStudioOverlayV1045.hpp"
#include "DrumveilCreatorStudio/Coop/KivGloamfallCoopAndUGCSheetV1175.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Draw2D/View.hpp"
#include "Platform/Draw2D/ViewHost.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three texts the creator-studio overlay shows over the whole window.
struct VellamCreatorStudioOverlayTexts {
    std::string gameTitle;
    std::string highlightHeadline;
    std::string statBadge;
    bool operator==(const VellamCreatorStudioOverlayTexts&) const = default;

    // "STEP <highest current step, 1 without seats>/100 · LIVING BOARD".
    static std::string statBadgeText(const std::vector<VellamPlayer>& playerCards);
    static VellamCreatorStudioOverlayTexts of(const VellamoorSessionController& session);
};

// One ready-made match of the party sheet.
struct VellamPartyPreset {
    std::string_view title;
    std::string_view subtitle;
    int64_t humans = 0;
    int64_t rivals = 0;
    VellamRulesetMode ruleset = VellamRulesetMode::classicPure;
};

// Why the stage behind the HUD shows no board.
enum class VellamStageNotice {
    none,
    noVulkanDevice,      // the machine has no usable Vulkan device
    undrawableWindow,    // there is a device, but the board cannot be drawn in the window
    missingBoardMeshes,  // the stage is drawn, but the board's meshes could not be loaded
};

// ---- The root view ---------------------------------------------------------------------------------

class VellamoorRootView {
public:
    // Makes the window's one session (the parameterless session constructor = real services).
    VellamoorRootView();
    // Tests hand in a session built with recording services, and may hand in the creator overlay
    // (nothing = the system's studio).
    explicit VellamoorRootView(std::unique_ptr<VellamoorSessionController> session,
                               std::unique_ptr<KivCreatorStudioOverlayModifierV1045> creatorOverlay = nullptr);
    ~VellamoorRootView();
    VellamoorRootView(const VellamoorRootView&) = delete;
    VellamoorRootView& operator=(const VellamoorRootView&) = delete;

    VellamoorSessionController& session() { return *session_; }

    // The window's content size in points and the pixel scale (drawable pixels per point).
    void setViewSize(double widthPoints, double heightPoints, double scale);

    // Pointer input in view points; `t` seconds on a monotonic clock (for the flick's velocity).
    // The 2-D layer (HUD, sheet) gets first claim; what it does not take is the stage's drag/flick.
    void pointerDown(double x, double y, double t);
    void pointerMoved(double x, double y, double t);
    void pointerUp(double x, double y, double t);
    // Mouse wheel: deltaY in points, positive = wheel turned up/away from the user.
    // Scrolls the sheet while it is shown; with `pinch` (Ctrl held) over the facecam bubble, pinches it
    // (one completed pinch per turn, kWheelPinchPerPoint per point); otherwise zooms the board camera.
    void scrollWheel(double x, double y, double deltaY, bool pinch = false);
    static constexpr double kWheelPinchPerPoint = 0.01;
    // A two-finger pinch at (x, y) in view points: the magnification so far, and once more at its end.
    void pinch(double x, double y, double magnification, bool ended);
    // Escape ends the edit of a text field, else closes the sheet when one is open; while a field is being
    // edited, Backspace and Return edit it and other keys do nothing (their text arrives by textInput);
    // every other key goes to the session's handleKeyDown.
    void keyDown(const VellamKeyDownEvent& event);
    // Text typed on the keyboard (UTF-8), for the text field being edited; ignored when none is.
    void textInput(std::string_view utf8);

    // The 2-D layer (pop-ups, HUD, sheet) as premultiplied BGRA of exactly pixelWidth × pixelHeight,
    // re-rendered only when something it shows changed. Nothing for a size of zero or beyond the
    // toolkit's limits, nor for a size other than the window's drawable (points × scale, give or take
    // rounding): offscreen captures draw their own HUD.
    const plat::Image* overlayImage(int pixelWidth, int pixelHeight);
    // Installs overlayImage as the session renderer's `overlayImage` hook (no-op without a renderer).
    // The constructors already do; calling it again is harmless.
    void attachToRenderer();
    // The frames the window presents (HUD and creator overlay included), as the renderer's present step
    // copies them out: wanted while the screen recorder records, and appended to its recording. Any thread.
    bool wantsPresentedFrames() const;
    void presentedFrame(plat::Image&& frame, std::chrono::steady_clock::time_point shownAt);
    // The picture of a highlight clip: the game's frame at the window's pixel size with the pop-ups and
    // the HUD laid over it, and never the creator overlay (its pill, toasts or bubble). Nothing when no
    // stage picture can be taken (no renderer); the clip then draws its own scene.
    std::shared_ptr<const plat::Image> clipFrame();
    // Takes the bare stage (no 2-D layer) as opaque BGRA of the given pixel size; the default asks the
    // session's renderer for a frame drawn as the window draws it. Tests hand in their own.
    using StageCapture = std::function<std::optional<plat::Image>(int pixelWidth, int pixelHeight)>;
    void setStageCapture(StageCapture capture) { stageCapture_ = std::move(capture); }
    // True while the party sheet is shown (for the shell's tests and cursor).
    bool showsPartySheet() const;
    // The co-op and raid-map sheet: opened from the party sheet (which it replaces), closed by its Done
    // button or Escape. Shown only while the party sheet is not.
    void openCoopSheet();
    void closeCoopSheet();
    bool showsCoopSheet() const { return coopSheet_ != nullptr && coopSheetWanted_ && !session_->showPartySheet(); }
    KivGloamfallCoopAndUGCSheetV1175* coopSheet() { return coopSheetWanted_ ? coopSheet_.get() : nullptr; }
    // Makes each new co-op sheet (the default: over the shared co-op manager and raid-map store); tests
    // hand in their own services.
    using CoopSheetFactory = std::function<std::unique_ptr<KivGloamfallCoopAndUGCSheetV1175>(
        KivGloamfallCoopAndUGCSheetV1175::DeployCallback onDeployMap, std::function<void()> onDismiss)>;
    void setCoopSheetFactory(CoopSheetFactory factory) { coopSheetFactory_ = std::move(factory); }
    // The shell tells the root view when the board cannot be drawn: the stage then says why, in one
    // line in the game's language, beneath the HUD, with `reason` (the machine's own words, when they
    // are known) in one short line under it.
    void setStageNotice(VellamStageNotice notice, std::string reason = {});
    VellamStageNotice stageNotice() const { return stageNotice_; }
    // The line the stage shows for `notice` in `language` (empty for none).
    static std::string_view stageNoticeText(VellamStageNotice notice, VellamLanguage language);

    // ---- The view tree (public for the shell's and the tests' inspection) -----------------------------
    // A fresh actions record whose closures reach this root view's session.
    VellamHUDActions hudActions();
    // The whole 2-D layer: pop-ups, HUD and, while asked for, the party sheet.
    plat::draw2d::Node body();
    // The stage's line (and its reason's) while it has a notice (nothing otherwise); takes no pointer
    // events.
    plat::draw2d::Node stageNoticeLine();
    // The session's player notice while one shows (nothing otherwise): over the HUD and the Champion card,
    // in gold on the card's dark veil, centred 0.3 of the way down; takes no pointer events.
    plat::draw2d::Node playerNoticeBanner();
    static constexpr double kPlayerNoticeVeilOpacity = 0.84;
    // The creator overlay (facecam bubble, control pill, clip toast) and its host.
    KivCreatorStudioOverlayModifierV1045& creatorOverlay() { return *creatorOverlay_; }
    plat::draw2d::ViewHost& creatorHost() { return creatorHost_; }
    // Whether the creator overlay is drawn and pressable (not while the modal sheet is shown, unless the
    // window is closing and the overlay says that a recording is being saved).
    bool showsCreatorOverlay() const;
    // The window is asked to close: a recording that runs is saved first, while the window goes on
    // drawing (the creator overlay says "Saving the recording…"). mayQuit(): the window may close now, at
    // once without a recording, else once the save has reported or its wait has run out.
    void beginQuit();
    bool mayQuit() const;
    bool isQuitting() const { return quitting_; }
    // The game ends while the quit's save runs (a second close or Ctrl-C, or its wait ran out): the window
    // may close at once, the save left to the recorder's worker. The one line that says where the
    // recording stands on disk now (for standard error, the only place left to say it as the window goes):
    // saved under its name, hidden for the next start's look, both, or nothing; empty when no save was
    // running. A caller that ends the process holds plat::PendingFilesHeld before it asks, so that the line
    // stays true.
    std::string endQuitWithoutSaving();
    static constexpr std::string_view kClosedBeforeSaved = "Vellamoor: closed before the recording was saved: ";
    static constexpr std::string_view kClosedAsSaved = "Vellamoor: closed as the recording was saved: ";
    static constexpr std::string_view kClosedWhileSaved = "Vellamoor: closed while the recording was being saved: ";
    static std::string endedWhileSavingLine(const plat::ScreenRecorder::RecordingOnDisk& onDisk);
    // The party set-up sheet's content.
    plat::draw2d::Node partySetupSheet();
    plat::draw2d::Node partyPresetRow(std::string title, std::string subtitle, int64_t humans, int64_t rivals,
                                      VellamRulesetMode ruleset);
    // The host of the 2-D layer, brought up to date with the session first.
    plat::draw2d::ViewHost& host() {
        syncWithSession();
        return host_;
    }
    // How many times a new overlay image was made, and how many of those drew the HUD and sheet
    // afresh (the rest laid the pop-ups over the cached HUD) — for tests of the cache.
    uint64_t overlayRenderCount() const { return overlayRenderCount_; }
    uint64_t hudRenderCount() const { return hudRenderCount_; }
    // Whether a drag of the stage is in progress and where it was last seen.
    const std::optional<plat::draw2d::Point>& lastDragLocation() const { return lastDragLocation_; }

    // Keys of the sheet's controls.
    static constexpr std::string_view kSheetDoneKey = "sheet.done";
    static constexpr std::string_view kSheetSharePlayKey = "sheet.sharePlay";
    static constexpr std::string_view kSheetCountAloudKey = "sheet.countAloud";
    static constexpr std::string_view kSheetScrollKey = "sheet.scroll";
    static constexpr std::string_view kSheetCoopKey = "sheet.coop";
    // The sheet's four presets, top to bottom.
    static const std::array<VellamPartyPreset, 4>& partyPresets();
    // "sheet.language." followed by the button text ("EN", …); "sheet.preset." followed by the title.
    static std::string languageButtonKey(VellamLanguage language);
    static std::string presetKey(std::string_view title);

private:
    enum class PointerOwner { none, overlay, creator, stage };

    // What the 2-D layer was last built from. The session publishes every few frames whether or not
    // anything changed (and the seats' animation poses change all the time); the layer is rebuilt and
    // redrawn only when something it shows differs.
    struct ShownState {
        VellamHUDStateSnapshot hud;
        bool showPartySheet = false;
        bool countAloudEnabled = false;
        VellamLanguage language = VellamLanguage::english;
        bool sharePlayActive = false;
        std::optional<std::string> sharePlayBanner;
        std::string calloutText;
        std::optional<std::string> playerNotice;

        static ShownState of(VellamoorSessionController& session);
        bool showsSameAs(const ShownState& other) const;
    };
    void syncWithSession();

    // One pop-up's text, centred on `centre` (points) of a layer whose top-leading corner is the origin.
    static plat::draw2d::Node popupNode(const KivJuiceFloatingPopupV1030& popup, plat::draw2d::Point centre);
    // Draws one pop-up beneath what `image` already holds, centred on (W × x, H × y) of the layer.
    void drawPopupBeneath(plat::Image& image, const KivJuiceFloatingPopupV1030& popup, double layerWidth, double layerHeight) const;
    void playAgain();
    bool isWindowSized(int pixelWidth, int pixelHeight) const;
    // Draws the creator overlay over `image` (premultiplied BGRA of the window's pixel size).
    void drawCreatorOverlay(plat::Image& image);
    // Brings the cached HUD and sheet image up to the given pixel size and the host's revision; true when
    // it was drawn afresh.
    bool refreshHUDLayer(int pixelWidth, int pixelHeight);
    // Lays every live pop-up beneath what `image` (the window's pixel size) holds.
    void drawPopupsBeneath(plat::Image& image) const;
    std::optional<plat::Image> captureRendererStage(int pixelWidth, int pixelHeight);
    void stageDragChanged(double x, double y);
    void stageDragEnded();
    void addDragSample(double x, double y, double t);

    std::unique_ptr<VellamoorSessionController> session_;
    plat::draw2d::ViewHost host_;
    std::unique_ptr<KivCreatorStudioOverlayModifierV1045> creatorOverlay_;
    plat::draw2d::ViewHost creatorHost_;
    StageCapture stageCapture_;
    // While the clip's stage is captured the renderer is handed no 2-D layer.
    bool capturingStage_ = false;
    // The open co-op sheet. Closing only clears `coopSheetWanted_`: the sheet is released when the next
    // tree is built, never inside its own button's action.
    CoopSheetFactory coopSheetFactory_;
    std::unique_ptr<KivGloamfallCoopAndUGCSheetV1175> coopSheet_;
    bool coopSheetWanted_ = false;
    plat::ObserverToken coopSheetObserver_;
    plat::ObserverToken creatorObserver_;
    uint64_t creatorDrawnRevision_ = 0;
    bool creatorWasDrawn_ = false;
    bool quitting_ = false;
    plat::ObserverToken sessionObserver_;
    plat::ObserverToken sharePlayObserver_;
    bool sessionChanged_ = true;
    std::optional<ShownState> shown_;
    double widthPoints_ = 0.0;
    double heightPoints_ = 0.0;
    double scale_ = 1.0;
    VellamStageNotice stageNotice_ = VellamStageNotice::none;
    std::string stageNoticeReason_;

    // The pointer gesture in progress.
    PointerOwner pointerOwner_ = PointerOwner::none;
    plat::draw2d::Point dragStart_;
    bool dragActive_ = false;  // the pointer has moved at least the minimum distance
    std::optional<plat::draw2d::Point> lastDragLocation_;
    std::deque<VellamDragSample> dragSamples_;

    // The cached HUD and sheet, and the image handed out: the same picture with the pop-ups beneath.
    plat::Image hudLayer_;
    bool hudLayerValid_ = false;
    uint64_t hudLayerRevision_ = 0;
    plat::Image overlay_;
    bool overlayHadPopups_ = false;
    uint64_t overlayHUDRender_ = 0;  // the HUD drawing the handed-out image was composed from
    uint64_t overlayRenderCount_ = 0;
    uint64_t hudRenderCount_ = 0;
};
