/*
 * Checks the readers of machine facts against folders laid out like "/", so the results do not
 * hang on the computer that runs the tests. A case fills a `FakeRoot` with the files it needs,
 * hands its path to a reader and compares the parsed value; files left out show that a missing
 * fact gives nothing or the documented fallback. The thermal rules are also tried on plain
 * readings without files. The last test asks the running process itself about its display and main
 * thread.
 */
#include "Platform/System/HostFacts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using plat::host::ThermalState;

// A folder laid out like "/" with only the files a case writes.
class FakeRoot {
public:
    FakeRoot() {
        // `mkdtemp` replaces the six X in place with a unique ending, so it needs a writable
        // string that outlives the call.
        std::string pattern = (fs::temp_directory_path() / "vellam_host_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Deletes the whole folder, so hand a root on by reference: a copy going out of scope would
    // take the files away from the original.
    ~FakeRoot() { fs::remove_all(path_); }
    void write(const std::string& absolute, const std::string& text) const {
        // `relative_path` drops the leading slash. Joining an absolute path with `/` would discard
        // `path_`, and the write would go to the real /sys or /proc.
        const fs::path file = path_ / fs::path(absolute).relative_path();
        fs::create_directories(file.parent_path());
        // The unnamed stream closes at the end of the statement, so the text is on disk before a
        // reader opens the file.
        std::ofstream(file) << text;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct ThermalCase {
    const char* name;
    std::vector<plat::host::ThermalZoneReading> zones;
    ThermalState expected;
};

TEST(ThermalState, ZoneReadingsMapToTheFourStates) {
    // Temperatures are thousandths of a degree. With a passive trip at 90000 the 10 °C margin
    // begins at 80000, which is fair, while 79999 is still nominal. The fan row is fair through
    // its active trip alone: 52000 lies 38 °C below the passive one. In the placeholder row 30000
    // is above both trips, so counting them would give critical instead of nominal.
    const std::vector<ThermalCase> cases{
        {"no zones", {}, ThermalState::nominal},
        {"zone without trips", {{95000, {}}}, ThermalState::nominal},
        {"cool zone", {{40000, {{"passive", 90000}, {"critical", 105000}}}}, ThermalState::nominal},
        {"fan trip reached", {{52000, {{"active", 50000}, {"passive", 90000}}}}, ThermalState::fair},
        {"within 10 C of passive", {{80000, {{"passive", 90000}}}}, ThermalState::fair},
        {"just below the margin", {{79999, {{"passive", 90000}}}}, ThermalState::nominal},
        {"passive trip reached", {{90000, {{"passive", 90000}, {"critical", 105000}}}}, ThermalState::serious},
        {"hot trip reached", {{100000, {{"passive", 90000}, {"hot", 100000}}}}, ThermalState::critical},
        {"critical trip reached", {{106000, {{"critical", 105000}}}}, ThermalState::critical},
        {"placeholder trips ignored", {{30000, {{"critical", 0}, {"passive", -273000}}}}, ThermalState::nominal},
        {"worst zone wins",
         {{40000, {{"passive", 90000}}}, {95000, {{"passive", 90000}, {"critical", 120000}}}},
         ThermalState::serious},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::host::thermalStateOf(c.zones), c.expected) << c.name;
    }
}

TEST(ThermalState, ReadsEnabledZonesWithTripsFromSysfs) {
    FakeRoot root;
    // This zone has no `mode` file and must still count; at 91 °C it is one degree over its
    // passive trip, hence serious.
    root.write("/sys/class/thermal/thermal_zone0/temp", "91000\n");
    root.write("/sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    root.write("/sys/class/thermal/thermal_zone0/trip_point_0_temp", "90000\n");
    // A disabled zone at its critical trip does not count.
    root.write("/sys/class/thermal/thermal_zone1/mode", "disabled\n");
    // 20 °C above its critical trip, so the machine would read critical if this zone were counted.
    root.write("/sys/class/thermal/thermal_zone1/temp", "120000\n");
    root.write("/sys/class/thermal/thermal_zone1/trip_point_0_type", "critical\n");
    root.write("/sys/class/thermal/thermal_zone1/trip_point_0_temp", "100000\n");
    // Cooling devices share the folder and are not zones.
    root.write("/sys/class/thermal/cooling_device0/cur_state", "3\n");
    EXPECT_EQ(plat::host::readThermalZones(root.path()).size(), 1u);
    EXPECT_EQ(plat::host::readThermalState(root.path()), ThermalState::serious);
    // A missing thermal folder is no error: without zones the state is nominal.
    EXPECT_EQ(plat::host::readThermalState(root.path() / "missing"), ThermalState::nominal);
}

// Two SMT threads per core: cpu0/1 share core 0, cpu2/3 core 1; cpu4/5 are single-threaded cores.
void writeCpus(const FakeRoot& root, const std::vector<std::pair<int, int>>& coreAndCapacity) {
    // The kernel's range form: four entries give "0-3". The list must not be empty, as `size() -
    // 1` is unsigned and would wrap around.
    root.write("/sys/devices/system/cpu/online", "0-" + std::to_string(coreAndCapacity.size() - 1) + "\n");
    for (size_t i = 0; i < coreAndCapacity.size(); ++i) {
        const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(i);
        root.write(dir + "/topology/core_id", std::to_string(coreAndCapacity[i].first));
        // All CPUs sit in package 0, so the number of distinct core ids is the number of physical
        // cores.
        root.write(dir + "/topology/physical_package_id", "0");
        // A capacity of 0 stands for a machine without the `cpu_capacity` file, so no file is
        // written.
        if (coreAndCapacity[i].second > 0) root.write(dir + "/cpu_capacity", std::to_string(coreAndCapacity[i].second));
    }
}

TEST(HostFacts, CpuTopologyCountsCoresAndGroupsThemIntoLevels) {
    {
        FakeRoot root;  // alike cores, no capacity files: one level
        // Four CPUs with core ids 0, 0, 1, 1 make two cores.
        writeCpus(root, {{0, 0}, {0, 0}, {1, 0}, {1, 0}});
        const auto t = plat::host::readCpuTopology(root.path());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->logicalCpus, 4);
        EXPECT_EQ(t->physicalCores, 2);
        EXPECT_EQ(t->levels, (std::vector<plat::host::CpuLevel>{{"", 2}}));
    }
    {
        FakeRoot root;  // big cores first whatever their numbering
        // Levels count cores, not threads: the four CPUs of capacity 1024 share core ids 2 and 3
        // and count as 2, while cores 0, 1 and 4 at 512 count as 3. The faster level leads
        // although its CPUs are numbered in the middle.
        writeCpus(root, {{0, 512}, {1, 512}, {2, 1024}, {2, 1024}, {3, 1024}, {3, 1024}, {4, 512}});
        const auto t = plat::host::readCpuTopology(root.path());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->physicalCores, 5);
        EXPECT_EQ(t->levels, (std::vector<plat::host::CpuLevel>{{"", 2}, {"", 3}}));
    }
    {
        FakeRoot root;  // a hybrid part names its classes
        writeCpus(root, {{0, 0}, {0, 0}, {8, 0}, {9, 0}, {10, 0}});
        // These lists hold CPU numbers, not core ids: "2-4" means the entries with core ids 8, 9
        // and 10. CPUs 0 and 1 share core 0, so the first class has one core.
        root.write("/sys/devices/cpu_core/cpus", "0-1\n");
        root.write("/sys/devices/cpu_atom/cpus", "2-4\n");
        const auto t = plat::host::readCpuTopology(root.path());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->levels, (std::vector<plat::host::CpuLevel>{{"cpu_core", 1}, {"cpu_atom", 3}}));
    }
    FakeRoot broken;
    // A range of a hundred million CPUs must give nothing, just as a missing folder does.
    broken.write("/sys/devices/system/cpu/online", "0-99999999\n");
    EXPECT_FALSE(plat::host::readCpuTopology(broken.path()));
    EXPECT_FALSE(plat::host::readCpuTopology(broken.path() / "missing"));
}

TEST(HostFacts, FileReadersParseTheKernelsFormats) {
    FakeRoot root;
    root.write("/proc/meminfo", "MemTotal:       24682128 kB\nMemFree:  1 kB\n");
    // The sum is 1000 + 24 + 0 = 1024 kB. RssFile is large so that counting file-backed pages by
    // mistake would show at once.
    root.write("/proc/self/status", "Name:\tx\nRssAnon:\t    1000 kB\nRssFile:\t 99999 kB\nRssShmem:\t 24 kB\nVmSwap:\t 0 kB\n");
    root.write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n");
    root.write("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // Device tree strings end in a NUL byte. The explicit length of 14 keeps it behind the 13
    // characters, and the reader has to strip it. With no DMI file in this root, the model comes
    // from here.
    root.write("/sys/firmware/devicetree/base/model", std::string("Board Model 4\0", 14));
    root.write("/sys/devices/system/cpu/cpu0/cache/index0/level", "1");
    root.write("/sys/devices/system/cpu/cpu0/cache/index0/type", "Data");
    root.write("/sys/devices/system/cpu/cpu0/cache/index0/size", "48K");
    // Same level as index0 but another type, so a cache has to be picked by level and kind
    // together.
    root.write("/sys/devices/system/cpu/cpu0/cache/index1/level", "1");
    root.write("/sys/devices/system/cpu/cpu0/cache/index1/type", "Instruction");
    root.write("/sys/devices/system/cpu/cpu0/cache/index1/size", "32K");
    root.write("/sys/devices/system/cpu/cpu0/cache/index2/level", "2");
    root.write("/sys/devices/system/cpu/cpu0/cache/index2/type", "Unified");
    root.write("/sys/devices/system/cpu/cpu0/cache/index2/size", "2M");

    EXPECT_EQ(plat::host::readPhysicalMemoryBytes(root.path()), uint64_t{24682128} * 1024);
    EXPECT_EQ(plat::host::readProcessFootprintBytes(root.path()), uint64_t{1024} * 1024);
    EXPECT_EQ(plat::host::readCpuModelName(root.path()), "Test CPU 9000");
    EXPECT_EQ(plat::host::readOsPrettyName(root.path()), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(plat::host::readMachineModel(root.path()), "Board Model 4");
    EXPECT_EQ(plat::host::readCacheBytes(root.path(), 1, "Data"), 48 * 1024);
    EXPECT_EQ(plat::host::readCacheBytes(root.path(), 2, "Unified"), 2 * 1024 * 1024);
    // No index lists level 3, and that gives nothing rather than a size of 0.
    EXPECT_FALSE(plat::host::readCacheBytes(root.path(), 3, "Unified"));
}

// Names a machine hands over in another encoding (Latin-1 here) reach the JSON receipts, which hold
// only UTF-8: each broken byte becomes U+FFFD.
TEST(HostFacts, MachineNamesThatAreNotUTF8AreRepaired) {
    FakeRoot root;
    // A hex escape swallows every hex digit behind it. Each one in these texts is followed by a
    // space or a letter past f, which ends it; before a letter from a to f the literal would have
    // to be split.
    root.write("/proc/cpuinfo", "model name\t: Proc\xe9ssor \xff 9000\n");
    root.write("/etc/os-release", "PRETTY_NAME=\"Debi\xe1n 12\"\n");
    root.write("/sys/devices/virtual/dmi/id/product_name", "Carte m\xe8re\n");
    // Only the broken bytes are replaced, one mark for each; the text around them stays.
    EXPECT_EQ(plat::host::readCpuModelName(root.path()), "Proc\uFFFDssor \uFFFD 9000");
    EXPECT_EQ(plat::host::readOsPrettyName(root.path()), "Debi\uFFFDn 12");
    EXPECT_EQ(plat::host::readMachineModel(root.path()), "Carte m\uFFFDre");
}

TEST(HostFacts, CacheSizesThatDoNotFitAreRefused) {
    // The result must fit `int64_t`, which ends at 2^63 - 1. 8589934592 is 2^33, and times 2^30
    // for G that makes 2^63, one too many; one G less fits. A number without a suffix counts plain
    // bytes, so the first row is 2^40. A minus sign or a suffix without digits gives nothing.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"1099511627776", int64_t{1} << 40},
        {"8589934591G", int64_t{8589934591} << 30},
        {"8589934592G", std::nullopt},  // 2^63 bytes
        {"1099511627776G", std::nullopt},
        {"1099511627776M", int64_t{1} << 60},
        {"9007199254740991K", std::nullopt},
        {"-48K", std::nullopt},
        {"K", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        FakeRoot root;
        root.write("/sys/devices/system/cpu/cpu0/cache/index0/level", "1");
        root.write("/sys/devices/system/cpu/cpu0/cache/index0/type", "Data");
        root.write("/sys/devices/system/cpu/cpu0/cache/index0/size", text);
        EXPECT_EQ(plat::host::readCacheBytes(root.path(), 1, "Data"), bytes) << text;
    }
}

TEST(HostFacts, PowerSavingAndPowerSource) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        // Three answers: true, false when a profile was found that does not save power, and
        // nothing when there is no profile to read.
        std::optional<bool> saving;
        std::optional<plat::host::PowerSource> source;
    };
    const std::string ps = "/sys/class/power_supply/";
    // Sources are compared with `==` on a float. 0.75 has an exact binary form, so the match is
    // reliable; a new row should use a charge such as 25 or 50 for the same reason.
    const std::vector<Case> cases{
        {"nothing there", {}, std::nullopt, std::nullopt},
        {"platform profile low-power", {{"/sys/firmware/acpi/platform_profile", "low-power\n"}}, true, std::nullopt},
        {"platform profile balanced beats the daemon",
         {{"/sys/firmware/acpi/platform_profile", "balanced\n"},
          {"/var/lib/power-profiles-daemon/state.ini", "[State]\nProfile=power-saver\n"}},
         false, std::nullopt},
        {"daemon power-saver", {{"/var/lib/power-profiles-daemon/state.ini", "[State]\nProfile=power-saver\n"}}, true,
         std::nullopt},
        {"mains only", {{ps + "AC/type", "Mains\n"}, {ps + "AC/online", "1\n"}}, std::nullopt,
         plat::host::PowerSource{std::nullopt, "ac_desktop"}},
        {"laptop battery",
         {{ps + "AC/type", "Mains\n"}, {ps + "BAT0/type", "Battery\n"}, {ps + "BAT0/capacity", "75\n"},
          {ps + "BAT0/status", "Not charging\n"}},
         std::nullopt, plat::host::PowerSource{0.75f, "not_charging"}},
        {"a mouse's battery is no power source",
         {{ps + "hidpp_battery_0/type", "Battery\n"}, {ps + "hidpp_battery_0/scope", "Device\n"},
          {ps + "hidpp_battery_0/capacity", "10\n"}},
         std::nullopt, plat::host::PowerSource{std::nullopt, "ac_desktop"}},
    };
    for (const auto& c : cases) {
        // A fresh root for each row, as a profile file left by an earlier one would answer for the
        // rows after it.
        FakeRoot root;
        // Rows without power supplies get the parent folder but no `power_supply` in it. That must
        // read as nothing, unlike a listed class without a system battery, which means mains.
        fs::create_directories(root.path() / "sys/class");
        for (const auto& [path, text] : c.files) root.write(path, text);
        if (c.source) fs::create_directories(root.path() / "sys/class/power_supply");
        EXPECT_EQ(plat::host::readPowerSaving(root.path()), c.saving) << c.name;
        EXPECT_EQ(plat::host::readPowerSource(root.path()), c.source) << c.name;
    }
}

TEST(HostFacts, TheDisplayIsReadOnTheMainThreadOnly) {
    // Starts as true, so the check below passes only if the worker really got no rate. The join
    // has to come before the read, as the worker writes this variable by reference.
    bool answered = true;
    std::thread worker([&] { answered = plat::host::mainDisplayRefreshHz().has_value(); });
    worker.join();
    EXPECT_FALSE(answered);
    // Holds because the test bodies run on the thread that entered `main`; a runner that moved
    // them to another thread would break this check.
    EXPECT_TRUE(plat::host::isMainThread());
    // On the main thread: a rate when a display reports one, nothing otherwise; never 0 or less.
    if (const auto hz = plat::host::mainDisplayRefreshHz()) {
        EXPECT_GT(*hz, 0);
    }
}

}  // namespace
