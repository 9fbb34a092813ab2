/*
 * Drives the arena kernel through its public state and calls: tests set positions, zombies or
 * flags directly, then step, interact or fire and read the result. A step moves time, player,
 * carried core, power, alarm and zombies, whereas interacting and firing act at once and answer
 * with a small code. Later calls build on the state that earlier ones left, so the order within a
 * test matters. The last tests pin a scripted session by hash, the JSON form of kernel and
 * snapshot, and the float buffer of the C functions.
 */
#include "DrumveilSimCore/SimDeterministicJSON.hpp"
#include "DrumveilSimCore/SimGloamfallArenaJSON.hpp"
#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"

#include "DrumveilSimCore/DVGloamfallSim.h"

#include "Platform/Core/FloatMath.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/Core/Fnv1a.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace gloamfallarenatests {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();


TEST(GloamfallArena, NewArena) {
    // A new arena needs no setup call: its snapshot already holds the starting layout that later
    // tests count from, such as the player at z −14 and 50 scrap.
    const SimGloamfallSnapshot s = SimGloamfallArenaKernel().snapshot();
    EXPECT_EQ(s.tick, 0);
    EXPECT_EQ(s.playerPos, (SimGloamfallVec3{0, 1.7f, -14}));
    EXPECT_EQ(s.playerYaw, 0);
    EXPECT_EQ(s.playerHP, 100);
    EXPECT_EQ(s.scrap, 50);
    EXPECT_EQ(s.corePos, (SimGloamfallVec3{0, 0, -24}));
    EXPECT_FALSE(s.carryingConEdCore);
    EXPECT_EQ(s.powerRestored01, 0);
    EXPECT_FALSE(s.insideMercyLobby);
    EXPECT_EQ(s.mercyFloorIndex, 0);
    EXPECT_EQ(s.squallIntensity01, 0.35f);
    EXPECT_FALSE(s.carAlarmActive);
    EXPECT_EQ(s.aliveZombies, 5);
    EXPECT_EQ(s.substationPos, (SimGloamfallVec3{8.5f, 0, -48}));
    EXPECT_EQ(s.mercyLobbyPos, (SimGloamfallVec3{-18, 0, -68}));
}

TEST(GloamfallArena, StepLengthAndWalking) {
    struct Case { const char* title; float dt; float simTime; };
    // The step length is held between 0.001 and 0.05 s. Zero and negative values, even −inf, take
    // the lower end, and NaN takes the upper one, so time moves forward on every step.
    const Case cases[] = {{"dt 0.05", 0.05f, 0.05f}, {"dt 0", 0, 0.001f}, {"dt 1", 1, 0.05f},
                          {"negative dt", -7, 0.001f}, {"NaN dt", kNaN, 0.05f}, {"-inf dt", -kInf, 0.001f}};
    for (const auto& c : cases) {
        SimGloamfallArenaKernel k;
        k.step(c.dt, 0, 0, 0);
        EXPECT_EQ(k.simTimeSec, c.simTime) << c.title;
        EXPECT_EQ(k.tick, 1) << c.title;
    }
    SimGloamfallArenaKernel k;
    k.step(0.05f, 1, 0, 0);
    // At yaw 0 forward is −z: 6.1 m/s × 0.05 s = 0.305 m, from −14 to −14.305.
    EXPECT_EQ(k.playerPos.z, -14.305f);
    EXPECT_EQ(k.playerPos.x, 0);
    // The squall follows simulated time: 0.35 × 0.05 s = 0.0175 in the sine. The exact check uses
    // the project's own sine, and the next one holds that sine against the standard library's.
    EXPECT_EQ(k.squallIntensity01, 0.38f + 0.52f * (0.5f + 0.5f * plat::sinF(0.0175f)));
    EXPECT_NEAR(k.squallIntensity01, 0.38 + 0.52 * (0.5 + 0.5 * std::sin(0.0175)), 1e-6);

    // Walking into each corner pins the player at the bounds.
    struct Corner { float forward, strafe; float x, z; };
    for (const Corner c : {Corner{1, 1, 28, -86}, Corner{-1, -1, -32, 4}, Corner{1, -1, -32, -86}, Corner{-1, 1, 28, 4}}) {
        SimGloamfallArenaKernel walker;
        // 2000 steps are 100 simulated seconds, while the longest way to a bound is 72 m, from z
        // −14 to −86.
        for (int i = 0; i < 2000; ++i) walker.step(0.05f, c.forward, c.strafe, 0);
        EXPECT_EQ(walker.playerPos.x, c.x);
        EXPECT_EQ(walker.playerPos.z, c.z);
    }
}

