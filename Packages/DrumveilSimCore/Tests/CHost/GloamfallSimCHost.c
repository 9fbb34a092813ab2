/* A host in plain C: loads the arena library given as the first argument with dlopen, finds the six
 * functions by name and drives them, hostile inputs included. Exits non-zero on any failed check. */
#include "DrumveilSimCore/DVGloamfallSim.h"

#include <dlfcn.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* These types must match the library's functions exactly: dlsym returns a bare address, so the
   compiler cannot notice a wrong signature. */
typedef void* (*CreateFn)(void);
typedef void (*DestroyFn)(void*);
typedef void (*StepFn)(void*, float, float, float, float);
typedef int32_t (*InteractFn)(void*);
typedef int32_t (*FireFn)(void*, int32_t);
typedef int32_t (*SnapshotFn)(void*, float*);

/* Filled by main before the first test runs; every test calls the library through it. */
static struct {
    CreateFn create;
    DestroyFn destroy;
    StepFn step;
    InteractFn interact;
    FireFn fire;
    SnapshotFn snapshot;
} sim;

static int passed = 0;
static int failed = 0;

/* Records a result and carries on, so one run reports every failed check. The number printed is
   normally a source line, but the loop over the fresh snapshot passes the array index instead. */
static void check(int ok, const char* what, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "GloamfallSimCHost:%d: failed: %s\n", line, what);
    }
}
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* slot must point to a function pointer and size must be that pointer's size, because the copy
   reads that many bytes from the local symbol variable. */
static int resolve(void* library, const char* name, void* slot, size_t size) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "GloamfallSimCHost: %s is not exported\n", name);
        return 0;
    }
    memcpy(slot, &symbol, size); /* object pointer to function pointer, as POSIX allows */
    return 1;
}

/* Pins the layout and the starting values together. The comparisons are exact because the expected
   numbers are the same float constants the arena starts from. */
static void freshArenaSnapshot(void) {
    static const float expected[DV_GLOAMFALL_SNAPSHOT_FLOATS] = {0,   0,   1.7f, -14, 0, 0,     0,  -24, 8.5f, -48,
                                                                 -18, -68, 0,    0.35f, 50, 0, 0, 0,   0,    5};
    /* Guard floats on both sides of the 20 the library may write. */
    float buffer[DV_GLOAMFALL_SNAPSHOT_FLOATS + 2];
    for (int i = 0; i < DV_GLOAMFALL_SNAPSHOT_FLOATS + 2; ++i) buffer[i] = 12345.0f;
    void* arena = sim.create();
    CHECK(arena != NULL);
    /* Writing from the second float leaves one guard at each end, so a write too early or too late
       by one float shows up below. */
    CHECK(sim.snapshot(arena, buffer + 1) == DV_GLOAMFALL_SNAPSHOT_FLOATS);
    for (int i = 0; i < DV_GLOAMFALL_SNAPSHOT_FLOATS; ++i) check(buffer[i + 1] == expected[i], "fresh snapshot value", i);
    CHECK(buffer[0] == 12345.0f && buffer[DV_GLOAMFALL_SNAPSHOT_FLOATS + 1] == 12345.0f);

    /* Reads the same floats through the struct, which fails if its member order drifts away from
       the array's indices. */
    DVGloamfallCSnapshot record;
    memcpy(&record, buffer + 1, sizeof record);
    CHECK(record.playerZ == -14.0f && record.mercyZ == -68.0f && record.aliveZombies == 5.0f);
    sim.destroy(arena);
}

