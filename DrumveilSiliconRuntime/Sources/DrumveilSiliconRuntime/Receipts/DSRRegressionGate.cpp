#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <cmath>
#include <functional>

namespace {

enum class Better { lower, higher };

struct Metric {
    const char* name;
    Better better;
    std::function<double(const DSRPhysicalBenchmarkReceipt&)> value;
    enum class Tolerance { latency, doubleLatency, memory } tolerance;
    // The decimals the suite stores the figure with: one step of them is within its rounding.
    int decimals;
};

const std::vector<Metric>& metrics() {
    using R = DSRPhysicalBenchmarkReceipt;
    using T = Metric::Tolerance;
    namespace stored = DSRStoredDecimals;
    constexpr int latency = DSRLatencyStatsMs::kDecimals;
    static const std::vector<Metric> table{
        {"cpu_single_p50_ms", Better::lower, [](const R& r) { return r.cpu.singleThreadStats.p50Ms; }, T::latency, latency},
        {"cpu_concurrent_gflops", Better::higher, [](const R& r) { return r.cpu.concurrentGFLOPS; }, T::latency,
         stored::throughput},
        {"mem_64mb_dram_gbps", Better::higher, [](const R& r) { return r.memory.buffer64MBBandwidthGBps; }, T::latency,
         stored::throughput},
        {"gpu_compute_p95_ms", Better::lower, [](const R& r) { return r.gpu.computeStats.p95Ms; }, T::latency, latency},
        {"shader_warm_archive_ms", Better::lower, [](const R& r) { return r.shaderCompile.warmBinaryArchiveLoadMs; },
         T::doubleLatency, stored::timingMs},
        {"neural_infer_p95_ms", Better::lower, [](const R& r) { return r.localNeural.inferenceStats.p95Ms; }, T::latency,
         latency},
        {"frame_pacing_p95_ms", Better::lower, [](const R& r) { return r.framePacingAndThermal.frameStats.p95Ms; },
         T::latency, latency},
        {"peak_phys_footprint_mb", Better::lower, [](const R& r) { return r.framePacingAndThermal.peakPhysFootprintMB; },
         T::memory, stored::footprintMB},
    };
    return table;
}

bool hasMeasurement(double v) { return std::isfinite(v) && v > 0; }

constexpr const char* kNotMeasured = "NOT MEASURED: neither receipt has a measurement";
constexpr const char* kNothingCompared = "NOTHING COMPARED: no metric has a measurement in both receipts";

// Finite, not negative (a negative tolerance calls a receipt compared with itself a regression) and
// within the signed 64-bit range, checked before the truncation the notes need.
int64_t toleranceShown(double t, const char* what) {
    if (!std::isfinite(t) || t < 0 || t >= 9223372036854775808.0) {
        throw plat::DomainError("dsr.gate", 1, std::string(what) + " must be a finite percentage from 0 within the 64-bit range");
    }
    return static_cast<int64_t>(t);
}

// A value stored in a check, at the metric's precision (a measured one never as 0): a non-finite one
// (never from a file, only from a receipt built in memory) is shown as 0 so that the report stays writable.
double shown(double v, int decimals) { return std::isfinite(v) ? plat::roundMeasured(v, decimals) : 0.0; }

// "0.01" for two decimals.
std::string stepText(int decimals) { return decimals > 0 ? "0." + std::string(size_t(decimals - 1), '0') + "1" : "1"; }

DSRRegressionCheck check(const Metric& m, double b, double c, double tolerance, int64_t shownTolerance) {
    DSRRegressionCheck out;
    out.metricName = m.name;
    out.baselineValue = shown(b, m.decimals);
    out.candidateValue = shown(c, m.decimals);
    const std::string k = std::to_string(shownTolerance);
    if (!hasMeasurement(b) && !hasMeasurement(c)) {
        // Neither run measured it (both without a GPU, say): nothing has changed, so nothing has regressed.
        out.deltaPct = 0;
        out.passed = true;
        out.note = kNotMeasured;
        return out;
    }
    if (!hasMeasurement(b)) {
        out.deltaPct = 0;
        out.passed = false;
        out.note = "NOT COMPARABLE: the baseline has no measurement";
        return out;
    }
    if (!hasMeasurement(c)) {
        out.deltaPct = 0;
        out.passed = false;
        out.note = "MISSING: the candidate has no measurement";
        return out;
    }
    const double d = (c - b) / b * 100.0;
    out.deltaPct = std::isfinite(d) ? plat::roundToDecimals(d, 1) : 0.0;
    if (m.better == Better::lower) {
        out.passed = d <= tolerance;
        out.note = out.passed ? "Within +" + k + "% tolerance" : "REGRESSION exceeded +" + k + "%";
    } else {
        out.passed = d >= -tolerance;
        out.note = out.passed ? "Within -" + k + "% tolerance" : "THROUGHPUT REGRESSION exceeded -" + k + "%";
    }
    // Figures as stored differ by one step of their last decimal where the true ones differ by far
    // less: 0.015 and 0.0149 GFLOPS are stored as 0.02 and 0.01, a "50 %" drop that rounding made.
    const double steps = std::round(std::fabs(out.candidateValue - out.baselineValue) * std::pow(10.0, m.decimals));
    if (!out.passed && steps <= 1) {
        out.passed = true;
        out.note = "Within one rounding step (" + stepText(m.decimals) + "): below the precision the figures are stored with";
    }
    return out;
}

}  // namespace

