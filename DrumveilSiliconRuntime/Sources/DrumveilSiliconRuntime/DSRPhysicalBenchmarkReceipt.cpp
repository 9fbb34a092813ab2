#include "DrumveilSiliconRuntime/DSRPhysicalBenchmarkReceipt.hpp"

#include "DrumveilSiliconRuntime/DSRJsonCoding.hpp"

#include "Platform/Core/Uuid.hpp"

#include <cctype>

std::string DSRPhysicalBenchmarkReceipt::makeReceiptID(const std::string& machineIdentifier) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return "dsr_" + lower(machineIdentifier) + "_" + lower(plat::Uuid::random().text().substr(0, 8));
}

plat::json DSRPhysicalBenchmarkReceipt::toJSON() const {
    plat::json j;
    j["schemaVersion"] = schemaVersion;
    j["runtimeVersion"] = runtimeVersion;
    j["receiptID"] = receiptID;
    j["capturedAtISO8601"] = capturedAtISO8601;
    j["manifest"] = manifest.toJSON();
    if (cpuPureSIMD) j["cpuPureSIMD"] = cpuPureSIMD->toJSON();
    j["cpu"] = cpu.toJSON();
    j["memory"] = memory.toJSON();
    j["gpu"] = gpu.toJSON();
    j["shaderCompile"] = shaderCompile.toJSON();
    j["storageIO"] = storageIO.toJSON();
    j["localNeural"] = localNeural.toJSON();
    j["framePacingAndThermal"] = framePacingAndThermal.toJSON();
    if (v15Efficiency) j["v15Efficiency"] = v15Efficiency->toJSON();
    if (v16GPUCrowd) j["v16GPUCrowd"] = v16GPUCrowd->toJSON();
    if (v17AsyncStream) j["v17AsyncStream"] = v17AsyncStream->toJSON();
    if (v18AdaptiveNeural) j["v18AdaptiveNeural"] = v18AdaptiveNeural->toJSON();
    if (v20AutoConfig) j["v20AutoConfig"] = v20AutoConfig->toJSON();
    j["competitiveMetrics"] = competitiveMetrics.toJSON();
    if (quick) j["quick"] = true;
    return j;
}

DSRPhysicalBenchmarkReceipt DSRPhysicalBenchmarkReceipt::fromJSON(const plat::json& o) {
    using dsrjson::readOptionalRecord;
    using dsrjson::readRecord;
    DSRPhysicalBenchmarkReceipt r;
    r.schemaVersion = dsrjson::readInt(o, "schemaVersion");
    r.runtimeVersion = plat::readString(o, "runtimeVersion");
    r.receiptID = plat::readString(o, "receiptID");
    r.capturedAtISO8601 = plat::readString(o, "capturedAtISO8601");
    r.manifest = readRecord<DSRHardwareCapabilityManifest>(o, "manifest");
    r.cpuPureSIMD = readOptionalRecord<DSRPureSIMDCPUResult>(o, "cpuPureSIMD");
    r.cpu = readRecord<DSRCPUBenchmarkResult>(o, "cpu");
    r.memory = readRecord<DSRMemoryBenchmarkResult>(o, "memory");
    r.gpu = readRecord<DSRGPUBenchmarkResult>(o, "gpu");
    r.shaderCompile = readRecord<DSRShaderCompileBenchmarkResult>(o, "shaderCompile");
    r.storageIO = readRecord<DSRStorageIOBenchmarkResult>(o, "storageIO");
    r.localNeural = readRecord<DSRNeuralInferenceBenchmarkResult>(o, "localNeural");
    r.framePacingAndThermal = readRecord<DSRFramePacingAndThermalResult>(o, "framePacingAndThermal");
    r.v15Efficiency = readOptionalRecord<DSRV15EfficiencySuiteReceipt>(o, "v15Efficiency");
    r.v16GPUCrowd = readOptionalRecord<DSRGPUCrowdSimProof>(o, "v16GPUCrowd");
    r.v17AsyncStream = readOptionalRecord<DSRAsyncStreamingProof>(o, "v17AsyncStream");
    r.v18AdaptiveNeural = readOptionalRecord<DSRHardwareAdaptiveInferenceProof>(o, "v18AdaptiveNeural");
    r.v20AutoConfig = readOptionalRecord<DSRDeviceOptimalConfig>(o, "v20AutoConfig");
    r.competitiveMetrics = readRecord<DSRFiveEfficiencyMetrics>(o, "competitiveMetrics");
    if (const auto it = o.find("quick"); it != o.end() && !it->is_null()) r.quick = plat::asBool(*it, "quick");
    return r;
}
