// Discovery of the manifest on the live machine: Linux's readings, the GPU through our Vulkan layer and
// the display through SDL.
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include "Platform/Core/MainQueue.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/IOQueue.hpp"
#include "Platform/System/HostFacts.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <algorithm>
#include <filesystem>

namespace {

// The fixed pair of a manifest taken asynchronously: no battery level, on mains.
const DSRHardwareCapabilityManifest::BatteryOverride kAsyncBattery{std::nullopt, "ac_desktop"};

// The display rate assumed where the display cannot be read.
constexpr int64_t kOffMainDisplayHz = 60;

int64_t displayRefreshOr60() { return plat::host::mainDisplayRefreshHz().value_or(kOffMainDisplayHz); }

}  // namespace

DSRHostReadings DSRHostReadings::live() {
    namespace host = plat::host;
    const std::filesystem::path root = "/";
    DSRHostReadings r;
    r.machine = host::machineArchitecture();
    r.model = host::readMachineModel(root);
    r.cpuBrand = host::readCpuModelName(root);
    r.topology = host::readCpuTopology(root);
    r.l1DataCacheBytes = host::readCacheBytes(root, 1, "Data");
    if (!r.l1DataCacheBytes) r.l1DataCacheBytes = host::sysconfCacheBytes(1);
    r.l2CacheBytes = host::readCacheBytes(root, 2, "Unified");
    if (!r.l2CacheBytes) r.l2CacheBytes = host::sysconfCacheBytes(2);
    r.osName = host::readOsPrettyName(root);
    r.kernel = host::kernelRelease();
    r.physicalMemoryBytes = host::readPhysicalMemoryBytes(root);
    if (!r.physicalMemoryBytes) r.physicalMemoryBytes = host::sysconfPhysicalMemoryBytes();
    r.footprintBytes = host::readProcessFootprintBytes(root);
    r.thermal = host::readThermalState(root);
    r.powerSaving = host::readPowerSaving(root);
    r.processorCount = host::processorCount();
    return r;
}

DSRGPUCapabilities dsrGPUCapabilities(const std::shared_ptr<plat::gpu::Device>& device) {
    DSRGPUCapabilities gpu;
    if (!device) return gpu;
    const plat::gpu::DeviceCapabilities caps = device->capabilities();
    // The IO-queue probe: a queue that can be made is released at once.
    gpu.supportsMetalIOQueue = device->newIOQueue() != nullptr;
    // There is no upscaler on Linux: both scaler queries answer "unsupported".
    gpu.supportsMetalFXSpatial = false;
    gpu.supportsMetalFXTemporal = false;
    gpu.deviceName = caps.name;
    gpu.architectureName = caps.driverName.empty() ? "unknown" : caps.driverName;
    gpu.hasUnifiedMemory = caps.unifiedMemory;
    gpu.supportsRaytracing = caps.rayQuery || caps.rayTracingPipeline;
    // Callable shaders are Vulkan's functions reached through a table at run time.
    gpu.supportsFunctionPointers = caps.rayTracingPipeline;
    gpu.supportsDynamicLibraries = caps.pipelineLibraries;
    gpu.supportsBarycentricCoords = caps.fragmentBarycentric;
    // The vendor GPU families do not exist here; the layer's own baseline (Vulkan 1.3) stands for the
    // family of the current shading generation.
    gpu.supportsApple7 = gpu.supportsApple8 = gpu.supportsApple9 = false;
    gpu.supportsMetal3 = true;
    gpu.recommendedMaxWorkingSetBytes = caps.deviceLocalBytes;
    gpu.maxBufferLengthBytes = caps.maxBufferBytes;
    gpu.maxThreadgroupMemoryBytes = caps.maxComputeSharedMemoryBytes;
    return gpu;
}

DSRHardwareCapabilityManifest DSRHardwareCapabilityManifest::discover(const std::shared_ptr<plat::gpu::Device>& device,
                                                                      std::optional<int64_t> displayHzOverride,
                                                                      std::optional<BatteryOverride> batteryOverride) {
    return discover(DSRHostReadings::live(), dsrGPUCapabilities(device), displayHzOverride, std::move(batteryOverride),
                    plat::host::isMainThread());
}

