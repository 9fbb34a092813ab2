// The win odds: next-roll chances, set positions under both rulesets, folded playouts against the
// step-by-step rules, repeatability, and the explorer's die choice that reads them.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace winoddstests {
namespace {

// A frozen flag matters for serpents only; poseBoard ignores it on a ladder.
struct Link {
    int64_t from;
    int64_t to;
    bool frozen = false;
};

// A world whose board holds only the given links and whose seats stand on the given tiles.
void poseBoard(VellamoorWorld& w, VellamRulesetMode rules, const std::vector<int64_t>& tiles, int64_t active,
               const std::vector<Link>& ladders, const std::vector<Link>& serpents) {
    w.configureMatch(static_cast<int64_t>(tiles.size()), 0, rules);
    w.ruleset = rules;
    // Makes the seat count equal the number of tiles whatever configureMatch set up. Extra seats
    // are copies of the last one, so at least one seat must exist here.
    w.players.resize(tiles.size(), w.players.back());
    for (size_t i = 0; i < tiles.size(); ++i) {
        w.players[i].currentTile = tiles[i];
        // A shield would absorb a serpent in the playouts, so each posed seat starts without one;
        // tests that want a shield set it afterwards.
        w.players[i].hasAegisShield = false;
    }
    // The odds are not recomputed after these edits. A caller has to do it, directly or through a
    // call such as selectDie or setRuleset that does it itself.
    w.activePlayerIndex = active;
    w.ladders.clear();
    for (const auto& l : ladders) w.ladders.push_back({l.from, l.to, "test ladder", {}});
    w.serpents.clear();
    // Three is just a non-zero count: a serpent bites while its frozen turns are 0.
    for (const auto& s : serpents) w.serpents.push_back({s.from, s.to, "test serpent", {}, s.frozen ? 3 : 0, {}});
}

// The playouts exactly as the rules describe them, one step at a time: the world's folded move table must
// give the same counts for every position.
std::vector<int64_t> referenceWinPercentages(const VellamoorWorld& w) {
    // The seed comes from the position: tiles are folded in seat order with factor 131, then the
    // mover is added times 7919. Tiles {99, 1} give 99 * 131 + 1 = 12970 with seat 0 to move, and
    // 20889 with seat 1. Shields, links and ruleset are not part of it, so changing those replays
    // the same stream of rolls.
    const size_t n = w.players.size();
    int64_t h = 0;
    for (const auto& seat : w.players) h = h * 131 + seat.currentTile;
    h = w.activePlayerIndex * 7919 + h;
    uint64_t s = w.seed ^ static_cast<uint64_t>(h);

    // The table starts as "stay where you land" for tiles 0 to 100. Links then overwrite entries,
    // so on a shared tile the later link wins, and an unfrozen serpent beats a ladder because
    // serpents are written second.
    std::array<int64_t, 101> jump{};
    for (int64_t i = 0; i <= 100; ++i) jump[static_cast<size_t>(i)] = i;
    for (const auto& l : w.ladders) jump[static_cast<size_t>(l.startTile)] = l.endTile;
    for (const auto& sp : w.serpents) {
        if (sp.frozenTurnsRemaining == 0) jump[static_cast<size_t>(sp.headTile)] = sp.tailTile;
    }
    std::vector<int64_t> counter(n, 0);
    for (int playout = 0; playout < 320; ++playout) {
        // Each playout starts from fresh copies of tiles and shields, but s runs on from one
        // playout to the next. Resetting it would make every playout identical.
        std::vector<int64_t> pos;
        std::vector<bool> shield;
        for (const auto& seat : w.players) {
            pos.push_back(seat.currentTile);
            shield.push_back(seat.hasAegisShield);
        }
        size_t m = static_cast<size_t>(w.activePlayerIndex);
        // The budget counts rolls of the whole table, not per seat: 96 rolls are 48 each for two
        // seats and 24 each for four.
        int64_t budget = 96;
        int64_t winner = -1;
        while (true) {
            // The shifted state is what carries over to the next roll; the multiplication only
            // scrambles the value the roll is taken from. The remainder plus 1 gives 1 to 6.
            s ^= s >> 12;
            s ^= s << 25;
            s ^= s >> 27;
            const int64_t roll = static_cast<int64_t>((s * 0x2545F4914F6CDD1Dull) % 6) + 1;
            const int64_t j = pos[m] + roll;
            // Classic rules cap an overshoot at 100, so it wins. The other rules bounce it back:
            // 98 plus 5 is 103, which becomes 200 - 103 = 97. Either way b stays within the jump
            // table.
            const int64_t b = w.ruleset == VellamRulesetMode::classicPure ? std::min<int64_t>(j, 100)
                                                                          : (j > 100 ? 200 - j : j);
            int64_t k = jump[static_cast<size_t>(b)];
            // A jump to a lower tile can only be a serpent. The shield is used up once and the
            // seat stays on the head's tile; ladders raise k and leave the shield alone.
            if (k < b && shield[m]) {
                shield[m] = false;
                k = b;
            }
            pos[m] = k;
            // The win is tested after the link is applied, so a ladder ending on 100 wins as well.
            // It also comes before the budget is charged, so a win on the 96th roll still counts.
            if (k == 100) {
                winner = static_cast<int64_t>(m);
                break;
            }
            budget -= 1;
            if (budget == 0) break;
            m = (m + 1) % n;
        }
        // An undecided playout goes to the seat on the highest tile. The strict comparison gives a
        // tie to the lower seat index.
        if (winner < 0) {
            winner = 0;
            for (size_t i = 1; i < n; ++i) {
                if (pos[i] > pos[static_cast<size_t>(winner)]) winner = static_cast<int64_t>(i);
            }
        }
        counter[static_cast<size_t>(winner)] += 1;
    }
    std::vector<int64_t> pct;
    for (int64_t c : counter) {
        // Each seat is rounded and clamped on its own, so the percentages need not add up to 100.
        // All 320 wins give 100, shown as 99; no win gives 0, shown as 1.
        pct.push_back(std::clamp<int64_t>(static_cast<int64_t>(std::round(static_cast<double>(c) / 320.0 * 100.0)), 1, 99));
    }
    return pct;
}

// Copies the stored percentages without recomputing them, so the result can serve as a snapshot to
// compare with later values.
std::vector<int64_t> winPercentages(const VellamoorWorld& w) {
    std::vector<int64_t> out;
    for (const auto& seat : w.players) out.push_back(seat.winProbabilityPct);
    return out;
}

// Chances are sixths rounded to whole percent: one face is 17, two are 33, three are 50. A roll
// past 100 counts as no move here, unlike the bounce in the playouts: from 97 the faces 4, 5 and 6
// stay on 97, so a head on that tile scores 50.
TEST(WinOdds, NextRollChancesByRulesetDieAndLinks) {
    using D = VellamTacticalDieKind;
    using R = VellamRulesetMode;
    struct Case {
        const char* title;
        R rules;
        D die;
        int64_t tile;
        std::vector<Link> ladders, serpents;
        int64_t snakePct, ladderPct;
    };
    const Case cases[] = {
        {"overshoot stays put; one face lands on the head at 99", R::classicPure, D::ivoryClassic, 97, {}, {{99, 4}}, 17, 0},
        {"ember die doubles the 5", R::elementalVellam, D::emberHighRoller, 40, {}, {{45, 4}}, 33, 0},
        {"classic rules ignore the selected die", R::classicPure, D::emberHighRoller, 40, {}, {{45, 4}}, 17, 0},
        {"twin counts as one plain die", R::elementalVellam, D::twinRoyalSurge, 40, {}, {{45, 4}}, 17, 0},
        {"steady compass: 3 and 4 twice each", R::elementalVellam, D::precisionObsidian, 10, {{14, 30}}, {{13, 2}}, 33, 33},
        {"a frozen serpent is harmless", R::classicPure, D::ivoryClassic, 40, {}, {{42, 4, true}}, 0, 0},
        {"a head and a ladder foot on one tile count once each", R::classicPure, D::ivoryClassic, 40,
         {{43, 60}, {43, 61}}, {{43, 5}, {43, 6}}, 17, 17},
        {"standing on a head: every overshoot lands on it", R::elementalVellam, D::ivoryClassic, 97, {}, {{97, 3}}, 50, 0},
        {"nothing within reach", R::classicPure, D::ivoryClassic, 20, {{40, 60}}, {{50, 2}}, 0, 0},
    };
    for (const auto& c : cases) {
        VellamoorWorld w(7);
        // Seat 0 is the mover under test; the second seat on tile 1 just completes a two-seat
        // match.
        poseBoard(w, c.rules, {c.tile, 1}, 0, c.ladders, c.serpents);
        w.selectDie(c.die);  // the selection brings the odds up to date itself
        // Shows that the die really was selected, so the classic row's 17 comes from the odds
        // ignoring it and not from a refused selection.
        EXPECT_EQ(w.selectedDieKind, c.die) << c.title;
        EXPECT_EQ(w.nextRollSnakeRiskPct, c.snakePct) << c.title;
        EXPECT_EQ(w.nextRollLadderChancePct, c.ladderPct) << c.title;
    }
}

TEST(WinOdds, SetPositionsUnderBothRulesets) {
    // One step from the summit: the classic rules finish with any roll, the living rules need an exact 1.
    VellamoorWorld w(20240601);
    poseBoard(w, VellamRulesetMode::classicPure, {99, 1}, 0, {}, {});
    w.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(w), (std::vector<int64_t>{99, 1}));  // 100 % and 0 %, clamped

