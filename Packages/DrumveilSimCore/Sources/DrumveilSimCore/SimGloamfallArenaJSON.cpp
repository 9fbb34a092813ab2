#include "DrumveilSimCore/SimGloamfallArenaJSON.hpp"

using plat::json;

namespace {

json number(float value) { return plat::jsonFloat(value); }

SimGloamfallVec3 readVec3(const json& object, std::string_view key) {
    return simGloamfallVec3FromJSON(plat::readObject(object, key));
}

}  // namespace

json toJSON(const SimGloamfallVec3& v) { return json{{"x", number(v.x)}, {"y", number(v.y)}, {"z", number(v.z)}}; }

json toJSON(const SimGloamfallZombie& zombie) {
    return json{{"id", zombie.id},
                {"pos", toJSON(zombie.pos)},
                {"hp", number(zombie.hp)},
                {"alive", zombie.alive},
                {"distractedByAlarm", zombie.distractedByAlarm}};
}

json toJSON(const SimGloamfallSnapshot& s) {
    return json{
        {"tick", s.tick},
        {"playerPos", toJSON(s.playerPos)},
        {"playerYaw", number(s.playerYaw)},
        {"playerHP", number(s.playerHP)},
        {"scrap", s.scrap},
        {"carryingConEdCore", s.carryingConEdCore},
        {"powerRestored01", number(s.powerRestored01)},
        {"insideMercyLobby", s.insideMercyLobby},
        {"mercyFloorIndex", s.mercyFloorIndex},
        {"squallIntensity01", number(s.squallIntensity01)},
        {"carAlarmActive", s.carAlarmActive},
        {"aliveZombies", s.aliveZombies},
        {"corePos", toJSON(s.corePos)},
        {"substationPos", toJSON(s.substationPos)},
        {"mercyLobbyPos", toJSON(s.mercyLobbyPos)},
    };
}

json toJSON(const SimGloamfallArenaKernel& k) {
    json zombies = json::array();
    for (const auto& zombie : k.zombies) zombies.push_back(toJSON(zombie));
    return json{
        {"tick", k.tick},
        {"simTimeSec", number(k.simTimeSec)},
        {"playerPos", toJSON(k.playerPos)},
        {"playerYaw", number(k.playerYaw)},
        {"playerHP", number(k.playerHP)},
        {"scrap", k.scrap},
        {"corePos", toJSON(k.corePos)},
        {"substationPos", toJSON(k.substationPos)},
        {"mercyLobbyPos", toJSON(k.mercyLobbyPos)},
        {"parkedCabPos", toJSON(k.parkedCabPos)},
        {"carryingConEdCore", k.carryingConEdCore},
        {"powerGridIgnited", k.powerGridIgnited},
        {"powerRestored01", number(k.powerRestored01)},
        {"insideMercyLobby", k.insideMercyLobby},
        {"mercyFloorIndex", k.mercyFloorIndex},
        {"squallIntensity01", number(k.squallIntensity01)},
        {"carAlarmActive", k.carAlarmActive},
        {"carAlarmTimerSec", number(k.carAlarmTimerSec)},
        {"zombies", std::move(zombies)},
    };
}

SimGloamfallVec3 simGloamfallVec3FromJSON(const json& object) {
    return {plat::readFloat(object, "x"), plat::readFloat(object, "y"), plat::readFloat(object, "z")};
}

SimGloamfallZombie simGloamfallZombieFromJSON(const json& object) {
    SimGloamfallZombie zombie;
    zombie.id = plat::readInt64(object, "id");
    zombie.pos = readVec3(object, "pos");
    zombie.hp = plat::readFloat(object, "hp");
    zombie.alive = plat::readBool(object, "alive");
    zombie.distractedByAlarm = plat::readBool(object, "distractedByAlarm");
    return zombie;
}

SimGloamfallSnapshot simGloamfallSnapshotFromJSON(const json& object) {
    SimGloamfallSnapshot s;
    s.tick = plat::readInt64(object, "tick");
    s.playerPos = readVec3(object, "playerPos");
    s.playerYaw = plat::readFloat(object, "playerYaw");
    s.playerHP = plat::readFloat(object, "playerHP");
    s.scrap = plat::readInt64(object, "scrap");
    s.carryingConEdCore = plat::readBool(object, "carryingConEdCore");
    s.powerRestored01 = plat::readFloat(object, "powerRestored01");
    s.insideMercyLobby = plat::readBool(object, "insideMercyLobby");
    s.mercyFloorIndex = plat::readInt64(object, "mercyFloorIndex");
    s.squallIntensity01 = plat::readFloat(object, "squallIntensity01");
    s.carAlarmActive = plat::readBool(object, "carAlarmActive");
    s.aliveZombies = plat::readInt64(object, "aliveZombies");
    s.corePos = readVec3(object, "corePos");
    s.substationPos = readVec3(object, "substationPos");
    s.mercyLobbyPos = readVec3(object, "mercyLobbyPos");
    return s;
}

SimGloamfallArenaKernel simGloamfallArenaKernelFromJSON(const json& object) {
    SimGloamfallArenaKernel k;
    k.tick = plat::readInt64(object, "tick");
    k.simTimeSec = plat::readFloat(object, "simTimeSec");
    k.playerPos = readVec3(object, "playerPos");
    k.playerYaw = plat::readFloat(object, "playerYaw");
    k.playerHP = plat::readFloat(object, "playerHP");
    k.scrap = plat::readInt64(object, "scrap");
    k.corePos = readVec3(object, "corePos");
    k.substationPos = readVec3(object, "substationPos");
    k.mercyLobbyPos = readVec3(object, "mercyLobbyPos");
    k.parkedCabPos = readVec3(object, "parkedCabPos");
    k.carryingConEdCore = plat::readBool(object, "carryingConEdCore");
    k.powerGridIgnited = plat::readBool(object, "powerGridIgnited");
    k.powerRestored01 = plat::readFloat(object, "powerRestored01");
    k.insideMercyLobby = plat::readBool(object, "insideMercyLobby");
    k.mercyFloorIndex = plat::readInt64(object, "mercyFloorIndex");
    k.squallIntensity01 = plat::readFloat(object, "squallIntensity01");
    k.carAlarmActive = plat::readBool(object, "carAlarmActive");
    k.carAlarmTimerSec = plat::readFloat(object, "carAlarmTimerSec");
    k.zombies.clear();
    for (const auto& zombie : plat::readArray(object, "zombies")) k.zombies.push_back(simGloamfallZombieFromJSON(zombie));
    return k;
}
