/*
 * Runs compute frames back to back for a set time, then turns the raw frame times into the
 * receipt's pacing and thermal block. The loop only gathers samples, elapsed time and peak
 * footprint; a separate function derives every figure from them without measuring anything itself.
 * The entry point at the end ties them together and reads the machine's state on both sides of the
 * loop, so the order of its calls matters.
 */
#include "DrumveilSiliconRuntime/Benchmarks/DSRFramePacingBenchmark.hpp"

#include "DrumveilSiliconRuntime/Benchmarks/DSRFrameProbe.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/Rounding.hpp"
#include "Platform/System/HostFacts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace DSRBenchmarkSuite::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Compared with a strict greater-than, so a frame of exactly 16.67 ms is on time. It lies just
// above the 1000 / 60 = 16.667 ms of a 60 Hz frame.
constexpr double kDeadlineMs = 16.67;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Divides by 1024 * 1024, so a process of 209715200 bytes reads as 200.
double footprintMB() {
    return static_cast<double>(DSRHardwareCapabilityManifest::currentProcessPhysFootprintBytes()) / 1048576.0;
}

}  // namespace

// Without a probe the loop is skipped and the samples stay empty, which the result function
// reports as no frames measured.
DSRFramePacingLoop runFramePacingLoop(const std::shared_ptr<plat::gpu::Device>& device, double durationSeconds) {
    DSRFramePacingLoop loop;
    // Read before the probe is built, so a peak exists even when no frame runs.
    loop.peakFootprintMB = footprintMB();
    const auto probe = DSRFrameProbe::make(device, DSRFrameProbe::Kernel::framePacing);
    // The window opens once the probe's pipelines are built: on a busy machine building them can take
    // longer than the window itself, which left no frame measured.
    const auto t0 = Clock::now();
    if (probe) {
        const double duration = std::max(durationSeconds, 0.5);
        uint32_t frame = 0;
        // Tests the time after the frame, so a probe that exists yields at least one sample even
        // if its first frame outlasts the window. The last frame may end past the duration.
        do {
            const auto start = Clock::now();
            probe->runFrame(frame);
            loop.samplesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++frame;
            // Checked after frames 30, 60 and so on, as reading it each time would cost window
            // time. It falls outside the timed span, so no sample includes it.
            if (frame % 30 == 0) loop.peakFootprintMB = std::max(loop.peakFootprintMB, footprintMB());
        } while (seconds(Clock::now() - t0) < duration);
    }
    // The floor of 1 ms keeps the frame rate's divisor above zero.
    loop.elapsedSeconds = std::max(seconds(Clock::now() - t0), 0.001);
    return loop;
}

DSRFramePacingAndThermalResult framePacingResult(const DSRFramePacingLoop& loop, const std::string& thermalStateStart,
                                                 std::optional<float> batteryStart01,
                                                 const DSRHardwareCapabilityManifest& endManifest,
                                                 const DSRWorkloadBudget& budgetAtEnd) {
    const auto n = static_cast<int64_t>(loop.samplesMs.size());
    const auto misses = static_cast<int64_t>(
        std::count_if(loop.samplesMs.begin(), loop.samplesMs.end(), [](double ms) { return ms > kDeadlineMs; }));
    DSRFramePacingAndThermalResult r;
    // Every figure through roundMeasured: a frame rate, a rate of misses or a time that is there never
    // reads as 0, the mark of no measurement.
    r.durationSeconds = plat::roundMeasured(loop.elapsedSeconds, 2);
    r.framesMeasured = n;
    r.frameStats = DSRLatencyStatsMs::from(loop.samplesMs);
    r.frameJitterP95MinusP50Ms = plat::roundMeasured(r.frameStats.p95Ms - r.frameStats.p50Ms, DSRLatencyStatsMs::kDecimals);
    // Uses the unrounded elapsed time: 60 frames in 0.5 s give 120.0. With no frames both rates
    // are set to 0 directly, which also avoids dividing by zero in the miss rate.
    r.achievedAvgFPS = n > 0 ? plat::roundMeasured(static_cast<double>(n) / loop.elapsedSeconds, 1) : 0.0;
    r.deadlineMissCountOver16_67ms = misses;
    // Three misses in 400 frames give 0.75.
    r.deadlineMissRatePct =
        n > 0 ? plat::roundMeasured(static_cast<double>(misses) / static_cast<double>(n) * 100.0, 3) : 0.0;
    r.thermalStateStart = thermalStateStart;
    r.thermalStateEnd = endManifest.system.thermalState;
    r.batteryStart01 = batteryStart01;
    r.batteryEnd01 = endManifest.system.batteryLevel01;
    r.peakPhysFootprintMB = plat::roundMeasured(loop.peakFootprintMB, DSRStoredDecimals::footprintMB);
    r.governorBudgetAtEnd = budgetAtEnd;
    char elapsed[64];
    // One decimal for the note only, so 0.52 s is written as 0.5.
    std::snprintf(elapsed, sizeof elapsed, "%.1f", loop.elapsedSeconds);
    r.measurementQualificationNote =
        std::string("Short burst compute pacing probe (") + elapsed +
        "s); NOT a sustained thermal equilibrium test. Use DSRSustainedThermalProfiler (--sustained-thermal-sec 3600) "
        "for 60-minute thermal & battery-delta validation.";
    return r;
}

DSRFramePacingAndThermalResult benchmarkFramePacingAndThermal(const std::shared_ptr<plat::gpu::Device>& device,
                                                              const DSRHardwareCapabilityManifest& manifest,
                                                              double durationSeconds) {
    // Read now rather than taken from the given manifest, which in a suite run was made before the
    // earlier steps loaded the machine. The starting battery level does come from that manifest,
    // so its change spans more than this loop.
    const std::string thermalStart = DSRHardwareCapabilityManifest::thermalStateString(
        static_cast<int64_t>(plat::host::readThermalState("/")));
    const DSRFramePacingLoop loop = runFramePacingLoop(device, durationSeconds);
    // Discovered anew after the loop, so the final thermal state, battery level and governor
    // budget reflect the machine after the load.
    const DSRHardwareCapabilityManifest endManifest = DSRHardwareCapabilityManifest::discoverAsync(device).get();
    return framePacingResult(loop, thermalStart, manifest.system.batteryLevel01, endManifest,
                             DSRThermalAndMemoryGovernor::currentBudget(endManifest));
}

}  // namespace DSRBenchmarkSuite::detail
