/*
 * Turns the arena's vector, zombie, snapshot and kernel into JSON and back by handing each one to
 * plat::writeRecord or plat::readRecord. The field tables in the header decide which members take
 * part, so a change to the format is made there and not in these functions.
 */
#include "DrumveilSimCore/SimGloamfallArenaJSON.hpp"

using plat::json;

json toJSON(const SimGloamfallVec3& v) { return plat::writeRecord(v); }
json toJSON(const SimGloamfallZombie& zombie) { return plat::writeRecord(zombie); }
json toJSON(const SimGloamfallSnapshot& snapshot) { return plat::writeRecord(snapshot); }
json toJSON(const SimGloamfallArenaKernel& kernel) { return plat::writeRecord(kernel); }

SimGloamfallVec3 simGloamfallVec3FromJSON(const json& object) { return plat::readRecord<SimGloamfallVec3>(object); }
SimGloamfallZombie simGloamfallZombieFromJSON(const json& object) { return plat::readRecord<SimGloamfallZombie>(object); }
SimGloamfallSnapshot simGloamfallSnapshotFromJSON(const json& object) {
    return plat::readRecord<SimGloamfallSnapshot>(object);
}
SimGloamfallArenaKernel simGloamfallArenaKernelFromJSON(const json& object) {
    return plat::readRecord<SimGloamfallArenaKernel>(object);
}
