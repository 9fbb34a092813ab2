// The readers of machine facts: CPU topology, caches, model names, memory, thermal zones and power,
// each from its file under the given root; one file since they share the small text parsers at the top.
#include "Platform/System/HostFacts.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <SDL2/SDL.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace plat::host {
namespace fs = std::filesystem;

namespace {

// sysfs and procfs files are small; anything longer than this is not the file we mean to read.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

// Dropping the leading slash is essential: joining an absolute path replaces the left side. Root
// "/tmp/fake" with "/proc/cpuinfo" gives "/tmp/fake/proc/cpuinfo"; without relative_path it would
// give the real "/proc/cpuinfo".
fs::path under(const fs::path& root, std::string_view absolute) {
    return root / fs::path(absolute).relative_path();
}

// Null means the file could not be opened or read; an empty file gives an empty string. A file
// over the limit is cut there, not refused.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Kernel files report no size up front: read in small steps, most are a line long.
    std::string text;
    char chunk[4096];
    while (in && static_cast<std::streamsize>(text.size()) < kMaxFileBytes) {
        in.read(chunk, sizeof(chunk));
        // The last block is usually short and sets the stream's fail bit, so gcount decides how
        // much of it counts.
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    // Only the bad bit is a read error; the fail bit is set by every normal end of file.
    if (in.bad()) return std::nullopt;
    return text;
}

// NUL counts as space because device tree strings, read by readMachineModel, end with one.
std::string_view trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Only the first line counts, and a blank one is the same as a missing file, so callers never
// receive an empty string.
std::optional<std::string> readLine(const fs::path& path) {
    const auto text = readText(path);
    if (!text) return std::nullopt;
    std::string_view view(*text);
    view = view.substr(0, view.find('\n'));
    const auto t = trim(view);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The whole trimmed text has to be the number: "12abc", "+5", an empty text and a value too large
// for Int all give null, and so does "-1" for an unsigned type.
template <typename Int>
std::optional<Int> parseInt(std::string_view s) {
    s = trim(s);
    Int value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> readInt(const fs::path& path) {
    const auto line = readLine(path);
    return line ? parseInt<int64_t>(*line) : std::nullopt;
}

// A kernel CPU list such as "0-3,8,10-11".
std::optional<std::vector<int>> parseCpuList(std::string_view list) {
    // "0-3,8,10-11" gives 0, 1, 2, 3, 8, 10, 11. An empty list is valid and names no CPU, but an
    // empty item, as in "1,,2", spoils the whole list.
    std::vector<int> cpus;
    list = trim(list);
    if (list.empty()) return cpus;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const size_t dash = item.find('-');
        const auto first = parseInt<int>(item.substr(0, dash));
        // A single number is a range of one; a dash without a number on both sides is refused by
        // the check below.
        const auto last = dash == std::string_view::npos ? first : parseInt<int>(item.substr(dash + 1));
        // Bounded so that a corrupt list cannot make us walk billions of entries.
        if (!first || !last || *first < 0 || *last < *first || *last >= 65536) return std::nullopt;
        for (int c = *first; c <= *last; ++c) cpus.push_back(c);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return cpus;
}

// "48K", "1024K", "32M" or plain bytes.
std::optional<int64_t> parseCacheSize(std::string_view text) {
    // "48K" gives 48 * 1024 = 49152; a text without a suffix is taken as bytes.
    text = trim(text);
    int64_t scale = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'M' || text.back() == 'G')) {
        scale = text.back() == 'K' ? 1024 : text.back() == 'M' ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.remove_suffix(1);
    }
    // The 2^40 limit below applies to the number before scaling. With G it alone would still allow
    // 2^70, so the division by scale is needed as well.
    const auto n = parseInt<int64_t>(text);
    // A size whose bytes do not fit is refused, never wrapped into a negative one.
    if (!n || *n < 0 || *n > (int64_t(1) << 40) || *n > INT64_MAX / scale) return std::nullopt;
    return *n * scale;
}

// The value of "key: value" lines (meminfo, status, cpuinfo; "key=value" with '=') for the first line
// whose key matches.
std::optional<std::string> keyedValue(std::string_view text, std::string_view key, char separator = ':') {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Splits at the first separator, so the value may contain more of them.
        const size_t colon = line.find(separator);
        // The whole key must match, case included: "model" does not find "model name". Trimming
        // removes the tabs that cpuinfo puts before the colon.
        if (colon != std::string_view::npos && trim(line.substr(0, colon)) == key) {
            return std::string(trim(line.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// "16384 kB" gives 16777216. Removing the unit leaves a space, which parseInt trims. The limit is
// tested before the shift, so no high bits are lost.
std::optional<uint64_t> kilobytes(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.substr(value.size() - 2) == "kB") value.remove_suffix(2);
    const auto n = parseInt<uint64_t>(value);
    if (!n || *n > (UINT64_MAX >> 10)) return std::nullopt;
    return *n << 10;
}

// Directory order is unspecified, so sorting makes the result repeatable. The order is by text,
// not by number: "index10" comes before "index2". A missing folder gives an empty list.
std::vector<fs::path> entriesStartingWith(const fs::path& folder, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Null only when the list of online CPUs is missing, malformed or empty. Missing topology or
// capacity files merely make the answer coarser.
std::optional<CpuTopology> readCpuTopology(const fs::path& root) {
    const fs::path cpuDir = under(root, "/sys/devices/system/cpu");
    const auto onlineText = readLine(cpuDir / "online");
    if (!onlineText) return std::nullopt;
    const auto online = parseCpuList(*onlineText);
    if (!online || online->empty()) return std::nullopt;

    struct Cpu {
        int id;
        // Core ids can repeat from one package to the next, so the package is part of the key.
        std::pair<int64_t, int64_t> core;  // (package, core)
        std::optional<int64_t> capacity;
    };
    std::vector<Cpu> cpus;
    for (const int id : *online) {
        const fs::path dir = cpuDir / ("cpu" + std::to_string(id));
        // A CPU without topology files is counted as a core of its own.
        const auto core = readInt(dir / "topology/core_id");
        const auto package = readInt(dir / "topology/physical_package_id");
        cpus.push_back({id, {package.value_or(0), core ? *core : -1 - id}, readInt(dir / "cpu_capacity")});
    }
    // Hardware threads of one core carry the same pair, and the set counts it once: eight CPUs
    // with two threads per core give 4.
    const auto coresOf = [&](const std::vector<const Cpu*>& members) {
        std::set<std::pair<int64_t, int64_t>> cores;
        for (const Cpu* c : members) cores.insert(c->core);
        return static_cast<int64_t>(cores.size());
    };

    CpuTopology topology;
    topology.logicalCpus = static_cast<int64_t>(cpus.size());
    // These pointers, and those in the groups below, point into cpus, which must not grow from
    // here on.
    std::vector<const Cpu*> all;
    for (const Cpu& c : cpus) all.push_back(&c);
    topology.physicalCores = coresOf(all);

    // Intel hybrid parts: the kernel names the two core classes by their PMUs.
    const auto hybridCore = readLine(under(root, "/sys/devices/cpu_core/cpus"));
    const auto hybridAtom = readLine(under(root, "/sys/devices/cpu_atom/cpus"));
    // Both files are required; with just one of them the capacities decide.
    if (hybridCore && hybridAtom) {
        for (const auto& [name, listText] : {std::pair{"cpu_core", *hybridCore}, std::pair{"cpu_atom", *hybridAtom}}) {
            const auto list = parseCpuList(listText);
            if (!list) continue;
            std::vector<const Cpu*> members;
            for (const Cpu& c : cpus) {
                // Starts from the online CPUs, so a listed CPU that is offline is not counted.
                if (std::find(list->begin(), list->end(), c.id) != list->end()) members.push_back(&c);
            }
            if (!members.empty()) topology.levels.push_back({name, coresOf(members)});
        }
        // If neither list named an online CPU, the grouping by capacity still gets its turn.
        if (!topology.levels.empty()) return topology;
    }

    // Otherwise by capacity, largest first; CPUs without a capacity join the largest class.
    std::map<int64_t, std::vector<const Cpu*>, std::greater<>> byCapacity;
    int64_t top = 0;
    for (const Cpu& c : cpus) top = std::max(top, c.capacity.value_or(0));
    // Capacities 1024, 1024, 446, 446 on four separate cores give two levels of 2 cores, the 1024
    // one first. If no CPU has a capacity, top stays 0 and all fall into a single level.
    for (const Cpu& c : cpus) byCapacity[c.capacity.value_or(top)].push_back(&c);
    for (const auto& [capacity, members] : byCapacity) topology.levels.push_back({"", coresOf(members)});
    return topology;
}

// Looks at CPU 0 alone, so on a machine with mixed cores the answer describes that CPU's caches.
std::optional<int64_t> readCacheBytes(const fs::path& root, int level, std::string_view kind) {
    for (const fs::path& index : entriesStartingWith(under(root, "/sys/devices/system/cpu/cpu0/cache"), "index")) {
        // A missing level or type file reads as null, which equals no wanted value, so that entry
        // is passed over.
        if (readInt(index / "level") != level || readLine(index / "type") != kind) continue;
        const auto size = readLine(index / "size");
        // The first matching entry with a readable size settles the answer, even when the size
        // does not parse and the result is null.
        if (size) return parseCacheSize(*size);
    }
    return std::nullopt;
}

// Level 1 asks for the data cache; any other level is answered with the size of level 2.
std::optional<int64_t> sysconfCacheBytes(int level) {
    const long value = ::sysconf(level == 1 ? _SC_LEVEL1_DCACHE_SIZE : _SC_LEVEL2_CACHE_SIZE);
    // sysconf gives 0 or -1 when the size is not known.
    if (value <= 0) return std::nullopt;
    return static_cast<int64_t>(value);
}

// The machine's names go into JSON receipts, which hold only UTF-8: bytes of another encoding are
// repaired to U+FFFD.
std::optional<std::string> readCpuModelName(const fs::path& root) {
    const auto text = readText(under(root, "/proc/cpuinfo"));
    if (!text) return std::nullopt;
    // Tried in this order, and an empty value moves on to the next key. On x86 there is also a
    // numeric "model" line; "Model" does not match it because case counts.
    for (const char* key : {"model name", "Hardware", "Model"}) {
        auto value = keyedValue(*text, key);
        if (value && !value->empty()) return repairedUTF8(*value);
    }
    return std::nullopt;
}

std::optional<std::string> readMachineModel(const fs::path& root) {
    // PC firmware fills the first path, device tree boards the second.
    for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
        auto line = readLine(under(root, path));
        if (line) return repairedUTF8(*line);
    }
    return std::nullopt;
}

std::optional<std::string> readOsPrettyName(const fs::path& root) {
    // The second file is read when the first is missing and also when it has no usable
    // PRETTY_NAME.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const auto text = readText(under(root, path));
        if (!text) continue;
        std::string_view rest(*text);
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            std::string_view line = trim(rest.substr(0, end));
            if (line.starts_with("PRETTY_NAME=")) {
                // 12 is the length of "PRETTY_NAME=".
                line.remove_prefix(12);
                // Quotes go only as a matching pair; the size test keeps a lone quote from
                // counting as both ends. Escapes inside the quotes stay as written.
                if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
                    line = line.substr(1, line.size() - 2);
                }
                if (!line.empty()) return repairedUTF8(line);
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> readPhysicalMemoryBytes(const fs::path& root) {
    const auto text = readText(under(root, "/proc/meminfo"));
    if (!text) return std::nullopt;
    const auto value = keyedValue(*text, "MemTotal");
    return value ? kilobytes(*value) : std::nullopt;
}

// Adds up anonymous, shared and swapped memory and leaves out pages backed by files. RssAnon is
// required, the other two count if present: 300 kB, 20 kB and 80 kB give 400 * 1024 = 409600
// bytes.
std::optional<uint64_t> readProcessFootprintBytes(const fs::path& root) {
    const auto text = readText(under(root, "/proc/self/status"));
    if (!text) return std::nullopt;
    const auto anon = keyedValue(*text, "RssAnon");
    const auto anonBytes = anon ? kilobytes(*anon) : std::nullopt;
    if (!anonBytes) return std::nullopt;
    uint64_t total = *anonBytes;
    for (const char* key : {"RssShmem", "VmSwap"}) {
        const auto value = keyedValue(*text, key);
        const auto bytes = value ? kilobytes(*value) : std::nullopt;
        // A part that would overflow the sum is left out, so the total never wraps.
        if (bytes && total <= UINT64_MAX - *bytes) total += *bytes;
    }
    return total;
}

// The hottest verdict of all zones wins, and no zones at all means nominal. The comparisons rely
// on the enumerators of ThermalState being declared in rising severity.
ThermalState thermalStateOf(const std::vector<ThermalZoneReading>& zones) {
    constexpr int64_t kFairMarginMilliCelsius = 10000;
    ThermalState worst = ThermalState::nominal;
    for (const ThermalZoneReading& zone : zones) {
        ThermalState state = ThermalState::nominal;
        std::optional<int64_t> lowestLimit;
        for (const ThermalTrip& trip : zone.trips) {
            if (trip.milliCelsius <= 0) continue;  // firmware placeholders, no real limit
            const bool reached = zone.milliCelsius >= trip.milliCelsius;
            ThermalState atTrip = ThermalState::nominal;
            if (trip.type == "critical" || trip.type == "hot") {
                atTrip = ThermalState::critical;
            } else if (trip.type == "passive") {
                atTrip = ThermalState::serious;
            } else if (trip.type == "active") {
                atTrip = ThermalState::fair;
            }
            // Only passive, hot and critical trips set the limit for the early warning; an active
            // trip, which calls for a fan, does not.
            if (atTrip != ThermalState::nominal && atTrip != ThermalState::fair) {
                lowestLimit = std::min(lowestLimit.value_or(trip.milliCelsius), trip.milliCelsius);
            }
            if (reached && atTrip > state) state = atTrip;
        }
        // Warns before a limit is reached. With passive at 95000 and critical at 105000, a zone at
        // 84000 is nominal, at 86000 fair (within 10000 of the lower limit) and at 96000 serious.
        if (state == ThermalState::nominal && lowestLimit && zone.milliCelsius >= *lowestLimit - kFairMarginMilliCelsius) {
            state = ThermalState::fair;
        }
        worst = std::max(worst, state);
    }
    return worst;
}

std::vector<ThermalZoneReading> readThermalZones(const fs::path& root) {
    std::vector<ThermalZoneReading> zones;
    for (const fs::path& dir : entriesStartingWith(under(root, "/sys/class/thermal"), "thermal_zone")) {
        // A zone without a mode file is kept; only an explicit "disabled" excludes it.
        if (readLine(dir / "mode") == "disabled") continue;
        const auto temp = readInt(dir / "temp");
        if (!temp) continue;
        ThermalZoneReading zone{*temp, {}};
        // Zones list their trips from 0 without gaps; a driver with hundreds is broken.
        for (int i = 0; i < 64; ++i) {
            const std::string prefix = "trip_point_" + std::to_string(i) + "_";
            const auto type = readLine(dir / (prefix + "type"));
            const auto at = readInt(dir / (prefix + "temp"));
            // The first missing or unreadable trip ends the list, so later ones are not looked
            // for.
            if (!type || !at) break;
            zone.trips.push_back({*type, *at});
        }
        // Without trips a temperature has nothing to be measured against, so the zone is dropped.
        if (!zone.trips.empty()) zones.push_back(std::move(zone));
    }
    return zones;
}

// Takes a plain integer so that a value outside the enumeration can still be given a text,
// "unknown".
std::string thermalStateText(int64_t state) {
    switch (state) {
        case static_cast<int64_t>(ThermalState::nominal): return "nominal";
        case static_cast<int64_t>(ThermalState::fair): return "fair";
        case static_cast<int64_t>(ThermalState::serious): return "serious";
        case static_cast<int64_t>(ThermalState::critical): return "critical";
        default: return "unknown";
    }
}

ThermalState readThermalState(const fs::path& root) { return thermalStateOf(readThermalZones(root)); }

std::optional<bool> readPowerSaving(const fs::path& root) {
    // The firmware's profile wins whenever it can be read; the daemon's saved state is only
    // consulted without it. Any profile other than "low-power" is a definite false, not null.
    if (const auto profile = readLine(under(root, "/sys/firmware/acpi/platform_profile"))) {
        return *profile == "low-power";
    }
    if (const auto text = readText(under(root, "/var/lib/power-profiles-daemon/state.ini"))) {
        // With no Profile line the comparison is with null and gives false.
        return keyedValue(*text, "Profile", '=') == "power-saver";
    }
    return std::nullopt;
}

// Null means the power supply folder is absent; a folder without a system battery is reported as
// "ac_desktop". With several batteries the first by name decides, so BAT0 comes before BAT1.
std::optional<PowerSource> readPowerSource(const fs::path& root) {
    const fs::path folder = under(root, "/sys/class/power_supply");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    // The empty prefix matches every entry.
    for (const fs::path& supply : entriesStartingWith(folder, "")) {
        // Scope "Device" marks the battery of a peripheral such as a mouse. A battery without a
        // scope file is accepted.
        if (readLine(supply / "type") != "Battery" || readLine(supply / "scope") == "Device") continue;
        PowerSource source;
        if (const auto capacity = readInt(supply / "capacity")) {
            // Clamped because a reported capacity may exceed 100: 104 becomes 1.0. An unreadable
            // capacity leaves level01 untouched.
            source.level01 = static_cast<float>(std::clamp<int64_t>(*capacity, 0, 100)) / 100.0f;
        }
        std::string status = asciiLowercased(readLine(supply / "status").value_or("unknown"));
        // "Not charging" becomes "not_charging"; a missing status becomes "unknown".
        std::replace(status.begin(), status.end(), ' ', '_');
        source.state = status;
        return source;
    }
    return PowerSource{std::nullopt, "ac_desktop"};
}

std::optional<std::string> machineArchitecture() {
    utsname u{};
    if (::uname(&u) != 0 || u.machine[0] == '\0') return std::nullopt;
    return std::string(u.machine);
}

std::optional<std::string> kernelRelease() {
    utsname u{};
    if (::uname(&u) != 0 || u.release[0] == '\0') return std::nullopt;
    return std::string(u.release);
}

int64_t processorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // At least 1 even when the query fails, so the count can be used as a divisor.
    return n > 0 ? static_cast<int64_t>(n) : 1;
}

std::optional<uint64_t> sysconfPhysicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    // Widened before multiplying, since the product can exceed a 32-bit long.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// On Linux the first thread's id equals the process id.
bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// SDL's video calls belong on the main thread, so any other thread gets null. If video is already
// running, the environment checks are skipped and display 0 is asked at once.
std::optional<int64_t> mainDisplayRefreshHz() {
    if (!isMainThread()) return std::nullopt;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        // Without a display server to ask, SDL would try the console's graphics devices and print to the
        // terminal on the way; there is no display to describe then.
        const auto set = [](const char* name) {
            const char* value = std::getenv(name);
            // A variable that is set but empty counts as unset.
            return value && *value;
        };
        if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return std::nullopt;
        // Connecting to the display server costs from tens to hundreds of milliseconds, so the video
        // subsystem, once started here, stays up for the process's later questions (SDL counts its
        // users: an application that starts and quits video itself is not disturbed).
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::nullopt;
    }
    int hz = 0;
    SDL_DisplayMode mode{};
    // hz stays 0 when there is no display or its mode cannot be read, and SDL itself uses 0 for an
    // unspecified rate; all three end as null.
    if (SDL_GetNumVideoDisplays() > 0 && SDL_GetDesktopDisplayMode(0, &mode) == 0) hz = mode.refresh_rate;
    if (hz <= 0) return std::nullopt;
    return hz;
}

}  // namespace plat::host
