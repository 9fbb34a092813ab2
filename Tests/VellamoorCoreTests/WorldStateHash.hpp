/*
 * Folds a whole world into one 64-bit number, so that two runs can be compared with a single
 * equality check. worldStateHash visits the fields in a fixed order and passes each to a
 * WorldStateHasher, whose typed methods all end in bytes(). Every byte is mixed into the result of
 * those before it, so the order of the calls is part of the digest: adding, dropping or moving a
 * field changes the values. Numbers go in by their bytes in memory, so digests compare only
 * between builds with the same field list and byte order.
 */
#pragma once
// A digest of a world's match state for determinism checks: FNV-1a over the exact bits of every
// simulated field. The camera output and the win odds are left out (they are refined separately),
// as are the daily record and the device, which depend on the day and the machine.

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// Holds nothing but the running hash. value() does not finish or reset it, so it may be read
// midway and more fields added after.
class WorldStateHasher {
public:
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            // XOR comes before the multiplication; swapping the two would give plain FNV-1, with
            // different digests.
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    void u64(uint64_t v) { bytes(&v, sizeof v); }
    void i64(int64_t v) { bytes(&v, sizeof v); }
    // The bit pattern is hashed, not the value: 0.0 and -0.0 differ although they compare equal,
    // and a NaN matches itself when its bits are the same.
    void f32(float v) { u64(std::bit_cast<uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void v3(const plat::float3& v) { f32(v.x); f32(v.y); f32(v.z); }
    void quat(const plat::quatf& q) { f32(q.x); f32(q.y); f32(q.z); f32(q.w); }
    // The length goes first to mark where a text ends. Without it "ab" then "c" would hash like
    // "a" then "bc".
    void text(std::string_view s) { u64(s.size()); bytes(s.data(), s.size()); }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

inline uint64_t worldStateHash(const VellamoorWorld& w) {
    WorldStateHasher h;
    h.u64(w.seed);
    h.u64(w.rngState);
    h.u64(static_cast<uint64_t>(w.realm));
    h.u64(static_cast<uint64_t>(w.ruleset));
    h.u64(static_cast<uint64_t>(w.selectedDieKind));
    for (const auto& [tile, element] : w.tileElementMap) {
        h.i64(tile);
        h.u64(static_cast<uint64_t>(element));
    }
    h.bytes(w.ecologyPixelsRGBA.data(), w.ecologyPixelsRGBA.size());
    // Only the frozen count of a serpent goes in; heads, tails and the ladders themselves do not,
    // so a different board layout alone leaves the digest unchanged.
    for (const auto& s : w.serpents) h.i64(s.frozenTurnsRemaining);
    for (const auto& p : w.players) {
        h.i64(p.id);
        h.text(p.name);
        h.text(p.shortLabel);
        h.u64(static_cast<uint64_t>(p.controllerKind));
        h.i64(p.currentTile);
        h.v3(p.visualWorldPos);
        h.f32(p.visualYaw);
        h.f32(p.visualScaleXZ);
        h.f32(p.visualScaleY);
        h.i64(p.fateSparks);
        h.u64(p.hasAegisShield);
        h.i64(p.laddersClimbed);
        h.i64(p.serpentsSurvived);
        h.i64(p.serpentsSlid);
        h.i64(p.turnsTaken);
    }
    h.i64(w.activePlayerIndex);
    // The index records which phase is active, and the visit below adds the data of the four
    // phases it names. Another phase adds its index alone.
    h.u64(w.turnPhase.value.index());
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The branches must be resolved at compile time, since each phase type has its own
            // members and a plain if would not compile for the others.
            if constexpr (std::is_same_v<C, VellamTurnPhase::HoppingTiles>) h.i64(c.targetTile);
            if constexpr (std::is_same_v<C, VellamTurnPhase::ClimbingLadder>) { h.i64(c.ladderIndex); h.f32(c.progress01); }
            if constexpr (std::is_same_v<C, VellamTurnPhase::SlidingSerpent>) { h.i64(c.serpentIndex); h.f32(c.progress01); }
            if constexpr (std::is_same_v<C, VellamTurnPhase::MatchVictory>) h.i64(c.winnerIndex);
        },
        w.turnPhase.value);
    for (const auto& d : w.diceBodies) {
        h.v3(d.position);
        h.v3(d.velocity);
        h.quat(d.orientation);
        h.v3(d.angularVelocity);
        h.u64(static_cast<uint64_t>(d.dieKind));
        h.u64(d.isSettled);
        h.i64(d.settledValue);
        h.i64(d.bounceCount);
        h.f32(d.settleTimer);
    }
    h.i64(w.lastRolledValue);
    h.i64(w.lastDiceBounceEventCount);
    h.i64(w.hopOriginTileThisTurn);
    h.i64(w.hopStepsCompletedThisTurn);
    h.i64(w.totalHopCompletedEvents);
    h.i64(w.sharedTileBumpCount);
    h.i64(w.leadChangesCount);
    h.text(w.leadSummaryText);
    h.text(w.lastTurnSummary);
    // No leader is hashed as -1, so a real player id must not take that value.
    h.i64(w.currentLeaderPlayerID.value_or(-1));
    h.f32(w.hopStepTimer);
    h.v3(w.hopFromPos);
    h.v3(w.hopToPos);
    h.u64(w.hopInProgress);
    h.text(w.jungleProphecyRhyme);
    h.f32(w.emeraldDomePulseIntensity);
    h.text(w.activeBannerText);
    h.f64(w.juiceKernel.trauma);
    h.f64(w.juiceKernel.hitStopRemaining);
    h.f64(w.juiceKernel.squashScaleX);
    h.f64(w.juiceKernel.squashScaleY);
    h.i64(w.juiceKernel.totalImpactCount);
    h.i64(w.totalHarmonyPrestige);
    h.i64(w.viralHighlightCount);
    for (const auto& p : w.celebrationParticles) {
        h.v3(p.position);
        h.v3(p.velocity);
        h.v3(p.color);
        h.f32(p.age);
        h.f32(p.lifetime);
    }
    for (const auto& f : w.recordedReplayFrames) {
        h.u64(f.dtMs);
        h.i64(f.moveForwardQ);
        h.i64(f.moveStrafeQ);
        h.i64(f.yawDeltaQ);
        h.u64(f.actionMask);
    }
    for (int64_t b : w.highlightTickBookmarks) h.i64(b);
    h.f32(w.elapsedSeconds);
    h.v3(w.latestRippleOrigin);
    h.f32(w.latestRippleRadius);
    h.f32(w.latestRippleAlpha);
    return h.value();
}
