/*
 * Copies the world and the session's flags into one flat record that can be drawn later without
 * the world. The constructor fills most fields straight from its arguments and calls the lens
 * badge and roll permission helpers while the world is at hand; only the winner needs a decision
 * in its body, since it can come from two sources. vellamSeatPlayer works the other way round, on
 * a finished snapshot, from its cards and the seat played here.
 */
#include "VellamoorCore/HUD/VellamHUDState.hpp"

#include "VellamoorCore/World/SeatNames.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <algorithm>
#include <cstdio>

// A focal length of 35 and an f-stop of 2.8 give "35mm f/2.8".
std::string vellamLensBadge(const VellamEvaluatedCinemaCamera& camera) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.0fmm f/%.1f", static_cast<double>(camera.focalLengthMm),
                                static_cast<double>(camera.fStop));
    if (n < 0) return {};
    // snprintf returns the length the whole text would have had, even when it cut it; the cap of
    // 63 keeps the string within the characters written.
    return std::string(buffer, static_cast<size_t>(std::min<int>(n, static_cast<int>(sizeof buffer) - 1)));
}

bool vellamHumanMayRollNow(const VellamoorWorld& world) {
    const int64_t index = world.activePlayerIndex;
    // Tested on the signed value before any seat is read, so -1 cannot turn into a huge unsigned
    // index.
    if (index < 0 || index >= static_cast<int64_t>(world.players.size())) return false;
    if (!world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) return false;
    return world.players[static_cast<size_t>(index)].controllerKind != VellamPlayerControllerKind::amxRivalAI;
}

VellamHUDStateSnapshot::VellamHUDStateSnapshot(const VellamoorWorld& world, VellamLanguage language_,
                                               bool sharePlayActive_, bool countAloudEnabled_,
                                               bool tabletopFaceToFace_, bool musicMuted_, bool simulcamEnabled_,
                                               bool anamorphicScope_, bool voiceListening_,
                                               const std::optional<std::string>& winnerOverride,
                                               std::optional<int64_t> seatPlayedHere_)
    : language(language_),
      sharePlayActive(sharePlayActive_),
      countAloudEnabled(countAloudEnabled_),
      realmTitle(rawValue(world.realm)),
      rulesetMode(world.ruleset),
      isTwoPlayerBoardGame(world.isTwoPlayerBoardGame()),
      tabletopFaceToFace(tabletopFaceToFace_),
      activeShotLabel(rawValue(world.activeCinemaCamera.shotKind)),
      activeLensBadge(vellamLensBadge(world.activeCinemaCamera)),
      calloutText(world.activeBannerText),
      lastTurnSummary(world.lastTurnSummary),
      leadSummaryText(world.leadSummary(language_)),
      prophecyRhyme(world.jungleProphecyRhyme),
      activeDie(world.selectedDieKind),
      lastRollNumber(world.lastRolledValue),
      canRollNow(vellamHumanMayRollNow(world)),
      snakeDangerPct(world.nextRollSnakeRiskPct),
      ladderChancePct(world.nextRollLadderChancePct),
      playerCards(world.players),
      activePlayerIdx(world.activePlayerIndex),
      musicMuted(musicMuted_),
      simulcamEnabled(simulcamEnabled_),
      anamorphicScope(anamorphicScope_),
      voiceListening(voiceListening_),
      seatPlayedHere(seatPlayedHere_) {
    const auto& seats = world.players;
    // Asked first, so an override wins even when the world's phase names another seat.
    if (winnerOverride) {
        // The session names the winner by the world's name for the seat; the card shows the HUD's.
        const auto seat = std::find_if(seats.begin(), seats.end(), [&](const VellamPlayer& p) { return p.name == *winnerOverride; });
        winnerName = seat == seats.end() ? *winnerOverride : vellamSeatName(language, seats, static_cast<size_t>(seat - seats.begin()));
    } else if (const auto* victory = world.turnPhase.as<VellamTurnPhase::MatchVictory>()) {
        // An index outside the seats leaves winnerName empty, and the view then draws no victory
        // card.
        if (victory->winnerIndex >= 0 && victory->winnerIndex < static_cast<int64_t>(seats.size())) {
            winnerName = vellamSeatName(language, seats, static_cast<size_t>(victory->winnerIndex));
        }
    }
}

VellamSeatPlayer vellamSeatPlayer(const VellamHUDStateSnapshot& state, size_t seat) {
    if (seat >= state.playerCards.size()) return VellamSeatPlayer::personHere;
    const VellamPlayer& p = state.playerCards[seat];
    // The controller kind is asked before seatPlayedHere, so a computer seat stays a computer in a
    // two-device match.
    if (p.controllerKind == VellamPlayerControllerKind::amxRivalAI) return VellamSeatPlayer::computer;
    if (p.controllerKind == VellamPlayerControllerKind::remoteCoop) return VellamSeatPlayer::personElsewhere;
    // Compares the player's id, not the position: with 0 played here, a person's card of id 1 is
    // elsewhere.
    if (state.seatPlayedHere && *state.seatPlayedHere != p.id) return VellamSeatPlayer::personElsewhere;
    return VellamSeatPlayer::personHere;
}
