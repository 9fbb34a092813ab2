#pragma once
// A digest of what a match has decided, for comparing two devices that simulated it with different
// frame times: the generator, the seats, the board's changing tiles, the counters and texts, the
// phase and the resting dice. Frame-time dependent fields (poses mid-animation, particles, camera,
// elapsed time) are left out.

#include "../VellamoorCoreTests/WorldStateHash.hpp"

inline uint64_t matchOutcomeDigest(const VellamoorWorld& w) {
    WorldStateHasher h;
    h.u64(w.rngState);
    h.u64(static_cast<uint64_t>(w.realm));
    h.u64(static_cast<uint64_t>(w.ruleset));
    h.u64(static_cast<uint64_t>(w.selectedDieKind));
    for (const auto& [tile, element] : w.tileElementMap) {
        h.i64(tile);
        h.u64(static_cast<uint64_t>(element));
    }
    for (const auto& s : w.serpents) h.i64(s.frozenTurnsRemaining);
    for (const auto& p : w.players) {
        h.text(p.name);
        h.u64(static_cast<uint64_t>(p.controllerKind));
        h.i64(p.currentTile);
        h.i64(p.fateSparks);
        h.u64(p.hasAegisShield);
        h.i64(p.laddersClimbed);
        h.i64(p.serpentsSurvived);
        h.i64(p.serpentsSlid);
        h.i64(p.turnsTaken);
    }
    h.i64(w.activePlayerIndex);
    h.u64(w.turnPhase.value.index());
    if (const auto* v = w.turnPhase.as<VellamTurnPhase::MatchVictory>()) h.i64(v->winnerIndex);
    for (const auto& d : w.diceBodies) {
        h.u64(d.isSettled);
        h.i64(d.settledValue);
        h.v3(d.position);
        h.quat(d.orientation);
    }
    h.i64(w.lastRolledValue);
    h.i64(w.lastDiceBounceEventCount);
    h.i64(w.totalHopCompletedEvents);
    h.i64(w.sharedTileBumpCount);
    h.i64(w.leadChangesCount);
    h.i64(w.totalHarmonyPrestige);
    h.i64(w.viralHighlightCount);
    h.u64(w.recordedReplayFrames.size());
    h.text(w.leadSummaryText);
    h.text(w.lastTurnSummary);
    h.text(w.activeBannerText);
    h.text(w.jungleProphecyRhyme);
    return h.value();
}
