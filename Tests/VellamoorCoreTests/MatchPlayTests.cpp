/*
 * Plays whole matches through playToWinner and checks the world during play and at the end. One
 * test covers both rulesets with a few seeds and verifies the won state, another compares state
 * hashes with pinned values, and a soak runs a thousand seeds with explorers at coarse frame
 * times. Each match builds its own world from a seed, so a failure can be replayed from the seed
 * or case title in its message.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "MatchDriver.hpp"

#include "VellamoorCore/World/WorldText.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace matchplaytests {
namespace {

TEST(MatchPlay, SeededMatchesPlayToAWinnerUnderBothRulesets) {
    const float frames[] = {1.0f / 60.0f};
    for (auto rules : {VellamRulesetMode::classicPure, VellamRulesetMode::elementalVellam}) {
        for (uint64_t seed : {1ull, 99ull, 123456789ull}) {
            VellamoorWorld world(seed);
            world.configureMatch(2, 2, rules);
            const MatchRun run = playToWinner(world, frames);
            ASSERT_TRUE(run.won) << seed;
            // The subscript is valid only because the assertion above has ruled out the -1 of an
            // unfinished run.
            const auto& winner = world.players[static_cast<size_t>(run.winner)];
            EXPECT_EQ(winner.currentTile, 100);
            for (const auto& seat : world.players) {
                if (seat.id != winner.id) {
                    EXPECT_LT(seat.currentTile, 100);
                }
            }
            EXPECT_EQ(world.leadSummaryText, vellamUpperCased(winner.shortLabel) + " WINS AT STEP 100!");
            EXPECT_GE(world.totalHarmonyPrestige, 750);
            // Ties the replay to the driver's count: one recorded entry for each throw, whichever
            // seat made it.
            EXPECT_EQ(static_cast<int64_t>(world.recordedReplayFrames.size()), run.throws);
            EXPECT_TRUE(allFinite(world));

            // After a win the world stays won until a new match is set up.
            for (int i = 0; i < 60; ++i) world.step(1.0f / 60.0f);
            EXPECT_EQ(world.turnPhase, VellamTurnPhase::matchVictory(run.winner));
            // A throw must be refused in the victory phase, and the phase comparison after the new
            // setup shows that the refusal ends there.
            EXPECT_FALSE(world.throw3DDice());
            world.configureTwoPlayerClassicBoardGame();
            EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
        }
    }
}

// The determinism contract: a seed and a frame-time sequence give exactly these states. A change to any
// rule, constant or order of operations shows up here; print the new value and review the change.
TEST(MatchPlay, PinnedStateHashes) {
    struct Case {
        const char* title;
        uint64_t seed;
        VellamRulesetMode rules;
        int64_t humans, explorers;
        std::vector<float> frames;
        // Hash on the first frame whose elapsed time reaches five seconds, so it depends on the
        // frame times as well as the seed.
        uint64_t afterFiveSeconds;
        uint64_t atTheWin;
    };
    const Case cases[] = {
        {"classic, two humans, 60 fps", 20240601, VellamRulesetMode::classicPure, 2, 0, {1.0f / 60.0f},
         0x8277d5ee243c90b4ull, 0xbfaf768d8bb287e2ull},
        {"living, four seats, uneven frames", 0, VellamRulesetMode::elementalVellam, 1, 3,
         {0.016f, 0.0071f, 0.05f, 0.0009f, 0.033f}, 0x231cf0e84b7d67a2ull, 0x988f8965f5094b3aull},
    };
    for (const auto& c : cases) {
        VellamoorWorld world(c.seed);
        world.configureMatch(c.humans, c.explorers, c.rules);
        uint64_t early = 0;
        float clock = 0.0f;
        const MatchRun run = playToWinner(world, c.frames, 2'000'000, [&](const VellamoorWorld& w) {
            // Zero means not captured yet, which keeps the first qualifying frame and ignores
            // later ones.
            if (early == 0 && w.elapsedSeconds >= 5.0f) early = w.stateHash();
            clock = w.elapsedSeconds;
        });
        ASSERT_TRUE(run.won) << c.title;
        // The driver returns before stepping again, so this hashes the state left by the winning
        // frame.
        const uint64_t atWin = world.stateHash();
        EXPECT_EQ(early, c.afterFiveSeconds) << c.title << ": after five seconds 0x" << std::hex << early;
        EXPECT_EQ(atWin, c.atTheWin) << c.title << ": at the win 0x" << std::hex << atWin;
    }
}

TEST(MatchPlay, SoakOfSeededMatchesWithExplorers) {
    const float frames[] = {0.05f, 1.0f / 60.0f, 0.05f, 0.033f};
    int64_t longestMatchFrames = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        // Unsigned arithmetic wraps by definition, and the odd multiplier keeps all the seeds
        // distinct. The first seed is 17.
        const uint64_t seed = i * 0x9E3779B97F4A7C15ull + 17;
        VellamoorWorld world(seed);
        const auto rules = i % 2 ? VellamRulesetMode::elementalVellam : VellamRulesetMode::classicPure;
        // Setups repeat every six matches. For i = 4 the rules are classic with 1 + 0 = 1 human
        // and 1 + 1 = 2 explorers.
        world.configureMatch(1 + static_cast<int64_t>(i % 2), 1 + static_cast<int64_t>(i % 3), rules);
        // The hook only clears these flags, because a fatal assertion inside a lambda would leave
        // the lambda and let the match run on.
        bool finite = true;
        bool oddsInRange = true;
        const MatchRun run = playToWinner(
            world, frames, 400'000,
            [&](const VellamoorWorld& w) {
                // Checked per frame only while dice roll, which spares the full scan elsewhere.
                // The assertion after the run covers the final state.
                if (w.turnPhase.is<VellamTurnPhase::RollingDice>() && !allFinite(w)) finite = false;
                for (const auto& seat : w.players) {
                    // Win odds stay within 1 to 99 even on the winning frame, since the hook runs
                    // before the driver sees the victory. The roll chances below may reach 0 and
                    // 100.
                    oddsInRange &= seat.winProbabilityPct >= 1 && seat.winProbabilityPct <= 99;
                }
                oddsInRange &= w.nextRollSnakeRiskPct >= 0 && w.nextRollSnakeRiskPct <= 100 &&
                               w.nextRollLadderChancePct >= 0 && w.nextRollLadderChancePct <= 100;
            },
            sessionDieChoice);
        // Also fails when 400,000 frames pass without a winner. The first failing seed ends the
        // whole soak.
        ASSERT_TRUE(run.won) << "seed " << seed;
        ASSERT_TRUE(finite && allFinite(world)) << "seed " << seed;
        ASSERT_TRUE(oddsInRange) << "seed " << seed;
        // A throw comes to rest within a few seconds of simulated time.
        ASSERT_LT(run.longestThrowFrames, 400) << "seed " << seed;
        longestMatchFrames = std::max(longestMatchFrames, run.frames);
    }
    // Goes into the test report for information and has no effect on the result.
    RecordProperty("longestMatchFrames", std::to_string(longestMatchFrames));
}

}  // namespace
}  // namespace matchplaytests