DSRHardwareCapabilityManifest DSRHardwareCapabilityManifest::discover(const DSRHostReadings& r,
                                                                      const DSRGPUCapabilities& gpu,
                                                                      std::optional<int64_t> displayHzOverride,
                                                                      std::optional<BatteryOverride> batteryOverride,
                                                                      bool onMainThread) {
    DSRHardwareCapabilityManifest m;
    m.capturedAtISO8601 = plat::utcNowISO8601();
    m.osVersionString = r.osName.value_or("unknown");
    if (r.kernel) m.osVersionString += ", kernel " + *r.kernel;

    DSRCPUCapabilities& cpu = m.cpu;
    const int64_t processors = std::max<int64_t>(r.processorCount, 1);
    if (r.topology) {
        cpu.perfLevelCount = static_cast<int64_t>(r.topology->levels.size());
        for (size_t i = 0; i < r.topology->levels.size(); ++i) {
            const auto& level = r.topology->levels[i];
            cpu.perfLevelNames.push_back(level.name.empty() ? "level" + std::to_string(i) : level.name);
            cpu.perfLevelCoreCounts.push_back(level.physicalCores);
        }
    }
    // Linux has no per-level counts beyond the levels themselves: with fewer than two levels the
    // efficiency count has nothing to read and is 0.
    cpu.performanceCoreCount = cpu.perfLevelCoreCounts.empty() ? 0 : cpu.perfLevelCoreCounts.front();
    cpu.efficiencyCoreCount = cpu.perfLevelCoreCounts.size() >= 2 ? cpu.perfLevelCoreCounts.back() : 0;
    cpu.machineIdentifier = r.machine.value_or("unknown");
    cpu.modelIdentifier = r.model.value_or("unknown");
    cpu.cpuBrandString = r.cpuBrand ? *r.cpuBrand : r.machine.value_or("unknown");
    cpu.physicalCoreCount = r.topology && r.topology->physicalCores > 0 ? r.topology->physicalCores : processors;
    cpu.logicalCoreCount = r.topology && r.topology->logicalCpus > 0 ? r.topology->logicalCpus : processors;
    cpu.l1DataCacheBytes = r.l1DataCacheBytes.value_or(0);
    cpu.l2CacheBytes = r.l2CacheBytes.value_or(0);

    m.gpu = gpu;

    DSRSystemMemoryAndThermal& sys = m.system;
    if (displayHzOverride) {
        sys.displayMaxRefreshHz = *displayHzOverride;
    } else {
        sys.displayMaxRefreshHz = onMainThread ? displayRefreshOr60() : kOffMainDisplayHz;
    }
    if (batteryOverride) {
        sys.batteryLevel01 = batteryOverride->first;
        sys.batteryState = batteryOverride->second;
    } else {
        sys.batteryState = "ac_desktop";
        if (onMainThread) {
            if (const auto source = plat::host::readPowerSource("/")) {
                sys.batteryLevel01 = source->level01;
                sys.batteryState = source->state;
            }
        }
    }
    sys.physicalMemoryBytes = r.physicalMemoryBytes.value_or(0);
    sys.processPhysFootprintBytes = r.footprintBytes.value_or(0);
    sys.thermalState = thermalStateString(static_cast<int64_t>(r.thermal.value_or(plat::host::ThermalState::nominal)));
    sys.isLowPowerModeEnabled = r.powerSaving.value_or(false);

    m.acceleratorConstraints = dsrAcceleratorConstraints();
    return m;
}

std::future<DSRHardwareCapabilityManifest> DSRHardwareCapabilityManifest::discoverAsync(
    std::shared_ptr<plat::gpu::Device> device, std::chrono::milliseconds displayWait) {
    if (plat::host::isMainThread()) {
        const int64_t hz = displayRefreshOr60();
        return std::async(std::launch::async, [device = std::move(device), hz] {
            return discover(device, hz, kAsyncBattery);
        });
    }
    auto rate = std::make_shared<std::promise<int64_t>>();
    std::future<int64_t> rateRead = rate->get_future();
    // The task keeps the promise alive, so a reading that comes after the worker gave up is dropped harmlessly.
    plat::MainQueue::shared().post([rate] { rate->set_value(displayRefreshOr60()); });
    return std::async(std::launch::async,
                      [device = std::move(device), rateRead = std::move(rateRead), displayWait]() mutable {
                          // A main thread that is itself waiting for this manifest never drains its queue: after
                          // the wait the display takes the off-main value rather than blocking for ever.
                          std::optional<int64_t> hz;
                          if (rateRead.wait_for(displayWait) == std::future_status::ready) hz = rateRead.get();
                          return discover(device, hz.value_or(kOffMainDisplayHz), kAsyncBattery);
                      });
}

uint64_t DSRHardwareCapabilityManifest::currentProcessPhysFootprintBytes() {
    return plat::host::readProcessFootprintBytes("/").value_or(0);
}
