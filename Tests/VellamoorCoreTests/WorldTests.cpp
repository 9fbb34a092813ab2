/*
 * Checks the world from its generator up to its digests, using the seat, phase and effect fields
 * that it exposes. The tests pin exact generator outputs, the state of a new world, the limits on
 * frame time, and the effects that step() animates. The last two rely on those basics: equal seeds
 * and frame times must give equal state hashes, and single-field edits show what each digest
 * covers. Worlds are built fresh inside each test, so no state passes between tests.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace worldtests {
namespace {

TEST(WorldGenerator, KnownVectors) {
    VellamoorWorld world(1);
    world.rngState = 1;
    // From state 1 the right shift by 12 adds nothing, the left shift by 25 sets bit 25, and the
    // right shift by 27 again adds nothing, leaving 0x2000001. The output is that state times the
    // multiplier, wrapped to 64 bits, while the state itself stays unmultiplied.
    EXPECT_EQ(world.nextRandomUInt64(), 0x2000001ull * 0x2545F4914F6CDD1Dull);
    EXPECT_EQ(world.rngState, 0x2000001ull);

    world.rngState = 1;
    // The float is the low 24 bits of the output divided by 2^24. A float holds 24 bits exactly,
    // so nothing rounds up and the largest result is 1 - 2^-24.
    EXPECT_EQ(world.nextRandomFloat01(), static_cast<float>(0x6CDD1D) / 16777216.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(0x6CDD1D) / 16777216.0f, 0.42524892f);
    EXPECT_EQ(world.rngState, 0x2000001ull);

    // A draw whose low 24 bits are all set stays below 1.
    world.rngState = 1;
    for (int i = 0; i < 100000; ++i) ASSERT_LT(world.nextRandomFloat01(), 1.0f);
}

TEST(WorldGenerator, SeedsAndTheZeroSeedRule) {
    VellamoorWorld zero(0);
    EXPECT_EQ(zero.seed, 0u);
    // A xorshift state of 0 would stay 0 forever, so the generator starts from a substitute while
    // seed still reports the 0 it was given.
    EXPECT_EQ(zero.rngState, 0x9E3779B97F4A7C15ull);

    VellamoorWorld a(123456789), b(123456789), c(123456790);
    EXPECT_EQ(a.rngState, 123456789u);
    // Gathered over 64 draws, so one chance match between neighbouring seeds does not fail the
    // test.
    bool differs = false;
    for (int i = 0; i < 64; ++i) {
        const uint64_t va = a.nextRandomUInt64();
        EXPECT_EQ(va, b.nextRandomUInt64());
        differs |= va != c.nextRandomUInt64();
    }
    EXPECT_TRUE(differs);
}

TEST(World, CreationBuildsTheDefaultMatch) {
    VellamoorWorld world(99);
    EXPECT_EQ(world.device(), nullptr);
    EXPECT_EQ(world.players.size(), 2u);
    EXPECT_EQ(world.ruleset, VellamRulesetMode::classicPure);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::awaitingRoll());
    EXPECT_EQ(world.activePlayerIndex, 0);
    EXPECT_EQ(world.ladders.size(), 8u);
    EXPECT_EQ(world.serpents.size(), 8u);
    EXPECT_EQ(world.tileElementMap.size(), 18u);
    EXPECT_EQ(world.lastRolledValue, 6);
    EXPECT_EQ(world.totalHarmonyPrestige, 250);
    EXPECT_EQ(world.realm, VellamWorldRealm::jadeCanopy);
    EXPECT_EQ(world.selectedLens, KivCinemaLensMMV950::cinema35mm);
    EXPECT_EQ(world.activeCinemaCamera, VellamEvaluatedCinemaCamera{});
    EXPECT_EQ(world.activeBannerText, "PLAYER 1'S TURN · ROLL THE CARVED DIE (1–6)");
    EXPECT_EQ(world.lastTurnSummary, "2-Player Turn-by-Turn · First to Step 100 wins!");
    EXPECT_EQ(world.leadSummaryText, "TIED AT STEP 1");
    EXPECT_EQ(world.juiceKernel, KivJuicePhysicsKernelV1030{});
    EXPECT_EQ(world.dailyChallenge.dateISO.size(), 10u);
    EXPECT_EQ(world.rngState, 99u);  // creation draws nothing
}

TEST(World, FrameTimesAreClampedAndBadOnesCountAsTheSmallestStep) {
    // advance is what a single step should add to elapsedSeconds. Times are held between 1/240 and
    // 0.05: 1.0 becomes 0.05 and 0.02 passes unchanged. Positive infinity gives the smallest step,
    // not the largest, so it cannot simply be clamped from above.
    struct Case { float dt; float advance; };
    const float smallest = 1.0f / 240.0f;
    const Case cases[] = {
        {0.0f, smallest},
        {1.0f, 0.05f},
        {0.02f, 0.02f},
        {-0.5f, smallest},
        {std::numeric_limits<float>::quiet_NaN(), smallest},
        {std::numeric_limits<float>::infinity(), smallest},
        {-std::numeric_limits<float>::infinity(), smallest},
        {std::numeric_limits<float>::denorm_min(), smallest},
    };
    for (const auto& c : cases) {
        VellamoorWorld world(5);
        world.step(c.dt);
        // Exact equality is fine here, since the clock starts at 0 and a single addition to 0 does
        // not round.
        EXPECT_EQ(world.elapsedSeconds, c.advance) << c.dt;
        EXPECT_TRUE(std::isfinite(world.emeraldDomePulseIntensity));
    }
}

TEST(World, DomePulseRestsAtItsFloor) {
    VellamoorWorld world(5);
    world.step(0.05f);
    // The pulse starts at 1 and falls by 0.9 per second, so one step of 0.05 leaves 0.955. The
    // floor of 0.85 is reached after about 0.17 s, long before the ten seconds that follow.
    EXPECT_FLOAT_EQ(world.emeraldDomePulseIntensity, 1.0f - 0.9f * 0.05f);
    for (int i = 0; i < 200; ++i) world.step(0.05f);
    EXPECT_EQ(world.emeraldDomePulseIntensity, 0.85f);
}

TEST(World, RippleGrowsAndFades) {
    VellamoorWorld world(5);
    world.emitRipple({1.0f, 2.0f, 3.0f}, 0.6f);
    EXPECT_EQ(world.latestRippleAlpha, 0.85f);
    for (int i = 0; i < 10; ++i) world.step(0.05f);  // 0.5 s
    // After half a second the radius is 0.6 + 6 = 6.6 and the alpha has halved to 0.425. The
    // tolerances allow for rounding over ten separate additions.
    EXPECT_NEAR(world.latestRippleRadius, 0.6f + 12.0f * 0.5f, 1e-4f);
    EXPECT_NEAR(world.latestRippleAlpha, 0.85f - 0.85f * 0.5f, 1e-5f);
    for (int i = 0; i < 12; ++i) world.step(0.05f);  // past 1 s
    EXPECT_EQ(world.latestRippleAlpha, 0.0f);
    // Once the alpha is 0 the ripple is finished, and a further step must not keep growing its
    // radius.
    const float radius = world.latestRippleRadius;
    world.step(0.05f);
    EXPECT_EQ(world.latestRippleRadius, radius);
    EXPECT_EQ(world.latestRippleOrigin, plat::float3(1.0f, 2.0f, 3.0f));
}

TEST(World, SquashRelaxesAndTheWinnerBobsAboveTheSummit) {
    VellamoorWorld world(5);
    world.players[1].visualScaleXZ = 1.3f;
    // The seat is left on 42 on purpose: the victory phase alone must put the winner at the
    // summit, whatever its tile.
    world.players[1].currentTile = 42;
    world.turnPhase = VellamTurnPhase::matchVictory(1);
    float lowest = 100.0f, highest = -100.0f;
    // 240 steps of 1/120 s make two seconds, and that step lies inside the allowed range, so it is
    // used unclamped. It is long enough for the bob to cover most of its 0.35 range and for the
    // squash to relax.
    for (int i = 0; i < 240; ++i) {
        world.step(1.0f / 120.0f);
        const auto p = world.players[1].visualWorldPos;
        EXPECT_EQ(p.x, -9.36f);
        EXPECT_EQ(p.z, -9.36f);
        lowest = std::min(lowest, p.y);
        highest = std::max(highest, p.y);
    }
    EXPECT_GE(lowest, 6.48f);
    EXPECT_LE(highest, 6.83f + 1e-5f);
    EXPECT_GT(highest - lowest, 0.3f);
    EXPECT_NEAR(world.players[1].visualScaleXZ, 1.0f, 1e-5f);

    // A winner index that names no seat only skips the bob.
    world.turnPhase = VellamTurnPhase::matchVictory(7);
    // A copy, because step() changes the seats in place. Index 7 is past the two seats and must
    // not be used to reach one.
    const auto before = world.players;
    world.step(0.01f);
    EXPECT_EQ(world.players[0].visualWorldPos, before[0].visualWorldPos);
}

TEST(World, ReplayFramesDescribeTheThrow) {
    VellamoorWorld world(5);
    world.selectedDieKind = VellamTacticalDieKind::twinRoyalSurge;
    world.activePlayerIndex = 1;
    world.orbitYaw = 0.24f;
    world.recordReplayAction(1);
    ASSERT_EQ(world.recordedReplayFrames.size(), 1u);
    const auto& f = world.recordedReplayFrames[0];
    EXPECT_EQ(f.dtMs, 100);
    EXPECT_EQ(f.moveForwardQ, 75);
    EXPECT_EQ(f.moveStrafeQ, 25);
    EXPECT_EQ(f.yawDeltaQ, 24);
    EXPECT_EQ(f.actionMask, 1);
    EXPECT_EQ(f.pad, 0);
}

TEST(World, SameSeedAndFrameTimesGiveTheSameState) {
    VellamoorWorld a(2024), b(2024);
    // The 0.0 and 0.2 entries lie outside the allowed range, so clamped steps are part of the
    // comparison too.
    const float frames[] = {1.0f / 60.0f, 0.0f, 0.033f, 1.0f / 144.0f, 0.2f};
    for (int i = 0; i < 300; ++i) {
        a.step(frames[i % 5]);
        b.step(frames[i % 5]);
    }
    EXPECT_EQ(a.stateHash(), b.stateHash());
    VellamoorWorld c(2025);
    // The third world gets the same frame times, so the seed is the only difference behind the
    // unequal hash.
    for (int i = 0; i < 300; ++i) c.step(frames[i % 5]);
    EXPECT_NE(a.stateHash(), c.stateHash());
}

// Each change to one field of a fresh world, and which digests must see it: the state hash sees every
// simulated bit; the match outcome ignores what depends on the frame times; neither sees the camera
// pose or the win odds.
TEST(World, DigestsSeeExactlyTheFieldsTheyCover) {
    // state and outcome say whether each digest must change. Both are checked in both directions,
    // so a field that leaks into a digest fails just like one that is missing from it.
    struct Case {
        const char* change;
        void (*apply)(VellamoorWorld&);
        bool state, outcome;
        // Prepares both worlds before the change is made to one. The ladder row needs it: with
        // both already climbing at 0.25, the step to 0.5 changes the progress alone and not the
        // phase.
        void (*arrangeBoth)(VellamoorWorld&) = nullptr;
    };
    const Case cases[] = {
        {"generator state", [](VellamoorWorld& w) { w.rngState ^= 1; }, true, true},
        {"a seat's tile", [](VellamoorWorld& w) { w.players[1].currentTile += 1; }, true, true},
        {"a seat's name", [](VellamoorWorld& w) { w.players[0].name += "x"; }, true, true},
        {"the phase's winner",
         [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::matchVictory(1); }, true, true},
        {"a resting die's value", [](VellamoorWorld& w) { w.diceBodies.at(0).settledValue += 1; }, true, true},
        {"the banner", [](VellamoorWorld& w) { w.activeBannerText += "!"; }, true, true},
        {"a character moved across two texts",
         [](VellamoorWorld& w) {
             // The first character of one text moves to the end of the text hashed just before it.
             // The joined characters stay the same, so only a digest that also marks the text
             // lengths can notice.
             w.leadSummaryText += w.lastTurnSummary.front();
             w.lastTurnSummary.erase(0, 1);
         },
         true, true},
        {"a seat's pose", [](VellamoorWorld& w) { w.players[0].visualWorldPos.x += 0.5f; }, true, false},
        {"the phase", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::rollingDice(); }, true, true},
        {"a ladder climb's progress", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::climbingLadder(0, 0.5f); },
         true, false, [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::climbingLadder(0, 0.25f); }},
        {"elapsed time", [](VellamoorWorld& w) { w.elapsedSeconds += 1.0f; }, true, false},
        {"a particle", [](VellamoorWorld& w) { w.celebrationParticles.push_back({}); }, true, false},
        {"zero turned negative zero", [](VellamoorWorld& w) { w.latestRippleRadius = -0.0f; }, true, false},
        {"the juice kernel", [](VellamoorWorld& w) { w.juiceKernel.trauma += 0.25; }, true, false},
        {"the camera pose", [](VellamoorWorld& w) { w.activeCinemaCamera.eye.x += 1.0f; }, false, false},
        {"the win odds", [](VellamoorWorld& w) { w.nextRollSnakeRiskPct += 1; }, false, false},
    };
    for (const auto& c : cases) {
        VellamoorWorld before(77), after(77);
        if (c.arrangeBoth) {
            c.arrangeBoth(before);
            c.arrangeBoth(after);
        }
        // The pair must match before the change, otherwise a difference afterwards would prove
        // nothing about the edited field.
        ASSERT_EQ(before.stateHash(), after.stateHash());
        ASSERT_EQ(before.matchOutcomeHash(), after.matchOutcomeHash());
        c.apply(after);
        EXPECT_EQ(before.stateHash() != after.stateHash(), c.state) << c.change;
        EXPECT_EQ(before.matchOutcomeHash() != after.matchOutcomeHash(), c.outcome) << c.change;
    }
}

}  // namespace
}  // namespace worldtests
