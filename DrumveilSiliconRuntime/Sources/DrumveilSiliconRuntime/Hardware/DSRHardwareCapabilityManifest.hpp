#pragma once
// A one-shot description of the machine a measurement runs on: CPU topology and caches, the GPU's
// features and limits, memory, the process's footprint, thermal state, power saving, the display's
// refresh rate and the power source.
// - Facts are Linux's own (os "Linux", the CPU model of /proc/cpuinfo, the GPU of Vulkan); a fact that
//   cannot be read takes a fixed fallback, so discovery never fails.
// - `discover` may run on any thread; it reads the display and the power source only on the main thread
//   (60 Hz and "ac_desktop" elsewhere). `discoverAsync` reads the display on the main thread (waiting a
//   bounded time for it) and does the rest on a worker.

#include "Platform/Core/Json.hpp"
#include "Platform/System/HostFacts.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat::gpu {
class Device;
}

struct DSRCPUCapabilities {
    std::string machineIdentifier = "unknown";
    std::string modelIdentifier = "unknown";
    std::string cpuBrandString = "unknown";
    int64_t physicalCoreCount = 0;
    int64_t logicalCoreCount = 0;
    int64_t perfLevelCount = 0;
    std::vector<std::string> perfLevelNames;
    std::vector<int64_t> perfLevelCoreCounts;
    int64_t performanceCoreCount = 0;
    int64_t efficiencyCoreCount = 0;
    int64_t l1DataCacheBytes = 0;
    int64_t l2CacheBytes = 0;

    static constexpr auto jsonFields() {
        using R = DSRCPUCapabilities;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("machineIdentifier", &R::machineIdentifier),
                                plat::field("modelIdentifier", &R::modelIdentifier),
                                plat::field("cpuBrandString", &R::cpuBrandString),
                                plat::field("physicalCoreCount", &R::physicalCoreCount, plat::wholeNumber),
                                plat::field("logicalCoreCount", &R::logicalCoreCount, plat::wholeNumber),
                                plat::field("perfLevelCount", &R::perfLevelCount, plat::wholeNumber),
                                plat::field("perfLevelNames", &R::perfLevelNames),
                                plat::field("perfLevelCoreCounts", &R::perfLevelCoreCounts, plat::wholeNumber),
                                plat::field("performanceCoreCount", &R::performanceCoreCount, plat::wholeNumber),
                                plat::field("efficiencyCoreCount", &R::efficiencyCoreCount, plat::wholeNumber),
                                plat::field("l1DataCacheBytes", &R::l1DataCacheBytes, plat::wholeNumber),
                                plat::field("l2CacheBytes", &R::l2CacheBytes, plat::wholeNumber));
    }

    plat::json toJSON() const;
    static DSRCPUCapabilities fromJSON(const plat::json& object);
    bool operator==(const DSRCPUCapabilities&) const = default;
};

struct DSRGPUCapabilities {
    std::string deviceName = "unavailable";
    std::string architectureName = "unavailable";
    bool hasUnifiedMemory = false;
    bool supportsRaytracing = false;
    bool supportsFunctionPointers = false;
    bool supportsDynamicLibraries = false;
    bool supportsBarycentricCoords = false;
    bool supportsApple7 = false;
    bool supportsApple8 = false;
    bool supportsApple9 = false;
    bool supportsMetal3 = false;
    uint64_t recommendedMaxWorkingSetBytes = 0;
    uint64_t maxBufferLengthBytes = 0;
    int64_t maxThreadgroupMemoryBytes = 0;
    bool supportsMetalIOQueue = false;
    bool supportsMetalFXSpatial = false;
    bool supportsMetalFXTemporal = false;

    static constexpr auto jsonFields() {
        using R = DSRGPUCapabilities;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("deviceName", &R::deviceName),
                                plat::field("architectureName", &R::architectureName),
                                plat::field("hasUnifiedMemory", &R::hasUnifiedMemory),
                                plat::field("supportsRaytracing", &R::supportsRaytracing),
                                plat::field("supportsFunctionPointers", &R::supportsFunctionPointers),
                                plat::field("supportsDynamicLibraries", &R::supportsDynamicLibraries),
                                plat::field("supportsBarycentricCoords", &R::supportsBarycentricCoords),
                                plat::field("supportsApple7", &R::supportsApple7),
                                plat::field("supportsApple8", &R::supportsApple8),
                                plat::field("supportsApple9", &R::supportsApple9),
                                plat::field("supportsMetal3", &R::supportsMetal3),
                                plat::field("recommendedMaxWorkingSetBytes", &R::recommendedMaxWorkingSetBytes, plat::wholeNumber),
                                plat::field("maxBufferLengthBytes", &R::maxBufferLengthBytes, plat::wholeNumber),
                                plat::field("maxThreadgroupMemoryBytes", &R::maxThreadgroupMemoryBytes, plat::wholeNumber),
                                plat::field("supportsMetalIOQueue", &R::supportsMetalIOQueue),
                                plat::field("supportsMetalFXSpatial", &R::supportsMetalFXSpatial),
                                plat::field("supportsMetalFXTemporal", &R::supportsMetalFXTemporal));
    }

    plat::json toJSON() const;
    static DSRGPUCapabilities fromJSON(const plat::json& object);
    bool operator==(const DSRGPUCapabilities&) const = default;
};

