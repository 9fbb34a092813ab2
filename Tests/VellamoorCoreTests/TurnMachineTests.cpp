// The turn machine through whole scenarios and its edges (thawing serpents, shared first and last steps,
// invalid indices, gliding totems), and the celebration particles it bursts.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace turnmachinetests {
namespace {

using Rules = VellamRulesetMode;

// What one played turn leaves behind for the checks: the flags are kept because the climb and
// slide phases are over by the time the turn ends and can no longer be read from the world.
struct Trace {
    std::vector<std::string> banners;  // every distinct banner, in order
    bool climbed = false;
    bool slid = false;
    int64_t frames = 0;
};

// Places the active seat, lays settled dice showing `values` and plays the reveal to the end of the turn.
Trace revealAndPlay(VellamoorWorld& world, int64_t tile, std::vector<int64_t> values) {
    // The index is used unchecked, so activePlayerIndex must name a real seat before this is
    // called.
    auto& seat = world.players[static_cast<size_t>(world.activePlayerIndex)];
    seat.currentTile = tile;
    // The drawn position is moved along with the tile; otherwise the totem would start its first
    // hop from wherever it was last drawn.
    seat.visualWorldPos = VellamoorWorld::tileTopSurfacePosition(tile);
    world.diceBodies.clear();
    for (int64_t v : values) {
        VellamDieBody die({0.0f, 1.55f, 14.6f}, VellamTacticalDieKind::ivoryClassic);
        // The result is written straight into the die, so the roll does not depend on the random
        // generator or on how a die would tumble.
        die.settledValue = v;
        world.diceBodies.push_back(die);
    }
    // Entering the rolling phase with dice that already have a value lets step() go on to the
    // reveal by its normal path, as after a real throw.
    world.turnPhase = VellamTurnPhase::rollingDice();
    Trace trace;
    do {
        world.step(1.0f / 60.0f);
        ++trace.frames;
        // A text is compared with the last stored one alone, so a banner shown for many frames is
        // kept once, but one that returns after another is stored again.
        if (trace.banners.empty() || trace.banners.back() != world.activeBannerText) {
            trace.banners.push_back(world.activeBannerText);
        }
        // The phase is sampled after every step and the flag is never cleared, so one frame of
        // climbing is enough to set it for the whole turn.
        trace.climbed |= world.turnPhase.is<VellamTurnPhase::ClimbingLadder>();
        trace.slid |= world.turnPhase.is<VellamTurnPhase::SlidingSerpent>();
    } while (!world.turnPhase.is<VellamTurnPhase::AwaitingRoll>() &&
             !world.turnPhase.is<VellamTurnPhase::MatchVictory>() && trace.frames < 5000);
    // The loop also ends after 5000 frames, about 83 seconds of play, so a turn that never
    // finishes makes the later checks fail instead of hanging the run.
    return trace;
}

// Matches the whole banner text, including the arrow and the step numbers; a fragment is not
// found.
bool sawBanner(const Trace& trace, const std::string& banner) {
    return std::find(trace.banners.begin(), trace.banners.end(), banner) != trace.banners.end();
}

// One row of the scenario table: seat 0 starts on `tile` and rolls `dice`. `arrange` changes the
// world before the roll, and `check` adds the row's own expectations to those shared by all rows.
// A start tile set by `arrange` for seat 0 would be overwritten by revealAndPlay.
struct Scenario {
    const char* title;
    Rules rules;
    int64_t tile;
    std::vector<int64_t> dice;
    std::function<void(VellamoorWorld&)> arrange;
    int64_t finalTile;
    int64_t nextSeat;  // -1: the match is won by seat 0
    std::function<void(const VellamoorWorld&, const Trace&)> check;
};

// The one person against computer players is spoken to on the board's banner, as on the HUD: "YOUR
// TURN", "YOU COUNT", "YOU ROLL AGAIN", never "YOU'S TURN"; the others keep their names.
TEST(TurnMachine, BannersSpeakToTheOnePersonAgainstComputerPlayers) {
    VellamoorWorld world(11);
    world.configureMatch(1, 3, Rules::elementalVellam);
    std::vector<std::string> banners;
    // Rolls 0, 4 and 8 are sixes and the others are twos. The first six gives the person the extra
    // roll whose banner is checked below; the twos pass the turn on, so the computer seats are
    // announced as well.
    for (int64_t turn = 0; turn < 12 && !world.turnPhase.is<VellamTurnPhase::MatchVictory>(); ++turn) {
        const auto& seat = world.players[static_cast<size_t>(world.activePlayerIndex)];
        // Passing the seat's own tile back in leaves it where it stopped, so the match goes on
        // from roll to roll instead of restarting.
        const Trace trace = revealAndPlay(world, seat.currentTile, {turn % 4 == 0 ? 6 : 2});
        banners.insert(banners.end(), trace.banners.begin(), trace.banners.end());
    }
    // Looks for a fragment in any collected banner, because the names, counts and steps around it
    // differ from turn to turn.
    const auto saw = [&](const std::string& part) {
        return std::any_of(banners.begin(), banners.end(),
                           [&](const std::string& b) { return b.find(part) != std::string::npos; });
    };
    // Joined only for the failure messages, so that a failed check shows everything that was
    // announced.
    std::string all;
    for (const auto& b : banners) all += b + "\n";
    for (const char* wrong : {"YOU'S", "YOU COUNTS", "YOU ROLLS"}) EXPECT_FALSE(saw(wrong)) << wrong << "\n" << all;
    for (const char* right : {"YOUR TURN · ROLL DIE", "YOU COUNT ", "YOU ROLL AGAIN"}) EXPECT_TRUE(saw(right)) << right << "\n" << all;
    EXPECT_TRUE(saw(" COUNTS ")) << "a computer player's banner names it\n" << all;
}

TEST(TurnMachine, Scenarios) {
    // For rows that need nothing changed after the match is set up.
    const auto none = [](VellamoorWorld&) {};
    const Scenario scenarios[] = {
        {"ladder climb", Rules::classicPure, 1, {1}, none, 38, 1,
         [](const VellamoorWorld& w, const Trace& t) {
             EXPECT_TRUE(t.climbed);
             EXPECT_EQ(w.players[0].laddersClimbed, 1);
             // 250 is the prestige a new match starts with, and the climb adds 110.
             EXPECT_EQ(w.totalHarmonyPrestige, 250 + 110);
             EXPECT_EQ(w.viralHighlightCount, 1);  // a great climb of 36
             EXPECT_EQ(w.lastTurnSummary, "Player 1 rolled 1 → Climbed Banyan Vine Bridge (2 → 38)!");
             EXPECT_TRUE(sawBanner(t, "LADDER CLIMB! BANYAN VINE BRIDGE (2 → 38)"));
             EXPECT_EQ(w.activeBannerText, "PLAYER 2'S TURN · ROLL DIE (STEP 1/100)");
         }},
        {"short ladder is no highlight", Rules::classicPure, 1, {6}, none, 14, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // The ladder from 7 to 14 rises 7 steps, too few to count as a highlight, unlike the
             // climb of 36 above.
             EXPECT_EQ(w.viralHighlightCount, 0);
             EXPECT_EQ(w.players[0].fateSparks, 4);  // a classic six gives nothing
         }},
        {"serpent slide", Rules::classicPure, 10, {6}, none, 6, 1,
         [](const VellamoorWorld& w, const Trace& t) {
             EXPECT_TRUE(t.slid);
             EXPECT_EQ(w.players[0].serpentsSlid, 1);
             EXPECT_EQ(w.lastTurnSummary, "Player 1 hit Emerald Tree Viper (16 → 6)!");
             EXPECT_EQ(w.juiceKernel.totalImpactCount, 7);  // six hops and the slide
             // The slide from 16 to 6 loses 10 steps, which is not enough for a highlight; the row
             // below loses 31, from 87 to 56, and is one.
             EXPECT_EQ(w.viralHighlightCount, 0);
             EXPECT_EQ(w.players[0].visualWorldPos.y, VellamoorWorld::tileTopSurfacePosition(6).y);
         }},
        {"high slide is a highlight", Rules::classicPure, 85, {2}, none, 56, 1,
         [](const VellamoorWorld& w, const Trace&) {
             EXPECT_EQ(w.viralHighlightCount, 1);
             EXPECT_EQ(w.highlightTickBookmarks.size(), 1u);
         }},
        {"ward parries the bite (and a living six rolls again)", Rules::elementalVellam, 10, {6},
         [](VellamoorWorld& w) { w.players[0].hasAegisShield = true; }, 16, 0,
         [](const VellamoorWorld& w, const Trace& t) {
             // 10 + 6 lands on the head at 16, and the ward is spent in place of the slide. The
             // totem stays on 16, and the turn still counts as a serpent survived and a highlight.
             EXPECT_FALSE(t.slid);
             EXPECT_FALSE(w.players[0].hasAegisShield);
             EXPECT_EQ(w.players[0].serpentsSurvived, 1);
             EXPECT_EQ(w.viralHighlightCount, 1);
             EXPECT_EQ(w.lastTurnSummary, "Player 1 parried Emerald Tree Viper at Step 16!");
             // The starting four sparks and one for the six.
             EXPECT_EQ(w.players[0].fateSparks, 5);
             EXPECT_EQ(w.activeBannerText, "JUNGLE SIX! PLAYER 1 ROLLS AGAIN + 1 SPARK!");
         }},
        {"petrified serpent is walked past, ward kept", Rules::elementalVellam, 11, {5},
         [](VellamoorWorld& w) {
             // Serpent 0 has its head on 16, where 11 + 5 lands. A frozen head must be recognised
             // before the ward is looked at, or the ward would be spent on a serpent that cannot
             // bite.
             w.serpents[0].frozenTurnsRemaining = 1;
             w.players[0].hasAegisShield = true;
         },
         16, 1,
         [](const VellamoorWorld& w, const Trace&) {
             EXPECT_TRUE(w.players[0].hasAegisShield);
             EXPECT_EQ(w.players[0].serpentsSurvived, 1);
             EXPECT_EQ(w.lastTurnSummary, "Player 1 walked past petrified Emerald Tree Viper at Step 16!");
         }},
        {"frost petrifies the nearest head ahead", Rules::elementalVellam, 82, {4}, none, 86, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // 82 + 4 lands on the frost at 86, and the nearest head ahead is the one on 87. The
             // count is still 2 after the turn, because seat 0 is not the last seat and its turn
             // thaws nothing.
             EXPECT_EQ(w.serpents[4].frozenTurnsRemaining, 2);
             EXPECT_EQ(w.serpents[5].frozenTurnsRemaining, 0);
             EXPECT_EQ(w.totalHarmonyPrestige, 250);
         }},
        {"frost at 90 picks 93 over 95 and 98", Rules::elementalVellam, 86, {4},
         [](VellamoorWorld& w) { w.tileElementMap[90] = VellamTileElement::frostCrystal; }, 90, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // Serpent 5 has its head on 93. The frost is put on tile 90 by hand so that several
             // heads lie ahead to choose from.
             EXPECT_EQ(w.serpents[5].frozenTurnsRemaining, 2);
             EXPECT_EQ(w.serpents[6].frozenTurnsRemaining, 0);
         }},
        {"frost with every head behind picks serpent 0", Rules::elementalVellam, 95, {4},
         [](VellamoorWorld& w) { w.tileElementMap[99] = VellamTileElement::frostCrystal; }, 99, 1,
         [](const VellamoorWorld& w, const Trace&) { EXPECT_EQ(w.serpents[0].frozenTurnsRemaining, 2); }},
        {"gale stampedes onto a ladder", Rules::elementalVellam, 14, {4}, none, 42, 1,
         [](const VellamoorWorld& w, const Trace& t) {
             // 14 + 4 lands on the gale at 18, the surge of 3 carries on to 21, and the ladder
             // there leads to 42, all within one turn.
             EXPECT_TRUE(t.climbed);
             EXPECT_TRUE(sawBanner(t, "JUNGLE STAMPEDE! +3 SURGE TO STEP 21!"));
             // Step 19 is already the first step of the surge, past the four rolled ones, and the
             // count stays at 4/4 instead of running on to 5.
             EXPECT_TRUE(sawBanner(t, "PLAYER 1 COUNTS 4/4 → STEP 19"));
             EXPECT_TRUE(sawBanner(t, "LADDER CLIMB! TORCHLIT CLIFF LADDER (21 → 42)"));
             EXPECT_EQ(w.tileElementMap.at(18), VellamTileElement::galeUpdraft);  // grown back
             EXPECT_EQ(w.juiceKernel.totalImpactCount, 4 + 1 + 3);
         }},
        {"classic overshoot stops at 100", Rules::classicPure, 97, {5}, none, 100, -1,
         [](const VellamoorWorld& w, const Trace&) {
             // 97 + 5 would be 102, so the walk stops after three hops, while the summary still
             // names the 5 that was rolled.
             EXPECT_EQ(w.hopStepsCompletedThisTurn, 3);
             EXPECT_EQ(w.totalHarmonyPrestige, 250 + 500);
             EXPECT_EQ(w.highlightTickBookmarks.size(), 1u);
             EXPECT_EQ(w.activeBannerText, "CHAMPION! PLAYER 1 · IVORY ELEPHANT REACHES STEP 100!");
             EXPECT_EQ(w.lastTurnSummary, "Player 1 rolled 5 and reached Step 100!");
             EXPECT_EQ(w.leadSummaryText, "PLAYER 1 WINS AT STEP 100!");
             // revealAndPlay stops on the first frame of the victory phase, before any of these
             // particles has reached the end of its life.
             EXPECT_EQ(w.celebrationParticles.size(), 52u);
         }},
        {"living overshoot bounces onto a serpent", Rules::elementalVellam, 97, {5}, none, 28, 1,
         [](const VellamoorWorld& w, const Trace& t) {
             // 97 + 5 = 102 is two over, so the target is 98, where a serpent's head sends the
             // totem down to 28.
             EXPECT_TRUE(t.slid);
             // The totem goes straight from 97 to 98; it does not walk up to 100 and back.
             EXPECT_EQ(w.hopStepsCompletedThisTurn, 1);
         }},
        {"living bounce walks backwards", Rules::elementalVellam, 98, {5}, none, 97, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // 98 + 5 = 103 bounces to 97, one hop backwards from the start.
             EXPECT_EQ(w.hopStepsCompletedThisTurn, 1);
             EXPECT_EQ(w.totalHopCompletedEvents, 1);
         }},
        {"exact bounce back to the start lands at once", Rules::elementalVellam, 97, {6}, none, 97, 0,
         [](const VellamoorWorld& w, const Trace&) {
             // 97 + 6 = 103 bounces to 97, the tile it started from. With no hop to make, the
             // landing must still be handled, or the six would give neither its spark nor its
             // extra roll.
             EXPECT_EQ(w.hopStepsCompletedThisTurn, 0);
             EXPECT_EQ(w.players[0].fateSparks, 5);
         }},
        {"a living six that wins ends the match", Rules::elementalVellam, 94, {6}, none, 100, -1,
         [](const VellamoorWorld& w, const Trace&) { EXPECT_EQ(w.players[0].fateSparks, 4); }},
        {"twin keeps the better die, not the sum", Rules::elementalVellam, 12, {3, 4}, none, 26, 1,
         [](const VellamoorWorld& w, const Trace&) { EXPECT_EQ(w.lastRolledValue, 3); }},
        {"twin with equal scores keeps the first die", Rules::elementalVellam, 95, {4, 6}, none, 99, 1,
         [](const VellamoorWorld& w, const Trace&) { EXPECT_EQ(w.lastRolledValue, 4); }},
        {"twin with equal scores keeps the first die (six first)", Rules::elementalVellam, 95, {6, 4}, none, 99, 0,
         [](const VellamoorWorld& w, const Trace&) { EXPECT_EQ(w.lastRolledValue, 6); }},
        {"amber relic", Rules::elementalVellam, 1, {3}, none, 4, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // The relic on tile 4 adds two sparks to the starting four and 60 prestige to the
             // starting 250.
             EXPECT_EQ(w.players[0].fateSparks, 6);
             EXPECT_EQ(w.totalHarmonyPrestige, 310);
             EXPECT_EQ(w.latestRippleOrigin, VellamoorWorld::tileTopSurfacePosition(4));
             EXPECT_EQ(w.jungleProphecyRhyme,
                       "Fireflies gather round the mossy stone — claim the jungle sparks before they're flown.");
         }},
        {"sparks saturate at nine", Rules::elementalVellam, 30, {4},
         [](VellamoorWorld& w) { w.players[0].fateSparks = 9; }, 34, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // The sparks stay at their limit of nine, while the prestige still rises by 120.
             EXPECT_EQ(w.players[0].fateSparks, 9);
             EXPECT_EQ(w.totalHarmonyPrestige, 370);
         }},
        {"sacred ward", Rules::elementalVellam, 36, {4}, none, 40, 1,
         [](const VellamoorWorld& w, const Trace&) {
             EXPECT_TRUE(w.players[0].hasAegisShield);
             EXPECT_EQ(w.totalHarmonyPrestige, 330);
         }},
        {"classic ignores element tiles", Rules::classicPure, 1, {3}, none, 4, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // The same start and roll as the amber relic row, but under the classic rules tile 4
             // gives neither sparks nor prestige.
             EXPECT_EQ(w.players[0].fateSparks, 4);
             EXPECT_EQ(w.totalHarmonyPrestige, 250);
             EXPECT_EQ(w.jungleProphecyRhyme,
                       "Step by step across the temple floor — 3 stones closer to the golden door.");
         }},
        {"neck and neck", Rules::classicPure, 1, {4},
         [](VellamoorWorld& w) { w.players[1].currentTile = 5; }, 5, 1,
         [](const VellamoorWorld& w, const Trace&) {
             // 1 + 4 joins the other seat, placed on 5 by `arrange`, and the meeting is counted
             // once.
             EXPECT_EQ(w.sharedTileBumpCount, 1);
             EXPECT_EQ(w.lastTurnSummary, "Neck & Neck! Player 1 joined Player 2 at Step 5!");
             EXPECT_EQ(w.jungleProphecyRhyme, "Side by side upon one stone — only one claims the golden throne!");
         }},
    };

    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.title);
        // A new world with the same seed for every row, so no row depends on the ones before it.
        VellamoorWorld world(1000);
        world.configureMatch(2, 0, s.rules);
        // Has to come after configureMatch, which sets up the seats being changed, and before the
        // roll that reads them.
        s.arrange(world);
        const Trace trace = revealAndPlay(world, s.tile, s.dice);
        EXPECT_EQ(world.players[0].currentTile, s.finalTile);
        if (s.nextSeat < 0) {
            EXPECT_EQ(world.turnPhase, VellamTurnPhase::matchVictory(0));
        } else {
            EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
            EXPECT_EQ(world.activePlayerIndex, s.nextSeat);
        }
        // Holds for every row: a six that earns another roll and a bounce without a hop count as
        // one turn taken too.
        EXPECT_EQ(world.players[0].turnsTaken, 1);
        s.check(world, trace);
    }
}

