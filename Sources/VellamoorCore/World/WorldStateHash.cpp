/*
 * Reduces a world to one 64-bit number by feeding chosen fields, in a fixed order, through an
 * FNV-1a hasher. Two const methods share that hasher class: stateHash() takes in a wide range of
 * fields, down to poses, timers, particles and the contents of the replay, while
 * matchOutcomeHash() keeps to the course of the match. FNV-1a depends on order, so moving, adding
 * or dropping a field changes the result even for an unchanged world. Neither method feeds the
 * seats' win percentages or the next-roll chances.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/Fnv1a.hpp"

#include <bit>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

// FNV-1a over exact bits: every value is widened to 64 bits first, floats by their bit pattern, texts
// after their length, so that "ab" + "c" and "a" + "bc" differ and -0.0 differs from 0.0.
class StateHasher {
public:
    void bytes(const void* data, size_t size) { hash_.bytes(data, size); }
    void u64(uint64_t value) { hash_.littleEndian(value); }
    // The cast keeps the two's complement bits, so -1 goes in as 0xFFFFFFFFFFFFFFFF and stays
    // distinct from 1.
    void i64(int64_t value) { hash_.littleEndian(static_cast<uint64_t>(value)); }
    // 1.0f has the bits 0x3F800000 and goes in as 0x000000003F800000, while the double 1.0 goes in
    // as 0x3FF0000000000000, so switching a field between float and double changes the hash.
    void f32(float value) { u64(std::bit_cast<uint32_t>(value)); }
    void f64(double value) { u64(std::bit_cast<uint64_t>(value)); }
    void v3(const plat::float3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void quat(const plat::quatf& q) {
        f32(q.x);
        f32(q.y);
        f32(q.z);
        f32(q.w);
    }
    void text(std::string_view s) {
        u64(s.size());
        hash_.bytes(s);
    }
    uint64_t value() const { return hash_.value(); }

private:
    plat::Fnv1a64 hash_;
};

}  // namespace

// Covers presentation as well as rules: two worlds with the same tiles and sparks still differ
// here if a seat stands at another yaw or a particle has another age. Use matchOutcomeHash() where
// such differences should not count.
uint64_t VellamoorWorld::stateHash() const {
    StateHasher h;
    h.u64(seed);
    h.u64(rngState);
    h.u64(static_cast<uint64_t>(realm));
    h.u64(static_cast<uint64_t>(ruleset));
    h.u64(static_cast<uint64_t>(selectedDieKind));
    // Pairs go in as the map iterates them, so that order is part of the result.
    for (const auto& [tile, element] : tileElementMap) {
        h.i64(tile);
        h.u64(static_cast<uint64_t>(element));
    }
    // The element count is passed as the byte count, which holds only while each element is one
    // byte wide.
    h.bytes(ecologyPixelsRGBA.data(), ecologyPixelsRGBA.size());
    // Of a serpent only the freeze counter is hashed; its head and tail tiles are not, here or in
    // matchOutcomeHash().
    for (const auto& serpent : serpents) h.i64(serpent.frozenTurnsRemaining);
    for (const auto& seat : players) {
        h.i64(seat.id);
        h.text(seat.name);
        h.text(seat.shortLabel);
        h.u64(static_cast<uint64_t>(seat.controllerKind));
        h.i64(seat.currentTile);
        h.v3(seat.visualWorldPos);
        h.f32(seat.visualYaw);
        h.f32(seat.visualScaleXZ);
        h.f32(seat.visualScaleY);
        h.i64(seat.fateSparks);
        h.u64(seat.hasAegisShield);
        h.i64(seat.laddersClimbed);
        h.i64(seat.serpentsSurvived);
        h.i64(seat.serpentsSlid);
        h.i64(seat.turnsTaken);
    }
    h.i64(activePlayerIndex);
    // The index goes in before the payload to keep phases apart: hopping to tile 3 and a victory
    // of seat 3 both feed the payload 3 and differ only here. Reordering the variant's
    // alternatives therefore changes the hash.
    h.u64(turnPhase.value.index());
    // A phase without a branch below adds nothing beyond its index. The decay strips the const
    // reference from the argument's type; without it no comparison would match and the payloads
    // would silently drop out.
    std::visit(
        [&](const auto& phase) {
            using Phase = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<Phase, VellamTurnPhase::HoppingTiles>) {
                h.i64(phase.targetTile);
            } else if constexpr (std::is_same_v<Phase, VellamTurnPhase::ClimbingLadder>) {
                h.i64(phase.ladderIndex);
                h.f32(phase.progress01);
            } else if constexpr (std::is_same_v<Phase, VellamTurnPhase::SlidingSerpent>) {
                h.i64(phase.serpentIndex);
                h.f32(phase.progress01);
            } else if constexpr (std::is_same_v<Phase, VellamTurnPhase::MatchVictory>) {
                h.i64(phase.winnerIndex);
            }
        },
        turnPhase.value);
    // The full motion state goes in, so dice at the same place with different velocities give
    // different hashes.
    for (const auto& die : diceBodies) {
        h.v3(die.position);
        h.v3(die.velocity);
        h.quat(die.orientation);
        h.v3(die.angularVelocity);
        h.u64(static_cast<uint64_t>(die.dieKind));
        h.u64(die.isSettled);
        h.i64(die.settledValue);
        h.i64(die.bounceCount);
        h.f32(die.settleTimer);
    }
    h.i64(lastRolledValue);
    h.i64(lastDiceBounceEventCount);
    h.i64(hopOriginTileThisTurn);
    h.i64(hopStepsCompletedThisTurn);
    h.i64(totalHopCompletedEvents);
    h.i64(sharedTileBumpCount);
    h.i64(leadChangesCount);
    h.text(leadSummaryText);
    h.text(lastTurnSummary);
    // No leader is fed as -1, so the field takes up one value whether or not it is set.
    h.i64(currentLeaderPlayerID.value_or(-1));
    h.f32(hopStepTimer);
    h.v3(hopFromPos);
    h.v3(hopToPos);
    h.u64(hopInProgress);
    h.text(jungleProphecyRhyme);
    h.f32(emeraldDomePulseIntensity);
    h.text(activeBannerText);
    h.f64(juiceKernel.trauma);
    h.f64(juiceKernel.hitStopRemaining);
    h.f64(juiceKernel.squashScaleX);
    h.f64(juiceKernel.squashScaleY);
    h.i64(juiceKernel.totalImpactCount);
    h.i64(totalHarmonyPrestige);
    h.i64(viralHighlightCount);
    for (const auto& particle : celebrationParticles) {
        h.v3(particle.position);
        h.v3(particle.velocity);
        h.v3(particle.color);
        h.f32(particle.age);
        h.f32(particle.lifetime);
    }
    // Every recorded input goes in, so the cost grows with the length of the recording.
    for (const auto& frame : recordedReplayFrames) {
        h.u64(frame.dtMs);
        h.i64(frame.moveForwardQ);
        h.i64(frame.moveStrafeQ);
        h.i64(frame.yawDeltaQ);
        h.u64(frame.actionMask);
    }
    for (int64_t bookmark : highlightTickBookmarks) h.i64(bookmark);
    h.f32(elapsedSeconds);
    h.v3(latestRippleOrigin);
    h.f32(latestRippleRadius);
    h.f32(latestRippleAlpha);
    return h.value();
}

// Skips the seed, the ecology pixels, seat ids and short labels, visual poses, hop and phase
// progress, effects and elapsed time. The current generator state is still included, so two
// matches with equal boards differ if their generators stand at different points.
uint64_t VellamoorWorld::matchOutcomeHash() const {
    StateHasher h;
    h.u64(rngState);
    h.u64(static_cast<uint64_t>(realm));
    h.u64(static_cast<uint64_t>(ruleset));
    h.u64(static_cast<uint64_t>(selectedDieKind));
    for (const auto& [tile, element] : tileElementMap) {
        h.i64(tile);
        h.u64(static_cast<uint64_t>(element));
    }
    for (const auto& serpent : serpents) h.i64(serpent.frozenTurnsRemaining);
    for (const auto& seat : players) {
        h.text(seat.name);
        h.u64(static_cast<uint64_t>(seat.controllerKind));
        h.i64(seat.currentTile);
        h.i64(seat.fateSparks);
        h.u64(seat.hasAegisShield);
        h.i64(seat.laddersClimbed);
        h.i64(seat.serpentsSurvived);
        h.i64(seat.serpentsSlid);
        h.i64(seat.turnsTaken);
    }
    h.i64(activePlayerIndex);
    h.u64(turnPhase.value.index());
    // Victory is the one phase whose payload counts here; a climb at progress 0.2 and one at 0.8
    // feed the same phase value.
    if (const auto* victory = turnPhase.as<VellamTurnPhase::MatchVictory>()) h.i64(victory->winnerIndex);
    // Settled flag, value and pose are enough here; velocities, spin, bounce counts and settle
    // timers are left out.
    for (const auto& die : diceBodies) {
        h.u64(die.isSettled);
        h.i64(die.settledValue);
        h.v3(die.position);
        h.quat(die.orientation);
    }
    h.i64(lastRolledValue);
    h.i64(lastDiceBounceEventCount);
    h.i64(totalHopCompletedEvents);
    h.i64(sharedTileBumpCount);
    h.i64(leadChangesCount);
    h.i64(totalHarmonyPrestige);
    h.i64(viralHighlightCount);
    // Just the number of frames is hashed, so recordings of equal length with different inputs
    // look alike to this method.
    h.u64(recordedReplayFrames.size());
    h.text(leadSummaryText);
    h.text(lastTurnSummary);
    h.text(activeBannerText);
    h.text(jungleProphecyRhyme);
    return h.value();
}
