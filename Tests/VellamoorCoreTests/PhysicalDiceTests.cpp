// The physical dice: what decides a throw, sparks for tactical dice, bounces, walls and settling, twin
// throws, and outcomes that do not depend on the frame rate, so that peers play the same match.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "MatchDriver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace physicaldicetests {
namespace {

using Kind = VellamTacticalDieKind;

// One sub-step of the dice simulation, in seconds. Stepping a world by exactly this much advances
// the dice once, so the tests below can count sub-steps.
constexpr float kSub = 1.0f / 240.0f;

// Gives the generator state expected after a number of draws, by making them on a throwaway world.
// The probe's own seed doesn't matter, since its state is overwritten before the first draw.
uint64_t advancedBy(uint64_t state, int draws) {
    VellamoorWorld probe(1);
    probe.rngState = state;
    for (int i = 0; i < draws; ++i) probe.nextRandomUInt64();
    return probe.rngState;
}

// Changes the world it is given and returns that same world, so the caller must keep it alive.
VellamoorWorld& livingMatch(VellamoorWorld& world) {
    world.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
    return world;
}

TEST(PhysicalDice, AThrowIsAFunctionOfGeneratorStateSeatKindAndFlick) {
    VellamoorWorld a(77), b(1234);
    livingMatch(a);
    livingMatch(b);
    // The seeds differ, so the state is copied only after both matches are configured. From here
    // the two throws share their generator state, which is what the test is about.
    b.rngState = a.rngState;
    const uint64_t before = a.rngState;
    ASSERT_TRUE(a.throw3DDice(plat::float2{0.4f, -1.5f}, Kind::twinRoyalSurge));
    ASSERT_TRUE(b.throw3DDice(plat::float2{0.4f, -1.5f}, Kind::twinRoyalSurge));
    EXPECT_EQ(a.diceBodies, b.diceBodies);
    ASSERT_EQ(a.diceBodies.size(), 2u);
    // Each die takes 11 draws, so a twin throw takes 22. The exact count matters because one extra
    // or missing draw would shift the random numbers that follow in the match.
    EXPECT_EQ(a.rngState, advancedBy(before, 22));
    // A twin throw costs 3 sparks, so a fresh match that ends with 1 here began with 4.
    EXPECT_EQ(a.players[0].fateSparks, 1);

    VellamoorWorld c(5);
    livingMatch(c);
    const uint64_t single = c.rngState;
    ASSERT_TRUE(c.throw3DDice(std::nullopt, Kind::emberHighRoller));
    EXPECT_EQ(c.diceBodies.size(), 1u);
    // A throw without a flick, of another kind, still takes 11 draws for its single die.
    EXPECT_EQ(c.rngState, advancedBy(single, 11));
    EXPECT_EQ(c.turnPhase, VellamTurnPhase::rollingDice());
    EXPECT_EQ(c.emeraldDomePulseIntensity, 2.4f);
    EXPECT_EQ(c.latestRippleAlpha, 0.85f);
    EXPECT_EQ(c.latestRippleOrigin, VellamoorWorld::diceTrayCenter);
    EXPECT_EQ(c.activeBannerText, "PLAYER 1 · IVORY ELEPHANT THROWS JUNGLE DRUMS!");
    EXPECT_EQ(c.jungleProphecyRhyme, "Jungle drums beneath the floor — watch what waits beyond the door...");
    ASSERT_EQ(c.recordedReplayFrames.size(), 1u);
    EXPECT_EQ(c.recordedReplayFrames[0].moveForwardQ, 50);
    const auto& die = c.diceBodies[0];
    EXPECT_FALSE(die.isSettled);
    EXPECT_EQ(die.dieKind, Kind::emberHighRoller);
    EXPECT_FLOAT_EQ(die.position.y, 4.1f);
    EXPECT_FLOAT_EQ(die.position.z, 15.75f);
    // The launch orientation must be a unit quaternion, or it would not be a pure rotation.
    EXPECT_NEAR(glm::length(glm::vec4(die.orientation.x, die.orientation.y, die.orientation.z, die.orientation.w)),
                1.0f, 1e-6f);

    VellamoorWorld d(1);
    // This world was not configured for a match: the throw still works, takes the default die, and
    // the banner names the seat differently.
    ASSERT_TRUE(d.throw3DDice());
    EXPECT_EQ(d.activeBannerText, "PLAYER 1 · ELEPHANT THROWS CARVED BONE!");
}

// The die kind comes from the world's selection here, as the throw gets no argument. When the
// ruleset or the sparks do not allow it, the throw is not refused: a plain bone die is thrown and
// no sparks are taken.
TEST(PhysicalDice, SparksPayForTacticalDiceAndTheirLackFallsBack) {
    struct Case {
        const char* title;
        VellamRulesetMode ruleset;
        int64_t sparks;
        Kind requested;
        Kind thrown;
        int64_t sparksAfter;
        size_t dice;
    };
    // Columns after the ruleset: sparks before, die asked for, die thrown, sparks after, number of
    // dice. With 2 sparks the twin dice fall back and leave 2, while the compass die takes both
    // and leaves 0.
    const Case cases[] = {
        {"classic always throws bone", VellamRulesetMode::classicPure, 4, Kind::twinRoyalSurge, Kind::ivoryClassic, 4, 1},
        {"twin needs 3", VellamRulesetMode::elementalVellam, 2, Kind::twinRoyalSurge, Kind::ivoryClassic, 2, 1},
        {"compass costs 2", VellamRulesetMode::elementalVellam, 2, Kind::precisionObsidian, Kind::precisionObsidian, 0, 1},
        {"twin paid", VellamRulesetMode::elementalVellam, 3, Kind::twinRoyalSurge, Kind::twinRoyalSurge, 0, 2},
        {"drums with 1 spark", VellamRulesetMode::elementalVellam, 1, Kind::emberHighRoller, Kind::ivoryClassic, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        VellamoorWorld world(9);
        world.configureMatch(2, 0, c.ruleset);
        world.players[0].fateSparks = c.sparks;
        world.selectedDieKind = c.requested;
        ASSERT_TRUE(world.throw3DDice());
        // The selection is rewritten to the die really thrown, so after a fallback the tactical
        // choice is gone and must be made again.
        EXPECT_EQ(world.selectedDieKind, c.thrown);
        EXPECT_EQ(world.players[0].fateSparks, c.sparksAfter);
        ASSERT_EQ(world.diceBodies.size(), c.dice);
        for (const auto& d : world.diceBodies) EXPECT_EQ(d.dieKind, c.thrown);
    }
}

// A refusal has to come before anything is paid, drawn or announced. Comparing the state hash from
// before and after the call checks this without listing fields.
TEST(PhysicalDice, RefusedThrowsChangeNothing) {
    struct Case {
        const char* title;
        std::function<void(VellamoorWorld&)> arrange;
        std::optional<plat::float2> flick;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"dice rolling", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::rollingDice(); }, std::nullopt},
        {"totem hopping", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::hoppingTiles(5); }, std::nullopt},
        {"match won", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::matchVictory(0); }, std::nullopt},
        {"no such seat", [](VellamoorWorld& w) { w.activePlayerIndex = 2; }, std::nullopt},
        {"negative seat", [](VellamoorWorld& w) { w.activePlayerIndex = -1; }, std::nullopt},
        {"flick not a number", [](VellamoorWorld&) {}, plat::float2{nan, 0.0f}},
        {"flick infinite", [](VellamoorWorld&) {}, plat::float2{0.0f, -inf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        VellamoorWorld world(31);
        livingMatch(world);
        // The costly twin die is selected so that a throw which paid first and refused afterwards
        // would have sparks to lose.
        world.selectedDieKind = Kind::twinRoyalSurge;
        c.arrange(world);
        // Taken after the case is arranged, so that only changes made by the throw itself can
        // alter it.
        const uint64_t hash = world.stateHash();
        EXPECT_FALSE(world.throw3DDice(c.flick, std::nullopt));
        EXPECT_EQ(world.stateHash(), hash);
    }
}