TEST(TurnMachine, FrozenSerpentsThawWhenTheLastSeatsTurnEnds) {
    VellamoorWorld world(5);
    world.configureMatch(2, 0, VellamRulesetMode::classicPure);
    world.serpents[2].frozenTurnsRemaining = 2;
    revealAndPlay(world, 30, {3});  // seat 0: no thaw
    EXPECT_EQ(world.serpents[2].frozenTurnsRemaining, 2);
    revealAndPlay(world, 30, {4});  // seat 1, the last: first thaw
    EXPECT_EQ(world.serpents[2].frozenTurnsRemaining, 1);
    // The second round repeats the pattern: seat 0's turn leaves the count at 1, and seat 1's
    // brings it to 0.
    revealAndPlay(world, 33, {2});
    revealAndPlay(world, 34, {1});
    EXPECT_EQ(world.serpents[2].frozenTurnsRemaining, 0);

    // A living six by the last seat is an extra roll, not a turn end: no thaw.
    world.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
    world.serpents[2].frozenTurnsRemaining = 2;
    // Set by hand so that the last seat rolls first, without a turn of seat 0 before it.
    world.activePlayerIndex = 1;
    revealAndPlay(world, 30, {6});
    EXPECT_EQ(world.activePlayerIndex, 1);
    EXPECT_EQ(world.serpents[2].frozenTurnsRemaining, 2);
}

