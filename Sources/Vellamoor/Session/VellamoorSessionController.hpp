#pragma once
// VellamoorSessionController — the game session of one window and the composition root of the game.
// - Ownership: the root view owns one session (std::unique_ptr) for the window's life. The session owns
//   the world, the renderer (or, without one, a headless frame clock), the juice controller, the voice
//   controller, the SharePlay coordinator, the count-aloud speaker, the head tracker and the node its
//   procedural sounds play on. Music, haptics, telemetry and the leaderboard are process-wide and
//   outlive it.
// - Thread: main thread only. Work from elsewhere (frame steps, head offsets) arrives as tasks on the
//   main queue; every callback the session installs holds it weakly and does nothing once it is gone.
// - Observable: views read the published properties and connect with `observe`; every write of a
//   published property emits its name first, even when the value is unchanged.
// - Failure: nothing here throws. The leaderboard's notices (scores that cannot be saved or sent) are shown
//   one at a time as `playerNotice`, never at the moment a Champion card appears, each long enough to read;
//   missing audio, haptics, camera, microphone, network or GPU leave their feedback silent and the game
//   playable.
// - Collaborators come from VellamoorSessionServices; every empty member takes the real default, so
//   tests substitute recording ones without changing the order in which the session builds things.

#include "Vellamoor/Session/VellamKeyDownEvent.hpp"

#include "VellamoorCore/HUD/VellamHUDState.hpp"
#include "VellamoorCore/Render/VellamFrameStepSource.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/SharePlay/SharePlayCoordinator.hpp"
#include "VellamoorCore/World/VellamCountAloudSpeaker.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"
#include "VellamoorSense/VellamHeadParallaxTracker.hpp"
#include "VellamoorSense/VellamVoiceCommandController.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "DrumveilTelemetry/DrumveilTelemetry.hpp"

#include "Platform/Audio/AudioMixer.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/MathTypes.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
class GameCenter;
}

// What the session is built from. Empty members take the defaults named beside them.
struct VellamoorSessionServices {
    using DeviceProvider = std::function<std::shared_ptr<plat::gpu::Device>()>;
    using RendererFactory = std::function<std::unique_ptr<VellamoorMetalRenderer>(
        const std::shared_ptr<plat::gpu::Device>& device, VellamoorWorld& world)>;

    plat::MainQueue* mainQueue = nullptr;                                    // the shared main queue
    std::function<std::unique_ptr<VellamVoiceCommandController>()> makeVoice;  // microphone and recogniser
    std::function<std::unique_ptr<VellamoorSharePlayCoordinator>()> makeSharePlay;  // group key from the environment
    std::function<std::unique_ptr<VellamCountAloudSpeaker>()> makeCountSpeaker;  // the shared audio output
    std::function<std::unique_ptr<VellamHeadParallaxTracker>()> makeHeadTracker;  // default camera
    plat::AudioMixer* drumSynthEngine = nullptr;                             // the shared audio output's mixer
    // The GPU device the world and the renderer are made on: the system default one (none when the
    // machine has no usable device; the world is complete without one).
    DeviceProvider systemDefaultDevice;
    // The renderer over the world, with its own mesh vault; none when it cannot be made (no device, a
    // GPU resource failure), and the session then runs on a headless frame clock.
    RendererFactory makeRenderer;
    KivWeaponCoreHapticsV1250* haptics = nullptr;                 // the shared haptic player
    KivSoundKiv4AdaptiveMusicEngineV950* music = nullptr;         // the shared music engine
    DrumveilTelemetry* telemetry = nullptr;                       // the shared recorder
    plat::GameCenter* gameCenter = nullptr;                       // the shared leaderboard
    std::function<uint64_t()> wallClockSeconds;                   // whole seconds since 1970, UTC
    std::function<VellamLanguage()> preferredLanguage;            // from the user's locale settings
    bool runsLiveDeviceQA = false;  // "--live-device-qa": the live-device check once, shortly after start
};

