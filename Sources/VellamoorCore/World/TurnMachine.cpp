/*
 * Carries a turn from settled dice to the next player's roll. The dice are turned into a target
 * tile, the pawn hops there one tile at a time, a ladder or serpent may carry it further, and the
 * end of the turn picks who rolls next. Each stage hands over by writing turnPhase, whose payload
 * holds the target or the progress that the stepping methods get back on a later call. The seat's
 * currentTile changes when a movement lands, so the code that ends a turn must run after that
 * write.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "VellamoorCore/World/SeatNames.hpp"
#include "VellamoorCore/World/WorldText.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kHopSeconds = 0.17f;

// Eases a fraction in 0…1: 0, 0.5 and 1 map to themselves, 0.25 gives about 0.16, and the slope is
// zero at both ends, so a movement starts and stops softly.
float smoothStep(float fraction) { return fraction * fraction * (3.0f - 2.0f * fraction); }

// The banner's subject and its verb: the one person against computer players is spoken to ("YOU COUNT",
// "YOUR TURN"), any other seat named ("PLAYER 2 COUNTS", "PLAYER 2'S TURN").
std::string bannerSubject(const std::vector<VellamPlayer>& seats, const VellamPlayer& seat, const char* verbForYou,
                          const char* verbForOthers) {
    // The index comes from the distance between addresses, so `seat` must be an element of `seats`
    // itself; a copy would give a meaningless index.
    if (vellamSeatIsSpokenTo(seats, static_cast<std::size_t>(&seat - seats.data()))) return std::string("YOU") + verbForYou;
    return vellamUpperCased(seat.shortLabel) + verbForOthers;
}

}  // namespace

void VellamoorWorld::resolveSettledDiceAndRevealProphecy() {
    VellamPlayer* seat = activeSeat();
    if (!seat || diceBodies.empty()) return;

    const int64_t fromTile = seat->currentTile;
    // A twin throw scores each die from the current step and keeps the second only when strictly better.
    auto score = [&](int64_t face) -> int64_t {
        // Ranks what a face leads to: reaching 100 outranks the other outcomes, a ladder counts as
        // its top plus 25 and an unfrozen serpent as its tail minus 20. A ladder up to 30 thus
        // scores 55, and a serpent down to 10 scores -10.
        const int64_t reached = fromTile + face;
        if (reached == 100) return 10000;
        if (reached > 100) return 200 - reached;
        for (const auto& ladder : ladders) {
            if (ladder.startTile == reached) return ladder.endTile + 25;
        }
        for (const auto& serpent : serpents) {
            if (serpent.headTile == reached && serpent.frozenTurnsRemaining == 0) {
                // The shield makes the head count as a plain tile, so such a die is not marked
                // down.
                return seat->hasAegisShield ? reached : serpent.tailTile - 20;
            }
        }
        return reached;
    };
    int64_t rolled = diceBodies[0].settledValue;
    if (diceBodies.size() >= 2 && score(diceBodies[1].settledValue) > score(rolled)) {
        rolled = diceBodies[1].settledValue;
    }

    lastRolledValue = rolled;
    seat->turnsTaken += 1;
    // These two start the count for this turn; stepPawnHopping raises the step count with each
    // landing and shows it in the banner.
    hopOriginTileThisTurn = fromTile;
    hopStepsCompletedThisTurn = 0;
    emeraldDomePulseIntensity = 3.0f;

    // Classic play stops at the summit; the other rulesets bounce back by what overshoots it.
    const int64_t counted = fromTile + rolled;
    int64_t target;
    if (ruleset == VellamRulesetMode::classicPure) {
        target = std::min<int64_t>(counted, 100);
    } else {
        // From 98 a throw of 5 counts to 103 and comes back to 97, while classic play would stop
        // at 100.
        target = counted <= 100 ? counted : 200 - counted;
    }
    target = std::clamp<int64_t>(target, 1, 100);

    const bool ladderFoot = std::any_of(ladders.begin(), ladders.end(),
                                        [&](const VellamLadderLink& ladder) { return ladder.startTile == target; });
    const bool serpentHead = std::any_of(serpents.begin(), serpents.end(),
                                         [&](const VellamSerpentLink& serpent) { return serpent.headTile == target; });
    const auto element = tileElementMap.find(target);
    // The first matching case picks the rhyme, so the summit comes before a ladder, a ladder
    // before a serpent, and a tile's element is looked at last and just in the elemental ruleset.
    if (target == 100) {
        jungleProphecyRhyme = "Call out the name where golden torches gleam — the jungle breaks and ends the dream!";
    } else if (ladderFoot) {
        jungleProphecyRhyme = "Vines of bamboo reach into the sky — grasp the knotted rope and climb up high!";
    } else if (serpentHead) {
        jungleProphecyRhyme = "In the mist two amber eyes awake — beware the fangs of the Emperor Snake!";
    } else if (ruleset == VellamRulesetMode::elementalVellam && element != tileElementMap.end() &&
               element->second != VellamTileElement::neutralMarble) {
        switch (element->second) {
            case VellamTileElement::aegisWard:
                jungleProphecyRhyme = "Carved of gold, an ancient jungle shield — before your totem even cobras yield.";
                break;
            case VellamTileElement::frostCrystal:
                jungleProphecyRhyme = "Cold as starlight, sharp as jade — turn a waiting viper into shade!";
                break;
            case VellamTileElement::galeUpdraft:
                jungleProphecyRhyme = "Distant drums and thundering stampede — leap three stones ahead at double speed!";
                break;
            default:
                jungleProphecyRhyme = "Fireflies gather round the mossy stone — claim the jungle sparks before they're flown.";
                break;
        }
    } else {
        jungleProphecyRhyme =
            "Step by step across the temple floor — " + std::to_string(rolled) + " stones closer to the golden door.";
    }

    lastTurnSummary = seat->shortLabel + " rolled " + std::to_string(rolled) + ": Step " + std::to_string(fromTile) +
                      " → " + std::to_string(target);
    activeBannerText = vellamUpperCased(seat->shortLabel) + " ROLLED " + std::to_string(rolled) +
                       " · COUNTING TO STEP " + std::to_string(target);
    // Cleared before the phase changes, so that the first hopping step takes a fresh start
    // position and timer.
    hopInProgress = false;
    turnPhase = VellamTurnPhase::hoppingTiles(target);
}

void VellamoorWorld::stepPawnHopping(float dt, int64_t targetTile) {
    VellamPlayer* seat = activeSeat();
    if (!seat) return;
    // Covers a target equal to the starting tile: from 97 a bouncing 6 gives 200 - 103 = 97, so
    // there is no hop to make and the landing is evaluated straight away.
    if (seat->currentTile == targetTile && !hopInProgress) {
        evaluateLandingTileTriggers();
        return;
    }
    // One tile towards the target, in either direction. After a bounce the pawn goes straight
    // there: 99 + 3 gives 98, reached by a single hop back.
    const int64_t next =
        std::clamp<int64_t>(targetTile < seat->currentTile ? seat->currentTile - 1 : seat->currentTile + 1, 1, 100);

    if (!hopInProgress) {
        hopInProgress = true;
        hopStepTimer = 0.0f;
        hopFromPos = seat->visualWorldPos;
        hopToPos = tileTopSurfacePosition(next);
        const float dx = hopToPos.x - hopFromPos.x;
        const float dz = hopToPos.z - hopFromPos.z;
        // Yaw 0 faces +z. A hop with almost no horizontal distance keeps the old facing, as its
        // direction would be noise.
        if (std::sqrt(dx * dx + dz * dz) > 0.01f) seat->visualYaw = std::atan2(dx, dz);
    }

    hopStepTimer += dt;
    // The cap makes a long frame end exactly on the tile; time beyond the 0.17 seconds is dropped,
    // not carried into the next hop.
    const float hopProgress = std::min(hopStepTimer / kHopSeconds, 1.0f);
    const float eased = smoothStep(hopProgress);
    seat->visualWorldPos = hopFromPos + (hopToPos - hopFromPos) * eased;
    // Adds an arc over the straight path: nothing at either end and 0.72 at the middle of the hop.
    seat->visualWorldPos.y += std::sin(plat::kPiF * hopProgress) * 0.72f;

    if (hopProgress >= 1.0f) {
        seat->currentTile = next;
        seat->visualWorldPos = hopToPos;
        seat->visualScaleXZ = 1.24f;
        seat->visualScaleY = 0.78f;
        hopInProgress = false;
        hopStepsCompletedThisTurn += 1;
        totalHopCompletedEvents += 1;
        // At least 1, so the banner never counts towards zero; the smaller of the two numbers
        // below keeps the count from passing the throw. The third hop of a 5 from step 11 reads
        // "PLAYER 2 COUNTS 3/5 → STEP 14".
        const int64_t rolled = std::max<int64_t>(lastRolledValue, 1);
        activeBannerText = bannerSubject(players, *seat, " COUNT ", " COUNTS ") +
                           std::to_string(std::min(rolled, hopStepsCompletedThisTurn)) + "/" + std::to_string(rolled) +
                           " → STEP " + std::to_string(next);
        juiceKernel.triggerImpact(0.18, 0.01);
        // The last hop is evaluated in the same call that lands it, after currentTile has been
        // written.
        if (next == targetTile) evaluateLandingTileTriggers();
    }
}

void VellamoorWorld::stepLadderClimb(float dt, int64_t ladderIndex, float progress01) {
    VellamPlayer* seat = activeSeat();
    // Without a seat or a valid link there is nothing to animate; ending the turn keeps the game
    // from staying in this phase for good.
    if (!seat || ladderIndex < 0 || ladderIndex >= static_cast<int64_t>(ladders.size())) {
        finishTurnAndAdvancePlayer();
        return;
    }
    const VellamLadderLink& ladder = ladders[static_cast<size_t>(ladderIndex)];
    // Progress is kept in the phase's payload, not in a member: each call gets the old value and
    // stores the new one. At 0.95 per second a climb takes a little over one second.
    const float progress = std::min(progress01 + 0.95f * dt, 1.0f);
    const plat::float3 foot = tileTopSurfacePosition(ladder.startTile);
    const plat::float3 top = tileTopSurfacePosition(ladder.endTile);
    const float eased = smoothStep(progress);
    seat->visualWorldPos = foot + (top - foot) * eased;
    // Nine small bobs, one for each half wave of the sine, up to 0.18 high on top of a constant
    // lift of 0.1.
    seat->visualWorldPos.y += std::fabs(std::sin(9.0f * plat::kPiF * progress)) * 0.18f + 0.1f;
    seat->visualYaw = std::atan2(top.x - foot.x, top.z - foot.z);
    if (progress < 1.0f) {
        turnPhase = VellamTurnPhase::climbingLadder(ladderIndex, progress);
        return;
    }
    // The tile changes here, at the top, and before the turn is finished, because
    // finishTurnAndAdvancePlayer looks for other pawns on the seat's tile.
    seat->currentTile = ladder.endTile;
    seat->visualWorldPos = top;
    seat->visualScaleXZ = 1.28f;
    seat->visualScaleY = 0.76f;
    spawnCelebrationBurst(top, {1.0f, 0.9f, 0.36f}, 24);
    finishTurnAndAdvancePlayer();
}

void VellamoorWorld::stepSerpentSlide(float dt, int64_t serpentIndex, float progress01) {
    VellamPlayer* seat = activeSeat();
    if (!seat || serpentIndex < 0 || serpentIndex >= static_cast<int64_t>(serpents.size())) {
        finishTurnAndAdvancePlayer();
        return;
    }
    const VellamSerpentLink& serpent = serpents[static_cast<size_t>(serpentIndex)];
    // Works like the ladder climb, but at 0.78 per second, so a slide takes about 1.3 seconds.
    const float progress = std::min(progress01 + 0.78f * dt, 1.0f);
    const auto [point, tangent] = serpent.sampleSpine(progress);
    seat->visualWorldPos = point + plat::float3{0.0f, 0.32f, 0.0f};
    seat->visualYaw = std::atan2(tangent.x, tangent.z);
    if (progress < 1.0f) {
        turnPhase = VellamTurnPhase::slidingSerpent(serpentIndex, progress);
        return;
    }
    seat->currentTile = serpent.tailTile;
    // Drops the lift used along the spine and puts the pawn on the tail tile's surface.
    seat->visualWorldPos = tileTopSurfacePosition(serpent.tailTile);
    seat->visualScaleXZ = 1.32f;
    seat->visualScaleY = 0.72f;
    finishTurnAndAdvancePlayer();
}

void VellamoorWorld::syncIdlePawnPositions(float dt) {
    if (!activeSeat()) return;
    // Covers a share of the remaining gap per call, a sixth of it at 60 frames a second; the cap
    // at 1 keeps a long frame from overshooting the target.
    const float follow = std::min(10.0f * dt, 1.0f);
    for (size_t i = 0; i < players.size(); ++i) {
        // Seats sharing a tile stand side by side, in seat order.
        int64_t slot = 0;
        int64_t sharing = 0;
        for (size_t j = 0; j < players.size(); ++j) {
            // The seat counts itself, so `sharing` is at least 1. With seats 0, 2 and 3 on one
            // tile, seat 2 gets slot 1 of 3.
            if (players[j].currentTile != players[i].currentTile) continue;
            ++sharing;
            if (j < i) ++slot;
        }
        const plat::float3 target = pawnStandingPosition(players[i].currentTile, slot, sharing);
        players[i].visualWorldPos += (target - players[i].visualWorldPos) * follow;
    }
}

void VellamoorWorld::finishTurnAndAdvancePlayer() {
    // Turns these three tiles back into updrafts if they have become neutral; a tile that holds
    // another element, or has no entry, is left alone.
    for (int64_t galeTile : {18, 53, 81}) {
        auto it = tileElementMap.find(galeTile);
        if (it != tileElementMap.end() && it->second == VellamTileElement::neutralMarble) {
            it->second = VellamTileElement::galeUpdraft;
        }
    }

    // Must come before the seat is advanced, where the number of players is a divisor.
    if (players.empty()) {
        turnPhase = VellamTurnPhase::awaitingRoll();
        return;
    }

    if (VellamPlayer* seat = activeSeat()) {
        const int64_t tile = seat->currentTile;
        // Meeting on the first or the last tile does not count as a bump.
        if (tile >= 2 && tile <= 99) {
            const auto other = std::find_if(players.begin(), players.end(), [&](const VellamPlayer& player) {
                // Compares addresses so that the seat does not find itself. When several others
                // stand here, the first in seat order is named.
                return &player != seat && player.currentTile == tile;
            });
            if (other != players.end()) {
                sharedTileBumpCount += 1;
                spawnCelebrationBurst(tileTopSurfacePosition(tile) + plat::float3{0.0f, 0.5f, 0.0f},
                                      {1.0f, 0.84f, 0.32f}, 22);
                jungleProphecyRhyme = "Side by side upon one stone — only one claims the golden throne!";
                lastTurnSummary = "Neck & Neck! " + seat->shortLabel + " joined " + other->shortLabel + " at Step " +
                                  std::to_string(tile) + "!";
            }
        }
    }

    // Done before the extra-throw branch, which returns early, so that the standings are refreshed
    // on both ways out.
    refreshLeadSummaryAndSwaps();

    if (VellamPlayer* seat = activeSeat()) {
        // A six gives the same seat another throw in the elemental ruleset: the index stays,
        // frozen serpents do not thaw, and the sparks stop at 9.
        if (ruleset == VellamRulesetMode::elementalVellam && lastRolledValue == 6 && seat->currentTile < 100) {
            seat->fateSparks = std::min<int64_t>(seat->fateSparks + 1, 9);
            activeBannerText = "JUNGLE SIX! " + bannerSubject(players, *seat, " ROLL", " ROLLS") + " AGAIN + 1 SPARK!";
            turnPhase = VellamTurnPhase::awaitingRoll();
            recomputeAllWinOddsAndNextRollTelemetry();
            return;
        }
    }

    const int64_t count = static_cast<int64_t>(players.size());
    // Freezes count down once a round, when the last seat passes the turn on; a value of 2 is used
    // up after two such passes.
    if (activePlayerIndex == count - 1) {
        for (auto& serpent : serpents) {
            if (serpent.frozenTurnsRemaining > 0) serpent.frozenTurnsRemaining -= 1;
        }
    }
    // The second remainder brings a negative index back into range: with 4 players, -3 gives -2,
    // then 2.
    activePlayerIndex = ((activePlayerIndex + 1) % count + count) % count;

    const VellamPlayer& next = players[static_cast<size_t>(activePlayerIndex)];
    if (next.controllerKind == VellamPlayerControllerKind::amxRivalAI) {
        activeBannerText = vellamUpperCased(next.name) + " IS PREPARING TO ROLL...";
    } else {
        // The endings attach without a space: "YOU" + "R TURN" gives "YOUR TURN", and "PLAYER 2" +
        // "'S TURN" the form for others.
        activeBannerText = bannerSubject(players, next, "R TURN", "'S TURN") + " · ROLL DIE (STEP " +
                           std::to_string(next.currentTile) + "/100)";
    }
    turnPhase = VellamTurnPhase::awaitingRoll();
    // Comes last, when the index and the phase already describe the coming roll.
    recomputeAllWinOddsAndNextRollTelemetry();
}