TEST(PhysicalDice, AFlickOnlyChangesTheHorizontalLaunchAndIsBounded) {
    // A new world with the same seed for each launch, so the flick is the only difference between
    // the dice returned. A refused throw would leave no die, and at(0) would then throw an
    // exception.
    auto launch = [](std::optional<plat::float2> flick) {
        VellamoorWorld world(404);
        world.throw3DDice(flick, std::nullopt);
        return world.diceBodies.at(0);
    };
    const auto still = launch(std::nullopt);
    const auto flicked = launch(plat::float2{1.0f, -2.0f});
    EXPECT_EQ(flicked.position, still.position);
    EXPECT_EQ(flicked.velocity.y, still.velocity.y);
    // Each unit of flick adds 3.0 to the launch speed: x gains 1.0 × 3 = 3, and z gains -2.0 × 3 =
    // -6. The tolerance absorbs the rounding of adding and then subtracting floats.
    EXPECT_NEAR(flicked.velocity.x - still.velocity.x, 3.0f, 1e-5f);
    EXPECT_NEAR(flicked.velocity.z - still.velocity.z, -6.0f, 1e-5f);
    EXPECT_EQ(flicked.angularVelocity, still.angularVelocity);
    // A zero flick is the same as none, down to the whole die body.
    EXPECT_EQ(launch(plat::float2{0.0f, 0.0f}), still);
    // Wild flicks are clamped so the dice still come to rest in the tray.
    EXPECT_EQ(launch(plat::float2{1e30f, -1e30f}), launch(plat::float2{8.0f, -8.0f}));
}

