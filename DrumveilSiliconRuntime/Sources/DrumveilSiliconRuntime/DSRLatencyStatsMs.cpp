/*
 * Reduces a list of timings to a count and five order statistics, and stores that summary as JSON.
 * Timings pass through a filter, a sort and a rank lookup, while both fromJSON overloads share one
 * template.
 */
#include "DrumveilSiliconRuntime/DSRLatencyStatsMs.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

DSRLatencyStatsMs DSRLatencyStatsMs::from(std::span<const double> samplesMs) {
    // A NaN would break the sort's ordering and could land at any rank.
    std::vector<double> sorted;
    sorted.reserve(samplesMs.size());
    for (const double v : samplesMs) {
        if (!std::isnan(v)) sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());

    DSRLatencyStatsMs stats;
    const size_t n = sorted.size();
    stats.iterations = static_cast<int64_t>(n);
    // Leaves the zero defaults in place; going on would wrap the unsigned n - 1 and index an empty
    // vector.
    if (n == 0) return stats;

    const auto pct = [&](double p) {
        // With 24 samples, p50 has rank 11.5, which rounds to 12 and picks the 13th smallest. p95
        // gives 21.85, so the 23rd, and p99 gives 22.77, which is already the maximum.
        const double rank = std::round(p * static_cast<double>(n - 1));
        const double clamped = std::clamp(rank, 0.0, static_cast<double>(n - 1));
        const double v = sorted[static_cast<size_t>(clamped)];
        return std::round(v * 1000.0) / 1000.0;
    };
    stats.minMs = pct(0.0);
    stats.p50Ms = pct(0.5);
    stats.p95Ms = pct(0.95);
    stats.p99Ms = pct(0.99);
    stats.maxMs = pct(1.0);
    return stats;
}

plat::json DSRLatencyStatsMs::toJSON() const {
    plat::json j;
    j["iterations"] = iterations;
    j["minMs"] = plat::jsonDouble(minMs);
    j["p50Ms"] = plat::jsonDouble(p50Ms);
    j["p95Ms"] = plat::jsonDouble(p95Ms);
    j["p99Ms"] = plat::jsonDouble(p99Ms);
    j["maxMs"] = plat::jsonDouble(maxMs);
    return j;
}

namespace {

// Works for both the plain and the ordered JSON type.
template <typename J>
DSRLatencyStatsMs readStats(const J& object) {
    DSRLatencyStatsMs s;
    s.iterations = dsrjson::readInt(object, "iterations");
    s.minMs = plat::readDouble(object, "minMs");
    s.p50Ms = plat::readDouble(object, "p50Ms");
    s.p95Ms = plat::readDouble(object, "p95Ms");
    s.p99Ms = plat::readDouble(object, "p99Ms");
    s.maxMs = plat::readDouble(object, "maxMs");
    return s;
}

}  // namespace

DSRLatencyStatsMs DSRLatencyStatsMs::fromJSON(const plat::json& object) { return readStats(object); }
DSRLatencyStatsMs DSRLatencyStatsMs::fromJSON(const plat::ordered_json& object) { return readStats(object); }
