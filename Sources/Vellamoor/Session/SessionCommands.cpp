// Everything a player can ask of the session: rolls, keys, cycles, switches and match starters.

#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include "Vellamoor/Session/ProceduralSounds.hpp"

// A roll refused by a test here or by the world makes no sound, sends no message and uses up no
// turn number. Rival seats are turned away because stepFrame() throws for them after their
// thinking time. The swipe may be empty, as it is from the space bar.
void VellamoorSessionController::playerRollAction(std::optional<plat::float2> swipe) {
    VellamoorWorld& w = *world_;
    if (!w.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) return;
    if (!activeSeatIsValid()) return;
    if (w.players[static_cast<size_t>(w.activePlayerIndex)].controllerKind == VellamPlayerControllerKind::amxRivalAI) {
        return;
    }
    // The peer's rolls that are still waiting come first; throwing now would part the two matches.
    if (!heldRemoteRolls_.empty()) return;

    // Read before the throw: the peer is sent the generator state the throw started from, not the
    // one it left behind.
    const uint64_t rng = w.rngState;
    const VellamTacticalDieKind requested = w.selectedDieKind;
    if (!w.throw3DDice(swipe)) return;
    sharePlayTurnCounter_ += 1;

    if (sharePlay_->messenger() && sharePlay_->isSharePlayActive()) {
        const std::weak_ptr<VellamoorSessionController*> weak = alive_;
        // Turn and seat are copied now because the task runs later, when the match may have moved
        // on to another seat.
        const int64_t turn = sharePlayTurnCounter_;
        const int64_t seat = w.activePlayerIndex;
        const VellamTacticalDieKind thrown = w.selectedDieKind;  // the world may have substituted the kind
        mainQueue_.post([weak, turn, seat, rng, swipe, thrown] {
            if (const auto self = weak.lock()) (*self)->sharePlay_->sendTurnRoll(turn, seat, rng, swipe, thrown);
        });
    }

    // Muting silences this drum, but the haptic is played either way.
    playTribalJungleDrumBeat(false);
    playHaptic(KivWeaponHapticSignatureV1250::magnum50HandCannon);
    // Telemetry names the kind the player asked for, while the peer is told the kind that was
    // thrown; the two can differ.
    telemetry_.track(DrumveilTelemetryEvent::coreAction("roll_" + std::string(rawValue(requested))));
    syncPublishedHUD();
}

void VellamoorSessionController::handleKeyDown(const VellamKeyDownEvent& event) {
    // A held key acts once. Without the repeat test, holding V would keep switching voice on and
    // off.
    if (event.hasCommandModifier() || event.isRepeat) return;
    // Scancodes name key positions, not letters, so the keys stay in the same place on every
    // keyboard layout.
    switch (event.scancode) {
        case SDL_SCANCODE_A: toggleAnamorphic(); break;
        case SDL_SCANCODE_C: cycleCamera(); break;
        case SDL_SCANCODE_V: toggleVoice(); break;
        case SDL_SCANCODE_R: cycleRealm(); break;
        case SDL_SCANCODE_T: toggleTabletopFlip(); break;
        case SDL_SCANCODE_1: selectDie(VellamTacticalDieKind::ivoryClassic); break;
        case SDL_SCANCODE_2: selectDie(VellamTacticalDieKind::precisionObsidian); break;
        case SDL_SCANCODE_3: selectDie(VellamTacticalDieKind::emberHighRoller); break;
        case SDL_SCANCODE_4: selectDie(VellamTacticalDieKind::twinRoyalSurge); break;
        case SDL_SCANCODE_L: cycleLensPreset(); break;
        case SDL_SCANCODE_M: toggleRuleset(); break;
        case SDL_SCANCODE_SPACE: playerRollAction(std::nullopt); break;
        default: break;
    }
}

