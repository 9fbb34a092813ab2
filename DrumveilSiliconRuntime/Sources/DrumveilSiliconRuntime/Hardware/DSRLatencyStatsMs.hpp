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

    // Every time is stored to 0.001 ms (the regression gate reads a change of one such step as none).
    static constexpr int kDecimals = 3;

    static constexpr auto jsonFields() {
        using R = DSRLatencyStatsMs;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("iterations", &R::iterations, plat::wholeNumber),
                                plat::field("minMs", &R::minMs),
                                plat::field("p50Ms", &R::p50Ms),
                                plat::field("p95Ms", &R::p95Ms),
                                plat::field("p99Ms", &R::p99Ms),
                                plat::field("maxMs", &R::maxMs));
    }

    // Nearest-rank percentiles of a sorted copy (no interpolation; the rank rounds half away from zero),
    // each rounded to 0.001 ms; a positive time never rounds to 0 (the gate's "no measurement") but
    // shows as 0.001 ms. The caller's list keeps its order. Not-a-number samples are left out of
    // the summary (and of `iterations`), since they have no place in an ordering.
    static DSRLatencyStatsMs from(std::span<const double> samplesMs);

    // All six members, always, keys sorted.
    plat::json toJSON() const { return plat::writeRecord(*this); }
    // Requires all six members with their JSON types; `iterations` must be a whole number in the signed
    // 64-bit range (5.0 reads as 5). Throws plat::JsonError otherwise; unknown members are ignored.
    static DSRLatencyStatsMs fromJSON(const plat::json& object) { return plat::readRecord<DSRLatencyStatsMs>(object); }
    static DSRLatencyStatsMs fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<DSRLatencyStatsMs>(object);
    }

    bool operator==(const DSRLatencyStatsMs&) const = default;
};