    poseBoard(w, VellamRulesetMode::elementalVellam, {99, 1}, 0, {}, {});
    w.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(w), (std::vector<int64_t>{99, 1}));  // exact ones come in time: still certain

    // On the real board a bounce from the summit can fall to the serpents on 98, 95 and 93.
    poseBoard(w, VellamRulesetMode::elementalVellam, {99, 1}, 1, {}, {});
    // Has to follow poseBoard, which empties both link lists.
    w.buildMonumentBoardLinks();
    w.recomputeAllWinOddsAndNextRollTelemetry();
    // The reference shows that both calculations agree; the pinned numbers on the next line also
    // catch a change made to both of them alike.
    EXPECT_EQ(winPercentages(w), referenceWinPercentages(w));
    EXPECT_EQ(winPercentages(w), (std::vector<int64_t>{72, 28}));
    w.setRuleset(VellamRulesetMode::classicPure);  // a switch in the running match brings the odds along
    EXPECT_EQ(winPercentages(w), (std::vector<int64_t>{99, 1}));

    // Four seats mid-board: pinned, and equal to the step-by-step playouts.
    VellamoorWorld four(0xC0FFEE);
    four.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    const int64_t tiles[] = {12, 47, 47, 80};
    // Two seats share tile 47. The one that holds a shield and moves first comes out ahead of its
    // neighbour under both rulesets: 26 against 23, then 33 against 14.
    for (size_t i = 0; i < 4; ++i) four.players[i].currentTile = tiles[i];
    four.players[2].hasAegisShield = true;
    four.activePlayerIndex = 2;
    four.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(four), referenceWinPercentages(four));
    EXPECT_EQ(winPercentages(four), (std::vector<int64_t>{13, 23, 26, 38}));
    // The field is written directly, not through setRuleset, so the odds must be recomputed by
    // hand.
    four.ruleset = VellamRulesetMode::classicPure;
    four.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(four), referenceWinPercentages(four));
    EXPECT_EQ(winPercentages(four), (std::vector<int64_t>{12, 14, 33, 40}));

    // A single seat wins every playout and is clamped to 99.
    VellamoorWorld alone(3);
    poseBoard(alone, VellamRulesetMode::classicPure, {1}, 0, {}, {});
    alone.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(alone), (std::vector<int64_t>{99}));
}

