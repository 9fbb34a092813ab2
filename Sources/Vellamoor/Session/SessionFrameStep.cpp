// The session's heartbeat: one world step per drawn frame and the feedback of every new world event.

#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include "Vellamoor/Session/ProceduralSounds.hpp"

#include <algorithm>

namespace {

// A phase change is a new case or a new tile, link or winner; the climb and slide progress that moves
// every frame does not count.
bool samePhaseIgnoringProgress(const VellamTurnPhase& a, const VellamTurnPhase& b) {
    if (a.value.index() != b.value.index()) return false;
    if (const auto* x = a.as<VellamTurnPhase::HoppingTiles>()) return x->targetTile == b.as<VellamTurnPhase::HoppingTiles>()->targetTile;
    if (const auto* x = a.as<VellamTurnPhase::ClimbingLadder>()) return x->ladderIndex == b.as<VellamTurnPhase::ClimbingLadder>()->ladderIndex;
    if (const auto* x = a.as<VellamTurnPhase::SlidingSerpent>()) return x->serpentIndex == b.as<VellamTurnPhase::SlidingSerpent>()->serpentIndex;
    if (const auto* x = a.as<VellamTurnPhase::MatchVictory>()) return x->winnerIndex == b.as<VellamTurnPhase::MatchVictory>()->winnerIndex;
    return true;
}

constexpr uint32_t kGold = 0xFFD60A;
constexpr uint32_t kRed = 0xFF453A;
constexpr KivGameFeelJuiceControllerV1030::Point kPopupPosition{0.5, 0.44};

}  // namespace

