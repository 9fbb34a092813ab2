/*
 * Flattens the world's state and the session's switches into one HUD snapshot, built whole by the
 * constructor. The constructor calls the two helpers for the lens text and the roll permission,
 * and settles the winner last, once the other fields are filled. The world is only read here, so a
 * later change to it needs a new snapshot to be seen.
 */
#include "VellamoorCore/HUD/HUDSnapshot.hpp"

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <cstdio>

// Rounds the focal length to whole millimetres and the stop to one decimal: 27.6 and 2.4 give
// "28mm f/2.4". Text too long for the buffer is cut short, not written past its end.
std::string VellamHUDStateSnapshot::lensBadge(float focalLengthMm, float fStop) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0fmm f/%.1f", static_cast<double>(focalLengthMm), static_cast<double>(fStop));
    return text;
}

bool VellamHUDStateSnapshot::canRoll(const VellamoorWorld& world) {
    // The index stays signed until it is checked, since a negative one cast to size_t would become
    // huge. With no players, even index 0 is refused.
    const int64_t index = world.activePlayerIndex;
    if (index < 0 || index >= static_cast<int64_t>(world.players.size())) return false;
    if (!world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) return false;
    return world.players[static_cast<size_t>(index)].controllerKind != VellamPlayerControllerKind::amxRivalAI;
}

VellamHUDStateSnapshot::VellamHUDStateSnapshot(const VellamoorWorld& world, VellamLanguage language,
                                               bool sharePlayActive, bool countAloudEnabled, bool tabletopFaceToFace,
                                               bool musicMuted, bool simulcamEnabled, bool anamorphicScope,
                                               bool voiceListening, std::optional<std::string> winnerOverride)
    : language(language),
      sharePlayActive(sharePlayActive),
      countAloudEnabled(countAloudEnabled),
      realmTitle(rawValue(world.realm)),
      rulesetMode(world.ruleset),
      isTwoPlayerBoardGame(world.isTwoPlayerBoardGame()),
      tabletopFaceToFace(tabletopFaceToFace),
      activeShotLabel(rawValue(world.activeCinemaCamera.shotKind)),
      activeLensBadge(lensBadge(world.activeCinemaCamera.focalLengthMm, world.activeCinemaCamera.fStop)),
      calloutText(world.activeBannerText),
      lastTurnSummary(world.lastTurnSummary),
      leadSummaryText(world.leadSummaryText),
      prophecyRhyme(world.jungleProphecyRhyme),
      activeDie(world.selectedDieKind),
      lastRollNumber(world.lastRolledValue),
      canRollNow(canRoll(world)),
      snakeDangerPct(world.nextRollSnakeRiskPct),
      ladderChancePct(world.nextRollLadderChancePct),
      playerCards(world.players),
      activePlayerIdx(world.activePlayerIndex),
      musicMuted(musicMuted),
      simulcamEnabled(simulcamEnabled),
      anamorphicScope(anamorphicScope),
      voiceListening(voiceListening) {
    // A given name wins over the world's phase, even an empty string or before any victory.
    if (winnerOverride) {
        winnerName = std::move(winnerOverride);
    } else if (const auto* victory = world.turnPhase.as<VellamTurnPhase::MatchVictory>()) {
        // With two players, a winnerIndex of 2 or -1 names nobody.
        if (victory->winnerIndex >= 0 && victory->winnerIndex < static_cast<int64_t>(world.players.size())) {
            winnerName = world.players[static_cast<size_t>(victory->winnerIndex)].name;
        }
    }
}
