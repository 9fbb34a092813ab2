/*
 * Pins down how machine readings become a workload budget, and how that budget and recent frame
 * times become a plan for the next frame. Tables feed fixed readings to
 * DSRThermalAndMemoryGovernor::budgetFor, and hand-made budgets to
 * DSREnergyAwareScheduler::planNextFrame after some frames have been recorded. A scheduler keeps
 * its frames between calls, so what was recorded before planning decides the outcome, and the
 * table loops build a new one for each case. Several rows sit exactly on a threshold, where the
 * comparison is strict and the milder result holds.
 */
#include "DrumveilSiliconRuntime/Governors/DSREnergyAwareScheduler.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace governorandschedulertests {
namespace {

using Tier = DSRThermalTier;
constexpr uint64_t kGiB = uint64_t(1) << 30;

// An empty available value and one of 0 are separate inputs; the table expects 0 to be passed over
// when the memory budget is chosen.
DSRHardwareCapabilityManifest manifestWith(int64_t cores, uint64_t workingSet, std::optional<uint64_t> available,
                                           bool rayTracing) {
    DSRHardwareCapabilityManifest m;
    m.cpu.physicalCoreCount = cores;
    m.gpu.recommendedMaxWorkingSetBytes = workingSet;
    m.gpu.supportsRaytracing = rayTracing;
    m.system.availableProcessMemoryBytes = available;
    return m;
}

TEST(ThermalAndMemoryGovernor, DecisionTable) {
    // Critical heat or a pressure above 0.88 gives the emergency tier; serious heat, low power
    // mode or a pressure of exactly 0.88 gives conservation; fair heat or 0.7 gives balanced,
    // while 0.62 is still full. The harsher of heat and pressure wins: serious heat with 0.9 ends
    // in emergency.
    struct Case {
        const char* name;
        // Pressure is the footprint divided by the budget. With 200 bytes of memory the budget is
        // 100, so the footprint reads as a percentage: 89 gives 0.89.
        DSRGovernorReadings readings;  // thermal, low power, footprint, physical memory, processors
        // A manifest's core count replaces the processor count of the readings: 1 core against 64
        // processors gives two tasks. 1 GiB in use with 3 GiB available gives 0.25, so the share
        // is taken of 4 GiB, not of the 3 still available.
        std::optional<DSRHardwareCapabilityManifest> manifest;
        Tier tier;
        float scale;
        // With 8 cores the tiers allow 7, 4, 2 and 1 tasks. Full performance goes no lower than 2,
        // while conservation drops to 1 on two processors.
        int64_t tasks;
        // Ray tracing needs both the full tier and a manifest that supports it, so rows without a
        // manifest expect false. Background inference stays on in the two upper tiers.
        bool rayTracing, inference;
        double pressure;
        const char* thermal;
    };
    // Half of 16 GiB is the default memory budget: 8 GiB.
    const Case cases[] = {
        {"cool, no manifest", {0, false, kGiB, 16 * kGiB, 8}, std::nullopt, Tier::fullPerformance, 1.0f, 7, false, true, 0.125, "nominal"},
        {"cool, manifest with ray tracing", {0, false, kGiB, 16 * kGiB, 8}, manifestWith(8, 8 * kGiB, std::nullopt, true), Tier::fullPerformance, 1.0f, 7, true, true, 0.125, "nominal"},
        {"critical whatever the pressure", {3, false, 0, 16 * kGiB, 8}, std::nullopt, Tier::emergencyThrottle, 0.65f, 1, false, false, 0, "critical"},
        {"pressure exactly 0.88", {0, false, 88, 200, 8}, std::nullopt, Tier::thermalConservation, 0.78f, 2, false, false, 0.88, "nominal"},
        {"pressure above 0.88", {0, false, 89, 200, 8}, std::nullopt, Tier::emergencyThrottle, 0.65f, 1, false, false, 0.89, "nominal"},
        {"low power on a cool machine", {0, true, 0, 16 * kGiB, 8}, std::nullopt, Tier::thermalConservation, 0.78f, 2, false, false, 0, "nominal"},
        {"serious with pressure 0.9", {2, false, 90, 200, 8}, std::nullopt, Tier::emergencyThrottle, 0.65f, 1, false, false, 0.9, "serious"},
        {"serious", {2, false, 0, 200, 2}, std::nullopt, Tier::thermalConservation, 0.78f, 1, false, false, 0, "serious"},
        {"fair with pressure 0.1", {1, false, 10, 200, 8}, std::nullopt, Tier::balancedSustained, 0.9f, 4, false, true, 0.1, "fair"},
        {"pressure exactly 0.62", {0, false, 62, 200, 8}, std::nullopt, Tier::fullPerformance, 1.0f, 7, false, true, 0.62, "nominal"},
        {"pressure 0.7", {0, false, 70, 200, 4}, std::nullopt, Tier::balancedSustained, 0.9f, 2, false, true, 0.7, "nominal"},
        {"two workers, full", {0, false, 0, 200, 2}, std::nullopt, Tier::fullPerformance, 1.0f, 2, false, true, 0, "nominal"},
        {"one core counts as two", {0, false, 0, 200, 64}, manifestWith(1, 0, std::nullopt, false), Tier::fullPerformance, 1.0f, 2, false, true, 0, "nominal"},
        {"unknown thermal value", {7, false, 0, 200, 8}, std::nullopt, Tier::fullPerformance, 1.0f, 7, false, true, 0, "unknown"},
        {"budget from the working set", {0, false, 3 * kGiB, 64 * kGiB, 8}, manifestWith(8, 4 * kGiB, std::nullopt, false), Tier::balancedSustained, 0.9f, 4, false, true, 0.75, "nominal"},
        {"budget from available memory", {0, false, kGiB, 64 * kGiB, 8}, manifestWith(8, 4 * kGiB, 3 * kGiB, false), Tier::fullPerformance, 1.0f, 7, false, true, 0.25, "nominal"},
        {"zero available falls through to half memory", {0, false, kGiB, 16 * kGiB, 8}, manifestWith(8, 0, 0, false), Tier::fullPerformance, 1.0f, 7, false, true, 0.125, "nominal"},
        {"pressure is capped at 1", {0, false, 64 * kGiB, 2 * kGiB, 8}, std::nullopt, Tier::emergencyThrottle, 0.65f, 1, false, false, 1.0, "nominal"},
        {"memory below two bytes budgets one byte", {0, false, 5, 1, 8}, std::nullopt, Tier::emergencyThrottle, 0.65f, 1, false, false, 1.0, "nominal"},
    };
    for (const auto& c : cases) {
        const DSRWorkloadBudget b = DSRThermalAndMemoryGovernor::budgetFor(c.readings, c.manifest);
        EXPECT_EQ(b.tier, c.tier) << c.name;
        EXPECT_EQ(b.renderResolutionScale, c.scale) << c.name;
        EXPECT_EQ(b.maxConcurrentCPUTasks, c.tasks) << c.name;
        EXPECT_EQ(b.allowOptionalRayTracing, c.rayTracing) << c.name;
        EXPECT_EQ(b.allowBackgroundLocalInference, c.inference) << c.name;
        EXPECT_DOUBLE_EQ(b.memoryPressureRatio, c.pressure) << c.name;
        EXPECT_EQ(b.thermalState, c.thermal) << c.name;
        EXPECT_EQ(b.isLowPowerMode, c.readings.isLowPowerMode) << c.name;
        EXPECT_DOUBLE_EQ(b.physFootprintMB, static_cast<double>(c.readings.footprintBytes) / 1048576.0) << c.name;
    }
}

TEST(ThermalAndMemoryGovernor, LiveBudgetAndJson) {
    // Reads the real machine, so the checks are limited to what holds whatever its heat and load
    // are.
    const DSRWorkloadBudget live = DSRThermalAndMemoryGovernor::currentBudget();
    EXPECT_GT(live.physFootprintMB, 0);
    EXPECT_GE(live.maxConcurrentCPUTasks, 1);
    EXPECT_FALSE(live.allowOptionalRayTracing && live.tier != Tier::fullPerformance);
    EXPECT_EQ(DSRWorkloadBudget::fromJSON(plat::parseJson(plat::dumpChecked(live.toJSON()))), live);
    plat::json j = live.toJSON();
    EXPECT_EQ(j.size(), 9u);
    j["tier"] = "overdrive";
    EXPECT_THROW(DSRWorkloadBudget::fromJSON(j), plat::JsonError);
    const DSRWorkloadBudget balanced{Tier::balancedSustained, "fair", false, 0.9f, 4, false, true, 0.5, 1};
    // 0.9f is really about 0.89999998; the text must show the short float form, not the digits of
    // its double. The comma in the search rules out further digits.
    EXPECT_NE(plat::dumpChecked(balanced.toJSON()).find("\"renderResolutionScale\":0.9,"), std::string::npos);
}

TEST(ThermalAndMemoryGovernor, BudgetAndPlanPassTheStrictRecordChecks) {
    plat::expectStrictRecord(DSRWorkloadBudget{Tier::thermalConservation, "serious", true, 0.78f, 3, false, false, 0.8, 512.5});
    DSREnergyAwareScheduler scheduler(120, 0.5);
    EXPECT_TRUE(scheduler.recordCompletedFrame(9.5));
    plat::expectStrictRecord(scheduler.planNextFrame(DSRWorkloadBudget{}));
}

// Heat, pressure and task count are fixed, so plans differ by tier, scale and the two permissions.
DSRWorkloadBudget budgetOf(Tier tier, float scale, bool rayTracing, bool inference) {
    return {tier, "nominal", false, scale, 4, rayTracing, inference, 0, 0};
}

// The rate is held between 30 and 120 Hz, and the deadline is 1000 / rate to two decimals. The
// working budget is the deadline times the fraction, at most 12 ms: 0.8 at 60 Hz would give about
// 13.3 and becomes 12. It has no lower limit, so -0.1 at 90 Hz gives -1.11.
TEST(EnergyAwareScheduler, ConstructionClampsTheRateAndCapsTheBudget) {
    struct Case {
        int64_t hz;
        double fraction;
        int64_t rate;
        double deadline, working;
    };
    const Case cases[] = {{240, 0.5, 120, 8.33, 4.17}, {0, 0.5, 30, 33.33, 12.0}, {60, 0.8, 60, 16.67, 12.0},
                          {60, 0.5, 60, 16.67, 8.33}, {90, -0.1, 90, 11.11, -1.11}};
    for (const auto& c : cases) {
        const DSREnergyAwareScheduler s(c.hz, c.fraction);
        EXPECT_EQ(s.targetRefreshHz(), c.rate) << c.hz;
        EXPECT_DOUBLE_EQ(s.frameDeadlineMs(), c.deadline) << c.hz;
        EXPECT_DOUBLE_EQ(s.workingBudgetMs(), c.working) << c.hz << " " << c.fraction;
    }
    // A fraction that is not finite is refused with an exception, unlike a rate out of range,
    // which is clamped.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(DSREnergyAwareScheduler(60, bad), plat::DomainError);
    }
}