TEST(WinOdds, FoldedPlayoutsMatchTheStepByStepRulesEverywhere) {
    // A local generator with a fixed start value poses the positions, so every run tests the same
    // 300 and a failing trial number can be reproduced. next(below) returns 0 to below - 1 and
    // needs a non-zero argument.
    uint64_t r = 0x243F6A8885A308D3ull;
    auto next = [&](uint64_t below) {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        return static_cast<int64_t>(r % below);
    };
    for (int trial = 0; trial < 300; ++trial) {
        VellamoorWorld w(static_cast<uint64_t>(trial) * 7777 + 1);
        const int64_t seats = 1 + next(4);
        w.configureMatch(seats, 0, trial % 2 ? VellamRulesetMode::elementalVellam : VellamRulesetMode::classicPure);
        w.players.resize(static_cast<size_t>(seats), w.players.back());
        for (auto& seat : w.players) {
            // About a third of the seats are drawn from 90 to 100 and the rest from 0 to 100. A
            // seat may therefore start on 100 itself, from where a living-rules roll of 3 bounces
            // to 97.
            seat.currentTile = next(3) == 0 ? 90 + next(11) : next(101);  // the summit's bounces are the subtle part
            seat.hasAegisShield = next(2) == 0;
        }
        for (auto& serpent : w.serpents) serpent.frozenTurnsRemaining = next(4) == 0 ? 2 : 0;
        // These extra links may share a tile with one already on the board, which tests the order
        // in which links override each other. The vine also lets a seat win by ladder instead of
        // by an exact roll.
        if (next(3) == 0) w.serpents.push_back({97, 60, "summit guard", {}, 0, {}});
        if (next(3) == 0) w.ladders.push_back({95, 100, "summit vine", {}});
        w.activePlayerIndex = next(static_cast<uint64_t>(seats));
        w.recomputeAllWinOddsAndNextRollTelemetry();
        ASSERT_EQ(winPercentages(w), referenceWinPercentages(w)) << "trial " << trial;
    }
}