TEST(GloamfallArena, LobbyFloorsAndStairs) {
    // dx and dz are offsets from the lobby's centre at (−18, −68), and eye is the expected player
    // height.
    struct Case { const char* title; float dx, dz; bool inside; int64_t floor; float eye, tolerance; };
    // The two cases on the stairs fit a ramp that starts 1.5 m behind the centre and rises 3.8 m
    // over 4.2 m. At −3.6 that is 2.1 / 4.2 = 0.5, still floor 1; at −4.0 it is 2.5 / 4.2 =
    // 0.595238, already floor 2. The eye stays 1.7 m above the ramp.
    const Case cases[] = {
        {"centre", 0, 0, true, 1, 1.7f, 0},
        {"half-way up the stairs", 2, -3.6f, true, 1, 3.6f, 1e-5f},
        {"upper part of the stairs", 2, -4.0f, true, 2, 0.595238f * 3.8f + 1.7f, 1e-5f},
        {"upper floor", 0, -5, true, 2, 5.5f, 0},
        {"foot of the stairs", 2, -1.4f, true, 1, 1.7f, 0},
        {"just outside in x", 7.6f, 0, false, 0, 1.7f, 0},
        {"on the edge in z", 0, 6.5f, true, 1, 1.7f, 0},
    };
    for (const auto& c : cases) {
        SimGloamfallArenaKernel k;
        // The height of 9 fits no floor, so a correct result shows that the step works out the
        // height from the position instead of keeping the old one.
        k.playerPos = {-18 + c.dx, 9, -68 + c.dz};
        k.step(0.001f, 0, 0, 0);
        EXPECT_EQ(k.insideMercyLobby, c.inside) << c.title;
        EXPECT_EQ(k.mercyFloorIndex, c.floor) << c.title;
        EXPECT_NEAR(k.playerPos.y, c.eye, c.tolerance) << c.title;
        if (c.inside) {
            // Indoors the squall is a fixed 0.12 and ignores the time-driven wave used outside.
            EXPECT_EQ(k.squallIntensity01, 0.12f) << c.title;
        }
    }
}

