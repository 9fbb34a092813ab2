/*
 * Checks the HUD state through a Spanish snapshot: copied world fields, caller flags, roll
 * permission, the localised winner name, the lens badge and the default actions. Worlds are
 * arranged by writing their fields, then handed to one helper that fixes the language and a mixed
 * set of flags. Spanish matters because it tells text made for the HUD's language from text copied
 * as the world holds it. The last test needs no world: it calls the actions of a default-made
 * action set.
 */
#include "HUDTestSupport.hpp"

#include <gtest/gtest.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudstatetests {
namespace {

// The flags are deliberately mixed: simulcam and voice are false, the other five true. Exchanging
// either of those with a true neighbour in the argument list then fails the copy test, which an
// all-true set would not show.
VellamHUDStateSnapshot snap(const VellamoorWorld& world, const std::optional<std::string>& winner = std::nullopt) {
    return VellamHUDStateSnapshot(world, VellamLanguage::spanish, true, true, true, true, false, true, false, winner);
}

TEST(VellamHUDStateSnapshot, CopiesTheWorldAndTheCallersFlags) {
    VellamoorWorld world(99);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    world.realm = VellamWorldRealm::obsidianCaldera;
    world.lastRolledValue = 4;
    world.nextRollSnakeRiskPct = 31;
    world.nextRollLadderChancePct = 17;
    world.selectedDieKind = VellamTacticalDieKind::emberHighRoller;
    const auto s = snap(world);
    EXPECT_EQ(s.language, VellamLanguage::spanish);
    EXPECT_TRUE(s.sharePlayActive);
    EXPECT_TRUE(s.countAloudEnabled);
    EXPECT_TRUE(s.tabletopFaceToFace);
    EXPECT_TRUE(s.musicMuted);
    EXPECT_FALSE(s.simulcamEnabled);
    EXPECT_TRUE(s.anamorphicScope);
    EXPECT_FALSE(s.voiceListening);
    EXPECT_EQ(s.realmTitle, "Volcanic Monsoon Temple");
    EXPECT_EQ(s.rulesetMode, VellamRulesetMode::elementalVellam);
    EXPECT_FALSE(s.isTwoPlayerBoardGame);
    EXPECT_EQ(s.activeShotLabel, rawValue(world.activeCinemaCamera.shotKind));
    EXPECT_EQ(s.activeLensBadge, vellamLensBadge(world.activeCinemaCamera));
    EXPECT_EQ(s.calloutText, world.activeBannerText);
    EXPECT_EQ(s.lastTurnSummary, world.lastTurnSummary);
    EXPECT_EQ(s.leadSummaryText, world.leadSummary(VellamLanguage::spanish)) << "in the HUD's language";
    // The literal pins the language as well as the rule: the four seats still stand on their
    // starting tile 1, so the summary is a tie at 1, written in Spanish. Comparing with the
    // world's function alone would not notice if that function ignored its language.
    EXPECT_EQ(s.leadSummaryText, "EMPATE EN LA CASILLA 1");
    EXPECT_EQ(s.prophecyRhyme, world.jungleProphecyRhyme);
    EXPECT_EQ(s.activeDie, VellamTacticalDieKind::emberHighRoller);
    EXPECT_EQ(s.lastRollNumber, 4);
    EXPECT_EQ(s.snakeDangerPct, 31);
    EXPECT_EQ(s.ladderChancePct, 17);
    EXPECT_EQ(s.playerCards, world.players);
    EXPECT_EQ(s.activePlayerIdx, world.activePlayerIndex);
    EXPECT_FALSE(s.winnerName.has_value());

    // A snapshot already made does not follow the world.
    world.players[0].name = "Changed";
    world.activeBannerText = "Changed";
    EXPECT_NE(s.playerCards[0].name, "Changed");
    EXPECT_NE(s.calloutText, "Changed");
}

TEST(VellamHUDStateSnapshot, RollPermission) {
    using K = VellamPlayerControllerKind;
    struct Row {
        const char* name;
        int64_t activeIndex;
        VellamTurnPhase phase;
        K kind;
        bool expected;
    };
    // Each refused row breaks a single condition and keeps the rest valid, so its name tells which
    // rule failed. The index rows use -1 and 2, the values next to the two valid seats 0 and 1.
    const Row rows[] = {
        {"local human awaiting", 0, VellamTurnPhase::awaitingRoll(), K::humanLocal, true},
        {"couch human awaiting", 0, VellamTurnPhase::awaitingRoll(), K::humanCouch, true},
        {"remote seat awaiting", 0, VellamTurnPhase::awaitingRoll(), K::remoteCoop, true},
        {"rival explorer awaiting", 0, VellamTurnPhase::awaitingRoll(), K::amxRivalAI, false},
        {"dice rolling", 0, VellamTurnPhase::rollingDice(), K::humanLocal, false},
        {"hopping", 0, VellamTurnPhase::hoppingTiles(5), K::humanLocal, false},
        {"after victory", 0, VellamTurnPhase::matchVictory(0), K::humanLocal, false},
        {"index -1", -1, VellamTurnPhase::awaitingRoll(), K::humanLocal, false},
        {"index = count", 2, VellamTurnPhase::awaitingRoll(), K::humanLocal, false},
    };
    for (const Row& row : rows) {
        VellamoorWorld world(1);
        // The controller kind goes to seat 0 whatever the row's index is. The rows with a bad
        // index therefore still have a human in the first seat, and falling back to that seat
        // would wrongly allow the roll.
        world.players[0].controllerKind = row.kind;
        world.activePlayerIndex = row.activeIndex;
        world.turnPhase = row.phase;
        EXPECT_EQ(snap(world).canRollNow, row.expected) << row.name;
    }
}

// The winner is named as the HUD names the seat everywhere else, in its language; the session's override
// (the world's name of the winning seat) too.
TEST(VellamHUDStateSnapshot, WinnerName) {
    VellamoorWorld world(1);
    world.turnPhase = VellamTurnPhase::matchVictory(1);
    EXPECT_EQ(snap(world).winnerName, "Jugador 2 · Panther");
    world.turnPhase = VellamTurnPhase::matchVictory(2);
    EXPECT_FALSE(snap(world).winnerName.has_value()) << "winner index outside the seats";
    world.turnPhase = VellamTurnPhase::matchVictory(-1);
    EXPECT_FALSE(snap(world).winnerName.has_value());
    world.turnPhase = VellamTurnPhase::awaitingRoll();
    // An override that matches no seat's name is shown as given, without translation.
    EXPECT_EQ(snap(world, "Host's Champion").winnerName, "Host's Champion") << "an override names the winner mid-match";
    world.turnPhase = VellamTurnPhase::matchVictory(0);
    EXPECT_EQ(snap(world, "Override").winnerName, "Override");
    // The phase still says seat 0 won, yet the override names the second seat and decides. Since
    // it equals that seat's name in the world, it is recognised as a seat and shown in Spanish.
    EXPECT_EQ(snap(world, world.players[1].name).winnerName, "Jugador 2 · Panther");
}

TEST(VellamHUDStateSnapshot, LensBadgeFollowsCFormatting) {
    struct Row {
        float focal, fStop;
        const char* badge;
    };
    // Both numbers are rounded for display: 50.6 becomes 51 and 1.44 becomes 1.4. The tie 24.5
    // goes to the even 24.
    const Row rows[] = {
        {28.0f, 2.4f, "28mm f/2.4"}, {35.0f, 2.0f, "35mm f/2.0"}, {85.0f, 1.2f, "85mm f/1.2"},
        {50.6f, 2.0f, "51mm f/2.0"}, {24.5f, 2.8f, "24mm f/2.8"}, {49.6f, 1.44f, "50mm f/1.4"},
    };
    for (const Row& row : rows) {
        VellamEvaluatedCinemaCamera camera;
        camera.focalLengthMm = row.focal;
        camera.fStop = row.fStop;
        EXPECT_EQ(vellamLensBadge(camera), row.badge);
    }
}

TEST(VellamHUDActions, EveryDefaultActionIsSafeToCall) {
    const VellamHUDActions a;
    // The list holds pointers to actions that take no argument, which lets one loop call them. The
    // die action takes a die kind, so its type differs and it is called separately. A default
    // holding nothing to call would fail here.
    for (const auto* f : {&a.onRoll, &a.onStartTwoPlayerClassic, &a.onToggleRuleset, &a.onStartSoloVsAI, &a.onToggleTabletopFlip,
                          &a.onCycleLens, &a.onCycleCamera, &a.onToggleSimulcam, &a.onToggleAnamorphic, &a.onCycleRealm,
                          &a.onToggleVoice, &a.onOpenPartySheet, &a.onToggleMute, &a.onPlayAgain, &a.onNextRealmMatch}) {
        (*f)();
    }
    a.onSelectDie(VellamTacticalDieKind::twinRoyalSurge);
}

}  // namespace
}  // namespace hudstatetests