TEST(WinOdds, NeverAdvanceTheMatchGeneratorAndRepeatExactly) {
    VellamoorWorld w(99);
    w.configureMatch(2, 2, VellamRulesetMode::elementalVellam);
    // The draws move rngState away from its starting value. The second world below makes none, so
    // equal odds there prove that the playouts do not depend on the generator's state.
    for (int i = 0; i < 3; ++i) w.nextRandomUInt64();
    const uint64_t before = w.rngState;
    w.recomputeAllWinOddsAndNextRollTelemetry();
    const auto first = winPercentages(w);
    const int64_t snake = w.nextRollSnakeRiskPct;
    w.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(w.rngState, before);
    EXPECT_EQ(winPercentages(w), first);
    EXPECT_EQ(w.nextRollSnakeRiskPct, snake);
    // The two calls must agree, and the check after them shows that neither drew from the match
    // generator.
    EXPECT_EQ(w.chooseSmartDieForActiveRival(), w.chooseSmartDieForActiveRival());
    EXPECT_EQ(w.rngState, before);

    // The position, not the match generator, seeds the playouts.
    VellamoorWorld other(99);
    other.configureMatch(2, 2, VellamRulesetMode::elementalVellam);
    other.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(other), first);
}

TEST(WinOdds, WorldsWithoutAValidMoverGiveNoOddsAndNoFault) {
    // No seats: nothing changes at all.
    VellamoorWorld empty(5);
    empty.players.clear();
    // Odd marker values tell "left alone" apart from "reset to 0", which is what a bad mover index
    // causes further down.
    empty.nextRollSnakeRiskPct = 42;
    empty.nextRollLadderChancePct = 43;
    empty.leadSummaryText = "unchanged";
    empty.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(empty.nextRollSnakeRiskPct, 42);
    EXPECT_EQ(empty.nextRollLadderChancePct, 43);
    EXPECT_EQ(empty.leadSummaryText, "unchanged");
    EXPECT_EQ(empty.chooseSmartDieForActiveRival(), VellamTacticalDieKind::ivoryClassic);

    // Index 2 is one past the last of two seats. The extreme values would overflow the seed's
    // multiplication by 7919, so the index has to be checked before the seed is formed.
    for (int64_t badIndex : std::initializer_list<int64_t>{-1, 2, 1000, INT64_MIN, INT64_MAX}) {
        VellamoorWorld w(5);
        w.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
        w.players[0].currentTile = 44;
        // Nine sparks are plenty for the special dice in the decision table, so a plain die below
        // comes from the missing mover and not from a lack of sparks.
        w.players[0].fateSparks = 9;
        w.players[0].winProbabilityPct = 37;
        w.nextRollSnakeRiskPct = 50;
        w.nextRollLadderChancePct = 50;
        w.activePlayerIndex = badIndex;
        w.recomputeAllWinOddsAndNextRollTelemetry();
        // With seats but no valid mover the next-roll chances drop to 0, the old win percentages
        // stay, and the lead text is still refreshed: 44 - 1 = 43.
        EXPECT_EQ(w.nextRollSnakeRiskPct, 0) << badIndex;
        EXPECT_EQ(w.nextRollLadderChancePct, 0) << badIndex;
        EXPECT_EQ(w.players[0].winProbabilityPct, 37) << badIndex;
        EXPECT_EQ(w.leadSummaryText, "PLAYER 1 LEADS BY 43") << badIndex;
        EXPECT_EQ(w.chooseSmartDieForActiveRival(), VellamTacticalDieKind::ivoryClassic) << badIndex;
    }

    // Seats and links off the board are never used as table indices.
    VellamoorWorld w(5);
    w.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
    // Each broken link has one end off the board and one on it, covering too high and negative
    // values for both ladders and serpents.
    w.ladders.push_back({30, 250, "broken", {}});
    w.ladders.push_back({-4, 20, "broken", {}});
    w.serpents.push_back({300, 2, "broken", {}, 0, {}});
    w.serpents.push_back({60, -9, "broken", {}, 0, {}});
    w.recomputeAllWinOddsAndNextRollTelemetry();
    for (const auto& seat : w.players) EXPECT_TRUE(seat.winProbabilityPct >= 1 && seat.winProbabilityPct <= 99);
    for (int64_t offBoard : std::initializer_list<int64_t>{-3, 101, INT64_MAX}) {
        w.players[1].currentTile = offBoard;
        w.players[0].winProbabilityPct = 23;
        // One seat off the board is enough to skip the playouts for the whole table, even when it
        // is not the mover: seat 0 keeps its 23.
        w.recomputeAllWinOddsAndNextRollTelemetry();
        EXPECT_EQ(w.players[0].winProbabilityPct, 23) << offBoard;
        w.activePlayerIndex = 1;
        w.recomputeAllWinOddsAndNextRollTelemetry();  // the next-roll part takes any tile
        EXPECT_GE(w.nextRollLadderChancePct, 0) << offBoard;
        (void)w.chooseSmartDieForActiveRival();
        // Hands the move back to the seat on the board, so the next round again starts with a
        // valid mover.
        w.activePlayerIndex = 0;
    }
}