TEST(GloamfallArena, CoreObjective) {
    SimGloamfallArenaKernel k;
    // The core lies at (0, −24). Reach is between 5.2 and 5.21 m: the first try returns 0 and
    // changes nothing, the second returns 1 and picks the core up.
    k.playerPos = {5.21f, 1.7f, -24};
    EXPECT_EQ(k.triggerInteract(), 0);
    k.playerPos = {5.2f, 1.7f, -24};
    EXPECT_EQ(k.triggerInteract(), 1);
    EXPECT_TRUE(k.carryingConEdCore);
    k.playerPos = {0, 1.7f, -30};
    k.step(0.05f, 1, 0, 0);  // 4.4 m/s while carrying
    EXPECT_FLOAT_EQ(k.playerPos.z, -30.22f);
    // 1.15 m ahead of the player, at 1.15 m outdoors.
    EXPECT_EQ(k.corePos.x, 0);
    EXPECT_FLOAT_EQ(k.corePos.y, 1.15f);
    EXPECT_FLOAT_EQ(k.corePos.z, k.playerPos.z - 1.15f);

    k.playerPos = {8.5f, 1.7f, -42};  // 6 m from the substation
    EXPECT_EQ(k.triggerInteract(), 2);
    // Delivery pays 250 on top of the starting 50.
    EXPECT_EQ(k.scrap, 300);
    EXPECT_EQ(k.corePos.x, 8.5f);
    EXPECT_EQ(k.corePos.y, 0.45f);
    // The delivered core rests 0.65 m in front of the substation's centre: −48 + 0.65.
    EXPECT_FLOAT_EQ(k.corePos.z, -47.35f);
    EXPECT_TRUE(k.powerGridIgnited);
    // The objective pays once; a second try at the same spot returns 0.
    EXPECT_EQ(k.triggerInteract(), 0);
    // Power climbs with time after the delivery. 33 steps are 1.65 s and must fall short; 35 are
    // 1.75 s and must have reached the cap, which is exactly 1. The 34th step is left unchecked,
    // so rounding in the sum cannot decide the test.
    for (int i = 0; i < 33; ++i) k.step(0.05f, 0, 0, 0);
    EXPECT_LT(k.powerRestored01, 1.0f);
    k.step(0.05f, 0, 0, 0);
    k.step(0.05f, 0, 0, 0);
    EXPECT_EQ(k.powerRestored01, 1.0f);
}

TEST(GloamfallArena, ShootingAndTheCarAlarm) {
    // Replaces the five starting zombies with one, so a shot has a single possible target and the
    // score is easy to follow.
    const auto withOneZombie = [](SimGloamfallVec3 at, float hp) {
        SimGloamfallArenaKernel k;
        k.zombies = {SimGloamfallZombie(7, at, hp)};
        return k;
    };
    {
        SimGloamfallArenaKernel k = withOneZombie({0, 0, -24}, 100);  // 10 m straight ahead
        // triggerFire returns 0 for no hit, 1 for a wound and 2 for a kill. A shot with false
        // takes 55 hp: 100 to 45, then below zero.
        EXPECT_EQ(k.triggerFire(false), 1);
        EXPECT_EQ(k.zombies[0].hp, 45);
        EXPECT_EQ(k.triggerFire(false), 2);
        EXPECT_FALSE(k.zombies[0].alive);
        // A kill pays 30 while the power is out: 50 + 30.
        EXPECT_EQ(k.scrap, 80);
        EXPECT_EQ(k.snapshot().aliveZombies, 0);
        const SimGloamfallVec3 where = k.zombies[0].pos;
        for (int i = 0; i < 20; ++i) k.step(0.05f, 0, 0, 0);
        EXPECT_EQ(k.zombies[0].pos, where) << "the dead never move";
        EXPECT_EQ(k.triggerFire(false), 0);
    }
    {
        SimGloamfallArenaKernel k = withOneZombie({0, 0, -24}, 40);
        k.powerGridIgnited = true;
        EXPECT_EQ(k.triggerFire(false), 2);
        // With the grid ignited the same kill pays 45: 50 + 45.
        EXPECT_EQ(k.scrap, 95);
    }
    // From the origin, facing −z.
    struct Miss { const char* title; SimGloamfallVec3 at; };
    // Both ends of the range are excluded: a target at exactly 0.1 m or exactly 45 m is not hit.
    // The cone is narrower than 45 degrees to the side, the angle of (−10, −10).
    const Miss misses[] = {{"exactly 0.1 m away", {0, 0, -0.1f}}, {"exactly 45 m away", {0, 0, -45}},
                           {"outside the cone", {-10, 0, -10}}, {"behind", {0, 0, 10}}};
    for (const auto& m : misses) {
        SimGloamfallArenaKernel k = withOneZombie(m.at, 100);
        k.playerPos = {0, 1.7f, 0};
        EXPECT_EQ(k.triggerFire(true), 0) << m.title;
        EXPECT_EQ(k.zombies[0].hp, 100) << m.title;
    }

    // A blast near the cab (20.9 m from the start) sets off the alarm; zombies head for the cab at 3.2 m/s.
    SimGloamfallArenaKernel k;
    k.playerYaw = 3.14159265f;  // facing away: nothing hit
    EXPECT_EQ(k.triggerFire(true), 0);
    // The alarm depends on the blast's distance to the cab, not on a hit, so it starts even though
    // the shot returned 0.
    EXPECT_TRUE(k.carAlarmActive);
    const SimGloamfallVec3 before = k.zombies[0].pos;
    k.step(0.05f, 0, 0, 0);
    EXPECT_NEAR(k.zombies[0].pos.distanceXZ(before), 3.2f * 0.05f, 1e-6f);
    EXPECT_LT(k.zombies[0].pos.distanceXZ(k.parkedCabPos), before.distanceXZ(k.parkedCabPos));
    for (const auto& z : k.zombies) EXPECT_TRUE(z.distractedByAlarm);
    // Starts at 1 because the step above already used up part of the alarm's time. The limit of
    // 1000 ends the loop if the alarm never stops.
    int steps = 1;
    while (k.carAlarmActive && steps < 1000) {
        k.step(0.05f, 0, 0, 0);
        ++steps;
    }
    // The timer is a float reduced step by step, so rounding may move its end by one step.
    EXPECT_NEAR(steps, 280, 1);  // 14 s of 0.05 s steps
    // 14 s at 3.2 m/s is 44.8 m of walking, enough for each zombie to arrive; they then stay near
    // the cab.
    for (const auto& z : k.zombies) EXPECT_LE(z.pos.distanceXZ(k.parkedCabPos), 1.35f);
    k.step(0.05f, 0, 0, 0);  // the alarm is over: back after the player, 20 m away
    for (const auto& z : k.zombies) EXPECT_FALSE(z.distractedByAlarm);
}

