/*
 * Supplies the fixed constraint texts, the thermal-state wording and the JSON conversions of the
 * capability types. The conversions name no members: each type's jsonFields() table in the header
 * decides what is written and read, so a new member needs an entry there.
 */
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include "Platform/System/HostFacts.hpp"

#include <string_view>

const std::vector<std::string>& dsrAcceleratorConstraints() {
    // Built once, on the first call, and shared by reference afterwards. Adjacent literals join
    // into one string, so only the comma after a sentence separates the three texts.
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

// The governor's budgetFor uses this too, so a change of wording also reaches the budget's JSON.
std::string DSRHardwareCapabilityManifest::thermalStateString(int64_t state) { return plat::host::thermalStateText(state); }

// ---- JSON ----

plat::json DSRCPUCapabilities::toJSON() const { return plat::writeRecord(*this); }

DSRCPUCapabilities DSRCPUCapabilities::fromJSON(const plat::json& object) { return plat::readRecord<DSRCPUCapabilities>(object); }

plat::json DSRGPUCapabilities::toJSON() const { return plat::writeRecord(*this); }

DSRGPUCapabilities DSRGPUCapabilities::fromJSON(const plat::json& object) { return plat::readRecord<DSRGPUCapabilities>(object); }

plat::json DSRSystemMemoryAndThermal::toJSON() const { return plat::writeRecord(*this); }

DSRSystemMemoryAndThermal DSRSystemMemoryAndThermal::fromJSON(const plat::json& object) { return plat::readRecord<DSRSystemMemoryAndThermal>(object); }

plat::json DSRHardwareCapabilityManifest::toJSON() const { return plat::writeRecord(*this); }

DSRHardwareCapabilityManifest DSRHardwareCapabilityManifest::fromJSON(const plat::json& object) { return plat::readRecord<DSRHardwareCapabilityManifest>(object); }