class VellamoorSessionController final {
public:
    // The match seed is the wall-clock second XOR this; a SharePlay invitation uses the other constant.
    static constexpr uint64_t kMatchSeedSalt = 0x5EEDB0A7u;
    static constexpr uint64_t kSharePlaySeedSalt = 0x7AB1E2F0u;
    // Seconds a computer seat waits in `awaitingRoll` before it throws.
    static constexpr float kRivalThinkSeconds = 0.72f;
    // Frames between two HUD publishes when nothing happens.
    static constexpr int64_t kPublishEveryFrames = 8;
    // Peer rolls that arrived while this device was still finishing a turn, waiting to be replayed.
    static constexpr size_t kMaxHeldRemoteRolls = 16;

    VellamoorSessionController();
    explicit VellamoorSessionController(VellamoorSessionServices services);
    ~VellamoorSessionController();
    VellamoorSessionController(const VellamoorSessionController&) = delete;
    VellamoorSessionController& operator=(const VellamoorSessionController&) = delete;

    // ---- Owned objects ------------------------------------------------------------------------------
    VellamoorWorld& world() { return *world_; }
    const VellamoorWorld& world() const { return *world_; }
    // Absent when no renderer could be made.
    VellamoorMetalRenderer* renderer() const { return renderer_.get(); }
    // Present exactly when there is no renderer: the application ticks it once per pass of its loop.
    VellamHeadlessFrameClock* headlessFrameClock() const { return headlessFrameClock_.get(); }
    KivGameFeelJuiceControllerV1030& juice() { return *juice_; }
    VellamVoiceCommandController& voice() { return *voice_; }
    VellamoorSharePlayCoordinator& sharePlay() { return *sharePlay_; }
    VellamCountAloudSpeaker& countSpeaker() { return *countSpeaker_; }
    VellamHeadParallaxTracker& headTracker() { return *headTracker_; }
    // The node the procedural sounds play on; none before the first sound.
    const plat::AudioPlayerNode* drumPlayerNode() const { return drumPlayerNode_.get(); }
    bool drumConfigured() const { return drumConfigured_; }