TEST(TurnMachine, SharingStepOneOrStepOneHundredIsNoBump) {
    // Calls the end of the turn directly, without dice. Both seats share a tile here, as in the
    // "neck and neck" row, but on the first and last steps this must not be counted as a bump, and
    // the turn still passes on.
    for (int64_t tile : {1, 100}) {
        VellamoorWorld world(5);
        world.players[0].currentTile = tile;
        world.players[1].currentTile = tile;
        world.finishTurnAndAdvancePlayer();
        EXPECT_EQ(world.sharedTileBumpCount, 0) << tile;
        EXPECT_EQ(world.activePlayerIndex, 1);
    }
}

TEST(TurnMachine, ExplorerSeatsAreAnnouncedByName) {
    VellamoorWorld world(5);
    world.configureMatch(1, 1, VellamRulesetMode::classicPure);
    revealAndPlay(world, 30, {3});
    EXPECT_EQ(world.activeBannerText, "SCOUT MEI (PANTHER) IS PREPARING TO ROLL...");
}

TEST(TurnMachine, InvalidIndicesEndOrSkipSafely) {
    VellamoorWorld world(5);
    // No ladder has index 42, so one step must end the turn and pass it to seat 1 rather than read
    // past the list.
    world.turnPhase = VellamTurnPhase::climbingLadder(42, 0.3f);
    world.step(1.0f / 60.0f);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
    EXPECT_EQ(world.activePlayerIndex, 1);

    // The same below the range: -1 turned into an unsigned index would be a huge number. The turn
    // passes from seat 1 back to seat 0.
    world.turnPhase = VellamTurnPhase::slidingSerpent(-1, 0.0f);
    world.step(1.0f / 60.0f);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
    EXPECT_EQ(world.activePlayerIndex, 0);

    // An active seat that names no seat: the reveal and the hop do nothing.
    world.activePlayerIndex = 9;
    world.turnPhase = VellamTurnPhase::hoppingTiles(12);
    // A full copy of the seats, so that a change to any compared field of any seat during the half
    // second of steps is noticed.
    const auto players = world.players;
    for (int i = 0; i < 30; ++i) world.step(1.0f / 60.0f);
    EXPECT_EQ(world.players, players);
    // Unlike the bad ladder and serpent indices above, a bad active seat does not end the turn;
    // the phase stays as it was.
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::hoppingTiles(12));
}

