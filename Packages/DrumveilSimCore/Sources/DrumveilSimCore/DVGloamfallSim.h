/* The storm arena kernel for hosts in any language: an opaque handle, plain C types, no global state.
 *
 * - A handle lives from dv_gloamfall_sim_create to one dv_gloamfall_sim_destroy; never use it after.
 * - Handles are independent and may be driven from different threads; calls on one handle must not
 *   overlap (the library takes no lock).
 * - A null handle (or a null output buffer) is the only error detected: the call then does nothing and
 *   returns 0. Any float input is accepted: the step length is clamped, non-finite input axes and turns
 *   count as 0, and the player stays inside the arena.
 * - dv_gloamfall_sim_snapshot writes DV_GLOAMFALL_SNAPSHOT_FLOATS floats in the order of
 *   DVGloamfallSnapshotIndex; integers and flags arrive as floats (flags 1 or 0; exact up to 2^24).
 */
#ifndef DRUMVEIL_GLOAMFALL_SIM_H
#define DRUMVEIL_GLOAMFALL_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DV_GLOAMFALL_SIM_API __attribute__((visibility("default")))

#define DV_GLOAMFALL_SNAPSHOT_FLOATS 20

typedef enum DVGloamfallSnapshotIndex {
    DV_GLOAMFALL_TICK = 0,
    DV_GLOAMFALL_PLAYER_X = 1,
    DV_GLOAMFALL_PLAYER_Y = 2,
    DV_GLOAMFALL_PLAYER_Z = 3,
    DV_GLOAMFALL_PLAYER_YAW = 4,
    DV_GLOAMFALL_CORE_X = 5,
    DV_GLOAMFALL_CORE_Y = 6,
    DV_GLOAMFALL_CORE_Z = 7,
    DV_GLOAMFALL_SUBSTATION_X = 8,
    DV_GLOAMFALL_SUBSTATION_Z = 9,
    DV_GLOAMFALL_MERCY_X = 10,
    DV_GLOAMFALL_MERCY_Z = 11,
    DV_GLOAMFALL_POWER_RESTORED01 = 12,
    DV_GLOAMFALL_SQUALL_INTENSITY01 = 13,
    DV_GLOAMFALL_SCRAP = 14,
    DV_GLOAMFALL_CARRYING_CORE = 15,
    DV_GLOAMFALL_INSIDE_MERCY_LOBBY = 16,
    DV_GLOAMFALL_MERCY_FLOOR_INDEX = 17,
    DV_GLOAMFALL_CAR_ALARM_ACTIVE = 18,
    DV_GLOAMFALL_ALIVE_ZOMBIES = 19
} DVGloamfallSnapshotIndex;

/* The snapshot buffer as a record: the same 20 names in the same order, every one a float as the
 * buffer carries it. Fill it by passing a float[20] to dv_gloamfall_sim_snapshot and copying. */
typedef struct DVGloamfallCSnapshot {
    float tick;
    float playerX, playerY, playerZ, playerYaw;
    float coreX, coreY, coreZ;
    float substationX, substationZ;
    float mercyX, mercyZ;
    float powerRestored01, squallIntensity01;
    float scrap, carryingCore, insideMercyLobby, mercyFloorIndex, carAlarmActive, aliveZombies;
} DVGloamfallCSnapshot;

/* A new arena; null only when memory ran out. */
DV_GLOAMFALL_SIM_API void* dv_gloamfall_sim_create(void);
DV_GLOAMFALL_SIM_API void dv_gloamfall_sim_destroy(void* handle);
/* One tick: dt in seconds, input axes normally in [-1, 1] (not clamped), yawDelta in radians. */
DV_GLOAMFALL_SIM_API void dv_gloamfall_sim_step(void* handle, float dt, float moveForward, float moveStrafe,
                                                float yawDelta);
/* 0 nothing happened, 1 the core was picked up, 2 the core was delivered. */
DV_GLOAMFALL_SIM_API int32_t dv_gloamfall_sim_interact(void* handle);
/* isShotgun: nonzero fires the shotgun. 0 no zombie hit, 1 hit and survived, 2 killed. */
DV_GLOAMFALL_SIM_API int32_t dv_gloamfall_sim_fire(void* handle, int32_t isShotgun);
/* Writes 20 floats to out and returns 20; returns 0 and writes nothing for a null handle or out. */
DV_GLOAMFALL_SIM_API int32_t dv_gloamfall_sim_snapshot(void* handle, float* out);

#ifdef __cplusplus
}
#endif

#endif
