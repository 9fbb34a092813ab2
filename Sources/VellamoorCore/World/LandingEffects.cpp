/*
 * Resolves what happens when the active seat comes to rest on a step, and throws the particle
 * bursts that go with it. The checks run in a fixed order: step 100, the elemental tile, a ladder
 * foot, a serpent head, then a plain landing. Most elemental effects fall through, so one landing
 * can collect a relic and still climb or slide. Each completed path either sets a new turn phase
 * or hands the turn on, not both. Bursts draw from the world's random sequence, so their order and
 * size affect later draws.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "VellamoorCore/World/WorldText.hpp"

#include <algorithm>
#include <cmath>

void VellamoorWorld::appendHighlightBookmark() {
    // The bookmark is the index the next recorded frame will take: with 40 frames stored it is 40,
    // one past the last existing frame.
    highlightTickBookmarks.push_back(static_cast<int64_t>(recordedReplayFrames.size()));
}

// Reads the step from the active seat, so currentTile must already hold the landing step when this
// runs. Without an active seat it does nothing, and the phase stays as it was.
void VellamoorWorld::evaluateLandingTileTriggers() {
    VellamPlayer* seat = activeSeat();
    if (!seat) return;
    const int64_t t = seat->currentTile;
    const plat::float3 landing = tileTopSurfacePosition(t);
    const std::string rolled = std::to_string(lastRolledValue);

    // Victory comes before everything else, so no element, ladder or serpent can act on step 100.
    // The turn is not handed on, which leaves activePlayerIndex on the winner named in the phase.
    if (t == 100) {
        turnPhase = VellamTurnPhase::matchVictory(activePlayerIndex);
        totalHarmonyPrestige += 500;
        viralHighlightCount += 1;
        appendHighlightBookmark();
        lastTurnSummary = seat->shortLabel + " rolled " + rolled + " and reached Step 100!";
        activeBannerText = "CHAMPION! " + vellamUpperCased(seat->name) + " REACHES STEP 100!";
        spawnCelebrationBurst(tileTopSurfacePosition(100) + plat::float3{0.0f, 1.2f, 0.0f}, {0.25f, 1.0f, 0.58f}, 52);
        refreshLeadSummaryAndSwaps();
        recomputeAllWinOddsAndNextRollTelemetry();
        return;
    }

    if (ruleset == VellamRulesetMode::elementalVellam) {
        // A step missing from the map behaves like neutralMarble: no effect and no ripple. The
        // iterator is not const because galeUpdraft writes to the entry.
        const auto found = tileElementMap.find(t);
        if (found != tileElementMap.end()) {
            bool ripple = true;
            switch (found->second) {
                case VellamTileElement::neutralMarble:
                    ripple = false;
                    break;
                case VellamTileElement::sunbeamSpark:
                    // Sparks stop at 9, so a seat holding 8 gains only one here.
                    seat->fateSparks = std::min<int64_t>(seat->fateSparks + 2, 9);
                    totalHarmonyPrestige += 60;
                    activeBannerText = "AMBER RELIC! +2 FATE SPARKS CLAIMED";
                    spawnCelebrationBurst(landing, {1.0f, 0.78f, 0.22f}, 18);
                    break;
                case VellamTileElement::aegisWard:
                    seat->hasAegisShield = true;
                    totalHarmonyPrestige += 80;
                    activeBannerText = "SACRED TOTEM WARD! NEXT VIPER STRIKE DEFLECTED";
                    spawnCelebrationBurst(landing, {0.22f, 0.96f, 0.62f}, 22);
                    break;
                case VellamTileElement::frostCrystal: {
                    // The nearest head at or ahead of the step; heads behind count as 999, first wins ties.
                    size_t chosen = 0;
                    int64_t best = INT64_MAX;
                    for (size_t i = 0; i < serpents.size(); ++i) {
                        const int64_t head = serpents[i].headTile;
                        const int64_t distance = head >= t ? head - t : 999;
                        if (distance < best) {
                            best = distance;
                            chosen = i;
                        }
                    }
                    // False only when there are no serpents. Landing on 50 with heads at 40, 62
                    // and 55 gives distances 999, 12 and 5, so the third is chosen. If every head
                    // is behind, all tie at 999 and the first serpent is frozen.
                    if (chosen < serpents.size()) {
                        VellamSerpentLink& serpent = serpents[chosen];
                        // A head on the landing step itself has distance 0 and would be frozen
                        // here, before the serpent loop below tests it, so the same landing walks
                        // past it.
                        serpent.frozenTurnsRemaining = 2;
                        activeBannerText =
                            "PETRIFIED VIPER! " + vellamUpperCased(serpent.speciesName) + " TURNED TO STONE!";
                        spawnCelebrationBurst(tileTopSurfacePosition(serpent.headTile), {0.38f, 0.88f, 0.98f}, 24);
                    }
                    break;
                }
                case VellamTileElement::galeUpdraft: {
                    found->second = VellamTileElement::neutralMarble;  // grows back at the end of the turn
                    juiceKernel.triggerImpact(0.52, 0.03);
                    // The surge stops at the final step: from 96 it goes to 99, from 98 to 100
                    // rather than 101.
                    const int64_t target = std::min<int64_t>(t + 3, 100);
                    activeBannerText = "JUNGLE STAMPEDE! +3 SURGE TO STEP " + std::to_string(target) + "!";
                    spawnCelebrationBurst(landing, {0.72f, 0.96f, 0.36f}, 24);
                    turnPhase = VellamTurnPhase::hoppingTiles(target);
                    // Leaves before the ladder and serpent checks, because the pawn is about to
                    // hop on and its turn is not over.
                    return;
                }
                case VellamTileElement::starlightCrown:
                    seat->fateSparks = std::min<int64_t>(seat->fateSparks + 1, 9);
                    totalHarmonyPrestige += 120;
                    activeBannerText = "EMERALD BLESSING! +1 SPARK & +120 PRESTIGE";
                    spawnCelebrationBurst(landing, {0.18f, 0.98f, 0.52f}, 22);
                    break;
            }
            if (ripple) emitRipple(landing, 0.6f);
        }
    }

    // The first ladder whose foot is on this step wins. The phase stores its index, not a pointer,
    // so the order of ladders must not change during the climb. currentTile is not moved here.
    for (size_t i = 0; i < ladders.size(); ++i) {
        const VellamLadderLink& ladder = ladders[i];
        if (ladder.startTile != t) continue;
        const std::string foot = std::to_string(ladder.startTile);
        const std::string top = std::to_string(ladder.endTile);
        seat->laddersClimbed += 1;
        totalHarmonyPrestige += 110;
        // A climb of 30 steps or more is a highlight: 4 to 34 counts, 4 to 33 does not.
        if (ladder.endTile - ladder.startTile >= 30) {
            viralHighlightCount += 1;
            appendHighlightBookmark();
        }
        lastTurnSummary = seat->shortLabel + " rolled " + rolled + " → Climbed " + ladder.title + " (" + foot + " → " +
                          top + ")!";
        activeBannerText = "LADDER CLIMB! " + vellamUpperCased(ladder.title) + " (" + foot + " → " + top + ")";
        spawnCelebrationBurst(landing, {1.0f, 0.88f, 0.34f}, 26);
        turnPhase = VellamTurnPhase::climbingLadder(static_cast<int64_t>(i), 0.0f);
        return;
    }

    for (size_t i = 0; i < serpents.size(); ++i) {
        const VellamSerpentLink& serpent = serpents[i];
        if (serpent.headTile != t) continue;
        const std::string step = std::to_string(t);
        const std::string species = vellamUpperCased(serpent.speciesName);
        // Tested before the shield, so a petrified serpent does not use up the seat's ward.
        if (serpent.frozenTurnsRemaining >= 1) {
            seat->serpentsSurvived += 1;
            lastTurnSummary = seat->shortLabel + " walked past petrified " + serpent.speciesName + " at Step " + step + "!";
            activeBannerText = "STONE VIPER! WALKED SAFELY PAST " + species + "!";
            spawnCelebrationBurst(landing, {0.36f, 0.85f, 1.0f}, 22);
            // Comes last, after the counters, texts and burst for this seat, since it passes play
            // on.
            finishTurnAndAdvancePlayer();
        } else if (seat->hasAegisShield) {
            // The ward is spent by a single parry; the next unfrozen head slides the seat unless
            // it gains another.
            seat->hasAegisShield = false;
            seat->serpentsSurvived += 1;
            viralHighlightCount += 1;
            appendHighlightBookmark();
            lastTurnSummary = seat->shortLabel + " parried " + serpent.speciesName + " at Step " + step + "!";
            activeBannerText = "TOTEM WARD PARRY! DEFLECTED " + species + " AT STEP " + step + "!";
            juiceKernel.triggerImpact(0.65, 0.05);
            spawnCelebrationBurst(landing, {0.25f, 0.98f, 0.72f}, 32);
            finishTurnAndAdvancePlayer();
        } else {
            const std::string tail = std::to_string(serpent.tailTile);
            seat->serpentsSlid += 1;
            // Only a slide from step 85 or higher is kept as a highlight.
            if (t > 84) {
                viralHighlightCount += 1;
                appendHighlightBookmark();
            }
            lastTurnSummary = seat->shortLabel + " hit " + serpent.speciesName + " (" + step + " → " + tail + ")!";
            activeBannerText = "SNAKE SLIDE! " + species + " (" + step + " → " + tail + ")!";
            juiceKernel.triggerImpact(0.82, 0.06);
            spawnCelebrationBurst(landing, {0.98f, 0.32f, 0.18f}, 28);
            turnPhase = VellamTurnPhase::slidingSerpent(static_cast<int64_t>(i), 0.0f);
        }
        return;
    }

    finishTurnAndAdvancePlayer();
}

// Adds count particles just above the given point; a negative count acts as zero. The list never
// stays above kMaxCelebrationParticles.
void VellamoorWorld::spawnCelebrationBurst(plat::float3 at, plat::float3 color, int64_t count) {
    const plat::float3 spawn = at + plat::float3{0.0f, 0.25f, 0.0f};
    // With the limit of 160, a burst of 200 sets firstKept to 40: the first 40 particles draw
    // their numbers and are dropped, so the random sequence advances by 800 either way.
    const int64_t n = std::max<int64_t>(count, 0);
    // Every particle draws its four numbers, but only the newest 160 of a huge burst can survive the trim.
    const int64_t firstKept = std::max<int64_t>(n - static_cast<int64_t>(kMaxCelebrationParticles), 0);
    for (int64_t i = 0; i < n; ++i) {
        // Separate statements fix the order of the four draws. Dice throws use the same sequence,
        // so reordering or skipping a draw would change later rolls.
        const float u1 = nextRandomFloat01();
        const float u2 = nextRandomFloat01();
        const float u3 = nextRandomFloat01();
        const float u4 = nextRandomFloat01();
        if (i < firstKept) continue;
        // The angle picks a direction around the vertical axis, with horizontal speed from 1.6 to
        // 5.4, upward speed from 2.8 to 7.3 and lifetime from 0.9 to 1.6.
        const float angle = u1 * 2.0f * plat::kPiF;
        const float speed = u2 * 3.8f + 1.6f;
        const float upward = u3 * 4.5f + 2.8f;
        VellamCelebrationParticle particle;
        particle.position = spawn;
        particle.velocity = {speed * std::cos(angle), upward, speed * std::sin(angle)};
        particle.color = color;
        particle.age = 0.0f;
        particle.lifetime = u4 * 0.7f + 0.9f;
        celebrationParticles.push_back(particle);
    }
    // The oldest particles sit at the front and go first: 150 held plus 52 new make 202, so the
    // first 42 are erased.
    if (celebrationParticles.size() > kMaxCelebrationParticles) {
        const auto surplus = static_cast<std::ptrdiff_t>(celebrationParticles.size() - kMaxCelebrationParticles);
        celebrationParticles.erase(celebrationParticles.begin(), celebrationParticles.begin() + surplus);
    }
}