    // ---- Published properties -------------------------------------------------------------------------
    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) {
        return changed_.connect(std::move(onChange));
    }
    const VellamHUDStateSnapshot& hudState() const { return hudState_; }
    VellamLanguage language() const { return language_; }
    bool countAloudEnabled() const { return countAloudEnabled_; }
    bool tabletopFaceToFace() const { return tabletopFaceToFace_; }
    const std::string& realmTitle() const { return realmTitle_; }
    const std::string& rulesetTitle() const { return rulesetTitle_; }
    const std::string& activeShotLabel() const { return activeShotLabel_; }
    const std::string& activeLensBadge() const { return activeLensBadge_; }
    const std::string& activeTurnBanner() const { return activeTurnBanner_; }
    const std::string& calloutText() const { return calloutText_; }
    const std::string& prophecyRhyme() const { return prophecyRhyme_; }
    // The die kind for the next human throw: the world's own, as the last throw or match reset left it.
    VellamTacticalDieKind activeDie() const { return world_->selectedDieKind; }
    int64_t lastRollNumber() const { return lastRollNumber_; }
    bool canRollNow() const { return canRollNow_; }
    int64_t snakeDangerPct() const { return snakeDangerPct_; }
    int64_t ladderChancePct() const { return ladderChancePct_; }
    const std::vector<VellamPlayer>& playerCards() const { return playerCards_; }
    int64_t activePlayerIdx() const { return activePlayerIdx_; }
    const std::optional<std::string>& winnerName() const { return winnerName_; }
    bool musicMuted() const { return musicMuted_; }
    bool simulcamEnabled() const { return simulcamEnabled_; }
    bool anamorphicScope() const { return anamorphicScope_; }
    bool showPartySheet() const { return showPartySheet_; }
    int64_t humanSeatCount() const { return humanSeatCount_; }
    int64_t aiSeatCount() const { return aiSeatCount_; }

    // Written by the views (the party sheet and the root view); none of them publishes the HUD.
    void setShowPartySheet(bool show) { publish("showPartySheet", showPartySheet_, show); }
    // Switches the speaker together with the published flag.
    void setCountAloudEnabled(bool enabled);
    void setLanguage(VellamLanguage language) { publish("language", language_, language); }

    // ---- Internal counters (read by tests and the live-device check) ------------------------------
    float rivalThinkAccum() const { return rivalThinkAccum_; }
    int64_t observedBounceCount() const { return observedBounceCount_; }
    int64_t observedHopCount() const { return observedHopCount_; }
    int64_t observedSharedBumpCount() const { return observedSharedBumpCount_; }
    int64_t uiFrameCounter() const { return uiFrameCounter_; }
    int64_t sharePlayTurnCounter() const { return sharePlayTurnCounter_; }
    size_t heldRemoteRollCount() const { return heldRemoteRolls_.size(); }

    // ---- Frame step -----------------------------------------------------------------------------------
    // Advances the world and the juice by dt seconds and turns every new world event into its feedback.
    void stepFrame(float dt);

    // ---- Player commands --------------------------------------------------------------------------------
    // A human throw of the active die, with an optional flick; ignored unless a human may roll now.
    void playerRollAction(std::optional<plat::float2> swipe);
    void handleKeyDown(const VellamKeyDownEvent& event);
    void cycleRealm();
    void cycleCamera();
    void cycleLensPreset();
    void toggleMute();
    void toggleLiveSimulcam();
    void startNewMatch(int64_t humans, int64_t rivals, std::optional<VellamRulesetMode> rulesetOverride);
    void startTwoPlayerClassicQuick();
    void startSharePlaySession();
    // The commands the keyboard and the HUD share.
    void selectDie(VellamTacticalDieKind kind);
    void toggleRuleset();
    void toggleTabletopFlip();
    void toggleAnamorphic();
    // Starts or stops voice commands; no HUD publish.
    void toggleVoice();

    // ---- Procedural sounds ------------------------------------------------------------------------------
    void playTribalJungleDrumBeat(bool intense);
    void playKalimbaStepNote(int64_t stepIndex);
    // Makes the node with the first sound's format, once; later sounds of another format are refused.
    void ensureSynthReady(const plat::AudioFormat& format);

    // ---- HUD publishing -----------------------------------------------------------------------------------
    void syncPublishedHUD();
    // A short message for the player (the leaderboard's notices): queued, then shown as `playerNotice` for
    // noticeSeconds(text) of frame time, one after another. A win holds back the queue (and a notice then
    // showing) until kNoticeAfterWinSeconds after it, so the Champion card is seen first.
    void showNotice(const std::string& text);
    const std::optional<std::string>& playerNotice() const { return playerNotice_; }
    size_t queuedNoticeCount() const { return queuedNotices_.size(); }
    static constexpr double kNoticeAfterWinSeconds = 1.5;
    static constexpr double kNoticeMinimumSeconds = 5.0;
    // Beyond the minimum a notice stays as long as a slow reader takes: a base plus this per byte of its
    // (plain ASCII) text.
    static constexpr double kNoticeBaseSeconds = 2.0;
    static constexpr double kNoticeSecondsPerCharacter = 1.0 / 12.0;
    static constexpr size_t kMaxQueuedNotices = 8;
    static double noticeSeconds(std::string_view text);

    // ---- Live-device check --------------------------------------------------------------------------------
    // Seconds after start-up (the first frame step past them) that the check runs, when asked for.
    static constexpr double kLiveDeviceQADelaySeconds = 1.2;
    // Steps the world 24 times by 1/60 s with a full-size offscreen frame after each, lays the English
    // HUD over the last frame, hands it with the machine's measurements to the live-device bridge
    // (which writes the frame and scorecard to the QA folder) and prints the one summary line on
    // standard output. Once per session; nothing without a renderer or a frame. Without the board's
    // meshes no frame is judged: one line on standard error says so (the start has said which are missing).
    void executeLiveDeviceRealismQA();
    bool didRunLiveDeviceQAGate() const { return didRunLiveDeviceQAGate_; }
    // The frame rate the check reports from the frames' GPU times in ms: the upper median of the
    // positive ones (the renderer's last frame time when there are none and it is at least 1 ms), as
    // 1000 / ms capped at 240; 240 below 0.5 ms.
    static double liveDeviceMeasuredFPS(std::vector<double> gpuMs, double lastRenderFrameMs);

