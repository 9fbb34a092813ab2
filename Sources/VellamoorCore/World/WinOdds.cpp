// Win odds from seeded playouts, next-roll chances and the explorers' die choice. Both analyses read the
// world only; the playouts run on a private generator derived from the odds seed and the position, so the
// match generator never moves and the same position always gives the same percentages.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/Rounding.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr int64_t kPlayouts = 320;
constexpr int64_t kRollBudget = 96;
constexpr int64_t kLastTile = 100;
constexpr int64_t kTileCount = kLastTile + 1;

bool isBoardTile(int64_t tile) { return tile >= 0 && tile <= kLastTile; }

// One precomputed move: where a totem on a tile ends after a roll, and where it ends instead when its
// ward absorbs the serpent at the landing (the serpent's head; equal to `to` when nothing bites).
struct PlayoutMove {
    uint8_t to = 0;
    uint8_t wardedTo = 0;
};
using PlayoutMoveTable = std::array<PlayoutMove, kTileCount * 6>;

// Folds the jump table and the finishing rule into one table indexed by tile·6 + (roll − 1), so a playout
// roll costs one array read. Links with a tile off the board are left out: they could index past the table.
PlayoutMoveTable buildPlayoutMoves(const std::vector<VellamLadderLink>& ladders,
                                   const std::vector<VellamSerpentLink>& serpents, bool bounceBack) {
    std::array<uint8_t, kTileCount> jump{};
    for (int64_t i = 0; i < kTileCount; ++i) jump[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (const auto& ladder : ladders) {
        if (isBoardTile(ladder.startTile) && isBoardTile(ladder.endTile)) {
            jump[static_cast<size_t>(ladder.startTile)] = static_cast<uint8_t>(ladder.endTile);
        }
    }
    for (const auto& serpent : serpents) {
        if (serpent.frozenTurnsRemaining == 0 && isBoardTile(serpent.headTile) && isBoardTile(serpent.tailTile)) {
            jump[static_cast<size_t>(serpent.headTile)] = static_cast<uint8_t>(serpent.tailTile);
        }
    }
    PlayoutMoveTable moves{};
    for (int64_t tile = 0; tile < kTileCount; ++tile) {
        for (int64_t roll = 1; roll <= 6; ++roll) {
            const int64_t reached = tile + roll;
            const int64_t b = bounceBack ? (reached > kLastTile ? 2 * kLastTile - reached : reached)
                                         : std::min(reached, kLastTile);
            const uint8_t k = jump[static_cast<size_t>(b)];
            PlayoutMove& move = moves[static_cast<size_t>(tile * 6 + roll - 1)];
            move.to = k;
            move.wardedTo = k < b ? static_cast<uint8_t>(b) : k;
        }
    }
    return moves;
}

int64_t percentOf(int64_t part, int64_t whole) {
    return static_cast<int64_t>(
        plat::roundHalfAwayFromZero(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

}  // namespace

const VellamPlayer* VellamoorWorld::activeSeat() const {
    if (activePlayerIndex < 0 || activePlayerIndex >= static_cast<int64_t>(players.size())) return nullptr;
    return &players[static_cast<size_t>(activePlayerIndex)];
}

void VellamoorWorld::selectDie(VellamTacticalDieKind kind) {
    selectedDieKind = kind;
    recomputeAllWinOddsAndNextRollTelemetry();
}

void VellamoorWorld::setRuleset(VellamRulesetMode mode) {
    ruleset = mode;
    recomputeAllWinOddsAndNextRollTelemetry();
}

void VellamoorWorld::recomputeAllWinOddsAndNextRollTelemetry() {
    if (players.empty()) return;
    const VellamPlayer* active = activeSeat();
    if (!active) {
        // No seat to roll: no next-roll chances, and the playouts have no mover to start from.
        nextRollSnakeRiskPct = 0;
        nextRollLadderChancePct = 0;
        updateLeadDisplayOnly();
        return;
    }

    // ---- Next roll of the active seat: an overshoot stays put, in both rulesets ----
    const int64_t from = active->currentTile;
    static constexpr std::array<int64_t, 6> kPlainFaces{1, 2, 3, 4, 5, 6};
    const auto& faceList = ruleset == VellamRulesetMode::elementalVellam ? faces(selectedDieKind) : kPlainFaces;
    int64_t serpentHits = 0;
    int64_t ladderHits = 0;
    for (const int64_t face : faceList) {
        const int64_t landing = from <= kLastTile - face ? from + face : from;  // no overflow for any tile
        serpentHits += std::any_of(serpents.begin(), serpents.end(), [&](const VellamSerpentLink& s) {
            return s.frozenTurnsRemaining == 0 && s.headTile == landing;
        });
        ladderHits += std::any_of(ladders.begin(), ladders.end(),
                                  [&](const VellamLadderLink& l) { return l.startTile == landing; });
    }
    const int64_t faceCount = static_cast<int64_t>(faceList.size());
    nextRollSnakeRiskPct = faceCount == 0 ? 0 : percentOf(serpentHits, faceCount);
    nextRollLadderChancePct = faceCount == 0 ? 0 : percentOf(ladderHits, faceCount);

    // ---- Win odds: every seat must stand on the board for the playouts to index the move table ----
    const bool onBoard = std::all_of(players.begin(), players.end(),
                                     [](const VellamPlayer& seat) { return isBoardTile(seat.currentTile); });
    if (onBoard) {
        const size_t seats = players.size();
        // Wrapping arithmetic: equal to the signed hash for every real match, and defined for any count.
        uint64_t h = 0;
        for (const auto& seat : players) h = h * 131u + static_cast<uint64_t>(seat.currentTile);
        h = static_cast<uint64_t>(activePlayerIndex) * 7919u + h;
        uint64_t s = oddsSeed ^ h;

        const PlayoutMoveTable moves =
            buildPlayoutMoves(ladders, serpents, ruleset == VellamRulesetMode::elementalVellam);
        std::vector<uint8_t> startTiles(seats);
        std::vector<uint8_t> startWards(seats);
        for (size_t i = 0; i < seats; ++i) {
            startTiles[i] = static_cast<uint8_t>(players[i].currentTile);
            startWards[i] = players[i].hasAegisShield ? 1 : 0;
        }
        std::vector<uint8_t> tiles(seats);
        std::vector<uint8_t> wards(seats);
        std::vector<int64_t> wins(seats, 0);
        const size_t first = static_cast<size_t>(activePlayerIndex);

        for (int64_t playout = 0; playout < kPlayouts; ++playout) {
            std::copy(startTiles.begin(), startTiles.end(), tiles.begin());
            std::copy(startWards.begin(), startWards.end(), wards.begin());
            size_t mover = first;
            size_t winner = seats;  // none yet
            for (int64_t budget = kRollBudget;;) {
                s ^= s >> 12;
                s ^= s << 25;
                s ^= s >> 27;
                const size_t roll = static_cast<size_t>((s * 0x2545F4914F6CDD1Dull) % 6u);  // roll − 1
                const PlayoutMove move = moves[static_cast<size_t>(tiles[mover]) * 6 + roll];
                uint8_t to = move.to;
                if (move.wardedTo != to && wards[mover]) {
                    wards[mover] = 0;
                    to = move.wardedTo;
                }
                tiles[mover] = to;
                if (to == kLastTile) {
                    winner = mover;
                    break;
                }
                if (--budget == 0) break;
                if (++mover == seats) mover = 0;
            }
            if (winner == seats) {
                // Out of rolls: the furthest seat wins, the lowest index among equals.
                winner = static_cast<size_t>(std::max_element(tiles.begin(), tiles.end()) - tiles.begin());
            }
            ++wins[winner];
        }
        for (size_t i = 0; i < seats; ++i) {
            players[i].winProbabilityPct = std::clamp<int64_t>(percentOf(wins[i], kPlayouts), 1, 99);
        }
    }

    updateLeadDisplayOnly();
}

VellamTacticalDieKind VellamoorWorld::chooseSmartDieForActiveRival() const {
    if (ruleset != VellamRulesetMode::elementalVellam) return VellamTacticalDieKind::ivoryClassic;
    const VellamPlayer* seat = activeSeat();
    if (!seat || seat->fateSparks < 2) return VellamTacticalDieKind::ivoryClassic;

    const int64_t t = seat->currentTile;
    bool near = false;
    bool mid = false;
    for (const auto& serpent : serpents) {
        if (serpent.frozenTurnsRemaining != 0) continue;
        if (serpent.headTile <= t) continue;
        // Unsigned, the distance ahead is exact for any two tiles (it cannot overflow).
        const uint64_t ahead = static_cast<uint64_t>(serpent.headTile) - static_cast<uint64_t>(t);
        if (ahead > 6) continue;
        const int64_t d = static_cast<int64_t>(ahead);
        near = near || d == 1 || d == 6;
        mid = mid || (d >= 2 && d <= 5);
    }

    if (seat->fateSparks >= 3) {
        if (mid || t >= 70) return VellamTacticalDieKind::twinRoyalSurge;
        if (near) return VellamTacticalDieKind::precisionObsidian;
        return t < 60 ? VellamTacticalDieKind::emberHighRoller : VellamTacticalDieKind::ivoryClassic;
    }
    if (near) return mid ? VellamTacticalDieKind::ivoryClassic : VellamTacticalDieKind::precisionObsidian;
    return t < 60 ? VellamTacticalDieKind::emberHighRoller : VellamTacticalDieKind::ivoryClassic;
}