TEST(EnergyAwareScheduler, PlansForATableOfFrameTimesAndBudgets) {
    // 60 Hz, fraction 0.5: deadline 16.67, working budget 8.33, 0.88 × deadline = 14.6696.
    struct Case {
        const char* name;
        std::vector<double> frames;
        DSRWorkloadBudget budget;
        // A p95 within the working budget gives 1, above it 2, and beyond 14.6696 ms 4. The tier
        // can raise this by itself: conservation gives 2 with fast frames, and emergency gives 4
        // with none recorded.
        int64_t stride;
        // The lower of the budget's scale and the one for the load wins: an emergency budget keeps
        // 0.65, below the 0.72 of late frames.
        float scale;
        // Prefetch goes first: it is already off for a balanced budget with fast frames, where
        // inference stays on.
        bool rayTracing, inference, prefetch;
        // With no frames recorded the p95 is taken as 0.65 of the working budget, 5.4145 ms, which
        // counts as fast. Three misses in seven are 300 / 7 = 42.857 to three decimals.
        double p95, missPct;
    };
    const auto full = budgetOf(Tier::fullPerformance, 1.0f, true, true);
    const Case cases[] = {
        {"empty ring, full budget", {}, full, 1, 1.0f, true, true, true, 0.65 * 8.33, 0},
        {"fast frames", std::vector<double>(10, 5.0), full, 1, 1.0f, true, true, true, 5, 0},
        {"p95 between the budget and 0.88 of the deadline", std::vector<double>(10, 10.0), full, 2, 0.85f, false, true, false, 10, 0},
        {"p95 beyond 0.88 of the deadline", std::vector<double>(10, 15.0), full, 4, 0.72f, false, false, false, 15, 0},
        {"emergency budget with an empty ring", {}, budgetOf(Tier::emergencyThrottle, 0.65f, false, false), 4, 0.65f, false, false, false, 0.65 * 8.33, 0},
        {"conservation budget keeps its lower scale", std::vector<double>(4, 5.0), budgetOf(Tier::thermalConservation, 0.78f, false, false), 2, 0.78f, false, false, false, 5, 0},
        {"balanced budget with a fast ring", std::vector<double>(4, 5.0), budgetOf(Tier::balancedSustained, 0.9f, false, true), 1, 0.9f, false, true, false, 5, 0},
        {"a frame exactly at the deadline is no miss", {16.67, 16.68}, full, 4, 0.72f, false, false, false, 16.68, 50},
        {"three misses in seven frames", {1, 20, 1, 20, 1, 20, 1}, full, 4, 0.72f, false, false, false, 20, 42.857},
    };
    for (const auto& c : cases) {
        DSREnergyAwareScheduler s(60, 0.5);
        for (const double f : c.frames) EXPECT_TRUE(s.recordCompletedFrame(f));
        const auto plan = s.planNextFrame(c.budget);
        EXPECT_EQ(plan.activeCrowdUpdateStride, c.stride) << c.name;
        EXPECT_EQ(plan.renderResolutionScale, c.scale) << c.name;
        EXPECT_EQ(plan.allowOptionalRayTracing, c.rayTracing) << c.name;
        EXPECT_EQ(plan.allowBackgroundNeuralInference, c.inference) << c.name;
        EXPECT_EQ(plan.allowHorizonAssetPrefetch, c.prefetch) << c.name;
        EXPECT_DOUBLE_EQ(plan.rollingP95FrameMs, c.p95) << c.name;
        EXPECT_DOUBLE_EQ(plan.deadlineMissRatePct, c.missPct) << c.name;
        EXPECT_EQ(plan.targetRefreshHz, 60) << c.name;
        EXPECT_EQ(DSRFrameExecutionPlan::fromJSON(plat::parseJson(plat::dumpChecked(plan.toJSON()))), plan) << c.name;
    }
}