TEST(TurnMachine, IdleTotemsGlideToTheirPlaces) {
    VellamoorWorld world(5);
    // Only the logical tiles are changed; the drawn positions stay behind, which gives the totems
    // a way to glide.
    world.players[0].currentTile = 20;
    world.players[1].currentTile = 20;
    for (int i = 0; i < 120; ++i) world.step(1.0f / 60.0f);
    // Two seconds of steps bring each totem to its own place among the two on tile 20, not to the
    // middle of the tile. The small tolerance allows for what is left of the glide.
    EXPECT_NEAR(glm::length(world.players[0].visualWorldPos - VellamoorWorld::pawnStandingPosition(20, 0, 2)), 0.0f,
                1e-4f);
    EXPECT_NEAR(glm::length(world.players[1].visualWorldPos - VellamoorWorld::pawnStandingPosition(20, 1, 2)), 0.0f,
                1e-4f);
}

TEST(CelebrationParticles, BurstsDrawFourNumbersEachAndKeepTheNewest160) {
    VellamoorWorld world(5);
    // Same seed as `world`, but it draws bare numbers, so equal generator states prove how many
    // numbers the bursts used.
    VellamoorWorld reference(5);
    world.spawnCelebrationBurst({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 10);
    world.spawnCelebrationBurst({0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 200);
    // 10 + 200 particles at four draws each make 840. The fifty that are dropped by the limit of
    // 160 must draw too, or later random results would shift.
    for (int i = 0; i < 4 * 210; ++i) reference.nextRandomUInt64();
    EXPECT_EQ(world.rngState, reference.rngState);
    ASSERT_EQ(world.celebrationParticles.size(), 160u);
    for (const auto& p : world.celebrationParticles) {
        // The whole first burst of ten and the first forty of the second are gone, so no particle
        // of the first colour is left.
        EXPECT_EQ(p.color, plat::float3(0.0f, 1.0f, 0.0f));
        // Particles start 0.25 above the point given to the burst.
        EXPECT_EQ(p.position, plat::float3(0.0f, 1.25f, 0.0f));
        EXPECT_GE(p.lifetime, 0.9f);
        EXPECT_LT(p.lifetime, 1.6f);
        const float horizontal = std::sqrt(p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z);
        // The horizontal speed is drawn from 1.6 up to 5.4; the margin covers rounding when it is
        // worked out again from x and z.
        EXPECT_GE(horizontal, 1.6f - 1e-5f);
        EXPECT_LT(horizontal, 5.4f + 1e-5f);
    }
    // The kept particles are the last 160 of the burst: rebuild the 170th particle's draws.
    VellamoorWorld replay(5);
    // Skips the 200 draws of the fifty dropped particles, so the next number belongs to the one
    // now stored first.
    for (int i = 0; i < 4 * 50; ++i) replay.nextRandomUInt64();
    // The first draw sets the direction and the second the speed. They are kept in separate
    // statements because the order matters, and C++ does not fix it between operands of one
    // expression.
    const float u1 = replay.nextRandomFloat01();
    const float u2 = replay.nextRandomFloat01();
    const float angle = u1 * 2.0f * plat::kPiF;
    // An exact comparison of floats: regrouping the formula on either side could change the last
    // bit and fail the test.
    EXPECT_EQ(world.celebrationParticles[0].velocity.x, (u2 * 3.8f + 1.6f) * std::cos(angle));

    // A count of zero or below is accepted and leaves the list at its 160 particles.
    world.spawnCelebrationBurst({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0);
    world.spawnCelebrationBurst({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, -4);
    EXPECT_EQ(world.celebrationParticles.size(), 160u);

    // All of them are gone within their longest life, 1.6 s.
    for (int i = 0; i < 33; ++i) world.step(0.05f);
    EXPECT_TRUE(world.celebrationParticles.empty());
}

TEST(CelebrationParticles, ParticlesFallUnderGravity) {
    VellamoorWorld world(5);
    world.spawnCelebrationBurst({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 1);
    // A copy, not a reference, because the step changes the stored particle and the old values are
    // needed below.
    const auto p0 = world.celebrationParticles[0];
    world.step(0.05f);
    const auto& p = world.celebrationParticles[0];
    EXPECT_FLOAT_EQ(p.velocity.y, p0.velocity.y - 6.0f * 0.05f);
    // Uses the speed after the step: gravity is applied first and the position moves by the new
    // speed. Swapping the two would put the particle 0.015 higher after this step.
    EXPECT_FLOAT_EQ(p.position.y, p0.position.y + p.velocity.y * 0.05f);
    EXPECT_FLOAT_EQ(p.age, 0.05f);
}

}  // namespace
}  // namespace turnmachinetests
