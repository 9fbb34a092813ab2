/*
 * Converts benchmark result records to JSON and back. Most types hand the whole job to
 * plat::writeRecord and plat::readRecord, so their keys are not spelled out here.
 * DSRFramePacingAndThermalResult is coded by hand instead: its two methods name each key
 * themselves, nest the records they contain, and leave out optional members that hold no value. A
 * key changed in one of those two methods must be changed in the other, or written results no
 * longer read back.
 */
#include "DrumveilSiliconRuntime/DSRBenchmarkResults.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

namespace {

using plat::json;

// Gives dsrjson::readOptional a plain function taking a value and its key, the same shape as the
// other converters passed to it below.
double readNumber(const json& v, std::string_view key) { return plat::asDouble(v, key); }

// Picks the number encoding from the exact type at compile time: double and float each go through
// their own plat helper, and other types, here the miss count and the note, are assigned directly.
// Branches not chosen are not instantiated, so a string never meets the number helpers.
template <typename T>
void putOptional(json& j, const char* key, const std::optional<T>& value) {
    // An empty optional leaves the object untouched: the key is absent rather than null.
    if (!value) return;
    if constexpr (std::is_same_v<T, double>) {
        j[key] = plat::jsonDouble(*value);
    } else if constexpr (std::is_same_v<T, float>) {
        j[key] = plat::jsonFloat(*value);
    } else {
        j[key] = *value;
    }
}

}  // namespace

// The pairs built on writeRecord and readRecord are thin forwards, so a change in such a record's
// JSON shape is not made in these bodies.
plat::json DSRPureSIMDCPUResult::toJSON() const { return plat::writeRecord(*this); }

DSRPureSIMDCPUResult DSRPureSIMDCPUResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRPureSIMDCPUResult>(object); }

plat::json DSRCPUBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRCPUBenchmarkResult DSRCPUBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRCPUBenchmarkResult>(object); }

plat::json DSRMemoryBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRMemoryBenchmarkResult DSRMemoryBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRMemoryBenchmarkResult>(object); }

plat::json DSRGPUBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRGPUBenchmarkResult DSRGPUBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRGPUBenchmarkResult>(object); }

plat::json DSRShaderCompileBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRShaderCompileBenchmarkResult DSRShaderCompileBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRShaderCompileBenchmarkResult>(object); }

plat::json DSRStorageIOBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRStorageIOBenchmarkResult DSRStorageIOBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRStorageIOBenchmarkResult>(object); }

plat::json DSRNeuralInferenceBenchmarkResult::toJSON() const { return plat::writeRecord(*this); }

DSRNeuralInferenceBenchmarkResult DSRNeuralInferenceBenchmarkResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRNeuralInferenceBenchmarkResult>(object); }

// Members go in one by one. The plain ones are written even when zero or empty, and only those
// passed through putOptional can be missing from the result.
json DSRFramePacingAndThermalResult::toJSON() const {
    json j;
    j["durationSeconds"] = plat::jsonDouble(durationSeconds);
    j["framesMeasured"] = framesMeasured;
    // Nested as an object of its own, built by the stats type, so its keys cannot clash with the
    // ones here.
    j["frameStats"] = frameStats.toJSON();
    j["frameJitterP95MinusP50Ms"] = plat::jsonDouble(frameJitterP95MinusP50Ms);
    j["achievedAvgFPS"] = plat::jsonDouble(achievedAvgFPS);
    putOptional(j, "deadlineMissCountOver16_67ms", deadlineMissCountOver16_67ms);
    putOptional(j, "deadlineMissRatePct", deadlineMissRatePct);
    j["thermalStateStart"] = thermalStateStart;
    j["thermalStateEnd"] = thermalStateEnd;
    putOptional(j, "batteryStart01", batteryStart01);
    putOptional(j, "batteryEnd01", batteryEnd01);
    j["peakPhysFootprintMB"] = plat::jsonDouble(peakPhysFootprintMB);
    j["governorBudgetAtEnd"] = governorBudgetAtEnd.toJSON();
    putOptional(j, "measurementQualificationNote", measurementQualificationNote);
    return j;
}

// Mirrors toJSON key for key, filling a default-constructed result that is returned only once the
// last read has succeeded.
DSRFramePacingAndThermalResult DSRFramePacingAndThermalResult::fromJSON(const json& o) {
    DSRFramePacingAndThermalResult r;
    r.durationSeconds = plat::readDouble(o, "durationSeconds");
    r.framesMeasured = dsrjson::readInt(o, "framesMeasured");
    r.frameStats = dsrjson::readRecord<DSRLatencyStatsMs>(o, "frameStats");
    r.frameJitterP95MinusP50Ms = plat::readDouble(o, "frameJitterP95MinusP50Ms");
    r.achievedAvgFPS = plat::readDouble(o, "achievedAvgFPS");
    // The converter must suit the type putOptional wrote: whole number for this count, double for
    // the rate, float for the battery levels and string for the note.
    r.deadlineMissCountOver16_67ms =
        dsrjson::readOptional(o, "deadlineMissCountOver16_67ms", dsrjson::asWholeInt64<json>);
    r.deadlineMissRatePct = dsrjson::readOptional(o, "deadlineMissRatePct", readNumber);
    r.thermalStateStart = plat::readString(o, "thermalStateStart");
    r.thermalStateEnd = plat::readString(o, "thermalStateEnd");
    r.batteryStart01 = dsrjson::readOptional(o, "batteryStart01", plat::asFloat<json>);
    r.batteryEnd01 = dsrjson::readOptional(o, "batteryEnd01", plat::asFloat<json>);
    r.peakPhysFootprintMB = plat::readDouble(o, "peakPhysFootprintMB");
    // Read back as a nested record, the counterpart of the toJSON call that wrote it.
    r.governorBudgetAtEnd = dsrjson::readRecord<DSRWorkloadBudget>(o, "governorBudgetAtEnd");
    r.measurementQualificationNote = dsrjson::readOptional(o, "measurementQualificationNote", plat::asString<json>);
    return r;
}

// Back to the forwarding form, with no key list to maintain here.
plat::json DSRFiveEfficiencyMetrics::toJSON() const { return plat::writeRecord(*this); }

DSRFiveEfficiencyMetrics DSRFiveEfficiencyMetrics::fromJSON(const plat::json& object) { return plat::readRecord<DSRFiveEfficiencyMetrics>(object); }