TEST(PhysicalDice, TopFaceAndRestingOrientation) {
    for (int64_t pip = 1; pip <= 6; ++pip) {
        // Yaw turns the die about the vertical axis, so it must not change which face is on top.
        for (float yaw : {0.0f, 0.7f, -2.9f, 3.1f}) {
            VellamDieBody die({0.0f, 1.55f, 14.6f}, Kind::emberHighRoller);
            die.orientation = VellamDieBody::snapQuaternion(pip, yaw);
            EXPECT_EQ(die.readPhysicalTopPipFace(), pip) << yaw;
            // Pips count from 1 and the face table from 0, hence the minus one.
            EXPECT_EQ(die.effectiveRollValue(), faces(Kind::emberHighRoller)[static_cast<size_t>(pip - 1)]);
        }
    }
    // Any other pip number rests like 6.
    EXPECT_EQ(VellamDieBody::snapQuaternion(9, 0.0f), VellamDieBody::snapQuaternion(6, 0.0f));
    // A degenerate orientation leaves every face level: the tie goes to the lowest pip.
    VellamDieBody flat;
    flat.orientation = plat::quatf(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(flat.readPhysicalTopPipFace(), 1);
    // This die's values differ from its pips at both ends: pip 1 scores 2 and pip 6 scores 5.
    VellamDieBody compass({0.0f, 1.55f, 14.6f}, Kind::precisionObsidian);
    compass.orientation = VellamDieBody::snapQuaternion(1, 0.0f);
    EXPECT_EQ(compass.effectiveRollValue(), 2);
    compass.orientation = VellamDieBody::snapQuaternion(6, 0.0f);
    EXPECT_EQ(compass.effectiveRollValue(), 5);
}

// A world with one die placed by hand in the tray, ready to be stepped.
VellamoorWorld& withLooseDie(VellamoorWorld& world, plat::float3 position, plat::float3 velocity) {
    world.turnPhase = VellamTurnPhase::rollingDice();
    VellamDieBody die(position, Kind::ivoryClassic);
    die.isSettled = false;
    die.velocity = velocity;
    // Replaces the whole dice list, so calling this again on one world drops the earlier die, and
    // a second die must be added after the call. The bounce counter is not reset.
    world.diceBodies = {die};
    return world;
}

// The limit for a hard bounce lies between landing speeds 1.0 and 1.2. A softer landing still
// rebounds at 0.44 of its speed, but it is not counted and does not cut the spin.
TEST(PhysicalDice, OnlyFastLandingsAreHardBounces) {
    struct Case { float landingSpeed; int64_t events; };
    for (const Case c : {Case{1.0f, 0}, Case{1.2f, 1}}) {
        VellamoorWorld world(3);
        // Gravity acts before the floor test: start slower by one sub-step of it.
        withLooseDie(world, {0.0f, 1.5501f, 14.6f}, {0.0f, -c.landingSpeed + 25.0f * kSub, 0.0f});
        world.diceBodies[0].angularVelocity = {0.0f, 10.0f, 0.0f};
        // For the 1.2 case, gravity brings the fall to 1.2, and the die drops 1.2 / 240 = 0.005
        // from 1.5501, which is below the floor at 1.55. It is put back on the floor and rebounds
        // at 0.528.
        world.step(kSub);
        const auto& die = world.diceBodies[0];
        EXPECT_EQ(world.lastDiceBounceEventCount, c.events) << c.landingSpeed;
        EXPECT_EQ(die.bounceCount, c.events);
        EXPECT_EQ(die.position.y, 1.55f);
        EXPECT_NEAR(die.velocity.y, c.landingSpeed * 0.44f, 1e-5f);
        // 4.2 / 240 = 0.0175, so the factor is 0.9825. A spin of 10 becomes about 7.47 after a
        // hard bounce and 9.825 after a soft one.
        const float damping = std::max(1.0f - 4.2f * kSub, 0.0f);
        EXPECT_NEAR(die.angularVelocity.y, 10.0f * (c.events ? 0.76f : 1.0f) * damping, 1e-4f);
    }
}

TEST(PhysicalDice, AWallContactCountsOnEverySubStepItPushesBack) {
    // The die starts exactly on the limit of 2.8. At speed 3.0 it moves 0.0125 past it, is set
    // back to 2.8 and returns at about 1.45.
    VellamoorWorld world(3);
    withLooseDie(world, {2.8f, 1.55f, 14.6f}, {3.0f, 0.0f, 0.0f});
    world.step(kSub);
    EXPECT_EQ(world.lastDiceBounceEventCount, 1);
    EXPECT_EQ(world.diceBodies[0].position.x, 2.8f);
    EXPECT_NEAR(world.diceBodies[0].velocity.x, -3.0f * 0.78f * 0.62f, 1e-5f);
    // Leaning on the wall (for instance pressed by its twin) counts again on every sub-step.
    for (int64_t n = 2; n <= 5; ++n) {
        // Put back beyond the limit by hand. A die returning at about 1.45 covers only some 0.006
        // in a sub-step, so it is still past 2.8 and gets pushed back again.
        world.diceBodies[0].position.x = 2.85f;
        world.step(kSub);
        EXPECT_EQ(world.lastDiceBounceEventCount, n);
    }
    withLooseDie(world, {0.0f, 1.55f, 13.0f}, {0.0f, 0.0f, -1.0f});
    world.step(kSub);
    EXPECT_EQ(world.diceBodies[0].position.z, 13.1f);
    EXPECT_GT(world.diceBodies[0].velocity.z, 0.0f);
}

TEST(PhysicalDice, ADieSettlesAfterAQuarterSecondOfSlowContact) {
    VellamoorWorld world(3);
    withLooseDie(world, {0.0f, 1.55f, 14.6f}, {0.0f, 0.0f, 0.0f});
    world.diceBodies[0].orientation = VellamDieBody::snapQuaternion(4, 0.3f);
    int subSteps = 0;
    // The cap makes a die that fails to settle end in a failed check instead of an endless loop.
    while (!world.diceBodies[0].isSettled && subSteps < 1000) {
        world.step(kSub);
        ++subSteps;
        if (subSteps == 30) {
            // One fast moment restarts the count.
            world.diceBodies[0].velocity = {2.0f, 0.0f, 0.0f};
        }
    }
    // Settling needs 0.22 s of slow contact, which is 53 sub-steps: 52 give only about 0.217 s.
    // The 30 made before the push must not count, so the total has to exceed 82; without the
    // restart it would end near 53.
    EXPECT_GT(subSteps, 30 + 52);
    const auto& die = world.diceBodies[0];
    EXPECT_TRUE(die.isSettled);
    EXPECT_EQ(die.settledValue, 4);
    EXPECT_EQ(die.velocity, plat::float3(0.0f));
    EXPECT_GE(die.settleTimer, 0.22f);

    // The roll is revealed on the sub-step after the last die came to rest.
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::rollingDice());
    world.step(kSub);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::hoppingTiles(5));
    EXPECT_EQ(world.lastRolledValue, 4);
}

