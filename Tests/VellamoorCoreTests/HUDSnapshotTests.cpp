/*
 * Checks that a HUD snapshot is a detached copy of the world plus the caller's flags, and that its
 * derived values follow fixed rules: who may roll, which winner is named and how the lens is
 * written. The tests change a VellamoorWorld's public fields directly instead of playing turns,
 * and build the snapshot afterwards, because the values are taken at construction. Where flags and
 * language don't matter, a small helper supplies neutral ones. The tables probe both sides of each
 * limit, so a changed comparison shows up by case name.
 */
#include "VellamoorCore/HUD/HUDSnapshot.hpp"

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Kind = VellamPlayerControllerKind;

// Gives English and seven false flags, so a test using it varies the world and the winner override
// alone. With no override the winner can come from the turn phase only.
VellamHUDStateSnapshot snapshotOf(const VellamoorWorld& world, std::optional<std::string> winnerOverride = std::nullopt) {
    return VellamHUDStateSnapshot(world, VellamLanguage::english, false, false, false, false, false, false, false,
                                  std::move(winnerOverride));
}

}  // namespace

TEST(HUDSnapshot, CopiesEveryWorldFieldAndEveryCallerFlag) {
    VellamoorWorld world(2024);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    world.realm = VellamWorldRealm::obsidianCaldera;
    world.activeCinemaCamera.shotKind = VellamCinemaShotKind::dutchRollViperChase;
    world.activeCinemaCamera.focalLengthMm = 35.0f;
    world.activeCinemaCamera.fStop = 2.0f;
    world.activeBannerText = "banner";
    world.lastTurnSummary = "summary";
    world.leadSummaryText = "lead";
    world.jungleProphecyRhyme = "rhyme";
    world.selectedDieKind = VellamTacticalDieKind::emberHighRoller;
    world.lastRolledValue = 4;
    world.nextRollSnakeRiskPct = 17;
    world.nextRollLadderChancePct = 33;
    world.activePlayerIndex = 0;

    // With every flag true, a field left at a false default is noticed; the quiet snapshot further
    // down covers the opposite, a field stuck at true.
    const VellamHUDStateSnapshot s(world, VellamLanguage::hindi, true, true, true, true, true, true, true, std::nullopt);
    EXPECT_EQ(s.language, VellamLanguage::hindi);
    EXPECT_TRUE(s.sharePlayActive);
    EXPECT_TRUE(s.countAloudEnabled);
    EXPECT_EQ(s.realmTitle, "Volcanic Monsoon Temple");
    EXPECT_EQ(s.rulesetMode, VellamRulesetMode::elementalVellam);
    EXPECT_FALSE(s.isTwoPlayerBoardGame);
    EXPECT_TRUE(s.tabletopFaceToFace);
    // The shot label comes from the shot kind and the badge from the camera's own numbers. That is
    // why "28mm" in the label stands beside a badge of "35mm" here.
    EXPECT_EQ(s.activeShotLabel, "28mm Viper Strike Chase");
    EXPECT_EQ(s.activeLensBadge, "35mm f/2.0");
    EXPECT_EQ(s.calloutText, "banner");
    EXPECT_EQ(s.lastTurnSummary, "summary");
    EXPECT_EQ(s.leadSummaryText, "lead");
    EXPECT_EQ(s.prophecyRhyme, "rhyme");
    EXPECT_EQ(s.activeDie, VellamTacticalDieKind::emberHighRoller);
    EXPECT_EQ(s.lastRollNumber, 4);
    EXPECT_TRUE(s.canRollNow);
    EXPECT_EQ(s.snakeDangerPct, 17);
    EXPECT_EQ(s.ladderChancePct, 33);
    EXPECT_EQ(s.playerCards, world.players);
    EXPECT_EQ(s.activePlayerIdx, 0);
    EXPECT_EQ(s.winnerName, std::nullopt);
    EXPECT_TRUE(s.musicMuted);
    EXPECT_TRUE(s.simulcamEnabled);
    EXPECT_TRUE(s.anamorphicScope);
    EXPECT_TRUE(s.voiceListening);

    // The snapshot owns its copies: later changes to the world do not reach it.
    world.players[0].currentTile = 55;
    world.activeBannerText = "changed";
    EXPECT_EQ(s.playerCards[0].currentTile, 1);
    EXPECT_EQ(s.calloutText, "banner");

    // The world is a temporary that is gone when this statement ends. The checks below still read
    // the snapshot, which works because it holds nothing that refers back to the world.
    const auto quiet = snapshotOf(VellamoorWorld(7));
    EXPECT_TRUE(quiet.isTwoPlayerBoardGame);
    EXPECT_EQ(quiet.realmTitle, "Jungle Relic Shrine");
    EXPECT_EQ(quiet.activeLensBadge, "28mm f/2.4");
    EXPECT_FALSE(quiet.sharePlayActive || quiet.countAloudEnabled || quiet.tabletopFaceToFace || quiet.musicMuted ||
                 quiet.simulcamEnabled || quiet.anamorphicScope || quiet.voiceListening);
}

