#pragma once
// The energy-aware frame scheduler: the recent frame times of a render loop and the governor's budget
// combined, before each frame, into a plan (crowd update stride, resolution scale, which optional work
// may run).
// - Thread: recording and planning may come from different threads; both take the scheduler's lock,
//   and planning works on a copy taken under it. Rate, deadline and budget never change.
// - Frame times are the host's, measured on the monotonic clock; a non-finite duration is refused (not
//   recorded, not counted), so it can never reach the percentile's sort.

#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

struct DSRFrameExecutionPlan {
    int64_t targetRefreshHz = 60;
    double frameDeadlineMs = 0;
    double workingBudgetMs = 0;
    float renderResolutionScale = 1.0f;
    bool allowOptionalRayTracing = false;
    bool allowBackgroundNeuralInference = false;
    bool allowHorizonAssetPrefetch = false;
    int64_t activeCrowdUpdateStride = 1;
    double rollingP95FrameMs = 0;
    double deadlineMissRatePct = 0;

    static constexpr auto jsonFields() {
        using R = DSRFrameExecutionPlan;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("targetRefreshHz", &R::targetRefreshHz, plat::wholeNumber),
                                plat::field("frameDeadlineMs", &R::frameDeadlineMs),
                                plat::field("workingBudgetMs", &R::workingBudgetMs),
                                plat::field("renderResolutionScale", &R::renderResolutionScale),
                                plat::field("allowOptionalRayTracing", &R::allowOptionalRayTracing),
                                plat::field("allowBackgroundNeuralInference", &R::allowBackgroundNeuralInference),
                                plat::field("allowHorizonAssetPrefetch", &R::allowHorizonAssetPrefetch),
                                plat::field("activeCrowdUpdateStride", &R::activeCrowdUpdateStride, plat::wholeNumber),
                                plat::field("rollingP95FrameMs", &R::rollingP95FrameMs),
                                plat::field("deadlineMissRatePct", &R::deadlineMissRatePct));
    }

    plat::json toJSON() const;
    // All ten members required; throws plat::JsonError.
    static DSRFrameExecutionPlan fromJSON(const plat::json& object);
    bool operator==(const DSRFrameExecutionPlan&) const = default;
};

class DSREnergyAwareScheduler final {
public:
    static constexpr size_t kRingCapacity = 120;

    // The rate is clamped to 30–120 Hz; the fraction of the deadline that the frame's own work may use
    // is taken as given (capped at 12 ms) but must be finite: otherwise throws plat::DomainError
    // ("dsr.scheduler", 1).
    DSREnergyAwareScheduler(int64_t targetRefreshHz, double workingBudgetFraction);

    // Records one completed frame; false (and nothing recorded) for a duration that is not finite.
    [[nodiscard]] bool recordCompletedFrame(double frameDurationMs);
    DSRFrameExecutionPlan planNextFrame(const DSRWorkloadBudget& governorBudget) const;

    int64_t targetRefreshHz() const { return targetRefreshHz_; }
    double frameDeadlineMs() const { return frameDeadlineMs_; }
    double workingBudgetMs() const { return workingBudgetMs_; }

private:
    const int64_t targetRefreshHz_;
    const double frameDeadlineMs_;
    const double workingBudgetMs_;

    mutable std::mutex lock_;
    std::vector<double> ringMs_;
    int64_t ringCursor_ = 0;
    int64_t totalFrames_ = 0;
    int64_t totalMisses_ = 0;
};
