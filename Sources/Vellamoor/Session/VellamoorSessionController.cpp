#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/Services/GameCenter.hpp"

#include <chrono>
#include <cstdio>

namespace {

uint64_t systemWallClockSeconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// Fills every empty member with the real default.
VellamoorSessionServices withDefaults(VellamoorSessionServices s) {
    if (!s.systemDefaultDevice) {
        // Loading the GPU driver is the slowest step of start-up and needs nothing else: it starts
        // first, on its own thread, while the services below are made; the world then waits for it.
        plat::gpu::Device::prepareSystemDefault();
        s.systemDefaultDevice = [] { return plat::gpu::Device::systemDefault(); };
    }
    if (!s.mainQueue) s.mainQueue = &plat::MainQueue::shared();
    if (!s.makeVoice) s.makeVoice = [] { return std::make_unique<VellamVoiceCommandController>(); };
    if (!s.makeSharePlay) s.makeSharePlay = [] { return std::make_unique<VellamoorSharePlayCoordinator>(); };
    if (!s.makeCountSpeaker) s.makeCountSpeaker = [] { return std::make_unique<VellamCountAloudSpeaker>(); };
    if (!s.makeHeadTracker) s.makeHeadTracker = [] { return std::make_unique<VellamHeadParallaxTracker>(); };
    if (!s.drumSynthEngine) s.drumSynthEngine = &plat::AudioOutput::shared().mixer();
    if (!s.makeRenderer) {
        s.makeRenderer = [](const std::shared_ptr<plat::gpu::Device>& device, VellamoorWorld& world) {
            return VellamoorMetalRenderer::create(device, world);
        };
    }
    if (!s.haptics) s.haptics = &KivWeaponCoreHapticsV1250::shared();
    if (!s.music) s.music = &KivSoundKiv4AdaptiveMusicEngineV950::shared();
    if (!s.telemetry) s.telemetry = &DrumveilTelemetry::shared();
    if (!s.gameCenter) s.gameCenter = &plat::GameCenter::shared();
    if (!s.wallClockSeconds) s.wallClockSeconds = systemWallClockSeconds;
    if (!s.preferredLanguage) s.preferredLanguage = [] { return detectPreferredVellamLanguage(); };
    return s;
}

}  // namespace

VellamoorSessionController::VellamoorSessionController() : VellamoorSessionController(VellamoorSessionServices{}) {}

VellamoorSessionController::VellamoorSessionController(VellamoorSessionServices services)
    : services_(withDefaults(std::move(services))),
      mainQueue_(*services_.mainQueue),
      haptics_(*services_.haptics),
      music_(*services_.music),
      telemetry_(*services_.telemetry),
      gameCenter_(*services_.gameCenter),
      drumSynthEngine_(*services_.drumSynthEngine),
      alive_(std::make_shared<VellamoorSessionController*>(this)) {
    // The components first, in the order their owners expect; none of them opens a device yet.
    juice_ = std::make_unique<KivGameFeelJuiceControllerV1030>();
    voice_ = services_.makeVoice();
    sharePlay_ = services_.makeSharePlay();  // listens for group sessions from now on
    countSpeaker_ = services_.makeCountSpeaker();
    countSpeaker_->isEnabled = false;
    headTracker_ = services_.makeHeadTracker();
    // The procedural-sound node is made with the first sound's format (ensureSynthReady).

    language_ = services_.preferredLanguage();

    const auto device = services_.systemDefaultDevice();
    world_ = std::make_unique<VellamoorWorld>(services_.wallClockSeconds() ^ kMatchSeedSalt, device);
    renderer_ = services_.makeRenderer(device, *world_);
    // Without a renderer the game still runs: the application ticks this clock instead of drawing.
    if (!renderer_) headlessFrameClock_ = std::make_unique<VellamHeadlessFrameClock>();

    language_ = services_.preferredLanguage();
    hudState_ = VellamHUDStateSnapshot(*world_, language_, false, false, false, false, false, false, false, std::nullopt);

    telemetry_.start("vellamoor", std::string("1.3"), DrumveilTelemetry::defaultHubBaseURL());
    telemetry_.track(DrumveilTelemetryEvent::onboardingComplete());

    installCallbacks();

    music_.startAdaptiveScore(KivMusicIntensityStateV950::ambientExploration, false);
    syncPublishedHUD();

    if (services_.runsLiveDeviceQA) {
        liveDeviceQADue_ = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(kLiveDeviceQADelaySeconds));
    }
}