// Set-up, every turn change and every win leave the odds current: recomputing at a turn's start changes nothing.
TEST(WinOdds, TheWorldKeepsThemCurrentThroughAMatch) {
    VellamoorWorld w(314159);
    w.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    int64_t checkedTurns = 0;
    // The frame limit ends the loop if the match gets stuck; the assertion after the loop then
    // reports the missing victory.
    for (int frame = 0; frame < 400'000 && !w.turnPhase.is<VellamTurnPhase::MatchVictory>(); ++frame) {
        if (w.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
            // The stored odds are read before recomputing. The other way round, the comparison
            // would hold even if the world had let them go stale.
            const auto shown = winPercentages(w);
            const int64_t snake = w.nextRollSnakeRiskPct;
            const int64_t ladder = w.nextRollLadderChancePct;
            w.recomputeAllWinOddsAndNextRollTelemetry();
            ASSERT_EQ(winPercentages(w), shown) << "turn " << checkedTurns;
            ASSERT_EQ(w.nextRollSnakeRiskPct, snake);
            ASSERT_EQ(w.nextRollLadderChancePct, ladder);
            ++checkedTurns;
            w.throw3DDice(std::nullopt, w.chooseSmartDieForActiveRival());
        }
        w.step(1.0f / 30.0f);
    }
    ASSERT_TRUE(w.turnPhase.is<VellamTurnPhase::MatchVictory>());
    const auto atTheWin = winPercentages(w);
    w.recomputeAllWinOddsAndNextRollTelemetry();
    EXPECT_EQ(winPercentages(w), atTheWin);
    // Guards against a loop that hardly ever reached the comparison and so passed without testing
    // much.
    EXPECT_GT(checkedTurns, 10);
}

