// The frame pacing benchmark's block and the sustained thermal profiler: their rules on given frame
// times, and short runs without a device and on the default device.
#include "DrumveilSiliconRuntime/Benchmarks/DSRFramePacingBenchmark.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace framepacingandthermaltests {
namespace {

namespace suite = DSRBenchmarkSuite::detail;
using Profiler = DSRSustainedThermalProfiler;

// The battery stays at the manifest's default, which the cases below expect to come out as no
// reading.
DSRHardwareCapabilityManifest endManifest(const char* thermal) {
    DSRHardwareCapabilityManifest m;
    m.system.thermalState = thermal;
    return m;
}

// Feeds made-up loops to framePacingResult and compares exactly, since the figures come out
// rounded: the miss rate to three decimals, the frame rate to one, duration and footprint to two.
// One late frame in 216000 is about 0.00046 %, which plain rounding would turn into 0, so 0.001 is
// expected.
TEST(FramePacingBlock, FromFrameTimes) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        double elapsed;
        int64_t misses;
        double missRate;
        double fps;
        double duration;
    };
    std::vector<double> sixHundred(600, 10.0);
    std::vector<double> threeLate = sixHundred;
    threeLate[0] = threeLate[1] = threeLate[2] = 20.0;
    std::vector<double> oneLateInAnHour(216000, 10.0);
    oneLateInAnHour[7] = 20.0;
    const Case cases[] = {
        {"exactly the deadline is no miss", {16.67, 16.6701}, 1.0, 1, 50.0, 2.0, 1.0},
        {"600 frames in 10 s", sixHundred, 10.0, 0, 0.0, 60.0, 10.0},
        {"3 late among 600", threeLate, 10.0, 3, 0.5, 60.0, 10.0},
        {"no frames", {}, 0.001, 0, 0.0, 0.0, 0.01},
        // A figure that was measured never reads as 0, however small: it shows its last decimal's step.
        {"one late frame in an hour at 60 Hz", oneLateInAnHour, 3600.0, 1, 0.001, 60.0, 3600.0},
        {"one frame in an hour", {20.0}, 3600.0, 1, 100.0, 0.1, 3600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const suite::DSRFramePacingLoop loop{c.samples, c.elapsed, 123.456};
        const auto r = suite::framePacingResult(loop, "nominal", std::nullopt, endManifest("fair"), DSRWorkloadBudget{});
        EXPECT_EQ(r.framesMeasured, static_cast<int64_t>(c.samples.size()));
        EXPECT_EQ(r.frameStats.iterations, static_cast<int64_t>(c.samples.size()));
        EXPECT_EQ(r.deadlineMissCountOver16_67ms, c.misses);
        EXPECT_EQ(r.deadlineMissRatePct, c.missRate);
        EXPECT_EQ(r.achievedAvgFPS, c.fps);
        EXPECT_EQ(r.durationSeconds, c.duration);
        EXPECT_EQ(r.peakPhysFootprintMB, 123.46);
        EXPECT_EQ(r.thermalStateStart, "nominal");
        EXPECT_EQ(r.thermalStateEnd, "fair");
        // Tests whether a reading is present, not its size; a charge of 0 would fail here too.
        EXPECT_FALSE(r.batteryStart01 || r.batteryEnd01);
    }
    // With three samples the p50 is the middle one and the p95 the largest, so the jitter is 12.5
    // - 9.0 = 3.5. The elapsed 0.5551 s shows as 0.56 in the field but as 0.6 in the note, which
    // keeps one decimal.
    const suite::DSRFramePacingLoop loop{{8.0, 9.0, 12.5}, 0.5551, 0};
    const auto r = suite::framePacingResult(loop, "serious", 0.5f, endManifest("nominal"), DSRWorkloadBudget{});
    EXPECT_EQ(r.durationSeconds, 0.56);
    EXPECT_EQ(r.frameJitterP95MinusP50Ms, 3.5);
    EXPECT_EQ(r.batteryStart01, 0.5f);
    EXPECT_EQ(r.measurementQualificationNote,
              "Short burst compute pacing probe (0.6s); NOT a sustained thermal equilibrium test. Use "
              "DSRSustainedThermalProfiler (--sustained-thermal-sec 3600) for 60-minute thermal & battery-delta validation.");
}

// Three seconds are asked for, yet with no device the call must return in under half a second.
// Footprint, note and end state are still filled in.
TEST(FramePacingBenchmark, WithoutDeviceMeasuresNoFrames) {
    DSRHardwareCapabilityManifest manifest;
    const auto r = suite::benchmarkFramePacingAndThermal(nullptr, manifest, 3.0);
    EXPECT_EQ(r.framesMeasured, 0);
    EXPECT_EQ(r.frameStats, DSRLatencyStatsMs{});
    EXPECT_EQ(r.achievedAvgFPS, 0.0);
    EXPECT_EQ(r.deadlineMissCountOver16_67ms, 0);
    EXPECT_EQ(r.deadlineMissRatePct, 0.0);
    EXPECT_LT(r.durationSeconds, 0.5);  // nothing to wait for
    EXPECT_GT(r.peakPhysFootprintMB, 0.0);
    EXPECT_TRUE(r.measurementQualificationNote.has_value());
    EXPECT_EQ(r.governorBudgetAtEnd.thermalState, r.thermalStateEnd);
}

