/*
 * Checks the hardware manifest in two ways: against the real machine, where only shapes and
 * plausible ranges can be asserted, and against hand-made readings, where each result is known
 * exactly. Discovery either reads the host itself or takes readings, GPU capabilities, display and
 * battery overrides and a main-thread flag as arguments. The asynchronous tests play both sides of
 * a handshake: a worker asks for the display rate and the test's own thread drains, or
 * deliberately ignores, the shared main queue. The last test covers the JSON round trip and its
 * refusals.
 */
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include "Platform/Core/MainQueue.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using M = DSRHardwareCapabilityManifest;

// The host checks come first and the GPU checks last, so a machine without a device still runs the
// whole host part before the skip. Expectations are bounds and relations between fields, since
// exact values differ from machine to machine.
TEST(HardwareManifest, OnThisMachineEveryFieldIsFilledAndPlausible) {
    const auto device = plat::gpu::testing::defaultDevice();
    const M m = M::discover(device);
    EXPECT_EQ(m.schemaVersion, 3);
    EXPECT_EQ(m.runtimeVersion, "2.0.0");
    EXPECT_EQ(m.osName, "Linux");
    // "YYYY-MM-DDTHH:MM:SSZ"
    const std::string& t = m.capturedAtISO8601;
    // Stops the test on a wrong length, because the indexing and the substr calls below rely on 20
    // characters.
    ASSERT_EQ(t.size(), 20u) << t;
    // The cast matters: std::isdigit is undefined for a negative char value.
    for (const size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    // Glues the six separators at positions 4, 7, 10, 13, 16 and 19 into one string, so a single
    // comparison covers them. With 20 characters, substr(19) is just the final Z.
    EXPECT_EQ(t.substr(4, 1) + t.substr(7, 1) + t.substr(10, 1) + t.substr(13, 1) + t.substr(16, 1) + t.substr(19), "--T::Z") << t;
    EXPECT_NE(m.osVersionString.find(", kernel "), std::string::npos) << m.osVersionString;

    EXPECT_NE(m.cpu.machineIdentifier, "unknown");
    EXPECT_FALSE(m.cpu.modelIdentifier.empty());
    EXPECT_NE(m.cpu.cpuBrandString, "unknown");
    EXPECT_GE(m.cpu.physicalCoreCount, 1);
    EXPECT_GE(m.cpu.logicalCoreCount, m.cpu.physicalCoreCount);
    EXPECT_LE(m.cpu.logicalCoreCount, 4096);
    EXPECT_GE(m.cpu.perfLevelCount, 1);
    // Names and core counts are parallel lists with one entry per performance level.
    EXPECT_EQ(m.cpu.perfLevelNames.size(), static_cast<size_t>(m.cpu.perfLevelCount));
    EXPECT_EQ(m.cpu.perfLevelCoreCounts.size(), static_cast<size_t>(m.cpu.perfLevelCount));
    // The levels must divide the physical cores, not the logical ones: with two threads per core,
    // 8 cores report 16 logical ones but the levels still add up to 8.
    int64_t levelCores = 0;
    for (const int64_t n : m.cpu.perfLevelCoreCounts) levelCores += n;
    EXPECT_EQ(levelCores, m.cpu.physicalCoreCount);
    // The first level listed is the fast one, so its count is the performance core count.
    EXPECT_EQ(m.cpu.performanceCoreCount, m.cpu.perfLevelCoreCounts.front());
    EXPECT_GE(m.cpu.l1DataCacheBytes, 4096);
    EXPECT_LE(m.cpu.l1DataCacheBytes, 4 << 20);
    EXPECT_GE(m.cpu.l2CacheBytes, m.cpu.l1DataCacheBytes);

    EXPECT_GE(m.system.physicalMemoryBytes, uint64_t{256} << 20);
    EXPECT_GT(m.system.processPhysFootprintBytes, 0u);
    EXPECT_LT(m.system.processPhysFootprintBytes, m.system.physicalMemoryBytes);
    EXPECT_FALSE(m.system.availableProcessMemoryBytes);
    EXPECT_TRUE(m.system.thermalState == "nominal" || m.system.thermalState == "fair" ||
                m.system.thermalState == "serious" || m.system.thermalState == "critical");
    EXPECT_GE(m.system.displayMaxRefreshHz, 1);
    EXPECT_LE(m.system.displayMaxRefreshHz, 1000);
    ASSERT_TRUE(m.system.batteryState);  // the test runs on the main thread, which reads the power source
    // The level is optional even when the state is known, so its range from 0 to 1 is checked only
    // when there is one.
    if (m.system.batteryLevel01) {
        EXPECT_GE(*m.system.batteryLevel01, 0.0f);
        EXPECT_LE(*m.system.batteryLevel01, 1.0f);
    }
    EXPECT_EQ(m.acceleratorConstraints, dsrAcceleratorConstraints());
    EXPECT_EQ(m.acceleratorConstraints.size(), 3u);

    // Expectations that failed above still count: the skip only leaves out the device checks
    // below.
    if (!device) GTEST_SKIP() << "no Vulkan 1.3 device here: the GPU block is checked without one elsewhere";
    EXPECT_EQ(m.gpu.deviceName, device->name());
    EXPECT_FALSE(m.gpu.architectureName.empty());
    EXPECT_NE(m.gpu.architectureName, "unavailable");
    EXPECT_TRUE(m.gpu.supportsMetal3);
    EXPECT_TRUE(m.gpu.supportsMetalIOQueue);
    EXPECT_FALSE(m.gpu.supportsMetalFXSpatial || m.gpu.supportsMetalFXTemporal);
    EXPECT_GE(m.gpu.recommendedMaxWorkingSetBytes, uint64_t{64} << 20);
    EXPECT_GE(m.gpu.maxBufferLengthBytes, uint64_t{1} << 30);  // Vulkan's minimum for maxBufferSize
    EXPECT_GE(m.gpu.maxThreadgroupMemoryBytes, 16384);         // and for shared compute memory
}

// Each reading failing on its own takes its fallback; all failing still make a whole manifest.
TEST(HardwareManifest, FailingReadersTakeTheirFallbacks) {
    // Default readings stand for readers that all failed. Only the processor count is given, and
    // the closing false says the call is off the main thread.
    DSRHostReadings none;
    none.processorCount = 6;
    const M m = M::discover(none, DSRGPUCapabilities{}, std::nullopt, std::nullopt, false);
    // Values are compared as text so that strings, numbers and flags fit one table; the field name
    // labels a failure.
    struct Case {
        const char* field;
        std::string actual, expected;
    };
    // The processor count of 6 stands in for both the physical and the logical count, while the
    // performance levels stay at 0 instead of being made up from it. The "absent" default keeps a
    // missing battery state from passing as "ac_desktop".
    const Case cases[] = {
        {"machineIdentifier", m.cpu.machineIdentifier, "unknown"},
        {"modelIdentifier", m.cpu.modelIdentifier, "unknown"},
        {"cpuBrandString", m.cpu.cpuBrandString, "unknown"},
        {"physicalCoreCount", std::to_string(m.cpu.physicalCoreCount), "6"},
        {"logicalCoreCount", std::to_string(m.cpu.logicalCoreCount), "6"},
        {"perfLevelCount", std::to_string(m.cpu.perfLevelCount), "0"},
        {"perfLevelNames", std::to_string(m.cpu.perfLevelNames.size()), "0"},
        {"performanceCoreCount", std::to_string(m.cpu.performanceCoreCount), "0"},
        {"efficiencyCoreCount", std::to_string(m.cpu.efficiencyCoreCount), "0"},
        {"l1DataCacheBytes", std::to_string(m.cpu.l1DataCacheBytes), "0"},
        {"l2CacheBytes", std::to_string(m.cpu.l2CacheBytes), "0"},
        {"osVersionString", m.osVersionString, "unknown"},
        {"deviceName", m.gpu.deviceName, "unavailable"},
        {"architectureName", m.gpu.architectureName, "unavailable"},
        {"gpu flags and numbers", m.gpu.toJSON().dump(),
         R"({"architectureName":"unavailable","deviceName":"unavailable","hasUnifiedMemory":false,"maxBufferLengthBytes":0,"maxThreadgroupMemoryBytes":0,"recommendedMaxWorkingSetBytes":0,"supportsApple7":false,"supportsApple8":false,"supportsApple9":false,"supportsBarycentricCoords":false,"supportsDynamicLibraries":false,"supportsFunctionPointers":false,"supportsMetal3":false,"supportsMetalFXSpatial":false,"supportsMetalFXTemporal":false,"supportsMetalIOQueue":false,"supportsRaytracing":false})"},
        {"physicalMemoryBytes", std::to_string(m.system.physicalMemoryBytes), "0"},
        {"processPhysFootprintBytes", std::to_string(m.system.processPhysFootprintBytes), "0"},
        {"thermalState", m.system.thermalState, "nominal"},
        {"isLowPowerModeEnabled", std::to_string(m.system.isLowPowerModeEnabled), "0"},
        {"displayMaxRefreshHz (off the main thread)", std::to_string(m.system.displayMaxRefreshHz), "60"},
        {"batteryLevel01", std::to_string(m.system.batteryLevel01.has_value()), "0"},
        {"batteryState", m.system.batteryState.value_or("absent"), "ac_desktop"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;

    // A brand falls back to the architecture first; levels fill names and the core split.
    DSRHostReadings some = none;
    some.machine = "aarch64";
    // Three unnamed levels of 4, 2 and 2 cores make up the 8 physical ones. Each empty name
    // becomes "level" plus its index.
    some.topology = plat::host::CpuTopology{8, 8, {{"", 4}, {"", 2}, {"", 2}}};
    const M n = M::discover(some, DSRGPUCapabilities{}, std::nullopt, std::nullopt, false);
    EXPECT_EQ(n.cpu.cpuBrandString, "aarch64");
    EXPECT_EQ(n.cpu.perfLevelNames, (std::vector<std::string>{"level0", "level1", "level2"}));
    EXPECT_EQ(n.cpu.performanceCoreCount, 4);
    EXPECT_EQ(n.cpu.efficiencyCoreCount, 2);  // the last level's, with three
    // With a single level there is no slower one, so the efficiency count is 0 and the same 4
    // cores are not counted twice.
    some.topology = plat::host::CpuTopology{4, 4, {{"", 4}}};
    EXPECT_EQ(M::discover(some, DSRGPUCapabilities{}, std::nullopt, std::nullopt, false).cpu.efficiencyCoreCount, 0);
}

TEST(HardwareManifest, OverridesAndThreadRules) {
    DSRHostReadings none;
    // An override of 0 Hz is a given value, not a missing one, so the fallback of 60 must not
    // replace it. The battery override counts as a whole: its empty state stays empty and the key
    // is left out of the JSON.
    const M zeroHz = M::discover(none, DSRGPUCapabilities{}, 0, M::BatteryOverride{0.5f, std::nullopt}, true);
    EXPECT_EQ(zeroHz.system.displayMaxRefreshHz, 0);
    EXPECT_EQ(zeroHz.system.batteryLevel01, 0.5f);
    EXPECT_FALSE(zeroHz.toJSON()["system"].contains("batteryState"));

    // Away from the main thread, without overrides: 60 Hz, on mains, no level.
    std::optional<M> fromWorker;
    // The join ends the worker before fromWorker is read, so the result written through the
    // reference is complete.
    std::thread([&] { fromWorker = M::discover(nullptr); }).join();
    ASSERT_TRUE(fromWorker);
    EXPECT_EQ(fromWorker->system.displayMaxRefreshHz, 60);
    EXPECT_FALSE(fromWorker->system.batteryLevel01);
    EXPECT_EQ(fromWorker->system.batteryState, "ac_desktop");
    EXPECT_EQ(fromWorker->gpu, DSRGPUCapabilities{});
}

TEST(HardwareManifest, AsynchronousDiscoveryAsksTheMainThreadForTheDisplay) {
    // From a worker: the rate is read by the main thread's queue, which this test drains.
    auto pending = std::async(std::launch::async, [] { return M::discoverAsync(nullptr).get(); });
    // Polls rather than calling get() at once: the worker is waiting for a reading that only this
    // thread can deliver, so each 5 ms round also runs the queue.
    while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        plat::MainQueue::shared().runPending();
    }
    const M m = pending.get();
    EXPECT_FALSE(m.system.batteryLevel01);
    EXPECT_EQ(m.system.batteryState, "ac_desktop");
    EXPECT_GE(m.system.displayMaxRefreshHz, 1);
    // From the main thread it reads the rate itself and never waits on its own queue.
    EXPECT_EQ(M::discoverAsync(nullptr).get().system.batteryState, "ac_desktop");
}

TEST(HardwareManifest, AsynchronousDiscoveryFromAWorkerNeverWaitsForeverOnABusyMainThread) {
    // The main thread waits for the worker and never drains its queue: after the bounded wait the
    // display takes the off-main value.
    auto pending = std::async(std::launch::async, [] {
        return M::discoverAsync(nullptr, std::chrono::milliseconds(50)).get();
    });
    // The limit of 30 seconds is far above the 50 ms wait under test, so a slow machine does not
    // fail here and only a worker that is really stuck does.
    const bool finished = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the worker still waits for the main thread";
    // When the worker has finished in time this loop does not run at all.
    while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        plat::MainQueue::shared().runPending();  // lets a stuck worker end so the test can
    }
    const M m = pending.get();
    EXPECT_EQ(m.system.displayMaxRefreshHz, 60);
    EXPECT_EQ(m.system.batteryState, "ac_desktop");
    plat::MainQueue::shared().runPending();  // the late reading lands in a promise nobody waits for
}

TEST(HardwareManifest, JsonAndThermalTexts) {
    M m = M::discover(DSRHostReadings{}, DSRGPUCapabilities{}, 120, M::BatteryOverride{0.25f, "charging"}, false);
    // Discovery leaves this field empty on this platform, so it is set by hand to take the
    // optional value through the round trip too.
    m.system.availableProcessMemoryBytes = 123456789;
    // Goes through the written text, not only the JSON object. The level 0.25 has an exact binary
    // form, so equality is fair to ask.
    EXPECT_EQ(M::fromJSON(plat::parseJson(plat::dumpChecked(m.toJSON()))), m);
    plat::json missing = m.toJSON();
    // A missing flag must be an error; reading it as false would pass for a real capability
    // answer.
    missing["gpu"].erase("supportsMetal3");
    EXPECT_THROW(M::fromJSON(missing), plat::JsonError);
    plat::json wrong = m.toJSON();
    // Text in place of a number is refused, not converted, even when it looks like one.
    wrong["cpu"]["perfLevelCoreCounts"] = {"4"};
    EXPECT_THROW(M::fromJSON(wrong), plat::JsonError);

    const std::pair<int64_t, const char*> texts[] = {{0, "nominal"}, {1, "fair"},    {2, "serious"},
                                                     {3, "critical"}, {4, "unknown"}, {-1, "unknown"}};
    // The values 4 and -1 lie just outside the known range of 0 to 3 on either side.
    for (const auto& [state, text] : texts) EXPECT_EQ(M::thermalStateString(state), text) << state;
}

}  // namespace
