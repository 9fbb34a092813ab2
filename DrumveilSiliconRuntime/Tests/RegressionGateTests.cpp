/*
 * Feeds pairs of benchmark receipts to DSRRegressionGate::evaluate and compares the report with
 * expected verdicts, deltas, displayed values and note texts. Receipts start from
 * dsrtest::sampleReceipt or from a default-constructed receipt, and the setters table then
 * overwrites single metrics by name, so a test can move one figure while the others stay equal.
 * After the gate has run, checkNamed picks the check of interest out of the report. The names in
 * the table must match those the gate writes, because both lookups throw on a name they do not
 * know.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "ReceiptSamples.hpp"

#include "Platform/Core/DomainError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using Receipt = DSRPhysicalBenchmarkReceipt;

// Writers of one metric's value into a receipt, by metric name.
const std::map<std::string, std::function<void(Receipt&, double)>>& setters() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. Each writer touches a single field, which is what lets a test isolate one metric.
    static const std::map<std::string, std::function<void(Receipt&, double)>> table{
        {"cpu_single_p50_ms", [](Receipt& r, double v) { r.cpu.singleThreadStats.p50Ms = v; }},
        {"cpu_concurrent_gflops", [](Receipt& r, double v) { r.cpu.concurrentGFLOPS = v; }},
        {"mem_64mb_dram_gbps", [](Receipt& r, double v) { r.memory.buffer64MBBandwidthGBps = v; }},
        {"gpu_compute_p95_ms", [](Receipt& r, double v) { r.gpu.computeStats.p95Ms = v; }},
        {"shader_warm_archive_ms", [](Receipt& r, double v) { r.shaderCompile.warmBinaryArchiveLoadMs = v; }},
        {"neural_infer_p95_ms", [](Receipt& r, double v) { r.localNeural.inferenceStats.p95Ms = v; }},
        {"frame_pacing_p95_ms", [](Receipt& r, double v) { r.framePacingAndThermal.frameStats.p95Ms = v; }},
        {"peak_phys_footprint_mb", [](Receipt& r, double v) { r.framePacingAndThermal.peakPhysFootprintMB = v; }},
    };
    return table;
}

// Searches the checks in order and returns a reference into the report, so the report must outlive
// the result: callers keep it in a named variable. A name without a check throws, which fails the
// test at once.
const DSRRegressionCheck& checkNamed(const DSRRegressionGateReport& report, const std::string& name) {
    for (const auto& c : report.checks) {
        if (c.metricName == name) return c;
    }
    throw std::runtime_error("no check " + name);
}

TEST(RegressionGate, IdenticalReceiptsPassEveryCheckInTheFixedOrder) {
    const auto receipt = dsrtest::sampleReceipt(false);
    // The two tolerances differ, 10 for latency and 15 for memory, so that the notes expected
    // below reveal which of them a metric was judged by.
    const auto report = DSRRegressionGate::evaluate(receipt, receipt, 10, 15);
    EXPECT_TRUE(report.overallPassed);
    EXPECT_EQ(report.baselineReceiptID, receipt.receiptID);
    // Order counts here, as the checks are compared index by index. Throughput metrics show the
    // tolerance with a minus sign because a drop is their bad direction. The shader load shows 2 x
    // 10 = 20, and only the footprint shows the memory tolerance of 15.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"cpu_single_p50_ms", "Within +10% tolerance"},      {"cpu_concurrent_gflops", "Within -10% tolerance"},
        {"mem_64mb_dram_gbps", "Within -10% tolerance"},     {"gpu_compute_p95_ms", "Within +10% tolerance"},
        {"shader_warm_archive_ms", "Within +20% tolerance"}, {"neural_infer_p95_ms", "Within +10% tolerance"},
        {"frame_pacing_p95_ms", "Within +10% tolerance"},    {"peak_phys_footprint_mb", "Within +15% tolerance"},
    };
    // Fatal on a mismatch, because the loop below indexes report.checks up to the expected size
    // and would read past the end of a shorter list.
    ASSERT_EQ(report.checks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.checks[i].metricName, expected[i].first);
        EXPECT_EQ(report.checks[i].note, expected[i].second);
        EXPECT_TRUE(report.checks[i].passed);
        EXPECT_EQ(report.checks[i].deltaPct, 0);
    }
    // Sends the report through JSON text and back. Equality of the whole report shows that no
    // field is lost or altered on the way.
    EXPECT_EQ(DSRRegressionGateReport::fromJSON(plat::parseJson(plat::dumpChecked(report.toJSON()))), report);
}

TEST(RegressionGate, ChecksFollowTheirTolerances) {
    struct Case {
        const char* name;
        const char* metric;
        double baseline, candidate, latency, memory;
        bool passed;
        // The change is a percentage of the baseline, rounded to one decimal: 8 to 8.9 is 11.25
        // and is expected as 11.3. The shown values are what the report holds after rounding,
        // which can differ from the figures written into the receipts.
        double deltaPct, shownBaseline, shownCandidate;
        const char* note;
        // The receipts measured no other metric.
        bool alone = false;
    };
    // Lets the last column of a row read as a word instead of a bare true.
    constexpr bool alone = true;
    const std::string nothingCompared = "NOTHING COMPARED: no metric has a measurement in both receipts";
    const auto withinOneStep = [](const char* step) {
        return "Within one rounding step (" + std::string(step) + "): below the precision the figures are stored with";
    };
    // These strings are named variables because Case keeps only the pointer from c_str(): they
    // have to live as long as the table that points into them.
    const std::string oneHundredth = withinOneStep("0.01");
    const std::string oneThousandth = withinOneStep("0.001");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Limits are inclusive: 8 to 9 is exactly 12.5% and passes at 12.5. Notes cut the tolerance to
    // a whole number, so 12.9 reads as 12, yet 12.8% is still judged against 12.9. A displayed
    // delta of 0 can fail: 100 to 100.01 rounds to 0.0%, but for a time kept to 0.001 it is ten
    // steps and exceeds a zero tolerance. The same change in the footprint, kept to 0.01, is one
    // step and passes. Deltas use the unrounded figures: 0.0001 to 0.02 gives 19900%, although the
    // baseline is displayed as 0.01.
    const Case cases[] = {
        {"frame p95 beyond tolerance", "frame_pacing_p95_ms", 8.0, 8.9, 10, 10, false, 11.3, 8, 8.9, "REGRESSION exceeded +10%"},
        {"frame p95 within tolerance", "frame_pacing_p95_ms", 8.0, 8.5, 10, 10, true, 6.3, 8, 8.5, "Within +10% tolerance"},
        {"throughput drop", "cpu_concurrent_gflops", 120, 100, 10, 10, false, -16.7, 120, 100, "THROUGHPUT REGRESSION exceeded -10%"},
        {"latency exactly at tolerance", "cpu_single_p50_ms", 8, 9, 12.5, 0, true, 12.5, 8, 9, "Within +12% tolerance"},
        {"throughput exactly at tolerance", "mem_64mb_dram_gbps", 8, 7, 12.5, 0, true, -12.5, 8, 7, "Within -12% tolerance"},
        {"tolerance shown truncated", "gpu_compute_p95_ms", 10, 11.28, 12.9, 0, true, 12.8, 10, 11.28, "Within +12% tolerance"},
        {"shader gets twice the latency tolerance", "shader_warm_archive_ms", 10, 11.5, 10, 0, true, 15, 10, 11.5, "Within +20% tolerance"},
        {"footprint follows the memory tolerance", "peak_phys_footprint_mb", 100, 140, 0, 50, true, 40, 100, 140, "Within +50% tolerance"},
        {"any latency growth fails at zero", "neural_infer_p95_ms", 100, 100.01, 0, 50, false, 0, 100, 100.01, "REGRESSION exceeded +0%"},
        {"latency improvement passes", "neural_infer_p95_ms", 10, 5, 0, 0, true, -50, 10, 5, "Within +0% tolerance"},
        {"throughput improvement passes", "cpu_concurrent_gflops", 10, 20, 0, 0, true, 100, 10, 20, "Within -0% tolerance"},
        {"values are rounded for the report", "cpu_single_p50_ms", 1.23456, 1.23456, 10, 10, true, 0, 1.235, 1.235, "Within +10% tolerance"},
        {"throughputs to two decimals", "cpu_concurrent_gflops", 1.23456, 1.23456, 10, 10, true, 0, 1.23, 1.23, "Within -10% tolerance"},
        // A benchmark that did not run is no improvement, and a baseline without a measurement gives
        // nothing to compare against.
        {"zero candidate latency", "gpu_compute_p95_ms", 8, 0, 10, 10, false, 0, 8, 0, "MISSING: the candidate has no measurement"},
        {"zero candidate throughput", "cpu_concurrent_gflops", 8, 0, 1000, 10, false, 0, 8, 0, "MISSING: the candidate has no measurement"},
        {"negative candidate", "frame_pacing_p95_ms", 8, -1, 10, 10, false, 0, 8, -1, "MISSING: the candidate has no measurement"},
        {"zero baseline", "gpu_compute_p95_ms", 0, 8, 10, 10, false, 0, 0, 8, "NOT COMPARABLE: the baseline has no measurement"},
        {"NaN baseline", "frame_pacing_p95_ms", nan, 8, 10, 10, false, 0, 0, 8, "NOT COMPARABLE: the baseline has no measurement"},
        // Neither run measured it (two runs without a GPU): nothing to compare, and nothing regressed.
        {"neither measured", "shader_warm_archive_ms", 0, 0, 10, 10, true, 0, 0, 0, "NOT MEASURED: neither receipt has a measurement"},
        {"neither measured, NaN and 0", "gpu_compute_p95_ms", nan, 0, 0, 0, true, 0, 0, 0, "NOT MEASURED: neither receipt has a measurement"},
        {"neither measured, negative", "cpu_concurrent_gflops", -1, 0, 0, 0, true, 0, -1, 0, "NOT MEASURED: neither receipt has a measurement"},
        // Receipts with no metric measured on both sides compared nothing: they fail, saying so.
        {"nothing measured anywhere", "cpu_single_p50_ms", 0, 0, 10, 10, false, 0, 0, 0, nothingCompared.c_str(), alone},
        {"nothing measured anywhere, NaN and negative", "frame_pacing_p95_ms", nan, -1, 10, 10, false, 0, 0, -1,
         nothingCompared.c_str(), alone},
        {"one side only, nothing else measured", "gpu_compute_p95_ms", 8, 0, 10, 10, false, 0, 8, 0,
         "MISSING: the candidate has no measurement", alone},
        {"one metric compared is a comparison", "neural_infer_p95_ms", 0.004, 0.004, 0, 0, true, 0, 0.004, 0.004,
         "Within +0% tolerance", alone},
        // A change of one step of the figure's stored precision is rounding, not a regression.
        {"a throughput one step down", "cpu_concurrent_gflops", 0.02, 0.01, 10, 10, true, -50, 0.02, 0.01, oneHundredth.c_str()},
        {"a bandwidth one step down", "mem_64mb_dram_gbps", 0.05, 0.04, 10, 10, true, -20, 0.05, 0.04, oneHundredth.c_str()},
        {"a time one step up", "neural_infer_p95_ms", 0.001, 0.002, 0, 0, true, 100, 0.001, 0.002, oneThousandth.c_str()},
        {"a frame time one step up", "frame_pacing_p95_ms", 16.667, 16.668, 0, 0, true, 0, 16.667, 16.668, oneThousandth.c_str()},
        {"the archive load is stored to hundredths", "shader_warm_archive_ms", 0.04, 0.05, 10, 10, true, 25, 0.04, 0.05,
         oneHundredth.c_str()},
        {"a footprint one step up", "peak_phys_footprint_mb", 100, 100.01, 0, 0, true, 0, 100, 100.01, oneHundredth.c_str()},
        {"two steps down is a change", "cpu_concurrent_gflops", 0.03, 0.01, 10, 10, false, -66.7, 0.03, 0.01,
         "THROUGHPUT REGRESSION exceeded -10%"},
        {"two steps up is a change", "cpu_single_p50_ms", 0.004, 0.006, 10, 10, false, 50, 0.004, 0.006,
         "REGRESSION exceeded +10%"},
        {"a step under the precision shows as the step", "cpu_concurrent_gflops", 0.0001, 0.02, 10, 10, true, 19900, 0.01,
         0.02, "Within -10% tolerance"},
    };
    for (const auto& c : cases) {
        auto baseline = dsrtest::sampleReceipt(false);
        if (c.alone) {
            // Has to happen before the candidate is copied, so that both receipts lose all metrics
            // and the row's own metric is the only one that can be compared.
            for (const auto& [name, set] : setters()) set(baseline, 0);
        }
        // The copy makes every other metric identical on both sides, so those checks cannot be
        // what fails the report.
        auto candidate = baseline;
        setters().at(c.metric)(baseline, c.baseline);
        setters().at(c.metric)(candidate, c.candidate);
        // Baseline comes first and candidate second; swapping them would turn an improvement into
        // a regression.
        const auto report = DSRRegressionGate::evaluate(baseline, candidate, c.latency, c.memory);
        const auto& check = checkNamed(report, c.metric);
        EXPECT_EQ(check.passed, c.passed) << c.name;
        // Tolerates a few units in the last place, since the expected decimals and the gate's own
        // rounding may reach slightly different doubles.
        EXPECT_DOUBLE_EQ(check.deltaPct, c.deltaPct) << c.name;
        EXPECT_DOUBLE_EQ(check.baselineValue, c.shownBaseline) << c.name;
        EXPECT_DOUBLE_EQ(check.candidateValue, c.shownCandidate) << c.name;
        EXPECT_EQ(check.note, c.note) << c.name;
        // A metric without a measurement still gets its check, so the list has the same length for
        // every row.
        EXPECT_EQ(report.checks.size(), 8u) << c.name;
        // One failed check must fail the whole report. For a passing row the overall verdict is
        // tested only when the metric stands alone, because then it alone decides whether anything
        // was compared.
        if (!c.passed || c.alone) {
            EXPECT_EQ(report.overallPassed, c.passed) << c.name;
        }
        // Matters most for the NaN rows: JSON has no NaN, and the report shows 0 in its place, so
        // it must still be writable.
        EXPECT_NO_THROW(plat::dumpChecked(report.toJSON())) << c.name;
    }
}

// Receipts of a machine without a GPU leave the GPU metrics at 0: two such receipts compare on what they
// did measure, while a candidate that lost the GPU a baseline had still fails.
TEST(RegressionGate, ReceiptsWithoutAGPUCompareOnWhatTheyMeasured) {
    // Zeroes the two metrics that need a GPU and keeps the sample's other figures, so two calls
    // give receipts that agree in everything the gate compares.
    const auto withoutGPU = [] {
        auto receipt = dsrtest::sampleReceipt(false);
        setters().at("gpu_compute_p95_ms")(receipt, 0);
        setters().at("shader_warm_archive_ms")(receipt, 0);
        return receipt;
    };
    const auto baseline = withoutGPU();
    const auto sameMachine = DSRRegressionGate::evaluate(baseline, withoutGPU(), 10, 10);
    EXPECT_TRUE(sameMachine.overallPassed);
    EXPECT_EQ(checkNamed(sameMachine, "gpu_compute_p95_ms").note, "NOT MEASURED: neither receipt has a measurement");
    // Holds at zero tolerance as well, since unmeasured metrics pass without any comparison.
    EXPECT_TRUE(DSRRegressionGate::evaluate(baseline, baseline, 0, 0).overallPassed);

    auto slower = withoutGPU();
    // Doubles the frame time, a change of +100% against a tolerance of 10. The unmeasured GPU
    // metrics must not hide a real regression in a metric both receipts have.
    setters().at("frame_pacing_p95_ms")(slower, 2 * checkNamed(sameMachine, "frame_pacing_p95_ms").baselineValue);
    EXPECT_FALSE(DSRRegressionGate::evaluate(baseline, slower, 10, 10).overallPassed);

    const auto withGPU = dsrtest::sampleReceipt(false);
    // The receipt without a GPU is now the candidate, so its zeroes count as lost measurements and
    // not as metrics neither side has.
    const auto lostGPU = DSRRegressionGate::evaluate(withGPU, baseline, 10, 10);
    EXPECT_FALSE(lostGPU.overallPassed);
    EXPECT_EQ(checkNamed(lostGPU, "gpu_compute_p95_ms").note, "MISSING: the candidate has no measurement");
}

// Receipts in which nothing was measured (every benchmark failed, or written by hand) give the gate
// nothing to compare: it fails rather than pass eight metrics it never saw, whichever way round.
TEST(RegressionGate, ReceiptsThatShareNoMeasurementFailSayingNothingWasCompared) {
    // Default construction leaves the gated metrics without a measurement; the receipts below each
    // add a single one to a copy of it.
    const DSRPhysicalBenchmarkReceipt empty;
    auto gpuOnly = empty;
    setters().at("gpu_compute_p95_ms")(gpuOnly, 4);
    auto cpuOnly = empty;
    setters().at("cpu_single_p50_ms")(cpuOnly, 4);
    using Pair = std::pair<const Receipt*, const Receipt*>;
    // The last two pairs each hold two measurements, but of different metrics, so no metric has a
    // value on both sides. The pairs carry pointers to avoid copying whole receipts.
    for (const auto& [baseline, candidate] : {Pair{&empty, &empty}, Pair{&gpuOnly, &cpuOnly}, Pair{&cpuOnly, &gpuOnly}}) {
        const auto report = DSRRegressionGate::evaluate(*baseline, *candidate, 10, 10);
        EXPECT_FALSE(report.overallPassed);
        ASSERT_EQ(report.checks.size(), 8u);
        for (const auto& check : report.checks) {
            EXPECT_FALSE(check.passed) << check.metricName;
            // Selects the checks with no figure on either side: all eight for the empty pair, six
            // for the mixed pairs. The two one-sided checks must fail too, but their notes are not
            // examined here.
            if (check.baselineValue == 0 && check.candidateValue == 0) {
                EXPECT_EQ(check.note, "NOTHING COMPARED: no metric has a measurement in both receipts") << check.metricName;
            }
        }
        // Repeats the JSON round trip with failing reports, whose notes and verdicts differ from
        // the passing one tested earlier.
        EXPECT_EQ(DSRRegressionGateReport::fromJSON(plat::parseJson(plat::dumpChecked(report.toJSON()))), report);
    }
    // One measurement on both sides is a comparison: the rest pass as not measured.
    const auto report = DSRRegressionGate::evaluate(cpuOnly, cpuOnly, 0, 0);
    // The CPU time is equal on both sides, so even a zero tolerance passes, and one real
    // comparison is enough for the other seven to count as harmless.
    EXPECT_TRUE(report.overallPassed);
    EXPECT_EQ(checkNamed(report, "gpu_compute_p95_ms").note, "NOT MEASURED: neither receipt has a measurement");
}

TEST(RegressionGate, RefusesTolerancesOutsideTheNumbersItCanShow) {
    const auto receipt = dsrtest::sampleReceipt(false);
    const double inf = std::numeric_limits<double>::infinity();
    // A tolerance must be finite, not negative and small enough to show as a whole number. 9.3e18
    // lies just above the largest signed 64-bit value, about 9.22e18, and 5e18 as a latency
    // tolerance doubles to 1e19.
    const std::pair<double, double> refused[] = {
        {std::numeric_limits<double>::quiet_NaN(), 10}, {inf, 10}, {10, -inf}, {1e19, 10}, {10, 9.3e18},
        {5e18, 10},  // twice it, the shader metric's tolerance, is beyond the range
        {-5, 10}, {10, -0.5},  // a receipt compared with itself would be a regression
    };
    for (const auto& [latency, memory] : refused) {
        EXPECT_THROW(DSRRegressionGate::evaluate(receipt, receipt, latency, memory), plat::DomainError)
            << latency << " " << memory;
    }
    // 4e18 is accepted for memory, which is not doubled, and 0 is the lowest tolerance allowed.
    // The next line shows that a receipt still passes against itself at that limit.
    EXPECT_NO_THROW(DSRRegressionGate::evaluate(receipt, receipt, 0, 4e18));
    EXPECT_TRUE(DSRRegressionGate::evaluate(receipt, receipt, 0, 0).overallPassed);
}

// A quick run measures tiny sizes: it is compared only with another quick run.
TEST(RegressionGate, RefusesToCompareAQuickReceiptWithAFullOne) {
    const auto full = dsrtest::sampleReceipt(false);
    auto quick = full;
    // The flag is the only difference between the two receipts, so a refusal can come from nothing
    // else.
    quick.quick = true;
    using Pair = std::pair<const DSRPhysicalBenchmarkReceipt*, const DSRPhysicalBenchmarkReceipt*>;
    // Both orders are tried, because the message depends on which kind of run is the baseline.
    for (const auto& [baseline, candidate] : {Pair{&full, &quick}, Pair{&quick, &full}}) {
        try {
            (void)DSRRegressionGate::evaluate(*baseline, *candidate, 10, 15);
            // Reached only when evaluate returned without throwing. The failure is not fatal, so
            // the other order is still tried.
            ADD_FAILURE() << "compared";
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.domain(), "dsr.gate");
            EXPECT_EQ(e.code(), 2);
            // The message has to name the baseline's kind, so that the reader learns which receipt
            // to replace.
            EXPECT_NE(e.message().find(baseline->quick ? "the baseline is a quick run" : "the baseline is a full run"),
                      std::string::npos) << e.message();
        }
    }
    // The flag alone is no reason to refuse: two quick receipts compare like any others.
    EXPECT_TRUE(DSRRegressionGate::evaluate(quick, quick, 10, 15).overallPassed);
}

}  // namespace
