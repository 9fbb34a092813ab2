/*
 * Runs GPU frames in back-to-back windows until a target time has passed, and builds a report from
 * what each window measured. One hardware manifest is taken before the clock starts, one after
 * each window and one after the loop. Each pass sizes its slice from the time already spent, runs
 * it, turns the frame times into percentiles and joins them with the fresh thermal state,
 * footprint and battery level. Frame and miss totals grow across windows, while percentiles belong
 * to a single window.
 */
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

#include "DrumveilSiliconRuntime/Benchmarks/DSRFrameProbe.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/Rounding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDeadlineMs = 16.67;

// The steady clock never jumps when the system time is changed, so elapsed times cannot run
// backwards.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Blocks until the asynchronous discovery has delivered its manifest, so the time it takes counts
// towards the run whenever the run's clock is already going.
DSRHardwareCapabilityManifest manifestNow(const std::shared_ptr<plat::gpu::Device>& device) {
    return DSRHardwareCapabilityManifest::discoverAsync(device).get();
}

}  // namespace

int DSRSustainedThermalProfiler::thermalRank(std::string_view state) {
    if (state == "fair") return 1;
    if (state == "serious") return 2;
    if (state == "critical") return 3;
    return 0;
}

// With target 60, interval 10 and elapsed 55, the window is 10 but only 5 s remain, so the slice
// is 5 s. At elapsed 59.8 the 0.5 s floor wins and the run ends slightly past its target. A NaN
// interval fails the comparison inside std::min, which then returns the target.
double DSRSustainedThermalProfiler::sliceSeconds(double targetSeconds, double windowIntervalSeconds, double elapsedSeconds) {
    const double window = std::max(std::min(targetSeconds, windowIntervalSeconds), 2.0);
    const double remaining = std::max(targetSeconds - elapsedSeconds, 0.5);
    return std::min(remaining, window);
}

std::string DSRSustainedThermalProfiler::sustainabilityNote(double actualSeconds) {
    // The unrounded duration is tested, and the text below drops the fraction: 2999.9 s still gets
    // the short note, as "2999s".
    if (actualSeconds >= 3000.0) return "Full sustained thermal run (>=50 min) captured.";
    return "Short thermal profile (" + std::to_string(static_cast<int64_t>(actualSeconds)) +
           "s); run with --sustained-thermal-sec 3600 on plugged/unplugged device for full 60-minute thermal equilibrium.";
}

DSRSustainedThermalProfiler::Slice DSRSustainedThermalProfiler::runComputeSlice(
    const std::shared_ptr<plat::gpu::Device>& device, double seconds) {
    Slice slice;
    const auto probe = DSRFrameProbe::make(device, DSRFrameProbe::Kernel::sustained);
    if (!probe) {
        // Returning at once would turn every window into a bare manifest discovery, many per second.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(seconds, 0.0)));
        return slice;
    }
    uint32_t frame = 0;
    const auto t0 = Clock::now();
    // Time is checked only between frames, so the last frame may end after the slice does. With
    // zero or negative seconds no frame runs.
    while (secondsSince(t0) < seconds) {
        const auto start = Clock::now();
        probe->runFrame(frame);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        slice.framesMs.push_back(ms);
        // A frame of exactly 16.67 ms is within the deadline.
        if (ms > kDeadlineMs) ++slice.misses;
        ++frame;
    }
    return slice;
}

DSRSustainedThermalReport DSRSustainedThermalProfiler::run(double durationSeconds, double windowIntervalSeconds,
                                                           const std::shared_ptr<plat::gpu::Device>& device,
                                                           const std::function<void(const DSRThermalWindowSample&)>& onWindow) {
    const DSRHardwareCapabilityManifest start = manifestNow(device);
    DSRSustainedThermalReport report;
    report.deviceModel = start.cpu.modelIdentifier;
    report.thermalStateStart = start.system.thermalState;
    report.batteryStart01 = start.system.batteryLevel01;
    std::string peak = start.system.thermalState;
    int peakRank = thermalRank(peak);

    // Started after the first manifest, so that discovery does not use up the requested duration.
    const auto t0 = Clock::now();
    // A NaN duration takes the floor too.
    const double target = std::isnan(durationSeconds) ? 5.0 : std::max(durationSeconds, 5.0);
    // Manifest discovery inside the loop counts as elapsed time, so slower discovery leaves less
    // time for frames.
    while (secondsSince(t0) < target) {
        const Slice slice = runComputeSlice(device, sliceSeconds(target, windowIntervalSeconds, secondsSince(t0)));
        report.totalFrames += static_cast<int64_t>(slice.framesMs.size());
        report.totalDeadlineMissesOver16_67ms += slice.misses;
        const DSRLatencyStatsMs stats = DSRLatencyStatsMs::from(slice.framesMs);
        const DSRHardwareCapabilityManifest m = manifestNow(device);
        // Only a strictly higher rank replaces the peak: a run going fair, serious, fair keeps
        // "serious", and equal ranks keep the earlier text.
        if (thermalRank(m.system.thermalState) > peakRank) {
            peak = m.system.thermalState;
            peakRank = thermalRank(peak);
        }
        DSRThermalWindowSample w;
        w.elapsedSeconds = plat::roundMeasured(secondsSince(t0), 1);
        w.framesInWindow = static_cast<int64_t>(slice.framesMs.size());
        w.p50Ms = stats.p50Ms;
        w.p95Ms = stats.p95Ms;
        w.deadlineMissCountOver16_67ms = slice.misses;
        w.thermalState = m.system.thermalState;
        // Bytes are divided by 1024 * 1024, so 157286400 bytes become 150.
        w.physFootprintMB =
            plat::roundMeasured(static_cast<double>(m.system.processPhysFootprintBytes) / 1048576.0, 2);
        w.batteryLevel01 = m.system.batteryLevel01;
        // The callback must come before the push, which moves the sample's contents away.
        if (onWindow) onWindow(w);
        report.windows.push_back(std::move(w));
    }

    const DSRHardwareCapabilityManifest end = manifestNow(device);
    report.thermalStateEnd = end.system.thermalState;
    report.batteryEnd01 = end.system.batteryLevel01;
    const double actual = std::max(secondsSince(t0), 0.1);
    report.actualDurationSeconds = plat::roundMeasured(actual, 1);
    // Without frames the division would be 0 / 0, so the rate keeps its default of 0. Three misses
    // in 2000 frames give 0.15.
    if (report.totalFrames >= 1) {
        report.deadlineMissRatePct = plat::roundMeasured(
            static_cast<double>(report.totalDeadlineMissesOver16_67ms) / static_cast<double>(report.totalFrames) * 100.0, 3);
    }
    // Needs both readings. A fall from 0.80 to 0.75 gives 5, and a battery that charged during the
    // run gives a negative drop.
    if (report.batteryStart01 && report.batteryEnd01) {
        const float drop = *report.batteryStart01 - *report.batteryEnd01;
        report.batteryDropPct = plat::roundMeasured(static_cast<double>(drop) * 100.0, 2);
    }
    // Records the target after the 5 s floor, so a request for 1 s is reported as 5.
    report.targetDurationSeconds = target;
    report.thermalStatePeak = peak;
    report.sustainabilityNote = sustainabilityNote(actual);
    return report;
}