void VellamoorSessionController::selectDie(VellamTacticalDieKind kind) {
    // Whether the seat can pay for the kind is the throw's decision, not the selection's.
    changed_.emit("activeDie");
    // The emit comes before this change, so a listener that reads the world while it is being
    // called still finds the previous kind.
    world_->selectDie(kind);
    playHaptic(KivWeaponHapticSignatureV1250::mk18CrispSear);
    syncPublishedHUD();
}

// Unlike the match starters, this neither configures a new match nor drops the peer's held rolls.
void VellamoorSessionController::toggleRuleset() {
    world_->setRuleset(world_->ruleset == VellamRulesetMode::elementalVellam ? VellamRulesetMode::classicPure
                                                                             : VellamRulesetMode::elementalVellam);
    syncPublishedHUD();
}

void VellamoorSessionController::toggleTabletopFlip() {
    publish("tabletopFaceToFace", tabletopFaceToFace_, !tabletopFaceToFace_);
    syncPublishedHUD();
}

void VellamoorSessionController::toggleAnamorphic() {
    publish("anamorphicScope", anamorphicScope_, !anamorphicScope_);
    // The flag is kept twice, for the HUD and for the camera. Copying it after publish() gives the
    // camera the new value; before it, the two would disagree.
    world_->vcam.anamorphicScopeEnabled = anamorphicScope_;
    syncPublishedHUD();
}

// No HUD sync is needed here: stepFrame() compares isListening() with the published state and
// syncs on the next frame when they differ.
void VellamoorSessionController::toggleVoice() { voice_->toggleVoiceRoll(); }

void VellamoorSessionController::cycleCamera() {
    world_->cameraMode = nextCase(world_->cameraMode);
    syncPublishedHUD();
}

void VellamoorSessionController::cycleRealm() {
    world_->realm = nextCase(world_->realm);
    // Must follow the realm change, because the score is chosen from the world's current realm.
    music_.startAdaptiveScore(musicState(world_->realm), musicMuted_);
    syncPublishedHUD();
}

// Goes from no override through 24, 35, 50 and 85 mm and back to none. Comparing floats with ==
// works because these whole numbers are stored exactly; a value set elsewhere, such as 40,
// restarts the cycle at 24.
void VellamoorSessionController::cycleLensPreset() {
    auto& lens = world_->vcam.manualLensOverrideMm;
    if (!lens) {
        lens = 24.0f;
    } else if (*lens == 24.0f) {
        lens = 35.0f;
    } else if (*lens == 35.0f) {
        lens = 50.0f;
    } else if (*lens == 50.0f) {
        lens = 85.0f;
    } else if (*lens == 85.0f) {
        lens = std::nullopt;
    } else {
        lens = 24.0f;
    }
    syncPublishedHUD();
}

void VellamoorSessionController::toggleMute() {
    publish("musicMuted", musicMuted_, !musicMuted_);
    // Muting is a dry run: the loop already playing goes on; un-muting starts the realm's loop again.
    music_.startAdaptiveScore(musicState(world_->realm), musicMuted_);
    syncPublishedHUD();
}

void VellamoorSessionController::toggleLiveSimulcam() {
    publish("simulcamEnabled", simulcamEnabled_, !simulcamEnabled_);
    auto& vcam = world_->vcam;
    vcam.isSimulcamActive = simulcamEnabled_;
    if (simulcamEnabled_) {
        headTracker_->start();
    } else {
        headTracker_->stop();
        // Without these zeros the camera would keep the last tilt and parallax it was given after
        // tracking has stopped.
        vcam.devicePitchRad = 0;
        vcam.deviceRollRad = 0;
        vcam.deviceYawRad = 0;
        vcam.headParallaxX = 0;
        vcam.headParallaxY = 0;
    }
    syncPublishedHUD();
}