struct DSRSystemMemoryAndThermal {
    uint64_t physicalMemoryBytes = 0;
    uint64_t processPhysFootprintBytes = 0;
    std::optional<uint64_t> availableProcessMemoryBytes;
    std::string thermalState = "nominal";
    bool isLowPowerModeEnabled = false;
    int64_t displayMaxRefreshHz = 60;
    std::optional<float> batteryLevel01;
    std::optional<std::string> batteryState;

    static constexpr auto jsonFields() {
        using R = DSRSystemMemoryAndThermal;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("physicalMemoryBytes", &R::physicalMemoryBytes, plat::wholeNumber),
                                plat::field("processPhysFootprintBytes", &R::processPhysFootprintBytes, plat::wholeNumber),
                                plat::field("availableProcessMemoryBytes", &R::availableProcessMemoryBytes, plat::nullAsAbsent, plat::wholeNumber),
                                plat::field("thermalState", &R::thermalState),
                                plat::field("isLowPowerModeEnabled", &R::isLowPowerModeEnabled),
                                plat::field("displayMaxRefreshHz", &R::displayMaxRefreshHz, plat::wholeNumber),
                                plat::field("batteryLevel01", &R::batteryLevel01, plat::nullAsAbsent),
                                plat::field("batteryState", &R::batteryState, plat::nullAsAbsent));
    }

    plat::json toJSON() const;
    static DSRSystemMemoryAndThermal fromJSON(const plat::json& object);
    bool operator==(const DSRSystemMemoryAndThermal&) const = default;
};

// What discovery reads from the machine, each reading absent when it failed; `live()` reads them now.
// Discovery applies the fallbacks, so a reading set with nothing in it still makes a whole manifest.
struct DSRHostReadings {
    std::optional<std::string> machine;  // uname's machine ("x86_64")
    std::optional<std::string> model;
    std::optional<std::string> cpuBrand;
    std::optional<plat::host::CpuTopology> topology;
    std::optional<int64_t> l1DataCacheBytes;
    std::optional<int64_t> l2CacheBytes;
    std::optional<std::string> osName;     // os-release's pretty name
    std::optional<std::string> kernel;     // uname's release
    std::optional<uint64_t> physicalMemoryBytes;
    std::optional<uint64_t> footprintBytes;
    std::optional<plat::host::ThermalState> thermal;
    std::optional<bool> powerSaving;
    int64_t processorCount = 1;  // the process information's count, always known

    static DSRHostReadings live();
};

// The GPU as discovery sees it: the device's capabilities and whether an IO queue could be made.
DSRGPUCapabilities dsrGPUCapabilities(const std::shared_ptr<plat::gpu::Device>& device);

struct DSRHardwareCapabilityManifest {
    int64_t schemaVersion = 3;
    std::string runtimeVersion = "2.0.0";
    std::string capturedAtISO8601;
    std::string osName = "Linux";
    std::string osVersionString;
    DSRCPUCapabilities cpu;
    DSRGPUCapabilities gpu;
    DSRSystemMemoryAndThermal system;
    std::vector<std::string> acceleratorConstraints;

    static constexpr auto jsonFields() {
        using R = DSRHardwareCapabilityManifest;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("capturedAtISO8601", &R::capturedAtISO8601),
                                plat::field("osName", &R::osName),
                                plat::field("osVersionString", &R::osVersionString),
                                plat::field("cpu", &R::cpu),
                                plat::field("gpu", &R::gpu),
                                plat::field("system", &R::system),
                                plat::field("acceleratorConstraints", &R::acceleratorConstraints));
    }

    using BatteryOverride = std::pair<std::optional<float>, std::optional<std::string>>;

    // Never fails; without a device the GPU block holds "unavailable", false and 0.
    static DSRHardwareCapabilityManifest discover(const std::shared_ptr<plat::gpu::Device>& device,
                                                  std::optional<int64_t> displayHzOverride = std::nullopt,
                                                  std::optional<BatteryOverride> batteryOverride = std::nullopt);
    // The same over given readings (tests give failing ones); `onMainThread` says whether the display
    // and the power source may be read.
    static DSRHardwareCapabilityManifest discover(const DSRHostReadings& readings, const DSRGPUCapabilities& gpu,
                                                  std::optional<int64_t> displayHzOverride,
                                                  std::optional<BatteryOverride> batteryOverride, bool onMainThread);
    // Reads the display refresh rate on the main thread (a task posted to plat::MainQueue, which the
    // application's loop drains), then discovers on a worker with that rate and no battery level
    // ("ac_desktop"). Called on the main thread, it reads the rate at once instead of waiting for itself.
    // When the main thread has not answered within `displayWait` (it may be waiting for this very
    // manifest), the rate is the off-main 60 Hz, so the future is always ready in bounded time.
    static std::future<DSRHardwareCapabilityManifest> discoverAsync(
        std::shared_ptr<plat::gpu::Device> device, std::chrono::milliseconds displayWait = kDisplayReadWait);
    static constexpr std::chrono::milliseconds kDisplayReadWait{1000};

    // The process's physical footprint now; 0 when it cannot be read.
    static uint64_t currentProcessPhysFootprintBytes();
    // "nominal" (0), "fair" (1), "serious" (2), "critical" (3), else "unknown".
    static std::string thermalStateString(int64_t state);

    plat::json toJSON() const;
    // Every required member with its JSON type; optional members may be missing or null.
    static DSRHardwareCapabilityManifest fromJSON(const plat::json& object);
    bool operator==(const DSRHardwareCapabilityManifest&) const = default;
};

// The three constraint texts every manifest carries, in order.
const std::vector<std::string>& dsrAcceleratorConstraints();
