/*
 * Turns the description of a machine into JSON and back, and supplies the fixed notes and the time
 * stamp that go with it. The manifest nests a CPU, a GPU and a system record, each writing and
 * reading its own object. The CPU record goes through plat's generic record functions, while the
 * others name each key once in the writer and once in the reader, so the two must be changed
 * together. Readers fill a local record and return it at the end, so a throw leaves the caller
 * without a half-filled one.
 */
#include "DrumveilSiliconRuntime/DSRHardwareCapabilityManifest.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

#include "Platform/System/HostFacts.hpp"

#include <chrono>
#include <ctime>
#include <string_view>

namespace {

// Keeps order and duplicates, and an empty array gives an empty list. Items are converted under
// the list's own key, so a conversion error can name the list but not the position in it.
std::vector<std::string> readStringList(const plat::json& object, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : plat::readArray(object, key)) out.push_back(plat::asString(item, key));
    return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Initialisation of a local static is thread-safe.
const std::vector<std::string>& dsrAcceleratorConstraints() {
    static const std::vector<std::string> texts{
        "Unified memory does not guarantee zero-copy execution across every accelerator; storage modes, tile "
        "formats, and tensor marshaling must be measured.",
        "Core ML / Neural Engine execution runs in an independent accelerator submission domain and is not assumed "
        "to execute inline inside a Metal command buffer.",
        "All throughput and latency numbers must come from reproducible physical-device receipts rather than "
        "theoretical estimates.",
    };
    return texts;
}

// Current UTC time in whole seconds; the fraction is dropped. gmtime_r fills the caller's
// structure, so concurrent calls do not share a buffer as they could with gmtime.
std::string dsrISO8601Now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The text takes 20 characters plus the terminator for a four-digit year, so it fits with room
    // to spare.
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string DSRHardwareCapabilityManifest::thermalStateString(int64_t state) { return plat::host::thermalStateText(state); }

// ---- JSON ----

plat::json DSRCPUCapabilities::toJSON() const { return plat::writeRecord(*this); }

DSRCPUCapabilities DSRCPUCapabilities::fromJSON(const plat::json& object) { return plat::readRecord<DSRCPUCapabilities>(object); }

plat::json DSRGPUCapabilities::toJSON() const {
    plat::json j;
    j["deviceName"] = deviceName;
    j["architectureName"] = architectureName;
    j["hasUnifiedMemory"] = hasUnifiedMemory;
    j["supportsRaytracing"] = supportsRaytracing;
    j["supportsFunctionPointers"] = supportsFunctionPointers;
    j["supportsDynamicLibraries"] = supportsDynamicLibraries;
    j["supportsBarycentricCoords"] = supportsBarycentricCoords;
    j["supportsApple7"] = supportsApple7;
    j["supportsApple8"] = supportsApple8;
    j["supportsApple9"] = supportsApple9;
    j["supportsMetal3"] = supportsMetal3;
    j["recommendedMaxWorkingSetBytes"] = recommendedMaxWorkingSetBytes;
    j["maxBufferLengthBytes"] = maxBufferLengthBytes;
    j["maxThreadgroupMemoryBytes"] = maxThreadgroupMemoryBytes;
    j["supportsMetalIOQueue"] = supportsMetalIOQueue;
    j["supportsMetalFXSpatial"] = supportsMetalFXSpatial;
    j["supportsMetalFXTemporal"] = supportsMetalFXTemporal;
    return j;
}

DSRGPUCapabilities DSRGPUCapabilities::fromJSON(const plat::json& o) {
    DSRGPUCapabilities g;
    g.deviceName = plat::readString(o, "deviceName");
    g.architectureName = plat::readString(o, "architectureName");
    g.hasUnifiedMemory = plat::readBool(o, "hasUnifiedMemory");
    g.supportsRaytracing = plat::readBool(o, "supportsRaytracing");
    g.supportsFunctionPointers = plat::readBool(o, "supportsFunctionPointers");
    g.supportsDynamicLibraries = plat::readBool(o, "supportsDynamicLibraries");
    g.supportsBarycentricCoords = plat::readBool(o, "supportsBarycentricCoords");
    g.supportsApple7 = plat::readBool(o, "supportsApple7");
    g.supportsApple8 = plat::readBool(o, "supportsApple8");
    g.supportsApple9 = plat::readBool(o, "supportsApple9");
    g.supportsMetal3 = plat::readBool(o, "supportsMetal3");
    // dsrjson::readUInt accepts a whole number written as a float, such as 4096.0, and refuses
    // 4096.5 or -1.0. The threadgroup size below is a signed member and goes through readInt
    // instead.
    g.recommendedMaxWorkingSetBytes = dsrjson::readUInt(o, "recommendedMaxWorkingSetBytes");
    g.maxBufferLengthBytes = dsrjson::readUInt(o, "maxBufferLengthBytes");
    g.maxThreadgroupMemoryBytes = dsrjson::readInt(o, "maxThreadgroupMemoryBytes");
    g.supportsMetalIOQueue = plat::readBool(o, "supportsMetalIOQueue");
    g.supportsMetalFXSpatial = plat::readBool(o, "supportsMetalFXSpatial");
    g.supportsMetalFXTemporal = plat::readBool(o, "supportsMetalFXTemporal");
    return g;
}

plat::json DSRSystemMemoryAndThermal::toJSON() const {
    plat::json j;
    j["physicalMemoryBytes"] = physicalMemoryBytes;
    j["processPhysFootprintBytes"] = processPhysFootprintBytes;
    // An empty optional leaves its key out, so a reader can tell "no value" from a stored 0. The
    // two battery members work the same way.
    if (availableProcessMemoryBytes) j["availableProcessMemoryBytes"] = *availableProcessMemoryBytes;
    j["thermalState"] = thermalState;
    j["isLowPowerModeEnabled"] = isLowPowerModeEnabled;
    j["displayMaxRefreshHz"] = displayMaxRefreshHz;
    if (batteryLevel01) j["batteryLevel01"] = plat::jsonFloat(*batteryLevel01);
    if (batteryState) j["batteryState"] = *batteryState;
    return j;
}

// The three optional members may be missing or null and then stay empty. One that is present with
// the wrong type is an error, not an absence.
DSRSystemMemoryAndThermal DSRSystemMemoryAndThermal::fromJSON(const plat::json& o) {
    DSRSystemMemoryAndThermal s;
    s.physicalMemoryBytes = dsrjson::readUInt(o, "physicalMemoryBytes");
    s.processPhysFootprintBytes = dsrjson::readUInt(o, "processPhysFootprintBytes");
    // The reader is passed as a function, so its template argument has to be spelled out; it
    // cannot be deduced from the bare name.
    s.availableProcessMemoryBytes =
        dsrjson::readOptional(o, "availableProcessMemoryBytes", dsrjson::asWholeUInt64<plat::json>);
    s.thermalState = plat::readString(o, "thermalState");
    s.isLowPowerModeEnabled = plat::readBool(o, "isLowPowerModeEnabled");
    s.displayMaxRefreshHz = dsrjson::readInt(o, "displayMaxRefreshHz");
    s.batteryLevel01 = dsrjson::readOptional(o, "batteryLevel01", plat::asFloat<plat::json>);
    s.batteryState = dsrjson::readOptional(o, "batteryState", plat::asString<plat::json>);
    return s;
}

// The nested records are converted by their own toJSON, so a number one of them refuses to write
// stops the whole manifest.
plat::json DSRHardwareCapabilityManifest::toJSON() const {
    plat::json j;
    j["schemaVersion"] = schemaVersion;
    j["runtimeVersion"] = runtimeVersion;
    j["capturedAtISO8601"] = capturedAtISO8601;
    j["osName"] = osName;
    j["osVersionString"] = osVersionString;
    j["cpu"] = cpu.toJSON();
    j["gpu"] = gpu.toJSON();
    j["system"] = system.toJSON();
    j["acceleratorConstraints"] = acceleratorConstraints;
    return j;
}

DSRHardwareCapabilityManifest DSRHardwareCapabilityManifest::fromJSON(const plat::json& o) {
    DSRHardwareCapabilityManifest m;
    // The version is stored as read and not compared with anything; a caller that supports only
    // some versions has to check it.
    m.schemaVersion = dsrjson::readInt(o, "schemaVersion");
    m.runtimeVersion = plat::readString(o, "runtimeVersion");
    m.capturedAtISO8601 = plat::readString(o, "capturedAtISO8601");
    m.osName = plat::readString(o, "osName");
    m.osVersionString = plat::readString(o, "osVersionString");
    // Each nested member must be present as an object. Unlike the optional members inside the
    // system record, these three cannot be left out.
    m.cpu = dsrjson::readRecord<DSRCPUCapabilities>(o, "cpu");
    m.gpu = dsrjson::readRecord<DSRGPUCapabilities>(o, "gpu");
    m.system = dsrjson::readRecord<DSRSystemMemoryAndThermal>(o, "system");
    m.acceleratorConstraints = readStringList(o, "acceleratorConstraints");
    return m;
}