private:
    using Message = VellamSharePlaySyncMessage;

    void installCallbacks();
    void handleRemoteMessage(const Message& message);
    void afterRemoteMessageApplied(const Message& message);
    void replayHeldRemoteRolls();
    void rebaselineHopAndBumpCounters();
    void applyHeadOffset(float x, float y);
    void playHaptic(KivWeaponHapticSignatureV1250 signature);
    // Moves the notices on by the frame's dt: ends the one showing when its time is up, shows the next.
    void advanceNotices(float dt);
    void playSweep(bool rising);
    void playProceduralSound(const std::shared_ptr<plat::PcmBuffer>& buffer);
    bool activeSeatIsValid() const;
    // In a two-device match the inviting device plays the first seat and the joining device the second;
    // none outside one.
    std::optional<int64_t> seatPlayedHere() const;

    template <typename T>
    void publish(std::string_view property, T& field, T value) {
        changed_.emit(property);
        field = std::move(value);
    }

    VellamoorSessionServices services_;
    plat::MainQueue& mainQueue_;
    KivWeaponCoreHapticsV1250& haptics_;
    KivSoundKiv4AdaptiveMusicEngineV950& music_;
    DrumveilTelemetry& telemetry_;
    plat::GameCenter& gameCenter_;

    // Owned objects; the world is declared first so that it outlives the renderer that draws it.
    std::unique_ptr<VellamoorWorld> world_;
    std::unique_ptr<VellamoorMetalRenderer> renderer_;
    std::unique_ptr<VellamHeadlessFrameClock> headlessFrameClock_;
    std::unique_ptr<KivGameFeelJuiceControllerV1030> juice_;
    std::unique_ptr<VellamVoiceCommandController> voice_;
    std::unique_ptr<VellamoorSharePlayCoordinator> sharePlay_;
    std::unique_ptr<VellamCountAloudSpeaker> countSpeaker_;
    std::unique_ptr<VellamHeadParallaxTracker> headTracker_;
    plat::AudioMixer& drumSynthEngine_;
    std::unique_ptr<plat::AudioPlayerNode> drumPlayerNode_;
    bool drumConfigured_ = false;

    // Published.
    VellamHUDStateSnapshot hudState_;
    VellamLanguage language_ = VellamLanguage::english;
    bool countAloudEnabled_ = false;
    bool tabletopFaceToFace_ = false;
    std::string realmTitle_;
    std::string rulesetTitle_;
    std::string activeShotLabel_;
    std::string activeLensBadge_ = "28mm f/2.4";
    std::string activeTurnBanner_;
    std::string calloutText_;
    std::string prophecyRhyme_;
    int64_t lastRollNumber_ = 6;
    bool canRollNow_ = true;
    int64_t snakeDangerPct_ = 0;
    int64_t ladderChancePct_ = 0;
    std::vector<VellamPlayer> playerCards_;
    int64_t activePlayerIdx_ = 0;
    std::optional<std::string> winnerName_;
    bool musicMuted_ = false;
    bool simulcamEnabled_ = false;
    bool anamorphicScope_ = false;
    bool showPartySheet_ = false;
    int64_t humanSeatCount_ = 2;
    int64_t aiSeatCount_ = 0;

    float rivalThinkAccum_ = 0;
    int64_t observedBounceCount_ = 0;
    int64_t observedHopCount_ = 0;
    int64_t observedSharedBumpCount_ = 0;
    int64_t uiFrameCounter_ = 0;
    bool didRunLiveDeviceQAGate_ = false;
    std::optional<std::chrono::steady_clock::time_point> liveDeviceQADue_;
    int64_t sharePlayTurnCounter_ = 0;
    std::deque<Message> heldRemoteRolls_;

    std::optional<std::string> playerNotice_;
    std::deque<std::string> queuedNotices_;
    double noticeClock_ = 0.0;      // frame time summed, seconds
    double noticeEnds_ = 0.0;       // when the notice showing goes
    double noticesHeldUntil_ = 0.0;  // none starts before this (a win's card first)

    plat::PropertyChangeCallbacks changed_;
    // Installed callbacks and posted tasks hold this weakly: they find nothing once the session is gone.
    std::shared_ptr<VellamoorSessionController*> alive_;
};