static void nullsDoNothing(void) {
    float buffer[DV_GLOAMFALL_SNAPSHOT_FLOATS] = {0};
    /* A tick count is never negative, so finding −1 afterwards shows that the call without an
       arena wrote nothing. */
    buffer[0] = -1.0f;
    sim.destroy(NULL);
    sim.step(NULL, 0.05f, 1, 0, 0);
    CHECK(sim.interact(NULL) == 0);
    CHECK(sim.fire(NULL, 1) == 0);
    CHECK(sim.snapshot(NULL, buffer) == 0);
    CHECK(buffer[0] == -1.0f);

    void* arena = sim.create();
    CHECK(sim.snapshot(arena, NULL) == 0);
    CHECK(sim.snapshot(arena, buffer) == DV_GLOAMFALL_SNAPSHOT_FLOATS);
    CHECK(buffer[DV_GLOAMFALL_TICK] == 0.0f); /* the null-output call left the arena unchanged */
    sim.destroy(arena);
}

static void stepsInteractsAndFires(void) {
    float s[DV_GLOAMFALL_SNAPSHOT_FLOATS];
    void* arena = sim.create();
    sim.step(arena, 0.05f, 1, 0, 0);
    sim.snapshot(arena, s);
    CHECK(s[DV_GLOAMFALL_TICK] == 1.0f);
    /* One step forward at heading 0 covers 0.05 × 6.1 = 0.305 m towards −z from −14. */
    CHECK(s[DV_GLOAMFALL_PLAYER_Z] == -14.305f);
    CHECK(sim.interact(arena) == 0); /* the core is 9.7 m away */
    sim.destroy(arena);

    /* Any nonzero isShotgun is the shotgun: from the start (about 20.9 m from the cab) it sets off the
     * alarm, and its 120 damage kills the 100 hp zombie 24 m ahead, where the standard 55 does not. */
    const int32_t shotgunValues[] = {1, 2, -1, INT32_MIN};
    for (size_t i = 0; i < sizeof shotgunValues / sizeof shotgunValues[0]; ++i) {
        arena = sim.create();
        CHECK(sim.fire(arena, shotgunValues[i]) == 2);
        sim.snapshot(arena, s);
        CHECK(s[DV_GLOAMFALL_CAR_ALARM_ACTIVE] == 1.0f);
        /* The starting 50 scrap plus 30 for a kill without power makes 80, and one of the five
           zombies is gone. */
        CHECK(s[DV_GLOAMFALL_SCRAP] == 80.0f && s[DV_GLOAMFALL_ALIVE_ZOMBIES] == 4.0f);
        sim.destroy(arena);
    }
    arena = sim.create();
    /* 55 damage leaves the 100 hp zombie with 45, so the result is a hit and not a kill. */
    CHECK(sim.fire(arena, 0) == 1);
    sim.snapshot(arena, s);
    CHECK(s[DV_GLOAMFALL_CAR_ALARM_ACTIVE] == 0.0f);
    sim.destroy(arena);

    /* Turned round, nothing is in the cone: the blast still sets off the alarm. */
    arena = sim.create();
    /* The shortest step is enough, since the turn is applied in full whatever dt is. Every zombie
       stands further towards −z than the player, who now faces +z. */
    sim.step(arena, 0.001f, 0, 0, 3.14159265f);
    CHECK(sim.fire(arena, 1) == 0);
    sim.snapshot(arena, s);
    CHECK(s[DV_GLOAMFALL_CAR_ALARM_ACTIVE] == 1.0f && s[DV_GLOAMFALL_ALIVE_ZOMBIES] == 5.0f);
    sim.destroy(arena);
}

/* Arena i takes i + 1 steps, so each must report its own tick. If the handles shared state, all
   eight would read the sum, 36. Destroying them in reverse also shows that the order of release
   does not matter. */
static void handlesAreIndependent(void) {
    enum { kArenas = 8 };
    void* arenas[kArenas];
    for (int i = 0; i < kArenas; ++i) arenas[i] = sim.create();
    for (int i = 0; i < kArenas; ++i) {
        for (int n = 0; n <= i; ++n) sim.step(arenas[i], 0.02f, 0, 0, 0);
    }
    for (int i = 0; i < kArenas; ++i) {
        float s[DV_GLOAMFALL_SNAPSHOT_FLOATS];
        sim.snapshot(arenas[i], s);
        CHECK(s[DV_GLOAMFALL_TICK] == (float)(i + 1));
    }
    for (int i = kArenas - 1; i >= 0; --i) sim.destroy(arenas[i]);
}

