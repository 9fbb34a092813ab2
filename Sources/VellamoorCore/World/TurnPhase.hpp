/*
 * Holds the current stage of a turn as one value that is exactly one of six cases, each carrying
 * just the data it needs. The named functions build a phase, and is and as ask which case it
 * holds, so a payload cannot be read under the wrong case.
 */
#pragma once
// The turn state with its payloads. Two phases are equal when they are the same case with equal
// payloads (progress compared exactly).

#include <cstdint>
#include <variant>

struct VellamTurnPhase {
    struct HoppingTiles {
        int64_t targetTile = 1;
        bool operator==(const HoppingTiles&) const = default;
    };
    struct ClimbingLadder {
        int64_t ladderIndex = 0;
        // Share of the way covered. The climb stores values below 1; on reaching 1 it finishes the
        // turn instead of storing the phase.
        float progress01 = 0.0f;
        bool operator==(const ClimbingLadder&) const = default;
    };
    struct SlidingSerpent {
        int64_t serpentIndex = 0;
        float progress01 = 0.0f;
        bool operator==(const SlidingSerpent&) const = default;
    };
    struct MatchVictory {
        int64_t winnerIndex = 0;
        bool operator==(const MatchVictory&) const = default;
    };
    struct AwaitingRoll {
        bool operator==(const AwaitingRoll&) const = default;
    };
    struct RollingDice {
        bool operator==(const RollingDice&) const = default;
    };

    // Cases in declaration order.
    using Value = std::variant<HoppingTiles, ClimbingLadder, SlidingSerpent, MatchVictory, AwaitingRoll, RollingDice>;
    // Set explicitly, because a default-built variant would hold its first case, HoppingTiles.
    Value value = AwaitingRoll{};

    static VellamTurnPhase hoppingTiles(int64_t targetTile) { return {HoppingTiles{targetTile}}; }
    static VellamTurnPhase climbingLadder(int64_t ladderIndex, float progress01) {
        return {ClimbingLadder{ladderIndex, progress01}};
    }
    static VellamTurnPhase slidingSerpent(int64_t serpentIndex, float progress01) {
        return {SlidingSerpent{serpentIndex, progress01}};
    }
    static VellamTurnPhase matchVictory(int64_t winnerIndex) { return {MatchVictory{winnerIndex}}; }
    static VellamTurnPhase awaitingRoll() { return {AwaitingRoll{}}; }
    static VellamTurnPhase rollingDice() { return {RollingDice{}}; }

    template <typename Case>
    bool is() const { return std::holds_alternative<Case>(value); }
    // Null when the phase is another case. The pointer leads into this object, so it must not be
    // used after a new phase has been assigned.
    template <typename Case>
    const Case* as() const { return std::get_if<Case>(&value); }

    bool operator==(const VellamTurnPhase&) const = default;
};
