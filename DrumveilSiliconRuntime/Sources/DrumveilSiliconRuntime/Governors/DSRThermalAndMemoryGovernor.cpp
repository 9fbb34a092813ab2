/*
 * Rates the machine's condition into one of four tiers and fills a workload budget from it.
 * currentBudget takes fresh readings and hands them to budgetFor, which works out memory pressure,
 * picks the tier and then records the readings behind the choice in the result. No earlier tier is
 * remembered, so a reading near a threshold can change the tier from one call to the next.
 */
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include "Platform/System/HostFacts.hpp"

#include <algorithm>

DSRGovernorReadings DSRGovernorReadings::live() {
    namespace host = plat::host;
    DSRGovernorReadings r;
    r.thermalState = static_cast<int64_t>(host::readThermalState("/"));
    r.isLowPowerMode = host::readPowerSaving("/").value_or(false);
    // An unreadable footprint becomes 0, which budgetFor sees as no memory pressure.
    r.footprintBytes = host::readProcessFootprintBytes("/").value_or(0);
    r.physicalMemoryBytes = host::readPhysicalMemoryBytes("/").value_or(host::sysconfPhysicalMemoryBytes().value_or(0));
    r.processorCount = host::processorCount();
    return r;
}

DSRWorkloadBudget DSRThermalAndMemoryGovernor::currentBudget(const std::optional<DSRHardwareCapabilityManifest>& manifest) {
    return budgetFor(DSRGovernorReadings::live(), manifest);
}

DSRWorkloadBudget DSRThermalAndMemoryGovernor::budgetFor(const DSRGovernorReadings& r,
                                                         const std::optional<DSRHardwareCapabilityManifest>& manifest) {
    const uint64_t footprint = r.footprintBytes;
    double memoryBudget = 0;
    // The footprint is added to the available memory to give a total: 1 GiB used and 3 GiB
    // available make a 4 GiB budget and a pressure of 0.25. An available value of 0 counts as
    // missing and falls through to the GPU's working-set size, then to half of physical memory.
    if (manifest && manifest->system.availableProcessMemoryBytes.value_or(0) != 0) {
        memoryBudget = static_cast<double>(footprint) + static_cast<double>(*manifest->system.availableProcessMemoryBytes);
    } else if (manifest && manifest->gpu.recommendedMaxWorkingSetBytes != 0) {
        memoryBudget = static_cast<double>(manifest->gpu.recommendedMaxWorkingSetBytes);
    } else {
        memoryBudget = static_cast<double>(r.physicalMemoryBytes / 2);
    }
    // The floor of 1 byte avoids 0/0, whose NaN would fail every pressure test below.
    memoryBudget = std::max(memoryBudget, 1.0);
    const double pressure = std::min(static_cast<double>(footprint) / memoryBudget, 1.0);
    const int64_t workers = std::max<int64_t>(manifest ? manifest->cpu.physicalCoreCount : r.processorCount, 2);

    const bool critical = r.thermalState == 3;
    const bool serious = r.thermalState == 2;
    const bool fair = r.thermalState == 1;

    DSRWorkloadBudget b;
    // Tiers are tested from worst to best, so the first match wins; a thermal state outside 1 to 3
    // leaves the choice to pressure and power saving. Eight workers get 1, 2, 4 or 7 tasks, from
    // this branch down.
    if (pressure > 0.88 || critical) {
        b.tier = DSRThermalTier::emergencyThrottle;
        b.renderResolutionScale = 0.65f;
        b.maxConcurrentCPUTasks = 1;
        b.allowOptionalRayTracing = false;
        b.allowBackgroundLocalInference = false;
    } else if (serious || r.isLowPowerMode || pressure > 0.76) {
        b.tier = DSRThermalTier::thermalConservation;
        b.renderResolutionScale = 0.78f;
        b.maxConcurrentCPUTasks = workers < 3 ? 1 : workers / 3;
        b.allowOptionalRayTracing = false;
        b.allowBackgroundLocalInference = false;
    } else if (fair || pressure > 0.62) {
        b.tier = DSRThermalTier::balancedSustained;
        b.renderResolutionScale = 0.9f;
        b.maxConcurrentCPUTasks = workers <= 4 ? 2 : workers / 2;
        b.allowOptionalRayTracing = false;
        b.allowBackgroundLocalInference = true;
    } else {
        b.tier = DSRThermalTier::fullPerformance;
        b.renderResolutionScale = 1.0f;
        b.maxConcurrentCPUTasks = workers <= 3 ? 2 : workers - 1;
        // Without a manifest, ray tracing stays off even in this tier.
        b.allowOptionalRayTracing = manifest && manifest->gpu.supportsRaytracing;
        b.allowBackgroundLocalInference = true;
    }
    b.thermalState = DSRHardwareCapabilityManifest::thermalStateString(r.thermalState);
    b.isLowPowerMode = r.isLowPowerMode;
    b.memoryPressureRatio = pressure;
    b.physFootprintMB = static_cast<double>(footprint) * (1.0 / 1048576.0);
    return b;
}

plat::json DSRWorkloadBudget::toJSON() const { return plat::writeRecord(*this); }

DSRWorkloadBudget DSRWorkloadBudget::fromJSON(const plat::json& object) { return plat::readRecord<DSRWorkloadBudget>(object); }