void VellamoorSessionController::stepFrame(float dt) {
    using Haptic = KivWeaponHapticSignatureV1250;
    VellamoorWorld& w = *world_;

    // The live-device check waits for the game to run a while, then goes as a task of its own.
    if (liveDeviceQADue_ && std::chrono::steady_clock::now() >= *liveDeviceQADue_) {
        liveDeviceQADue_.reset();
        const std::weak_ptr<VellamoorSessionController*> weak = alive_;
        mainQueue_.post([weak] {
            if (const auto self = weak.lock()) (*self)->executeLiveDeviceRealismQA();
        });
    }

    const VellamTurnPhase previous = w.turnPhase;
    w.step(dt);
    juice_->step(static_cast<double>(dt));  // a hit-stop does not hold the world back

    if (observedBounceCount_ < w.lastDiceBounceEventCount) {
        observedBounceCount_ = w.lastDiceBounceEventCount;
        playHaptic(Haptic::mk18CrispSear);
    }

    if (observedHopCount_ < w.totalHopCompletedEvents) {
        observedHopCount_ = w.totalHopCompletedEvents;
        playKalimbaStepNote(w.hopStepsCompletedThisTurn);
        if (activeSeatIsValid()) {
            countSpeaker_->speakStep(w.players[static_cast<size_t>(w.activePlayerIndex)].currentTile, language_,
                                     musicMuted_);
        }
        playHaptic(Haptic::mk18CrispSear);
        syncPublishedHUD();
    }

    if (observedSharedBumpCount_ < w.sharedTileBumpCount) {
        observedSharedBumpCount_ = w.sharedTileBumpCount;
        juice_->triggerImpact(0.42, 0.045, std::string("NECK & NECK!"), kGold, kPopupPosition);
        syncPublishedHUD();
    }

    if (!samePhaseIgnoringProgress(previous, w.turnPhase)) {
        if (w.turnPhase.is<VellamTurnPhase::HoppingTiles>()) {
            playTribalJungleDrumBeat(false);
        } else if (w.turnPhase.is<VellamTurnPhase::ClimbingLadder>()) {
            playHaptic(Haptic::conEdCoreElectricHum);
            if (!musicMuted_) playSweep(true);
            juice_->triggerImpact(0.45, 0.045, std::string("LADDER CLIMB!"), kGold, kPopupPosition);
        } else if (w.turnPhase.is<VellamTurnPhase::SlidingSerpent>()) {
            playHaptic(Haptic::benelliM4HeavyThump);
            if (!musicMuted_) playSweep(false);
            juice_->triggerImpact(0.8, 0.045, std::string("SNAKE SLIDE!"), kRed, kPopupPosition);
        } else if (const auto* victory = w.turnPhase.as<VellamTurnPhase::MatchVictory>()) {
            playHaptic(Haptic::substationPowerSurge);
            playTribalJungleDrumBeat(true);
            if (!musicMuted_) music_.startAdaptiveScore(KivMusicIntensityStateV950::victoryResolve, false);
            if (victory->winnerIndex >= 0 && victory->winnerIndex < static_cast<int64_t>(w.players.size())) {
                publish("winnerName", winnerName_,
                        std::optional<std::string>(w.players[static_cast<size_t>(victory->winnerIndex)].name));
            }
            w.dailyChallenge.submitDailyScoreToGameCenter(w.totalHarmonyPrestige, gameCenter_);
            // The Champion card comes first: a notice showing now goes back to the queue's front.
            noticesHeldUntil_ = noticeClock_ + kNoticeAfterWinSeconds;
            if (playerNotice_) {
                queuedNotices_.push_front(*playerNotice_);
                publish("playerNotice", playerNotice_, std::optional<std::string>());
            }
        }
        syncPublishedHUD();
    }

    // Peer rolls that had to wait are replayed as soon as this world is ready for them.
    replayHeldRemoteRolls();

    const bool rivalWaits = w.turnPhase.is<VellamTurnPhase::AwaitingRoll>() && activeSeatIsValid() &&
                            w.players[static_cast<size_t>(w.activePlayerIndex)].controllerKind ==
                                VellamPlayerControllerKind::amxRivalAI;
    if (rivalWaits) {
        rivalThinkAccum_ += dt;
        if (rivalThinkAccum_ >= kRivalThinkSeconds) {
            rivalThinkAccum_ = 0;
            const VellamTacticalDieKind die = w.chooseSmartDieForActiveRival();
            (void)w.throw3DDice(std::nullopt, die);
            playTribalJungleDrumBeat(false);
            playHaptic(Haptic::mk18CrispSear);
            syncPublishedHUD();
        }
    } else {
        rivalThinkAccum_ = 0;
    }

    advanceNotices(dt);

    uiFrameCounter_ += 1;
    // The roll hint follows the voice switch and the cards follow a two-device match's start and end at
    // the next frame, however slow the frames come.
    const bool seatsOrVoiceChanged =
        voice_->isListening() != hudState_.voiceListening || seatPlayedHere() != hudState_.seatPlayedHere;
    if (uiFrameCounter_ >= kPublishEveryFrames || seatsOrVoiceChanged) {
        uiFrameCounter_ = 0;
        syncPublishedHUD();
    }
}

void VellamoorSessionController::showNotice(const std::string& text) {
    if (text.empty() || queuedNotices_.size() >= kMaxQueuedNotices) return;
    queuedNotices_.push_back(text);
}

double VellamoorSessionController::noticeSeconds(std::string_view text) {
    return std::max(kNoticeMinimumSeconds, kNoticeBaseSeconds + static_cast<double>(text.size()) * kNoticeSecondsPerCharacter);
}

void VellamoorSessionController::advanceNotices(float dt) {
    noticeClock_ += static_cast<double>(dt);
    if (playerNotice_ && noticeClock_ >= noticeEnds_) publish("playerNotice", playerNotice_, std::optional<std::string>());
    if (playerNotice_ || queuedNotices_.empty() || noticeClock_ < noticesHeldUntil_) return;
    noticeEnds_ = noticeClock_ + noticeSeconds(queuedNotices_.front());
    publish("playerNotice", playerNotice_, std::optional<std::string>(std::move(queuedNotices_.front())));
    queuedNotices_.pop_front();
}