TEST(HUDSnapshot, RollPermissionNeedsAValidWaitingSeatThatIsNotAnExplorer) {
    struct Case {
        const char* name;
        std::function<void(VellamoorWorld&)> arrange;
        bool canRoll;
    };
    // An unconfigured world has two seats, 0 and 1, so the indices -1 and 2 lie just outside the
    // range. The phase cases leave the first seat active, so the phase alone refuses the roll
    // there.
    const Case cases[] = {
        {"first seat waiting", [](VellamoorWorld&) {}, true},
        {"index -1", [](VellamoorWorld& w) { w.activePlayerIndex = -1; }, false},
        {"index equal to the seat count", [](VellamoorWorld& w) { w.activePlayerIndex = 2; }, false},
        {"co-op seat waiting", [](VellamoorWorld& w) { w.players[1].controllerKind = Kind::remoteCoop; w.activePlayerIndex = 1; }, true},
        {"explorer seat waiting", [](VellamoorWorld& w) { w.players[1].controllerKind = Kind::amxRivalAI; w.activePlayerIndex = 1; }, false},
        {"dice rolling", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::rollingDice(); }, false},
        {"totem hopping", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::hoppingTiles(4); }, false},
        {"ladder climb", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::climbingLadder(0, 0.5f); }, false},
        {"serpent slide", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::slidingSerpent(1, 0.5f); }, false},
        {"match won", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::matchVictory(0); }, false},
    };
    // A fresh world per case keeps one arrangement from leaking into the next. The constructor's
    // field and the static function are both compared, so the two ways of asking can't drift
    // apart.
    for (const auto& c : cases) {
        VellamoorWorld world(11);
        c.arrange(world);
        EXPECT_EQ(snapshotOf(world).canRollNow, c.canRoll) << c.name;
        EXPECT_EQ(VellamHUDStateSnapshot::canRoll(world), c.canRoll) << c.name;
    }
}

TEST(HUDSnapshot, WinnerNameFromTheOverrideElseFromAValidVictory) {
    VellamoorWorld world(5);
    EXPECT_EQ(snapshotOf(world).winnerName, std::nullopt);
    EXPECT_EQ(snapshotOf(world, "Someone").winnerName, "Someone");  // shown even while the match runs

    // The winner's index counts from 0, so 1 names the second seat. The override is checked again
    // here because it must also beat a real victory.
    world.turnPhase = VellamTurnPhase::matchVictory(1);
    EXPECT_EQ(snapshotOf(world).winnerName, "Player 2 · Panther");
    EXPECT_EQ(snapshotOf(world, "Override").winnerName, "Override");

    // With seats 0 and 1, these are the nearest indices on either side of the range. They must
    // yield no name rather than an access outside the seat list.
    for (const int64_t invalid : {int64_t{-1}, int64_t{2}}) {
        world.turnPhase = VellamTurnPhase::matchVictory(invalid);
        EXPECT_EQ(snapshotOf(world).winnerName, std::nullopt) << invalid;
    }
}

TEST(HUDSnapshot, LensBadgeRoundsAsTheCLibraryDoes) {
    struct Case {
        float focal;
        float fStop;
        const char* badge;
    };
    // The focal length is rounded to a whole number and the stop to one decimal. 49.6 gives 50 and
    // 1.44 gives 1.4; 24.5 is held exactly in a float, so it is a true tie and goes to the even
    // neighbour, 24, where rounding halves up would give 25.
    const Case cases[] = {
        {28.0f, 2.4f, "28mm f/2.4"}, {35.0f, 2.0f, "35mm f/2.0"}, {85.0f, 1.2f, "85mm f/1.2"},
        {49.6f, 1.44f, "50mm f/1.4"}, {50.6f, 2.8f, "51mm f/2.8"}, {24.5f, 4.0f, "24mm f/4.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(VellamHUDStateSnapshot::lensBadge(c.focal, c.fStop), c.badge);
}
