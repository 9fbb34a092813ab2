#pragma once
// JSON forms of the arena's records: member names are the field names, every member is written and
// required. Floats are written in their shortest form; a number beyond a 32-bit float's range, a
// fraction in an integer or any other mismatch fails the read with plat::JsonError.

#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"

#include "Platform/Core/Json.hpp"

plat::json toJSON(const SimGloamfallVec3& v);
plat::json toJSON(const SimGloamfallZombie& zombie);
plat::json toJSON(const SimGloamfallSnapshot& snapshot);
plat::json toJSON(const SimGloamfallArenaKernel& kernel);
SimGloamfallVec3 simGloamfallVec3FromJSON(const plat::json& object);
SimGloamfallZombie simGloamfallZombieFromJSON(const plat::json& object);
SimGloamfallSnapshot simGloamfallSnapshotFromJSON(const plat::json& object);
SimGloamfallArenaKernel simGloamfallArenaKernelFromJSON(const plat::json& object);
