// Benchmark receipt files and the runtime's records read from JSON (manifest, governor budget, frame
// plan, device configuration, gate report, sustained thermal profile): each reader gives a record or
// plat::JsonError, a record read survives its writer, and two receipts read from files go through the
// regression gate without a fault and give a report that can be written; the device configuration
// derived from any receipt can be written.

#include "FuzzTarget.hpp"

#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"
#include "DrumveilSiliconRuntime/Governors/DSREnergyAwareScheduler.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

#include <optional>

namespace {

// Reads a record, writes it, reads that text back and compares the two records. The result is
// empty only when the first read refuses the input, which is a normal outcome for fuzzed bytes.
// Once a record exists, a JsonError from the writer or the second read is a broken promise and
// aborts. Exceptions of other types are not caught and end the run.
template <typename Record>
std::optional<Record> receiptRoundTrip(const char* what, const plat::json& coded) {
    std::optional<Record> record;
    try {
        record.emplace(Record::fromJSON(coded));
    } catch (const plat::JsonError&) {
        return std::nullopt;
    }
    // Names the record kind before aborting, since the same messages serve every type: "manifest:
    // fuzz target: record does not survive its writer".
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "%s: ", what);
        vellamfuzz::fail(why);
    };
    std::string text;
    try {
        text = plat::dumpChecked(record->toJSON(), 2);
    } catch (const plat::JsonError&) {
        fail("the writer refuses a record its reader gave");
    }
    try {
        if (!(Record::fromJSON(plat::parseJson(text)) == *record)) fail("record does not survive its writer");
    } catch (const plat::JsonError&) {
        fail("the reader refuses what its writer wrote");
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::json coded;
    try {
        coded = plat::parseJson(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    // Every reader gets the same JSON, whatever record it was meant for. A refusal by one does not
    // stop the others, so a single input can exercise them all.
    receiptRoundTrip<DSRHardwareCapabilityManifest>("manifest", coded);
    receiptRoundTrip<DSRWorkloadBudget>("budget", coded);
    receiptRoundTrip<DSRFrameExecutionPlan>("frame plan", coded);
    receiptRoundTrip<DSRDeviceOptimalConfig>("device configuration", coded);
    receiptRoundTrip<DSRRegressionGateReport>("gate report", coded);
    receiptRoundTrip<DSRSustainedThermalReport>("sustained thermal profile", coded);
    const auto receipt = receiptRoundTrip<DSRPhysicalBenchmarkReceipt>("receipt", coded);
    if (receipt) {
        // The gate against a plain receipt both ways: whatever the numbers, a report that can be written.
        const DSRPhysicalBenchmarkReceipt plain;
        // Pointers let the loop swap the two roles without copying a receipt: the read one is
        // first the baseline against a default candidate, then the candidate against a default
        // baseline.
        for (const auto& [baseline, candidate] : {std::pair{&*receipt, &plain}, std::pair{&plain, &*receipt}}) {
            const auto report = DSRRegressionGate::evaluate(*baseline, *candidate, 10, 25);
            // The number of checks must not depend on the receipts' contents: a gate that skipped
            // a check for odd or absent numbers would fail here.
            vellamfuzz::check(report.checks.size() == 8, "the gate gives eight checks");
            try {
                (void)plat::dumpChecked(report.toJSON());
            } catch (const plat::JsonError&) {
                vellamfuzz::fail("the gate's report cannot be written");
            }
        }
        // A receipt that was read may hold extreme values, and the configuration computed from
        // them must still be something the writer accepts.
        try {
            (void)plat::dumpChecked(DSRAutoWorkloadOptimizer::synthesizeOptimalConfig(*receipt).toJSON());
        } catch (const plat::JsonError&) {
            vellamfuzz::fail("the configuration derived from a receipt cannot be written");
        }
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    DSRPhysicalBenchmarkReceipt bare;
    bare.receiptID = "dsr_x86_64_0a1b2c3d";
    bare.manifest.acceleratorConstraints = {"a", "b", "c"};
    bare.manifest.system.batteryState = "ac_desktop";
    // Copying bare first keeps its identity and manifest, then fills in parts that bare leaves at
    // their defaults. The corpus so has receipts both with and without them.
    DSRPhysicalBenchmarkReceipt full = bare;
    full.cpuPureSIMD = DSRPureSIMDCPUResult{};
    full.cpu.backend = "openblas";
    full.cpu.singleThreadStats = {10, 1, 2, 3, 4, 5};
    full.storageIO.metalIODirectReadMBps = 1500.5;
    full.framePacingAndThermal.deadlineMissCountOver16_67ms = 3;
    full.framePacingAndThermal.batteryStart01 = 0.5f;
    full.manifest.system.availableProcessMemoryBytes = 1 << 30;
    full.v15Efficiency = DSRV15EfficiencySuiteReceipt{};
    full.v16GPUCrowd = DSRGPUCrowdSimProof{};
    full.v17AsyncStream = DSRAsyncStreamingProof{};
    full.v18AdaptiveNeural = DSRHardwareAdaptiveInferenceProof{};
    full.v20AutoConfig = DSRDeviceOptimalConfig{};
    // The configuration has to be assigned on the line above before this line reaches into it.
    full.v20AutoConfig->decisionRationale = {"frame: 60 Hz"};
    // The full receipt is the baseline and the bare one the candidate, so the gate also meets
    // measurements present on one side only.
    const auto report = DSRRegressionGate::evaluate(full, bare, 10, 25);
    DSRSustainedThermalReport profile;
    profile.windows.push_back({2.1, 120, 1.5, 2.25, 1, "fair", 80.5, std::nullopt});
    profile.batteryDropPct = 1.5;
    const plat::json records[] = {
        bare.toJSON(), full.toJSON(), full.manifest.toJSON(), DSRWorkloadBudget{}.toJSON(),
        DSREnergyAwareScheduler(60, 0.8).planNextFrame(DSRWorkloadBudget{}).toJSON(), report.toJSON(),
        profile.toJSON(),
    };
    std::vector<Input> out;
    // A seed's position is its name: the first record is written as seed-000 and replayed as "seed
    // 0". Inserting a record earlier in the list renumbers those after it.
    for (const auto& r : records) out.push_back(bytesOf(plat::dumpChecked(r, 2)));
    return out;
}
