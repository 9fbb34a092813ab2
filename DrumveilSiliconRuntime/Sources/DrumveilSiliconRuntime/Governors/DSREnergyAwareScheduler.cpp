/*
 * Turns recent frame times into the plan for the next frame. Finished frames go into a ring of the
 * latest 120 durations and into two lifetime counters; planning copies both under the lock, takes
 * the ring's 95th percentile and tightens the governor's budget with it. The plan can lower the
 * governor's render scale or withhold optional work, but it grants nothing the budget refuses.
 */
#include "DrumveilSiliconRuntime/Governors/DSREnergyAwareScheduler.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/DomainError.hpp"

#include <algorithm>
#include <cmath>

namespace {

double roundTo2(double v) { return std::round(v * 100.0) / 100.0; }

int64_t clampedRate(int64_t hz) { return std::clamp<int64_t>(hz, 30, 120); }

double checkedFraction(double fraction) {
    if (!std::isfinite(fraction)) {
        throw plat::DomainError("dsr.scheduler", 1, "the working-budget fraction must be a finite number");
    }
    return fraction;
}

}  // namespace

// Members are initialised in declaration order, so targetRefreshHz_ must stay declared first: both
// times divide by it. At 60 Hz with a fraction of 0.65 the deadline is 16.67 ms and the budget
// 10.83 ms; a fraction of 0.8 would give 13.33 and is cut to 12.
DSREnergyAwareScheduler::DSREnergyAwareScheduler(int64_t targetRefreshHz, double workingBudgetFraction)
    : targetRefreshHz_(clampedRate(targetRefreshHz)),
      frameDeadlineMs_(roundTo2(1000.0 / static_cast<double>(targetRefreshHz_))),
      workingBudgetMs_(roundTo2(std::min(checkedFraction(workingBudgetFraction) * 1000.0 /
                                             static_cast<double>(targetRefreshHz_),
                                         12.0))) {
    ringMs_.reserve(kRingCapacity);
}

bool DSREnergyAwareScheduler::recordCompletedFrame(double frameDurationMs) {
    if (!std::isfinite(frameDurationMs)) return false;
    std::lock_guard guard(lock_);
    totalFrames_ += 1;
    if (frameDurationMs > frameDeadlineMs_) totalMisses_ += 1;
    if (ringMs_.size() < kRingCapacity) {
        ringMs_.push_back(frameDurationMs);
    } else {
        // The cursor stays at 0 until the ring is full, so the slot it names here holds the oldest
        // duration.
        ringMs_[static_cast<size_t>(ringCursor_)] = frameDurationMs;
        ringCursor_ = (ringCursor_ + 1) % static_cast<int64_t>(kRingCapacity);
    }
    return true;
}

DSRFrameExecutionPlan DSREnergyAwareScheduler::planNextFrame(const DSRWorkloadBudget& budget) const {
    std::vector<double> ring;
    int64_t frames = 0;
    int64_t misses = 0;
    {
        std::lock_guard guard(lock_);
        ring = ringMs_;
        frames = totalFrames_;
        misses = totalMisses_;
    }
    const double deadline = frameDeadlineMs_;
    const double working = workingBudgetMs_;
    // Before the first frame, an assumed 0.65 of the working budget leaves the decision to the
    // governor's tier.
    const double p95 = ring.empty() ? 0.65 * working : DSRLatencyStatsMs::from(ring).p95Ms;

    DSRFrameExecutionPlan plan;
    // With a deadline of 16.67 and a budget of 10.83, a p95 of 12 ms is under 14.67 but over the
    // budget: stride 2, scale at most 0.85, background inference still possible.
    if (p95 > 0.88 * deadline || budget.tier == DSRThermalTier::emergencyThrottle) {
        plan.activeCrowdUpdateStride = 4;
        plan.renderResolutionScale = std::min(budget.renderResolutionScale, 0.72f);
    } else if (p95 > working || budget.tier == DSRThermalTier::thermalConservation) {
        plan.activeCrowdUpdateStride = 2;
        plan.renderResolutionScale = std::min(budget.renderResolutionScale, 0.85f);
    } else {
        plan.activeCrowdUpdateStride = 1;
        plan.renderResolutionScale = budget.renderResolutionScale;
    }
    plan.allowOptionalRayTracing = budget.allowOptionalRayTracing && p95 <= working;
    plan.allowBackgroundNeuralInference = budget.allowBackgroundLocalInference && p95 <= 0.88 * deadline;
    plan.allowHorizonAssetPrefetch = p95 <= working && budget.tier == DSRThermalTier::fullPerformance;
    plan.deadlineMissRatePct =
        frames < 1 ? 0.0
                   : std::round(static_cast<double>(misses) / static_cast<double>(frames) * 100.0 * 1000.0) / 1000.0;
    plan.targetRefreshHz = targetRefreshHz_;
    plan.frameDeadlineMs = deadline;
    plan.workingBudgetMs = working;
    plan.rollingP95FrameMs = p95;
    return plan;
}

plat::json DSRFrameExecutionPlan::toJSON() const { return plat::writeRecord(*this); }

DSRFrameExecutionPlan DSRFrameExecutionPlan::fromJSON(const plat::json& object) { return plat::readRecord<DSRFrameExecutionPlan>(object); }
