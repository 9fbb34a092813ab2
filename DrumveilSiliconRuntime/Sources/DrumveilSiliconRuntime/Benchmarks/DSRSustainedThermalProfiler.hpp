#pragma once
// The sustained thermal profiler: keeps the GPU busy with a steady stream of small compute frames for a
// requested time (at least 5 s) and records, window by window, frame times, frames over the 60 Hz budget,
// the thermal state and the process's footprint. Answers whether a machine holds 60 frames per second
// under long load and how far its thermal state climbs. Writes no file.
// - Thread: runs on its caller's thread, blocking it for the whole duration; each manifest (start,
//   every window, end) reads the display rate on the main thread, which must be free to serve it (or be
//   the caller). Concurrent runs on one device distort each other's frame times.
// - Failure: never raises. When the probe cannot run (no device, no kernel, pipeline, queue or buffer),
//   each slice waits out its length with no frames, so a run without a GPU still makes one window per
//   interval, not one per manifest discovery: its memory and record count stay bounded by the duration.
// - Manifests taken this way carry no battery level, so the report's battery members stay absent.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::gpu {
class Device;
}

struct DSRThermalWindowSample {
    double elapsedSeconds = 0;
    int64_t framesInWindow = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    int64_t deadlineMissCountOver16_67ms = 0;
    std::string thermalState = "nominal";
    double physFootprintMB = 0;
    std::optional<float> batteryLevel01;

    static constexpr auto jsonFields() {
        using R = DSRThermalWindowSample;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("elapsedSeconds", &R::elapsedSeconds),
                                plat::field("framesInWindow", &R::framesInWindow, plat::wholeNumber),
                                plat::field("p50Ms", &R::p50Ms),
                                plat::field("p95Ms", &R::p95Ms),
                                plat::field("deadlineMissCountOver16_67ms", &R::deadlineMissCountOver16_67ms, plat::wholeNumber),
                                plat::field("thermalState", &R::thermalState),
                                plat::field("physFootprintMB", &R::physFootprintMB),
                                plat::field("batteryLevel01", &R::batteryLevel01, plat::nullAsAbsent));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRThermalWindowSample fromJSON(const plat::json& object) { return plat::readRecord<DSRThermalWindowSample>(object); }
    bool operator==(const DSRThermalWindowSample&) const = default;
};

struct DSRSustainedThermalReport {
    int64_t schemaVersion = 1;
    std::string runtimeVersion = "1.5.0";
    std::string deviceModel;
    double targetDurationSeconds = 0;
    double actualDurationSeconds = 0;
    int64_t totalFrames = 0;
    int64_t totalDeadlineMissesOver16_67ms = 0;
    double deadlineMissRatePct = 0;
    std::string thermalStateStart = "nominal";
    std::string thermalStatePeak = "nominal";
    std::string thermalStateEnd = "nominal";
    std::optional<float> batteryStart01;
    std::optional<float> batteryEnd01;
    std::optional<double> batteryDropPct;
    std::vector<DSRThermalWindowSample> windows;
    std::string sustainabilityNote;

    static constexpr auto jsonFields() {
        using R = DSRSustainedThermalReport;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("schemaVersion", &R::schemaVersion, plat::wholeNumber),
                                plat::field("runtimeVersion", &R::runtimeVersion),
                                plat::field("deviceModel", &R::deviceModel),
                                plat::field("targetDurationSeconds", &R::targetDurationSeconds),
                                plat::field("actualDurationSeconds", &R::actualDurationSeconds),
                                plat::field("totalFrames", &R::totalFrames, plat::wholeNumber),
                                plat::field("totalDeadlineMissesOver16_67ms", &R::totalDeadlineMissesOver16_67ms, plat::wholeNumber),
                                plat::field("deadlineMissRatePct", &R::deadlineMissRatePct),
                                plat::field("thermalStateStart", &R::thermalStateStart),
                                plat::field("thermalStatePeak", &R::thermalStatePeak),
                                plat::field("thermalStateEnd", &R::thermalStateEnd),
                                plat::field("batteryStart01", &R::batteryStart01, plat::nullAsAbsent),
                                plat::field("batteryEnd01", &R::batteryEnd01, plat::nullAsAbsent),
                                plat::field("batteryDropPct", &R::batteryDropPct, plat::nullAsAbsent),
                                plat::field("windows", &R::windows),
                                plat::field("sustainabilityNote", &R::sustainabilityNote));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRSustainedThermalReport fromJSON(const plat::json& object) {
        return plat::readRecord<DSRSustainedThermalReport>(object);
    }
    bool operator==(const DSRSustainedThermalReport&) const = default;
};

struct DSRSustainedThermalProfiler {
    DSRSustainedThermalProfiler() = delete;

    // `onWindow`, when given, sees each window as it is recorded (on the caller's thread), for progress.
    static DSRSustainedThermalReport run(double durationSeconds, double windowIntervalSeconds,
                                         const std::shared_ptr<plat::gpu::Device>& device,
                                         const std::function<void(const DSRThermalWindowSample&)>& onWindow = {});

    // ---- the pieces of a run, public for their tests ----
    struct Slice {
        std::vector<double> framesMs;
        int64_t misses = 0;  // frames over 16.67 ms
    };
    // The probe for `seconds`, made anew and released at the end (its set-up is not timed); a probe
    // that cannot run waits out the slice and gives no frames.
    static Slice runComputeSlice(const std::shared_ptr<plat::gpu::Device>& device, double seconds);
    // "nominal" 0, "fair" 1, "serious" 2, "critical" 3, any other text 0.
    static int thermalRank(std::string_view state);
    // The next slice: windows of max(min(target, interval), 2) s, cut to the time left but never below 0.5 s.
    static double sliceSeconds(double targetSeconds, double windowIntervalSeconds, double elapsedSeconds);
    // The report's closing note for a measured duration.
    static std::string sustainabilityNote(double actualSeconds);
};