TEST(PhysicalDice, ATwinThrowResolvesOnlyWhenBothDiceRest) {
    VellamoorWorld world(3);
    withLooseDie(world, {-1.5f, 1.55f, 14.6f}, {0.0f, 0.0f, 0.0f});
    VellamDieBody second({1.5f, 1.55f, 14.6f}, Kind::twinRoyalSurge);
    second.isSettled = false;
    // Under a gravity of 25, a speed of 6 keeps the die up for about 2 × 6 / 25 = 0.48 s. The
    // first die needs only 0.22 s to settle, so it rests while this one is still flying.
    second.velocity = {0.0f, 6.0f, 0.0f};  // still in the air
    world.diceBodies.push_back(second);
    int subSteps = 0;
    while (!world.diceBodies[0].isSettled) {
        world.step(kSub);
        ++subSteps;
    }
    // A roll is revealed one sub-step after the last die rests, so this extra sub-step is where a
    // world that looked at the first die alone would move on too early.
    world.step(kSub);
    EXPECT_FALSE(world.diceBodies[1].isSettled);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::rollingDice());
    while (!world.diceBodies[1].isSettled) world.step(kSub);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::rollingDice());
    world.step(kSub);
    EXPECT_TRUE(world.turnPhase.is<VellamTurnPhase::HoppingTiles>());
}

