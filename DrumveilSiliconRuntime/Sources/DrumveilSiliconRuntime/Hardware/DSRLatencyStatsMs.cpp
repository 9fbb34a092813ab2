#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/Rounding.hpp"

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
    if (n == 0) return stats;

    const auto pct = [&](double p) {
        const double rank = std::round(p * static_cast<double>(n - 1));
        const double clamped = std::clamp(rank, 0.0, static_cast<double>(n - 1));
        const double v = sorted[static_cast<size_t>(clamped)];
        // A time that was taken is never shown as none: a positive time under half a microsecond shows
        // the smallest step, 0.001 ms.
        return plat::roundMeasured(v, kDecimals);
    };
    stats.minMs = pct(0.0);
    stats.p50Ms = pct(0.5);
    stats.p95Ms = pct(0.95);
    stats.p99Ms = pct(0.99);
    stats.maxMs = pct(1.0);
    return stats;
}