void DSRRegressionGate::checkComparable(bool baselineQuick, bool candidateQuick) {
    if (baselineQuick == candidateQuick) return;
    const auto kind = [](bool quick) { return std::string(quick ? "a quick run (tiny sizes)" : "a full run"); };
    throw plat::DomainError("dsr.gate", 2,
                            "the baseline is " + kind(baselineQuick) + " and the candidate " + kind(candidateQuick) +
                                ": a quick receipt measures tiny sizes and cannot be compared with a full one");
}

DSRRegressionGateReport DSRRegressionGate::evaluate(const DSRPhysicalBenchmarkReceipt& baseline,
                                                    const DSRPhysicalBenchmarkReceipt& candidate,
                                                    double maxLatencyRegressionPct, double maxMemoryRegressionPct) {
    checkComparable(baseline.quick, candidate.quick);
    const double doubled = 2.0 * maxLatencyRegressionPct;
    const int64_t latencyShown = toleranceShown(maxLatencyRegressionPct, "the latency tolerance");
    const int64_t doubledShown = toleranceShown(doubled, "twice the latency tolerance");
    const int64_t memoryShown = toleranceShown(maxMemoryRegressionPct, "the memory tolerance");

    DSRRegressionGateReport report;
    report.baselineReceiptID = baseline.receiptID;
    report.candidateReceiptID = candidate.receiptID;
    bool comparedAny = false;
    for (const Metric& m : metrics()) {
        double t = maxLatencyRegressionPct;
        int64_t k = latencyShown;
        if (m.tolerance == Metric::Tolerance::doubleLatency) {
            t = doubled;
            k = doubledShown;
        } else if (m.tolerance == Metric::Tolerance::memory) {
            t = maxMemoryRegressionPct;
            k = memoryShown;
        }
        const double b = m.value(baseline);
        const double c = m.value(candidate);
        comparedAny = comparedAny || (hasMeasurement(b) && hasMeasurement(c));
        report.checks.push_back(check(m, b, c, t, k));
    }
    // Receipts in which no metric was measured on both sides compared nothing, so they cannot pass:
    // the checks that would pass as not measured say so and fail.
    if (!comparedAny) {
        for (auto& c : report.checks) {
            if (c.note != kNotMeasured) continue;
            c.passed = false;
            c.note = kNothingCompared;
        }
    }
    report.overallPassed = true;
    for (const auto& c : report.checks) report.overallPassed = report.overallPassed && c.passed;
    return report;
}

void DSRRegressionGate::saveReceipt(const DSRPhysicalBenchmarkReceipt& receipt, const std::filesystem::path& path) {
    // Encoded in full before anything touches the disk, so a receipt that cannot be written leaves
    // the folder and any earlier file as they were.
    const std::string text = plat::dumpChecked(receipt.toJSON(), 2);
    plat::writeFileAtomically(path, std::string_view(text));
}

DSRPhysicalBenchmarkReceipt DSRRegressionGate::loadReceipt(const std::filesystem::path& path) {
    // Receipts are a few kilobytes; a file far beyond that is not one.
    constexpr uint64_t kMaxReceiptBytes = uint64_t(64) << 20;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw plat::DomainError("plat.file", ENOENT, "no receipt file at " + plat::shownText(path.string()));
    }
    const auto bytes = plat::readFileBytes(path, kMaxReceiptBytes);
    if (!bytes) throw plat::DomainError("plat.file", EIO, "cannot read the receipt file " + plat::shownText(path.string()));
    return plat::readJsonText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                              [](const plat::json& document) { return DSRPhysicalBenchmarkReceipt::fromJSON(document); });
}
