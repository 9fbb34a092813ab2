/*
 * Gives the JSON layer one compile-time field table for each of the four arena records, by
 * specialising plat::JsonFieldsOf, and declares the converters that work from them. The tables
 * build on each other: a zombie, a snapshot and the kernel contain SimGloamfallVec3 members, and
 * the kernel contains a vector of zombies. A member added to one of the structs stays out of the
 * JSON until it is also listed in its table here.
 */
#pragma once
// JSON forms of the arena's records: member names are the field names, every member is written and
// required. Floats are written in their shortest form; a number beyond a 32-bit float's range, a
// fraction in an integer or any other mismatch fails the read with plat::JsonError.

#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"

#include "Platform/Core/Json.hpp"

// The tables stand here rather than in the records: the kernel's header stays free of JSON.
template <>
struct plat::JsonFieldsOf<SimGloamfallVec3> {
    // Each entry pairs the JSON key with a pointer to the member that holds the value. The key is
    // separate text, so renaming a C++ member keeps old documents readable only while the text
    // stays as it is.
    static constexpr auto jsonFields() {
        using R = SimGloamfallVec3;
        return plat::jsonFields(plat::sortedOrder, plat::field("x", &R::x), plat::field("y", &R::y), plat::field("z", &R::z));
    }
};

template <>
struct plat::JsonFieldsOf<SimGloamfallZombie> {
    // A killed zombie is written like a living one, with alive false, because the kernel marks
    // zombies dead and leaves them in its vector.
    static constexpr auto jsonFields() {
        using R = SimGloamfallZombie;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("id", &R::id),
                                plat::field("pos", &R::pos),
                                plat::field("hp", &R::hp),
                                plat::field("alive", &R::alive),
                                plat::field("distractedByAlarm", &R::distractedByAlarm));
    }
};

template <>
struct plat::JsonFieldsOf<SimGloamfallSnapshot> {
    // aliveZombies is a count that snapshot() worked out, so reading it back restores only the
    // number. The cab's position, the alarm timer and the zombies themselves are absent, which
    // means an arena cannot be rebuilt from a snapshot.
    static constexpr auto jsonFields() {
        using R = SimGloamfallSnapshot;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("tick", &R::tick),
                                plat::field("playerPos", &R::playerPos),
                                plat::field("playerYaw", &R::playerYaw),
                                plat::field("playerHP", &R::playerHP),
                                plat::field("scrap", &R::scrap),
                                plat::field("carryingConEdCore", &R::carryingConEdCore),
                                plat::field("powerRestored01", &R::powerRestored01),
                                plat::field("insideMercyLobby", &R::insideMercyLobby),
                                plat::field("mercyFloorIndex", &R::mercyFloorIndex),
                                plat::field("squallIntensity01", &R::squallIntensity01),
                                plat::field("carAlarmActive", &R::carAlarmActive),
                                plat::field("aliveZombies", &R::aliveZombies),
                                plat::field("corePos", &R::corePos),
                                plat::field("substationPos", &R::substationPos),
                                plat::field("mercyLobbyPos", &R::mercyLobbyPos));
    }
};

template <>
struct plat::JsonFieldsOf<SimGloamfallArenaKernel> {
    // Lists the whole state, since a loaded arena has to continue as the saved one would. Without
    // carAlarmTimerSec, for example, an alarm loaded as active would start from 0 seconds and end
    // in the next step, sending the zombies back to the player.
    static constexpr auto jsonFields() {
        using R = SimGloamfallArenaKernel;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("tick", &R::tick),
                                plat::field("simTimeSec", &R::simTimeSec),
                                plat::field("playerPos", &R::playerPos),
                                plat::field("playerYaw", &R::playerYaw),
                                plat::field("playerHP", &R::playerHP),
                                plat::field("scrap", &R::scrap),
                                plat::field("corePos", &R::corePos),
                                plat::field("substationPos", &R::substationPos),
                                plat::field("mercyLobbyPos", &R::mercyLobbyPos),
                                plat::field("parkedCabPos", &R::parkedCabPos),
                                plat::field("carryingConEdCore", &R::carryingConEdCore),
                                plat::field("powerGridIgnited", &R::powerGridIgnited),
                                plat::field("powerRestored01", &R::powerRestored01),
                                plat::field("insideMercyLobby", &R::insideMercyLobby),
                                plat::field("mercyFloorIndex", &R::mercyFloorIndex),
                                plat::field("squallIntensity01", &R::squallIntensity01),
                                plat::field("carAlarmActive", &R::carAlarmActive),
                                plat::field("carAlarmTimerSec", &R::carAlarmTimerSec),
                                plat::field("zombies", &R::zombies));
    }
};

// Writers can share one name because the argument type selects the overload.
plat::json toJSON(const SimGloamfallVec3& v);
plat::json toJSON(const SimGloamfallZombie& zombie);
plat::json toJSON(const SimGloamfallSnapshot& snapshot);
plat::json toJSON(const SimGloamfallArenaKernel& kernel);
// Readers all take the same argument type and differ only in what they return, which C++ cannot
// overload on, so each carries its record's name.
SimGloamfallVec3 simGloamfallVec3FromJSON(const plat::json& object);
SimGloamfallZombie simGloamfallZombieFromJSON(const plat::json& object);
SimGloamfallSnapshot simGloamfallSnapshotFromJSON(const plat::json& object);
SimGloamfallArenaKernel simGloamfallArenaKernelFromJSON(const plat::json& object);
