/*
 * Gives each of the nine result blocks its JSON coding by passing it to the shared record writer
 * and reader. No member is named here: writeRecord and readRecord work from the type's own
 * jsonFields(), so one table drives both directions, and a new member needs a row there rather
 * than an edit here. Reading builds a new block and returns it by value; nothing is caught on the
 * way, so a failure in the reader goes straight to the caller.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"

plat::json DSRPureSIMDCPUResult::toJSON() const { return plat::writeRecord(*this); }

// Nothing here looks for a type name in the object; the template argument alone picks the table,
// so the caller must know which block it holds.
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

plat::json DSRFramePacingAndThermalResult::toJSON() const { return plat::writeRecord(*this); }

DSRFramePacingAndThermalResult DSRFramePacingAndThermalResult::fromJSON(const plat::json& object) { return plat::readRecord<DSRFramePacingAndThermalResult>(object); }

plat::json DSRFiveEfficiencyMetrics::toJSON() const { return plat::writeRecord(*this); }

DSRFiveEfficiencyMetrics DSRFiveEfficiencyMetrics::fromJSON(const plat::json& object) { return plat::readRecord<DSRFiveEfficiencyMetrics>(object); }