// A throw's faces depend on the launch alone, not on how the frame time is sliced.
TEST(PhysicalDice, TheOutcomeOfAThrowIsIndependentOfTheFrameRate) {
    // The mix covers frames shorter than a sub-step (0.0009 s against about 0.0042 s), whose time
    // must be carried over, a frame of 0.2 s that spans many sub-steps, and a frame of no time at
    // all.
    const std::vector<std::vector<float>> sequences = {
        {1.0f / 60.0f}, {1.0f / 120.0f}, {1.0f / 144.0f}, {1.0f / 240.0f},
        {0.016f, 0.0071f, 0.05f, 0.0009f, 0.033f, 0.0125f}, {0.2f, 0.0f, 1.0f / 30.0f},
    };
    for (uint64_t seed : {11ull, 4242ull, 90210ull}) {
        for (Kind kind : {Kind::ivoryClassic, Kind::twinRoyalSurge}) {
            std::vector<VellamDieBody> reference;
            for (const auto& frames : sequences) {
                VellamoorWorld world(seed);
                livingMatch(world);
                ASSERT_TRUE(world.throw3DDice(plat::float2{0.6f, -2.5f}, kind));
                size_t f = 0;
                // Runs while at least one die is unsettled: none_of asks whether no die is still
                // moving, and false means one is.
                while (std::none_of(world.diceBodies.begin(), world.diceBodies.end(),
                                    [](const VellamDieBody& d) { return !d.isSettled; }) == false) {
                    // The frame times repeat in a cycle, and f also counts the frames for the
                    // limit below.
                    world.step(frames[f++ % frames.size()]);
                    ASSERT_LT(f, 10000u);
                }
                if (reference.empty()) {
                    // The first sequence, a steady 60 frames per second, sets the reference for
                    // this seed and kind.
                    reference = world.diceBodies;
                } else {
                    ASSERT_EQ(world.diceBodies.size(), reference.size());
                    for (size_t i = 0; i < reference.size(); ++i) {
                        // Exact equality is intended, even for floats. A long frame may run on
                        // after the dice come to rest, so these checks also need settled dice to
                        // stay where they are.
                        EXPECT_EQ(world.diceBodies[i].settledValue, reference[i].settledValue) << seed;
                        EXPECT_EQ(world.diceBodies[i].orientation, reference[i].orientation) << seed;
                        EXPECT_EQ(world.diceBodies[i].position, reference[i].position) << seed;
                    }
                }
            }
        }
    }
}

// Whole matches agree on every rule outcome whatever the frame times, as two peers must.
TEST(PhysicalDice, PeersWithDifferentFrameTimesPlayTheSameMatch) {
    const std::vector<std::vector<float>> sequences = {
        {1.0f / 60.0f}, {1.0f / 144.0f}, {0.011f, 0.05f, 0.002f, 0.0301f}};
    struct Outcome {
        int64_t winner;
        int64_t throws;
        // Equal generator states at the end mean that both runs drew equally often. A draw tied to
        // the number of frames would show here even if the winner happened to agree.
        uint64_t rng;
        std::vector<int64_t> tiles;
        int64_t prestige;
        bool operator==(const Outcome&) const = default;
    };
    for (uint64_t seed : {3ull, 8080ull}) {
        // Starts empty for each seed, so matches are compared only with others of the same seed.
        std::optional<Outcome> first;
        for (const auto& frames : sequences) {
            VellamoorWorld world(seed);
            world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
            // Plays the match to its end with these frame times. A run without a winner fails at
            // the next check, before its outcome could become the reference.
            const MatchRun run = playToWinner(world, frames);
            ASSERT_TRUE(run.won);
            Outcome o{run.winner, run.throws, world.rngState, {}, world.totalHarmonyPrestige};
            for (const auto& p : world.players) o.tiles.push_back(p.currentTile);
            if (!first) {
                first = o;
            } else {
                EXPECT_EQ(o, *first) << "seed " << seed;
            }
        }
    }
}

}  // namespace
}  // namespace physicaldicetests
