#pragma once
// The regression gate: a candidate receipt compared with a baseline on eight fixed metrics against
// tolerances in percent, metric by metric and overall; and the receipts' file operations.
// - A metric "has a measurement" when its value is finite and above 0 (a benchmark that could not run
//   leaves 0; the benchmarks store a positive figure as at least their smallest step). A metric neither
//   receipt measured passes as not measured (two runs without a GPU still compare), unless no metric
//   was measured in both: then nothing was compared, and those checks fail saying so. Where only one
//   side has it, the check fails: a baseline without one is not comparable, a candidate without one is
//   missing, so a benchmark that did not run never reads as an improvement.
// - Each metric is read at the precision the suite stores it with (DSRStoredDecimals, 0.001 ms for
//   times): values are shown at it, and a change of at most one step of it passes whatever its
//   percentage, since stored figures a step apart may come from true ones almost equal.
// - Tolerances must be finite and convertible to a 64-bit integer (the notes show them truncated), the
//   shader metric's doubled one included; anything else is refused with DomainError("dsr.gate", 1)
//   before any comparison. A quick receipt (tiny sizes) and a full one measure different work: comparing
//   them is refused with DomainError("dsr.gate", 2), saying which is which.
// - Files: written pretty-printed with sorted keys, atomically (an earlier file survives a failed save);
//   read strictly. Failures are plat::DomainError ("plat.file") or plat::JsonError.

#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"

#include "Platform/Core/Json.hpp"

#include <filesystem>
#include <string>
#include <vector>

struct DSRRegressionCheck {
    std::string metricName;
    double baselineValue = 0;
    double candidateValue = 0;
    double deltaPct = 0;
    bool passed = false;
    std::string note;

    static constexpr auto jsonFields() {
        using R = DSRRegressionCheck;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("metricName", &R::metricName),
                                plat::field("baselineValue", &R::baselineValue),
                                plat::field("candidateValue", &R::candidateValue),
                                plat::field("deltaPct", &R::deltaPct),
                                plat::field("passed", &R::passed),
                                plat::field("note", &R::note));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRRegressionCheck fromJSON(const plat::json& object) { return plat::readRecord<DSRRegressionCheck>(object); }
    bool operator==(const DSRRegressionCheck&) const = default;
};

struct DSRRegressionGateReport {
    std::string baselineReceiptID;
    std::string candidateReceiptID;
    bool overallPassed = false;
    std::vector<DSRRegressionCheck> checks;

    static constexpr auto jsonFields() {
        using R = DSRRegressionGateReport;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("baselineReceiptID", &R::baselineReceiptID),
                                plat::field("candidateReceiptID", &R::candidateReceiptID),
                                plat::field("overallPassed", &R::overallPassed),
                                plat::field("checks", &R::checks));
    }

    plat::json toJSON() const { return plat::writeRecord(*this); }
    static DSRRegressionGateReport fromJSON(const plat::json& object) {
        return plat::readRecord<DSRRegressionGateReport>(object);
    }
    bool operator==(const DSRRegressionGateReport&) const = default;
};

struct DSRRegressionGate {
    DSRRegressionGate() = delete;

    // Throws DomainError("dsr.gate", 2) when one receipt is quick and the other full.
    static void checkComparable(bool baselineQuick, bool candidateQuick);
    static DSRRegressionGateReport evaluate(const DSRPhysicalBenchmarkReceipt& baseline,
                                            const DSRPhysicalBenchmarkReceipt& candidate,
                                            double maxLatencyRegressionPct, double maxMemoryRegressionPct);
    static void saveReceipt(const DSRPhysicalBenchmarkReceipt& receipt, const std::filesystem::path& path);
    static DSRPhysicalBenchmarkReceipt loadReceipt(const std::filesystem::path& path);
};
