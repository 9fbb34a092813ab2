#pragma once
// SimGloamfallArenaKernel — the game state of one storm arena: the player walks a bounded area, carries
// a power core to a substation, climbs a two-storey lobby and shoots at five zombies that chase the
// player, or a parked cab while its alarm sounds.
// - Ownership: a plain value; the host (or the C interface's box) owns it and feeds it time and input.
// - Thread: none inside; calls on one kernel must be serialised by the host.
// - Determinism: 32-bit float maths in a fixed order, and sines from plat::sinF/cosF rather than libm,
//   so the same inputs give the same states on every machine.
// - Failure: nothing fails. The step is clamped to [0.001, 0.05] s, non-finite input axes and turns
//   count as 0 (as does a turn that would carry the heading past the float range), and the player
//   never leaves the area, so no input can make the state NaN. Counters stop at the top of their range.
// - No JSON here (SimGloamfallArenaJSON.hpp), so the C interface's library carries none.

#include <cstdint>
#include <vector>

struct SimGloamfallVec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // √((other.x − x)² + (other.z − z)²), ignoring y.
    float distanceXZ(const SimGloamfallVec3& other) const;
    bool operator==(const SimGloamfallVec3&) const = default;
};

struct SimGloamfallZombie {
    int64_t id = 0;
    SimGloamfallVec3 pos;
    float hp = 0;
    bool alive = true;
    bool distractedByAlarm = false;

    SimGloamfallZombie() = default;
    SimGloamfallZombie(int64_t id, SimGloamfallVec3 pos, float hp) : id(id), pos(pos), hp(hp) {}
    bool operator==(const SimGloamfallZombie&) const = default;
};

struct SimGloamfallSnapshot {
    int64_t tick = 0;
    SimGloamfallVec3 playerPos;
    float playerYaw = 0;
    float playerHP = 0;
    int64_t scrap = 0;
    bool carryingConEdCore = false;
    float powerRestored01 = 0;
    bool insideMercyLobby = false;
    int64_t mercyFloorIndex = 0;
    float squallIntensity01 = 0;
    bool carAlarmActive = false;
    int64_t aliveZombies = 0;
    SimGloamfallVec3 corePos;
    SimGloamfallVec3 substationPos;
    SimGloamfallVec3 mercyLobbyPos;

    bool operator==(const SimGloamfallSnapshot&) const = default;
};

struct SimGloamfallArenaKernel {
    int64_t tick = 0;
    float simTimeSec = 0;
    SimGloamfallVec3 playerPos{0, 1.7f, -14};
    float playerYaw = 0;  // forward is (−sin yaw, 0, −cos yaw)
    float playerHP = 100;
    int64_t scrap = 50;
    SimGloamfallVec3 corePos{0, 0, -24};
    SimGloamfallVec3 substationPos{8.5f, 0, -48};
    SimGloamfallVec3 mercyLobbyPos{-18, 0, -68};
    SimGloamfallVec3 parkedCabPos{-6.2f, 0, -34};
    bool carryingConEdCore = false;
    bool powerGridIgnited = false;
    float powerRestored01 = 0;
    bool insideMercyLobby = false;
    int64_t mercyFloorIndex = 0;  // 0 outside, 1 ground floor, 2 upper floor
    float squallIntensity01 = 0.35f;
    bool carAlarmActive = false;
    float carAlarmTimerSec = 0;
    std::vector<SimGloamfallZombie> zombies{
        {1, {-4, 0, -38}, 100}, {2, {5, 0, -42}, 100}, {3, {-2.5f, 0, -52}, 140},
        {4, {9.2f, 0, -55}, 100}, {5, {-11, 0, -60}, 120},
    };

    // One tick: move and turn the player, update the lobby, core, power, storm, alarm and zombies.
    void step(float dt, float moveForward, float moveStrafe, float yawDelta);
    // 0 nothing, 1 the core was picked up, 2 the core was delivered.
    int triggerInteract();
    // 0 no zombie hit, 1 hit and survived, 2 killed. A shotgun blast near the cab sets off its alarm.
    int triggerFire(bool isShotgun);
    SimGloamfallSnapshot snapshot() const;

    bool operator==(const SimGloamfallArenaKernel&) const = default;
};
