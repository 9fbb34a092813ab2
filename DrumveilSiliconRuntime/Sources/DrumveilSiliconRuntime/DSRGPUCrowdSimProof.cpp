// The crowd proof's JSON form, apart from the crowd itself so that readers can be built without the GPU layer.
#include "DrumveilSiliconRuntime/DSRGPUDrivenCrowdSim.hpp"

// Writes the full set of members whatever their values: when available is false the timings and
// counts are still present, so a reader has to look at that flag itself. Timings and the working
// set go through plat::jsonDouble, and whole numbers and flags are assigned directly.
plat::json DSRGPUCrowdSimProof::toJSON() const {
    plat::json j;
    j["available"] = available;
    j["agentCount1024P50Ms"] = plat::jsonDouble(agentCount1024P50Ms);
    j["agentCount1024P95Ms"] = plat::jsonDouble(agentCount1024P95Ms);
    j["agentCount4096P50Ms"] = plat::jsonDouble(agentCount4096P50Ms);
    j["agentCount4096P95Ms"] = plat::jsonDouble(agentCount4096P95Ms);
    j["bytesPerAgent"] = bytesPerAgent;
    j["workingSet4096KB"] = plat::jsonDouble(workingSet4096KB);
    j["fitsInL2Cache"] = fitsInL2Cache;
    j["icbCullingSupported"] = icbCullingSupported;
    j["icbVisibleAgents4096"] = icbVisibleAgents4096;
    j["icbCullAndEncodeP50Ms"] = plat::jsonDouble(icbCullAndEncodeP50Ms);
    j["persistentStateVerified"] = persistentStateVerified;
    return j;
}

// Uses the keys of toJSON with a reader matching each member's type, so renaming a key means
// editing both methods. The flags are taken as stored: fitsInL2Cache is not worked out again from
// workingSet4096KB, nor are the timings checked against available.
DSRGPUCrowdSimProof DSRGPUCrowdSimProof::fromJSON(const plat::json& object) {
    DSRGPUCrowdSimProof p;
    p.available = plat::readBool(object, "available");
    p.agentCount1024P50Ms = plat::readDouble(object, "agentCount1024P50Ms");
    p.agentCount1024P95Ms = plat::readDouble(object, "agentCount1024P95Ms");
    p.agentCount4096P50Ms = plat::readDouble(object, "agentCount4096P50Ms");
    p.agentCount4096P95Ms = plat::readDouble(object, "agentCount4096P95Ms");
    p.bytesPerAgent = plat::readInt64(object, "bytesPerAgent");
    p.workingSet4096KB = plat::readDouble(object, "workingSet4096KB");
    p.fitsInL2Cache = plat::readBool(object, "fitsInL2Cache");
    p.icbCullingSupported = plat::readBool(object, "icbCullingSupported");
    p.icbVisibleAgents4096 = plat::readInt64(object, "icbVisibleAgents4096");
    p.icbCullAndEncodeP50Ms = plat::readDouble(object, "icbCullAndEncodeP50Ms");
    p.persistentStateVerified = plat::readBool(object, "persistentStateVerified");
    return p;
}