VellamoorSessionController::~VellamoorSessionController() {
    // Tasks still queued for this session and callbacks still running elsewhere find it gone.
    alive_.reset();
    if (headTracker_) headTracker_->setOnHeadOffset(nullptr);
}

void VellamoorSessionController::installCallbacks() {
    const std::weak_ptr<VellamoorSessionController*> weak = alive_;

    sharePlay_->onRemoteMessageReceived = [weak](const Message& message) {
        if (const auto self = weak.lock()) (*self)->handleRemoteMessage(message);
    };

    // The renderer calls back during its draw; the step itself runs as a main-thread task afterwards.
    plat::MainQueue* queue = &mainQueue_;
    auto frameStep = [weak, queue](float dt) {
        queue->post([weak, dt] {
            if (const auto self = weak.lock()) (*self)->stepFrame(dt);
        });
    };
    if (renderer_) {
        renderer_->onFrameStep = frameStep;
    } else {
        headlessFrameClock_->onFrameStep = frameStep;
    }

    // Called on the tracker's worker.
    headTracker_->setOnHeadOffset([weak, queue](float x, float y) {
        queue->post([weak, x, y] {
            if (const auto self = weak.lock()) (*self)->applyHeadOffset(x, y);
        });
    });

    // Called on the leaderboard's worker: what the player must know about their scores, as a pop-up.
    gameCenter_.setNoticeHandler([weak, queue](const std::string& text) {
        queue->post([weak, text] {
            if (const auto self = weak.lock()) (*self)->showNotice(text);
        });
    });

    // A voice toggle that cannot start says why, as a notice.
    voice_->onUnavailable = [weak](const std::string& why) {
        if (const auto self = weak.lock()) (*self)->showNotice(why);
    };
    voice_->onCommandRecognized = [weak](const std::string& command) {
        const auto self = weak.lock();
        if (!self) return;
        VellamoorSessionController& session = **self;
        if (command == "twin") session.selectDie(VellamTacticalDieKind::twinRoyalSurge);
        session.playerRollAction(std::nullopt);
    };
}

// ---- Published state ----------------------------------------------------------------------------------

void VellamoorSessionController::setCountAloudEnabled(bool enabled) {
    publish("countAloudEnabled", countAloudEnabled_, enabled);
    countSpeaker_->isEnabled = enabled;
}

bool VellamoorSessionController::activeSeatIsValid() const {
    return world_->activePlayerIndex >= 0 && world_->activePlayerIndex < static_cast<int64_t>(world_->players.size());
}

std::optional<int64_t> VellamoorSessionController::seatPlayedHere() const {
    const auto& group = sharePlay_->groupSession();
    if (!sharePlay_->isSharePlayActive() || !group) return std::nullopt;
    return group->isHostedHere() ? 0 : 1;
}

