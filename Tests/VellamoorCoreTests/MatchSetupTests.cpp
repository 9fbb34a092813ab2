/*
 * These tests drive VellamoorWorld directly and check two things: the state that configureMatch
 * leaves behind, and the wording of the line that says who is ahead. Pawns are placed by writing
 * currentTile, which refreshes nothing by itself, so a test calls updateLeadDisplayOnly or
 * refreshLeadSummaryAndSwaps before it reads the line. The first is checked for its text alone,
 * the second also for the recorded leader and the count of lead changes. Worlds are built afresh
 * for each test, and for each row of a table, so no result depends on an earlier one.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <optional>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace matchsetuptests {
namespace {

using Kind = VellamPlayerControllerKind;

// What one seat must look like after set-up. The place in the list matters too, as the seat at
// index i must also carry the id i.
struct SeatExpectation {
    const char* name;
    const char* shortLabel;
    Kind kind;
};

// One call of configureMatch and its outcome. The number of seats listed is itself an expectation:
// it sets the player count, the tolerance for the odds and the standing positions.
struct SetupCase {
    const char* title;
    int64_t humans;
    int64_t rivals;
    // Empty leaves the ruleset to configureMatch. In the rows below that gives classicPure for
    // exactly two humans and elementalVellam for the other head counts.
    std::optional<VellamRulesetMode> override_;
    VellamRulesetMode ruleset;
    std::vector<SeatExpectation> seats;
    const char* summary;
};

// Each row starts from a world with a game in progress, so a field that configureMatch forgets to
// reset shows up as a leftover value and not as a default that happens to match.
TEST(MatchSetup, EverySetUpBuildsItsSeats) {
    // The counts asked for are not always the counts seated. A lone human is given one explorer,
    // zero humans count as one, a negative number of explorers counts as none, and four humans
    // leave no seat for the two explorers asked for. The short animal names belong to two humans
    // under classicPure; one human with explorers under the same ruleset still gets "Ivory
    // Elephant".
    const SetupCase cases[] = {
        {"2 humans, no override = the default", 2, 0, std::nullopt, VellamRulesetMode::classicPure,
         {{"Player 1 · Elephant", "Player 1", Kind::humanLocal}, {"Player 2 · Panther", "Player 2", Kind::humanCouch}},
         "2-Player Turn-by-Turn · First to Step 100 wins!"},
        {"2 humans, living override", 2, 0, VellamRulesetMode::elementalVellam, VellamRulesetMode::elementalVellam,
         {{"Player 1 · Ivory Elephant", "Player 1", Kind::humanLocal},
          {"Player 2 · Jade Panther", "Player 2", Kind::humanCouch}},
         "2 Explorers at Step 1 · Climb to Step 100!"},
        {"1 human alone gets an explorer", 1, 0, std::nullopt, VellamRulesetMode::elementalVellam,
         {{"You · Ivory Elephant", "You", Kind::humanLocal}, {"Scout Mei (Panther)", "Scout Mei", Kind::amxRivalAI}},
         "2 Explorers at Step 1 · Climb to Step 100!"},
        {"1 human, 3 explorers", 1, 3, VellamRulesetMode::classicPure, VellamRulesetMode::classicPure,
         {{"You · Ivory Elephant", "You", Kind::humanLocal},
          {"Scout Mei (Panther)", "Scout Mei", Kind::amxRivalAI},
          {"Prof. Sarah (Rhino)", "Prof. Sarah", Kind::amxRivalAI},
          {"Capt. Milo (Falcon)", "Capt. Milo", Kind::amxRivalAI}},
         "4 Explorers at Step 1 · Climb to Step 100!"},
        {"4 humans, 2 explorers: no room for explorers", 4, 2, std::nullopt, VellamRulesetMode::elementalVellam,
         {{"Player 1 · Ivory Elephant", "Player 1", Kind::humanLocal},
          {"Player 2 · Jade Panther", "Player 2", Kind::humanCouch},
          {"Player 3 · Bronze Rhino", "Player 3", Kind::humanCouch},
          {"Player 4 · Gilded Falcon", "Player 4", Kind::humanCouch}},
         "4 Explorers at Step 1 · Climb to Step 100!"},
        {"0 humans act as one", 0, 1, std::nullopt, VellamRulesetMode::elementalVellam,
         {{"You · Ivory Elephant", "You", Kind::humanLocal}, {"Scout Mei (Panther)", "Scout Mei", Kind::amxRivalAI}},
         "2 Explorers at Step 1 · Climb to Step 100!"},
        {"3 humans, negative explorers", 3, -5, std::nullopt, VellamRulesetMode::elementalVellam,
         {{"Player 1 · Ivory Elephant", "Player 1", Kind::humanLocal},
          {"Player 2 · Jade Panther", "Player 2", Kind::humanCouch},
          {"Player 3 · Bronze Rhino", "Player 3", Kind::humanCouch}},
         "3 Explorers at Step 1 · Climb to Step 100!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        VellamoorWorld world(7);
        // Play state that every set-up must clear.
        world.players[0].currentTile = 57;
        world.activePlayerIndex = 1;
        world.turnPhase = VellamTurnPhase::hoppingTiles(60);
        world.serpents[3].frozenTurnsRemaining = 2;
        // Tile 18 is given a wrong element on purpose; it must read galeUpdraft afterwards, which
        // shows that set-up restores the map and does not keep what play changed.
        world.tileElementMap[18] = VellamTileElement::neutralMarble;
        world.highlightTickBookmarks = {1, 2};
        world.sharedTileBumpCount = 3;
        world.leadChangesCount = 2;
        world.currentLeaderPlayerID = 1;
        // Unlike the fields above, this total and the highlight count below belong to more than
        // one match: the checks further down expect 900 and 4 to be still there after the set-up.
        world.totalHarmonyPrestige = 900;
        world.viralHighlightCount = 4;
        // Set-up must not draw from the generator. A draw here would shift the rolls that follow
        // from a given state.
        const uint64_t rngBefore = world.rngState;

        world.configureMatch(c.humans, c.rivals, c.override_);

        EXPECT_EQ(world.ruleset, c.ruleset);
        // Fatal on a mismatch, because the loop below indexes the world's players by the number of
        // expected seats.
        ASSERT_EQ(world.players.size(), c.seats.size());
        for (size_t i = 0; i < c.seats.size(); ++i) {
            const auto& seat = world.players[i];
            EXPECT_EQ(seat.id, static_cast<int64_t>(i));
            EXPECT_EQ(seat.name, c.seats[i].name);
            EXPECT_EQ(seat.shortLabel, c.seats[i].shortLabel);
            EXPECT_EQ(seat.controllerKind, c.seats[i].kind);
            EXPECT_EQ(seat.currentTile, 1);
            EXPECT_EQ(seat.fateSparks, 4);
            EXPECT_FALSE(seat.hasAegisShield);
            // The drawn pawn must stand where its tile, seat and seat count put it. The length of
            // the difference is compared with zero, so an error along any axis counts.
            EXPECT_NEAR(glm::length(seat.visualWorldPos - VellamoorWorld::pawnStandingPosition(
                                                              1, static_cast<int64_t>(i),
                                                              static_cast<int64_t>(c.seats.size()))),
                        0.0f, 1e-5f);
        }
        // The set-up leaves fresh odds: from step 1 the seats share the wins, rounded per seat.
        int64_t oddsSum = 0;
        for (const auto& seat : world.players) oddsSum += seat.winProbabilityPct;
        // Rounding moves each seat by at most half a point, so the sum may be off by half the
        // number of seats: three seats at 33 add up to 99, inside the allowed 1.5.
        EXPECT_NEAR(static_cast<double>(oddsSum), 100.0, static_cast<double>(c.seats.size()) / 2.0);
        EXPECT_EQ(world.lastTurnSummary, c.summary);
        EXPECT_EQ(world.activePlayerIndex, 0);
        EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
        EXPECT_EQ(world.leadSummaryText, "TIED AT STEP 1");
        // With every pawn on step 1 nobody is strictly ahead, so the leader recorded before the
        // set-up has to go.
        EXPECT_EQ(world.currentLeaderPlayerID, std::nullopt);
        EXPECT_EQ(world.leadChangesCount, 0);
        EXPECT_EQ(world.sharedTileBumpCount, 0);
        EXPECT_EQ(world.serpents[3].frozenTurnsRemaining, 0);
        EXPECT_EQ(world.tileElementMap.at(18), VellamTileElement::galeUpdraft);
        EXPECT_TRUE(world.highlightTickBookmarks.empty());
        EXPECT_TRUE(world.recordedReplayFrames.empty());
        EXPECT_EQ(world.totalHarmonyPrestige, 900);
        EXPECT_EQ(world.viralHighlightCount, 4);
        EXPECT_EQ(world.rngState, rngBefore);
        // Resting display dice: two under the living ruleset, one six under the classic one.
        if (c.ruleset == VellamRulesetMode::elementalVellam) {
            ASSERT_EQ(world.diceBodies.size(), 2u);
            EXPECT_EQ(world.diceBodies[0].readPhysicalTopPipFace(), 1);
            EXPECT_EQ(world.diceBodies[1].readPhysicalTopPipFace(), 5);
            // The top face alone leaves the die free to turn about the vertical. These components
            // also pin which way it is turned at rest.
            EXPECT_NEAR(world.diceBodies[1].orientation.x, 0.6930f, 1e-4f);
            EXPECT_NEAR(world.diceBodies[1].orientation.z, -0.1405f, 1e-4f);
        } else {
            ASSERT_EQ(world.diceBodies.size(), 1u);
            EXPECT_EQ(world.diceBodies[0].readPhysicalTopPipFace(), 6);
            // The stored value and the face read from the orientation are separate facts; both
            // must say six, or the die would show one number and report another.
            EXPECT_EQ(world.diceBodies[0].settledValue, 6);
            EXPECT_NEAR(world.diceBodies[0].orientation.x, 0.9902f, 1e-4f);
            EXPECT_NEAR(world.diceBodies[0].orientation.z, -0.1395f, 1e-4f);
        }
        for (const auto& die : world.diceBodies) {
            EXPECT_TRUE(die.isSettled);
            // Compared exactly, with no tolerance: the resting height has to be set as this very
            // value and cannot be the near result of a simulated fall.
            EXPECT_EQ(die.position.y, 1.55f);
        }
    }
}

// Covers where the wording changes. At 93 a leader is still described by the gap, 93 - 80 = 13; at
// 94 and 95 the line gives the steps left, 100 - 94 = 6 and 100 - 95 = 5; at 100 it announces the
// win.
TEST(MatchSetup, StandingsLine) {
    struct Case { std::vector<int64_t> tiles; const char* line; };
    const Case cases[] = {
        {{1, 1}, "TIED AT STEP 1"},
        {{95, 80}, "PLAYER 1 NEEDS 5 TO WIN"},
        {{93, 80}, "PLAYER 1 LEADS BY 13"},
        {{80, 93}, "PLAYER 2 LEADS BY 13"},
        {{100, 80}, "PLAYER 1 WINS AT STEP 100!"},
        {{40, 40}, "TIED AT STEP 40"},
        {{94, 12}, "PLAYER 1 NEEDS 6 TO WIN"},
    };
    for (const auto& c : cases) {
        VellamoorWorld world(1);
        // A world that was never configured already has at least two players, which is what lets
        // the two tiles be written without a set-up.
        for (size_t i = 0; i < c.tiles.size(); ++i) world.players[i].currentTile = c.tiles[i];
        world.updateLeadDisplayOnly();
        EXPECT_EQ(world.leadSummaryText, c.line);
    }
    VellamoorWorld world(1);
    // A single player has nobody to lead and reads as tied at their own step.
    world.players.resize(1);
    world.players[0].currentTile = 30;
    world.updateLeadDisplayOnly();
    EXPECT_EQ(world.leadSummaryText, "TIED AT STEP 30");
    world.players.clear();
    // With no players there is no leading seat to look up, so the refresh must get by without one
    // and fall back to the opening text.
    world.refreshLeadSummaryAndSwaps();
    EXPECT_EQ(world.leadSummaryText, "READY TO ROLL");
}

// Two and four seats, humans and computer players: the lead card names the leading seat as the rest of
// the HUD does in the language asked for (a computer player by its own name), but speaks to the one human
// of a match against computer players; the world's own line is the English one.
TEST(MatchSetup, LeadLineSpeaksToTheOnePlayerAgainstComputerPlayers) {
    struct Case {
        int64_t humans, rivals;
        std::vector<int64_t> tiles;
        VellamLanguage language;
        const char* line;
    };
    // The form of address depends on the number of humans, not of seats: one human is "YOU"
    // against one or three computer players, while two humans are named as players even with two
    // computer players beside them. Computer players keep their own name in each language.
    const Case cases[] = {
        {1, 3, {40, 33, 12, 5}, VellamLanguage::english, "YOU LEAD BY 7"},
        {1, 3, {94, 33, 12, 5}, VellamLanguage::english, "YOU NEED 6 TO WIN"},
        {1, 3, {100, 33, 12, 5}, VellamLanguage::english, "YOU WIN AT STEP 100!"},
        {1, 3, {5, 33, 40, 12}, VellamLanguage::english, "PROF. SARAH LEADS BY 7"},
        {1, 3, {40, 33, 12, 5}, VellamLanguage::spanish, "VAS 7 POR DELANTE"},
        {1, 3, {94, 33, 12, 5}, VellamLanguage::hindi, "आपको जीत के लिए 6 चाहिए"},
        {1, 3, {94, 33, 12, 5}, VellamLanguage::portuguese, "VOCÊ PRECISA DE 6 PARA VENCER"},
        {1, 1, {40, 33}, VellamLanguage::english, "YOU LEAD BY 7"},
        {1, 1, {33, 40}, VellamLanguage::portuguese, "SCOUT MEI LIDERA POR 7"},
        {1, 1, {22, 33}, VellamLanguage::hindi, "SCOUT MEI: 11 कदम आगे"},
        {2, 0, {40, 33}, VellamLanguage::english, "PLAYER 1 LEADS BY 7"},
        {2, 0, {40, 33}, VellamLanguage::spanish, "JUGADOR 1 VA 7 POR DELANTE"},
        {2, 0, {22, 33}, VellamLanguage::hindi, "खिलाड़ी 2: 11 कदम आगे"},
        {2, 0, {22, 94}, VellamLanguage::spanish, "JUGADOR 2: FALTAN 6 PARA GANAR"},
        {2, 2, {40, 33, 12, 5}, VellamLanguage::english, "PLAYER 1 LEADS BY 7"},
        {4, 0, {12, 5, 94, 33}, VellamLanguage::hindi, "खिलाड़ी 3 को जीत के लिए 6 चाहिए"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.humans) + " humans, " + std::to_string(c.rivals) + " computer players: " + c.line);
        VellamoorWorld world(1);
        // The ruleset is fixed for all rows, so only the seats, the tiles and the language vary.
        world.configureMatch(c.humans, c.rivals, VellamRulesetMode::classicPure);
        ASSERT_EQ(world.players.size(), c.tiles.size());
        for (size_t i = 0; i < c.tiles.size(); ++i) world.players[i].currentTile = c.tiles[i];
        world.updateLeadDisplayOnly();
        EXPECT_EQ(world.leadSummary(c.language), c.line);
        // Asking for another language must not change the stored line, so this is checked for the
        // Spanish, Hindi and Portuguese rows as well.
        EXPECT_EQ(world.leadSummaryText, world.leadSummary(VellamLanguage::english));
        // The comparison above only shows that two results agree; the English rows also tie the
        // stored line to a literal text.
        if (c.language == VellamLanguage::english) {
            EXPECT_EQ(world.leadSummaryText, c.line);
        }
    }
}

// Follows one match through a tie, a first leader, another tie and a real change. Only the passing
// from one recorded leader to a different one is counted.
TEST(MatchSetup, LeadChangesCountOnlyAfterAFirstLeader) {
    VellamoorWorld world(1);
    world.configureMatch(3, 0, std::nullopt);
    // Goes through refreshLeadSummaryAndSwaps, as this test needs the recorded leader and the
    // count kept up to date along with the text.
    auto set = [&](int64_t a, int64_t b, int64_t c) {
        world.players[0].currentTile = a;
        world.players[1].currentTile = b;
        world.players[2].currentTile = c;
        world.refreshLeadSummaryAndSwaps();
    };
    set(5, 5, 1);  // tie at the top: nothing
    EXPECT_EQ(world.currentLeaderPlayerID, std::nullopt);
    set(5, 9, 1);  // first strict lead counts nothing
    EXPECT_EQ(world.currentLeaderPlayerID, 1);
    EXPECT_EQ(world.leadChangesCount, 0);
    set(12, 12, 1);  // tie keeps the recorded leader
    EXPECT_EQ(world.currentLeaderPlayerID, 1);
    set(12, 12, 20);
    // Player 1 was still on record through the tie, so player 2 going ahead counts as one change
    // although the two were never directly first and second in turn.
    EXPECT_EQ(world.currentLeaderPlayerID, 2);
    EXPECT_EQ(world.leadChangesCount, 1);
    set(12, 12, 21);  // the same leader again
    EXPECT_EQ(world.leadChangesCount, 1);
    // The gap is measured to the next best seat: 21 - 12 = 9.
    EXPECT_EQ(world.leadSummaryText, "PLAYER 3 LEADS BY 9");
}

// The ruleset makes no difference, as two humans under elementalVellam still qualify. One human
// with one computer player fills two seats and does not.
TEST(MatchSetup, TwoPlayerBoardGameNeedsExactlyTwoHumans) {
    VellamoorWorld world(1);
    EXPECT_TRUE(world.isTwoPlayerBoardGame());
    world.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
    EXPECT_TRUE(world.isTwoPlayerBoardGame());
    world.configureMatch(1, 1, std::nullopt);
    EXPECT_FALSE(world.isTwoPlayerBoardGame());
    world.configureMatch(3, 0, std::nullopt);
    EXPECT_FALSE(world.isTwoPlayerBoardGame());
}

}  // namespace
}  // namespace matchsetuptests
