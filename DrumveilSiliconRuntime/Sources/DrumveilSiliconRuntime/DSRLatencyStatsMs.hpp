#pragma once
// The one summary of a list of millisecond timings used by every measurement of the runtime.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <span>

struct DSRLatencyStatsMs {
    int64_t iterations = 0;
    double minMs = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;

    // Nearest-rank percentiles of a sorted copy (no interpolation; the rank rounds half away from zero),
    // each rounded to 0.001 ms. The caller's list keeps its order. Not-a-number samples are left out of
    // the summary (and of `iterations`), since they have no place in an ordering.
    static DSRLatencyStatsMs from(std::span<const double> samplesMs);

    // All six members, always.
    plat::json toJSON() const;
    // Requires all six members with their JSON types; `iterations` must be a whole number in the signed
    // 64-bit range. Throws plat::JsonError otherwise; unknown members are ignored.
    static DSRLatencyStatsMs fromJSON(const plat::json& object);
    static DSRLatencyStatsMs fromJSON(const plat::ordered_json& object);

    bool operator==(const DSRLatencyStatsMs&) const = default;
};