void VellamoorSessionController::startNewMatch(int64_t humans, int64_t rivals,
                                               std::optional<VellamRulesetMode> rulesetOverride) {
    publish("humanSeatCount", humanSeatCount_, humans);
    publish("aiSeatCount", aiSeatCount_, rivals);
    // stepFrame() sets the name at a victory, so the last match's winner would otherwise still be
    // published during the new one.
    publish("winnerName", winnerName_, std::optional<std::string>());
    world_->configureMatch(humans, rivals, rulesetOverride);
    heldRemoteRolls_.clear();  // they belong to the match that is gone
    // stepFrame() reacts to a hop only when the world's count exceeds the one it has observed.
    // With 40 observed and a world counting from 0 again, the first 40 hops would pass in silence,
    // so this has to come after the match is configured.
    rebaselineHopAndBumpCounters();
    // A victory switches the score to its own piece; this brings the realm's back.
    music_.startAdaptiveScore(musicState(world_->realm), musicMuted_);
    telemetry_.track(DrumveilTelemetryEvent::coreAction("new_match_" + std::to_string(humans) + "h_" +
                                                        std::to_string(rivals) + "ai"));
    syncPublishedHUD();
}

// The world's quick start takes no seat counts, so the 2 and 0 published here have to agree with
// what it sets up.
void VellamoorSessionController::startTwoPlayerClassicQuick() {
    publish("humanSeatCount", humanSeatCount_, int64_t{2});
    publish("aiSeatCount", aiSeatCount_, int64_t{0});
    publish("winnerName", winnerName_, std::optional<std::string>());
    world_->configureTwoPlayerClassicBoardGame();
    heldRemoteRolls_.clear();
    rebaselineHopAndBumpCounters();
    telemetry_.track(DrumveilTelemetryEvent::coreAction("new_match_2p_classic"));
    syncPublishedHUD();
}

void VellamoorSessionController::startSharePlaySession() {
    // The seed is fixed when the player asks, whereas the ruleset is read when the task runs, so a
    // ruleset change in between is included.
    const uint64_t seed = services_.wallClockSeconds() ^ kSharePlaySeedSalt;
    const std::weak_ptr<VellamoorSessionController*> weak = alive_;
    mainQueue_.post([weak, seed] {
        // What is locked is a shared cell holding the controller's address, not the controller.
        // The lock fails once that cell is gone, and holding it does not prolong the controller's
        // life.
        const auto self = weak.lock();
        if (!self) return;
        VellamoorSessionController& session = **self;
        session.sharePlay_->startSharePlayMatch(seed, session.world_->ruleset);
        session.syncPublishedHUD();  // the coordinator's status and flags reach the HUD
    });
}

// ---- Procedural sounds ------------------------------------------------------------------------------

void VellamoorSessionController::playTribalJungleDrumBeat(bool intense) {
    if (musicMuted_) return;
    playProceduralSound(VellamProceduralSounds::drum(intense));
}

void VellamoorSessionController::playKalimbaStepNote(int64_t stepIndex) {
    if (musicMuted_) return;
    playProceduralSound(VellamProceduralSounds::kalimba(stepIndex));
}

// Unlike the drum and the kalimba note, this does not look at the mute switch; stepFrame() tests
// it before calling, and a new caller must do the same.
void VellamoorSessionController::playSweep(bool rising) { playProceduralSound(VellamProceduralSounds::sweep(rising)); }

// The node is made with the first sound. One format is enough because drum, kalimba and sweep
// buffers are all built by the same render() with the same format.
void VellamoorSessionController::ensureSynthReady(const plat::AudioFormat& format) {
    if (drumConfigured_) return;
    // The node keeps this first format; a node the mixer could not place stays silent for good.
    drumPlayerNode_ = drumSynthEngine_.makePlayerNode(format);
    drumConfigured_ = true;
}

// A null buffer is dropped, so a sound that could not be made is just not heard. As an example of
// the queue, a kalimba note scheduled 0.1 s into a 0.48 s drum starts about 0.38 s later.
void VellamoorSessionController::playProceduralSound(const std::shared_ptr<plat::PcmBuffer>& buffer) {
    if (!buffer) return;
    ensureSynthReady(buffer->format());
    // Queued behind what is already scheduled: sounds never overlap, each waits for the one before.
    if (!drumPlayerNode_->scheduleBuffer(buffer)) return;
    drumPlayerNode_->play();
}
