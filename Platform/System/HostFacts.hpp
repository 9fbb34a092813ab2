#pragma once
// Facts about the running machine, read from Linux.
// - File readers take the folder that stands for "/" (the live machine passes "/", tests a folder laid
//   out like it) and give nothing when a fact cannot be read; callers apply their own fallbacks.
// - Nothing is cached: each call reads afresh. All readers are safe from any thread except
//   `mainDisplayRefreshHz`, which talks to SDL's video subsystem and belongs to the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat::host {

// The thermal pressure of the machine, worst zone first (values as the reports number them).
enum class ThermalState : int64_t { nominal = 0, fair = 1, serious = 2, critical = 3 };

// One class of CPU cores of equal capacity.
struct CpuLevel {
    std::string name;
    int64_t physicalCores = 0;
    bool operator==(const CpuLevel&) const = default;
};

struct CpuTopology {
    int64_t logicalCpus = 0;       // online CPUs
    int64_t physicalCores = 0;     // distinct (package, core) pairs among them
    std::vector<CpuLevel> levels;  // fastest first
    bool operator==(const CpuTopology&) const = default;
};

// Online CPUs with their core and package ids. Core classes: Intel's hybrid PMUs ("cpu_core",
// "cpu_atom") name theirs; otherwise CPUs of different `cpu_capacity` form unnamed levels, fastest
// first; a machine reporting neither has one unnamed level of all its cores.
std::optional<CpuTopology> readCpuTopology(const std::filesystem::path& root);
// Size of cpu0's cache of a level and kind ("Data", "Instruction", "Unified") from sysfs; beside it,
// glibc's own figure (sysconf) for the L1 data and L2 caches, which works where sysfs lists none.
std::optional<int64_t> readCacheBytes(const std::filesystem::path& root, int level, std::string_view kind);
std::optional<int64_t> sysconfCacheBytes(int level);
// "model name" of /proc/cpuinfo (Arm kernels: "Hardware" or "Model").
std::optional<std::string> readCpuModelName(const std::filesystem::path& root);
// The machine's model: DMI's product name, else the device tree's model.
std::optional<std::string> readMachineModel(const std::filesystem::path& root);
// PRETTY_NAME of os-release (/etc, else /usr/lib).
std::optional<std::string> readOsPrettyName(const std::filesystem::path& root);
// MemTotal of /proc/meminfo, in bytes.
std::optional<uint64_t> readPhysicalMemoryBytes(const std::filesystem::path& root);
// Memory the process owns and the kernel cannot drop by rereading a file: anonymous and shared
// resident pages plus swapped-out pages (RssAnon + RssShmem + VmSwap of /proc/self/status).
std::optional<uint64_t> readProcessFootprintBytes(const std::filesystem::path& root);

// Thermal zones (/sys/class/thermal/thermal_zone*): a zone counts when it is enabled, reads a
// temperature and has trip points above 0 °C. A zone is critical at or above a "critical" or "hot" trip,
// serious at or above a "passive" trip (the kernel throttles there), fair at or above an "active" trip
// (fans) or within 10 °C below its lowest passive/hot/critical trip, else nominal. The machine takes its
// worst zone; no usable zone gives nominal.
struct ThermalTrip {
    std::string type;        // "active", "passive", "hot", "critical"
    int64_t milliCelsius = 0;
};
struct ThermalZoneReading {
    int64_t milliCelsius = 0;
    std::vector<ThermalTrip> trips;
};
ThermalState thermalStateOf(const std::vector<ThermalZoneReading>& zones);
std::vector<ThermalZoneReading> readThermalZones(const std::filesystem::path& root);
ThermalState readThermalState(const std::filesystem::path& root);
// The state's text as reports write it ("nominal", "fair", "serious", "critical"); "unknown" for a
// number that is none of the four.
std::string thermalStateText(int64_t state);

// Power saving: the ACPI platform profile "low-power"; where there is no platform profile, the saved
// profile of power-profiles-daemon being "power-saver". Nothing when neither exists.
std::optional<bool> readPowerSaving(const std::filesystem::path& root);

// The system battery (a power supply of type "Battery" not scoped to a peripheral): charge 0–1 and its
// status in lower case with underscores ("charging", "discharging", "full", "not_charging"). A machine
// whose power supplies include no such battery runs on mains: "ac_desktop" without a level. Nothing when
// the power-supply class cannot be read at all.
struct PowerSource {
    std::optional<float> level01;
    std::string state;
    bool operator==(const PowerSource&) const = default;
};
std::optional<PowerSource> readPowerSource(const std::filesystem::path& root);

// uname's machine (e.g. "x86_64") and kernel release.
std::optional<std::string> machineArchitecture();
std::optional<std::string> kernelRelease();
// Online processors (sysconf), at least 1.
int64_t processorCount();
// The page-count estimate of physical memory (sysconf), for when /proc/meminfo cannot be read.
std::optional<uint64_t> sysconfPhysicalMemoryBytes();
// True on the process's first thread, where main() runs and SDL's video lives.
bool isMainThread();
// The main display's refresh rate through SDL (its video subsystem is started for the first question
// when the process has not started it, and kept for later ones). Nothing without a display (no DISPLAY
// or WAYLAND_DISPLAY to connect to), away from the main thread, or when the display reports no rate (as
// Xvfb does).
std::optional<int64_t> mainDisplayRefreshHz();

}  // namespace plat::host