TEST(EnergyAwareScheduler, TheRingKeepsTheLast120FramesAndRefusesNonFiniteOnes) {
    const auto full = budgetOf(Tier::fullPerformance, 1.0f, true, true);
    DSREnergyAwareScheduler s(60, 0.5);
    // Frames 1…120 ms: p95 is the sorted sample at index 113.
    for (int i = 1; i <= 120; ++i) EXPECT_TRUE(s.recordCompletedFrame(i));
    EXPECT_DOUBLE_EQ(s.planNextFrame(full).rollingP95FrameMs, 114);
    // The 121st and 122nd replace the first two; old large samples still dominate the rank.
    EXPECT_TRUE(s.recordCompletedFrame(0.5));
    // Putting 0.5 in place of 1 and 2 changes just the two lowest sorted places, so index 113
    // still holds 114.
    EXPECT_TRUE(s.recordCompletedFrame(0.5));
    EXPECT_DOUBLE_EQ(s.planNextFrame(full).rollingP95FrameMs, 114);
    // With the two before, these make 120 short frames, so the last of the old ones is gone.
    for (int i = 0; i < 118; ++i) EXPECT_TRUE(s.recordCompletedFrame(0.5));
    EXPECT_DOUBLE_EQ(s.planNextFrame(full).rollingP95FrameMs, 0.5);

    // A duration that is not a number never enters the ring or the counts: one miss in one frame stays
    // 100 %, and an infinite one would otherwise make the plan unwritable.
    DSREnergyAwareScheduler t(60, 0.5);
    // 20 ms is past the 16.67 ms deadline. Had the two refused values counted as frames on time,
    // one miss in three would read 33.333.
    EXPECT_TRUE(t.recordCompletedFrame(20));
    EXPECT_FALSE(t.recordCompletedFrame(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(t.recordCompletedFrame(std::numeric_limits<double>::infinity()));
    const auto plan = t.planNextFrame(full);
    EXPECT_DOUBLE_EQ(plan.deadlineMissRatePct, 100);
    EXPECT_DOUBLE_EQ(plan.rollingP95FrameMs, 20);
    EXPECT_NO_THROW(plat::dumpChecked(plan.toJSON()));
}

}  // namespace
}  // namespace governorandschedulertests