void VellamoorSessionController::syncPublishedHUD() {
    const VellamoorWorld& w = *world_;
    publish("realmTitle", realmTitle_, std::string(rawValue(w.realm)));
    publish("rulesetTitle", rulesetTitle_, std::string(rawValue(w.ruleset)));
    publish("activeShotLabel", activeShotLabel_, std::string(rawValue(w.activeCinemaCamera.shotKind)));
    publish("activeLensBadge", activeLensBadge_,
            vellamLensBadge(w.activeCinemaCamera));
    publish("calloutText", calloutText_, w.activeBannerText);
    publish("prophecyRhyme", prophecyRhyme_, w.jungleProphecyRhyme);
    publish("lastRollNumber", lastRollNumber_, w.lastRolledValue);
    publish("snakeDangerPct", snakeDangerPct_, w.nextRollSnakeRiskPct);
    publish("ladderChancePct", ladderChancePct_, w.nextRollLadderChancePct);
    publish("playerCards", playerCards_, w.players);
    publish("activePlayerIdx", activePlayerIdx_, w.activePlayerIndex);
    changed_.emit("activeDie");  // the world keeps the kind; observers hear of it with the rest
    if (activeSeatIsValid()) {
        const VellamPlayer& seat = w.players[static_cast<size_t>(w.activePlayerIndex)];
        publish("activeTurnBanner", activeTurnBanner_,
                seat.name + " \u00B7 Step " + std::to_string(seat.currentTile) + "/100");
    }
    publish("canRollNow", canRollNow_, vellamHumanMayRollNow(w));
    publish("hudState", hudState_,
            VellamHUDStateSnapshot(w, language_, sharePlay_->isSharePlayActive(), countAloudEnabled_,
                                   tabletopFaceToFace_, musicMuted_, simulcamEnabled_, anamorphicScope_,
                                   voice_->isListening(), winnerName_, seatPlayedHere()));
}

// ---- Messages from the SharePlay peer -----------------------------------------------------------------

namespace {

// The receiving world is still playing out an earlier turn: a roll for the next one must wait.
bool busyWithTurn(const VellamoorWorld& world) {
    const auto& phase = world.turnPhase;
    return !phase.is<VellamTurnPhase::AwaitingRoll>() && !phase.is<VellamTurnPhase::MatchVictory>();
}

}  // namespace

void VellamoorSessionController::handleRemoteMessage(const Message& message) {
    if (message.as<Message::TurnRoll>()) {
        // The peer may throw again (after a six) or simply be a few frames ahead; dropping such a roll
        // would part the two matches for good, so it waits its turn, in arrival order.
        if (!heldRemoteRolls_.empty() || busyWithTurn(*world_)) {
            if (heldRemoteRolls_.size() < kMaxHeldRemoteRolls) heldRemoteRolls_.push_back(message);
            return;
        }
    }
    if (VellamoorSharePlayCoordinator::applySyncMessage(message, *world_)) afterRemoteMessageApplied(message);
}

void VellamoorSessionController::replayHeldRemoteRolls() {
    while (!heldRemoteRolls_.empty() && world_->turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
        const Message message = heldRemoteRolls_.front();
        heldRemoteRolls_.pop_front();
        if (VellamoorSharePlayCoordinator::applySyncMessage(message, *world_)) afterRemoteMessageApplied(message);
    }
}

void VellamoorSessionController::afterRemoteMessageApplied(const Message& message) {
    if (message.as<Message::MatchReset>()) {
        // A new shared match: rolls of the old one are void, and a rematch must rebuild this match.
        heldRemoteRolls_.clear();
        publish("winnerName", winnerName_, std::optional<std::string>());
        publish("humanSeatCount", humanSeatCount_, int64_t{2});
        publish("aiSeatCount", aiSeatCount_, int64_t{0});
    }
    rebaselineHopAndBumpCounters();
    playTribalJungleDrumBeat(false);
    syncPublishedHUD();
}

void VellamoorSessionController::rebaselineHopAndBumpCounters() {
    observedHopCount_ = world_->totalHopCompletedEvents;
    observedSharedBumpCount_ = world_->sharedTileBumpCount;
}

void VellamoorSessionController::applyHeadOffset(float x, float y) {
    auto& vcam = world_->vcam;
    vcam.headParallaxX = 0.3f * x + 0.7f * vcam.headParallaxX;
    vcam.headParallaxY = 0.3f * y + 0.7f * vcam.headParallaxY;
}

void VellamoorSessionController::playHaptic(KivWeaponHapticSignatureV1250 signature) { haptics_.play(signature); }