TEST(ExplorerDieChoice, DecisionTable) {
    using D = VellamTacticalDieKind;
    using R = VellamRulesetMode;
    struct Case {
        const char* title;
        R rules;
        int64_t sparks;
        int64_t tile;
        std::vector<Link> serpents;
        D expected;
    };
    // Only unfrozen heads 1 to 6 tiles ahead count: with 3 sparks on 40, heads on 47, 40 and 30
    // change nothing. Sparks then limit the choice: a head 3 ahead gives the twin with 9 sparks,
    // the ember die with 2 and the plain die with 1. With no head near, 2 sparks give ember on 55
    // but the plain die on 65.
    const Case cases[] = {
        {"3 sparks high on the board", R::elementalVellam, 3, 72, {}, D::twinRoyalSurge},
        {"3 sparks, head 6 ahead", R::elementalVellam, 3, 40, {{46, 10}}, D::precisionObsidian},
        {"3 sparks, head 1 ahead", R::elementalVellam, 3, 40, {{41, 10}}, D::precisionObsidian},
        {"3 sparks, head 3 ahead", R::elementalVellam, 9, 40, {{43, 10}}, D::twinRoyalSurge},
        {"3 sparks, nothing near, low", R::elementalVellam, 3, 40, {{47, 10}, {40, 3}, {30, 3}}, D::emberHighRoller},
        {"3 sparks, nothing near, 60s", R::elementalVellam, 3, 65, {}, D::ivoryClassic},
        {"2 sparks, heads 1 and 3 ahead", R::elementalVellam, 2, 40, {{41, 10}, {43, 10}}, D::ivoryClassic},
        {"2 sparks, head 1 ahead only", R::elementalVellam, 2, 40, {{41, 10}}, D::precisionObsidian},
        {"2 sparks, head 3 ahead only", R::elementalVellam, 2, 40, {{43, 10}}, D::emberHighRoller},
        {"2 sparks, nothing within 6", R::elementalVellam, 2, 55, {{62, 10}}, D::emberHighRoller},
        {"2 sparks, nothing within 6, 60s", R::elementalVellam, 2, 65, {}, D::ivoryClassic},
        {"2 sparks at 75: no twin to afford", R::elementalVellam, 2, 75, {}, D::ivoryClassic},
        {"a frozen head is ignored", R::elementalVellam, 3, 40, {{41, 10, true}}, D::emberHighRoller},
        {"1 spark", R::elementalVellam, 1, 40, {{43, 10}}, D::ivoryClassic},
        {"classic rules", R::classicPure, 9, 72, {{75, 10}}, D::ivoryClassic},
    };
    for (const auto& c : cases) {
        VellamoorWorld w(11);
        poseBoard(w, c.rules, {c.tile, 1}, 0, {}, c.serpents);
        // Set after poseBoard, because that call configures the match and its seats anew.
        w.players[0].fateSparks = c.sparks;
        EXPECT_EQ(w.chooseSmartDieForActiveRival(), c.expected) << c.title;
    }
}

}  // namespace
}  // namespace winoddstests