// Non-finite axes and turns count as 0, and no input, however large, makes the state NaN or lets the
// player leave the arena.
TEST(GloamfallArena, HostileInputsNeverBreakTheState) {
    const float specials[] = {0, -0.0f, 1, -1, kNaN, kInf, -kInf, kMax, -kMax, 1e-45f, 1e30f, -3e7f};
    // One arena lives through all 144 pairs, so damage from one bad input would carry into later
    // rounds and still be caught.
    SimGloamfallArenaKernel k;
    for (const float a : specials) {
        for (const float b : specials) {
            k.step(a, b, a, b);
            k.step(b, a, b, a);
            (void)k.triggerInteract();
            (void)k.triggerFire((k.tick & 1) != 0);
            const std::string state = simDeterministicJSON(toJSON(k));  // throws on any non-finite float
            EXPECT_GE(k.playerPos.x, -32);
            EXPECT_LE(k.playerPos.x, 28);
            EXPECT_GE(k.playerPos.z, -86);
            EXPECT_LE(k.playerPos.z, 4);
            ASSERT_TRUE(std::isfinite(k.playerYaw));
        }
    }
    SimGloamfallArenaKernel still;
    still.step(0.05f, kNaN, kInf, -kInf);
    EXPECT_EQ(still.playerPos, (SimGloamfallVec3{0, 1.7f, -14}));
    EXPECT_EQ(still.playerYaw, 0);

    // Counters stop at the top of their range instead of overflowing.
    SimGloamfallArenaKernel top;
    top.tick = std::numeric_limits<int64_t>::max();
    // A kill worth 30 does not fit in the 10 that are left, so the counter must stop at the
    // maximum.
    top.scrap = std::numeric_limits<int64_t>::max() - 10;
    top.zombies = {SimGloamfallZombie(1, {0, 0, -20}, 1)};
    top.step(0.05f, 0, 0, 0);
    EXPECT_EQ(top.tick, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(top.triggerFire(false), 2);
    EXPECT_EQ(top.scrap, std::numeric_limits<int64_t>::max());
}

// The determinism contract: a scripted session gives exactly this state.
TEST(GloamfallArena, PinnedScriptedSession) {
    SimGloamfallArenaKernel k;
    for (int i = 0; i < 3000; ++i) {
        const float t = static_cast<float>(i);
        // The script mixes two step lengths with changing directions. Each 50 steps turn by 25 ×
        // 0.02 − 25 × 0.015 = 0.125 rad, about 7.5 rad over the session, which is more than a full
        // circle.
        k.step(i % 7 == 0 ? 0.033f : 1.0f / 60.0f, plat::sinF(t * 0.01f), plat::cosF(t * 0.013f) * 0.5f,
               (i % 50 < 25 ? 0.02f : -0.015f));
        if (i % 97 == 0) (void)k.triggerInteract();
        if (i % 61 == 0) (void)k.triggerFire(i % 3 == 0);
    }
    // Hashing the JSON text covers every serialized field at once, so a new or renamed field
    // changes the hash just as a change in behaviour does. The message prints the new hash and the
    // full state for comparison.
    const uint64_t hash = plat::fnv1a64(simDeterministicJSON(toJSON(k)));
    EXPECT_EQ(hash, 0xacdfd3d2e27e32a5ull) << "state 0x" << std::hex << hash << "\n" << simDeterministicJSON(toJSON(k));
}

TEST(GloamfallArena, JSONRoundTripAndStrictRead) {
    SimGloamfallArenaKernel k;
    for (int i = 0; i < 40; ++i) k.step(0.037f, 0.8f, -0.3f, 0.01f);
    (void)k.triggerFire(true);
    EXPECT_EQ(simGloamfallArenaKernelFromJSON(toJSON(k)), k);
    EXPECT_EQ(simGloamfallSnapshotFromJSON(toJSON(k.snapshot())), k.snapshot());
    // The snapshot leaves out the alarm timer, the cab, the grid flag, the clock and the zombie
    // list, and adds the count of living zombies: 19 − 5 + 1 = 15.
    EXPECT_EQ(toJSON(k).size(), 19u);
    EXPECT_EQ(toJSON(k.snapshot()).size(), 15u);
    // Floats appear with their accumulated rounding: 40 turns of 0.01 read 0.3999999. The killed
    // zombie stays in the list with its negative hp, so indices and ids remain stable.
    EXPECT_EQ(plat::dumpChecked(toJSON(k)),
              R"({"carAlarmActive":true,"carAlarmTimerSec":14.0,"carryingConEdCore":false,"corePos":{"x":0.0,"y":0.0,)"
              R"("z":-24.0},"insideMercyLobby":false,"mercyFloorIndex":0,"mercyLobbyPos":{"x":-18.0,"y":0.0,"z":-68.0},)"
              R"("parkedCabPos":{"x":-6.2,"y":0.0,"z":-34.0},"playerHP":100.0,"playerPos":{"x":-4.094524,"y":1.7,)"
              R"("z":-20.476479},"playerYaw":0.3999999,"powerGridIgnited":false,"powerRestored01":0.0,"scrap":80,)"
              R"("simTimeSec":1.4799993,"squallIntensity01":0.7687372,"substationPos":{"x":8.5,"y":0.0,"z":-48.0},)"
              R"("tick":40,"zombies":[{"alive":false,"distractedByAlarm":false,"hp":-20.0,"id":1,"pos":{"x":-3.680625,)"
              R"("y":0.0,"z":-34.542324}},{"alive":true,"distractedByAlarm":false,"hp":100.0,"id":2,"pos":{"x":4.0315056,)"
              R"("y":0.0,"z":-38.668747}},{"alive":true,"distractedByAlarm":false,"hp":140.0,"id":3,"pos":{"x":-2.4518783,)"
              R"("y":0.0,"z":-48.524643}},{"alive":true,"distractedByAlarm":false,"hp":100.0,"id":4,"pos":{"x":8.203203,)"
              R"("y":0.0,"z":-51.671616}},{"alive":true,"distractedByAlarm":false,"hp":120.0,"id":5,"pos":{"x":-10.277317,)"
              R"("y":0.0,"z":-56.59857}}]})");
    EXPECT_EQ(plat::dumpChecked(toJSON(k.snapshot())),
              R"({"aliveZombies":4,"carAlarmActive":true,"carryingConEdCore":false,"corePos":{"x":0.0,"y":0.0,"z":-24.0},)"
              R"("insideMercyLobby":false,"mercyFloorIndex":0,"mercyLobbyPos":{"x":-18.0,"y":0.0,"z":-68.0},"playerHP":100.0,)"
              R"("playerPos":{"x":-4.094524,"y":1.7,"z":-20.476479},"playerYaw":0.3999999,"powerRestored01":0.0,"scrap":80,)"
              R"("squallIntensity01":0.7687372,"substationPos":{"x":8.5,"y":0.0,"z":-48.0},"tick":40})");
    plat::expectStrictRecord(k);
    plat::expectStrictRecord(k.snapshot());

    struct Case { const char* title; const char* key; plat::json value; };
    // Each case spoils one member of an otherwise valid record. 1e39 is a fine double but exceeds
    // the largest float, about 3.4e38, and must be refused instead of becoming infinity.
    const Case cases[] = {
        {"float beyond a float", "simTimeSec", 1e39},
        {"integer with a fraction", "tick", 1.5},
        {"flag as a number", "carAlarmActive", 1},
        {"vector as a number", "corePos", 3},
        {"zombies as an object", "zombies", plat::json::object()},
        {"null member", "playerYaw", nullptr},
    };
    for (const auto& c : cases) {
        plat::json j = toJSON(k);
        j[c.key] = c.value;
        EXPECT_THROW((void)simGloamfallArenaKernelFromJSON(j), plat::JsonError) << c.title;
    }
    plat::json missing = toJSON(k);
    missing["zombies"][2].erase("distractedByAlarm");
    EXPECT_THROW((void)simGloamfallArenaKernelFromJSON(missing), plat::JsonError);
}

// The C functions called in-process: the buffer's order and conversions.
TEST(GloamfallArena, CInterfaceBufferFollowsTheSnapshot) {
    void* arena = dv_gloamfall_sim_create();
    ASSERT_NE(arena, nullptr);
    dv_gloamfall_sim_step(arena, 0.05f, 1, 0, 0);
    // The extra slot holds a marker value, so a write past the end of the snapshot shows up as a
    // changed 7.
    float out[DV_GLOAMFALL_SNAPSHOT_FLOATS + 1];
    out[DV_GLOAMFALL_SNAPSHOT_FLOATS] = 7;
    ASSERT_EQ(dv_gloamfall_sim_snapshot(arena, out), DV_GLOAMFALL_SNAPSHOT_FLOATS);
    EXPECT_EQ(out[DV_GLOAMFALL_SNAPSHOT_FLOATS], 7) << "wrote past the 20 floats";
    // Integer members arrive as floats in the buffer, next to the positions.
    EXPECT_EQ(out[DV_GLOAMFALL_TICK], 1);
    EXPECT_EQ(out[DV_GLOAMFALL_PLAYER_Z], -14.305f);
    EXPECT_EQ(out[DV_GLOAMFALL_SCRAP], 50);
    EXPECT_EQ(out[DV_GLOAMFALL_ALIVE_ZOMBIES], 5);
    // The caller owns the arena from create on and has to hand it back here.
    dv_gloamfall_sim_destroy(arena);
}

}  // namespace
}  // namespace gloamfallarenatests