// The 0.1 s asked for is raised to half a second. The note must start with "0.", so the run also
// has to end before its rounded length reads 1.0.
TEST(FramePacingBenchmark, OnTheDeviceRunsAtLeastHalfASecond) {
    VELLAM_REQUIRE_GPU(device);
    const auto r = suite::benchmarkFramePacingAndThermal(device, DSRHardwareCapabilityManifest{}, 0.1);
    EXPECT_GE(r.durationSeconds, 0.5);
    EXPECT_GT(r.framesMeasured, 0);
    EXPECT_EQ(r.frameStats.iterations, r.framesMeasured);
    EXPECT_GT(r.frameStats.p50Ms, 0.0);
    EXPECT_GT(r.achievedAvgFPS, 0.0);
    const std::string note = *r.measurementQualificationNote;
    EXPECT_EQ(note.rfind("Short burst compute pacing probe (0.", 0), 0u) << note;
}

TEST(SustainedThermalProfiler, Rules) {
    for (const auto& [state, rank] : std::vector<std::pair<std::string, int>>{
             {"nominal", 0}, {"fair", 1}, {"serious", 2}, {"critical", 3}, {"unknown", 0}, {"hot", 0}}) {
        // A state name outside the four known ones ranks 0, the same as nominal.
        EXPECT_EQ(Profiler::thermalRank(state), rank) << state;
    }
    const struct {
        double target, interval, elapsed, slice;
    } slices[] = {
        {5, 0.5, 0, 2},    // windows of at least 2 s
        {5, 60, 0, 5},     // one window over the whole target
        {5, 2, 4.1, 0.9},  // the last one cut to the time left…
        {5, 2, 4.9, 0.5},  // …but never below half a second
    };
    for (const auto& s : slices) {
        // The interval is raised to 2 s, cut to the time left, then raised to 0.5 s if less
        // remains: 5 - 4.1 leaves 0.9, while 5 - 4.9 leaves 0.1 and gives 0.5. The tolerance
        // absorbs the rounding of such subtractions.
        EXPECT_NEAR(Profiler::sliceSeconds(s.target, s.interval, s.elapsed), s.slice, 1e-12) << s.elapsed;
    }
    // 3000 s itself counts as a full run. Below that the seconds are cut, not rounded, so 2999.9
    // shows as 2999 and the note does not name the limit it missed.
    EXPECT_EQ(Profiler::sustainabilityNote(3000.0), "Full sustained thermal run (>=50 min) captured.");
    EXPECT_EQ(Profiler::sustainabilityNote(2999.9),
              "Short thermal profile (2999s); run with --sustained-thermal-sec 3600 on plugged/unplugged device for full "
              "60-minute thermal equilibrium.");
    EXPECT_EQ(Profiler::sustainabilityNote(305.9).substr(0, 28), "Short thermal profile (305s)");
}

// Without a GPU every slice waits out its length, so five seconds in windows of two make about three
// windows, not one per manifest discovery.
TEST(SustainedThermalProfiler, RunWithoutDeviceStaysBounded) {
    // The target of 1 s is raised to 5 and the interval of 0.5 s to 2, so lengths of about 2 + 2 +
    // 1 make three windows. A fourth is allowed in case a short rest remains.
    const auto report = Profiler::run(1.0, 0.5, nullptr);
    EXPECT_EQ(report.targetDurationSeconds, 5.0);
    EXPECT_GE(report.actualDurationSeconds, 5.0);
    EXPECT_GE(report.windows.size(), 3u);
    EXPECT_LE(report.windows.size(), 4u);
    EXPECT_EQ(report.totalFrames, 0);
    EXPECT_EQ(report.deadlineMissRatePct, 0.0);
    for (const auto& w : report.windows) {
        EXPECT_EQ(w.framesInWindow, 0);
        EXPECT_EQ(w.p50Ms, 0.0);
        EXPECT_EQ(w.p95Ms, 0.0);
        EXPECT_EQ(w.deadlineMissCountOver16_67ms, 0);
    }
    // Seconds are cut to whole numbers, so this also requires the run to end before 6 s.
    EXPECT_EQ(report.sustainabilityNote.rfind("Short thermal profile (5s)", 0), 0u) << report.sustainabilityNote;
    // Absent battery readings leave their keys out instead of writing null, and reading the JSON
    // back must still give an equal report.
    const auto json = report.toJSON();
    EXPECT_FALSE(json.contains("batteryStart01") || json.contains("batteryEnd01") || json.contains("batteryDropPct"));
    EXPECT_FALSE(json["windows"][0].contains("batteryLevel01"));
    EXPECT_EQ(DSRSustainedThermalReport::fromJSON(json), report);
}

TEST(SustainedThermalProfiler, SliceOnTheDevice) {
    VELLAM_REQUIRE_GPU(device);
    const auto slice = Profiler::runComputeSlice(device, 0.2);
    // Stops on an empty slice, where the recount below would compare 0 with 0 and prove nothing.
    ASSERT_FALSE(slice.framesMs.empty());
    int64_t late = 0;
    for (double ms : slice.framesMs) late += ms > 16.67 ? 1 : 0;
    EXPECT_EQ(slice.misses, late);
}

}  // namespace
}  // namespace framepacingandthermaltests