/* Every special float in every argument, with interacts and shots between the steps: the state stays
 * finite and the player inside the arena. */
static void hostileInputsKeepTheStateFiniteAndInBounds(void) {
    /* Besides NaN and the infinities, the list has values near the top of the float range whose
       sums overflow, a subnormal, and 1e7, which lies beyond the angle the kernel passes to its
       sine unreduced. */
    const float specials[] = {0.0f,     -0.0f,    1.0f,    -1.0f,    NAN,   -NAN,   INFINITY, -INFINITY,
                              FLT_MAX,  -FLT_MAX, FLT_MIN, 1e-45f,   1e30f, -1e30f, 1e7f,     3.0e38f};
    const size_t count = sizeof specials / sizeof specials[0];
    void* arena = sim.create();
    int finite = 1;
    int inBounds = 1;
    /* One arena lives through all 256 pairs, 512 steps in total, so damage done by one input would
       carry into the later ones. */
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = 0; b < count; ++b) {
            const float dt = specials[a];
            const float axis = specials[b];
            const float turn = specials[(a + b) % count];
            /* For a fixed a, the strafe and turn indices run through all 16 values as b does. In
               the next step b * 3 does the same for dt, because 3 and 16 share no factor. */
            sim.step(arena, dt, axis, specials[(a * 7 + b) % count], turn);
            sim.step(arena, specials[(b * 3) % count], -axis, axis, -turn);
            (void)sim.interact(arena);
            (void)sim.fire(arena, (int32_t)(a + b) % 2);
            float s[DV_GLOAMFALL_SNAPSHOT_FLOATS];
            sim.snapshot(arena, s);
            /* Folded into one flag, so the loop adds a single check to the totals instead of
               thousands. */
            for (int i = 0; i < DV_GLOAMFALL_SNAPSHOT_FLOATS; ++i) finite = finite && isfinite(s[i]);
            /* The limits repeat the kernel's kMinX, kMaxX, kMinZ and kMaxZ and must change with
               them. A NaN position fails here too, as its comparisons are false. */
            inBounds = inBounds && s[DV_GLOAMFALL_PLAYER_X] >= -32 && s[DV_GLOAMFALL_PLAYER_X] <= 28 &&
                       s[DV_GLOAMFALL_PLAYER_Z] >= -86 && s[DV_GLOAMFALL_PLAYER_Z] <= 4;
        }
    }
    CHECK(finite);
    CHECK(inBounds);
    sim.destroy(arena);
}

/* Exits with 2 on wrong usage, 1 when the library or a function cannot be loaded or a check
   failed, and 0 otherwise. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <path to the arena library>\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined functions at once, so a missing dependency stops
       the run here and not in the middle of a test. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "GloamfallSimCHost: %s\n", dlerror());
        return 1;
    }
    int found = resolve(library, "dv_gloamfall_sim_create", &sim.create, sizeof sim.create);
    /* &= has no short circuit, unlike &&, so every missing function is named in one run. */
    found &= resolve(library, "dv_gloamfall_sim_destroy", &sim.destroy, sizeof sim.destroy);
    found &= resolve(library, "dv_gloamfall_sim_step", &sim.step, sizeof sim.step);
    found &= resolve(library, "dv_gloamfall_sim_interact", &sim.interact, sizeof sim.interact);
    found &= resolve(library, "dv_gloamfall_sim_fire", &sim.fire, sizeof sim.fire);
    found &= resolve(library, "dv_gloamfall_sim_snapshot", &sim.snapshot, sizeof sim.snapshot);
    if (!found) return 1;

    freshArenaSnapshot();
    nullsDoNothing();
    stepsInteractsAndFires();
    handlesAreIndependent();
    hostileInputsKeepTheStateFiniteAndInBounds();

    /* Comes after the last test has destroyed its arenas; from here on the pointers in sim must
       not be called. */
    dlclose(library);
    printf("GloamfallSimCHost: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
