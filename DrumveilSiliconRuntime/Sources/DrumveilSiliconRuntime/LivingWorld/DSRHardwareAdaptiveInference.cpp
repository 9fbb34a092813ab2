/*
 * Times the same small two-layer network on the CPU and on the GPU and names the backend with the
 * lower median. compareBatch builds one deterministic data set, runs it through runCPUPass, and
 * gives the same data to a GPUPolicyRunner, which narrows it to 16-bit values. The timings and the
 * largest output difference then travel in a Measurements to decide, which fills the result
 * record. The CPU figures are filled first and the GPU figures are added together only after the
 * timed GPU passes have all completed, so a GPU failure leaves a valid CPU-only comparison.
 */
#include "DrumveilSiliconRuntime/LivingWorld/DSRHardwareAdaptiveInference.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

#include "Platform/Core/Rounding.hpp"
#include "Platform/GPU/GPU.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// The fused kernel's text, with its SPIR-V built ahead; NUL-terminated.
std::string_view dsrAdaptiveInferenceShaderSource();

namespace gpu = plat::gpu;

namespace {

using Clock = std::chrono::steady_clock;
using Self = DSRHardwareAdaptiveInference;

// Timed passes only; compareBatch runs one extra untimed pass on each backend first, so first-use
// costs stay out of the samples.
constexpr int kCPUTimedPasses = 28;
constexpr int kGPUTimedPasses = 24;
// An absolute limit in output units, not scaled by the size of the outputs.
constexpr double kAgreementTolerance = 0.02;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The result is sized before the transform because std::transform writes through begin() and does
// not grow the vector.
std::vector<uint16_t> toHalves(const std::vector<float>& values) {
    std::vector<uint16_t> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(), gpu::floatToHalf);
    return out;
}

std::shared_ptr<gpu::Buffer> halfBuffer(gpu::Device& device, const std::vector<float>& values, const char* label) {
    const auto halves = toHalves(values);
    return device.newBuffer(halves.data(), halves.size() * sizeof(uint16_t), gpu::StorageMode::shared, label);
}

}  // namespace

namespace dsr::neural {

// Fills the arrays from index arithmetic, so each call with the same batch size gives identical
// data and both backends can be compared. Inputs stay within 0 to 0.99: index 7 gives 119 % 100 =
// 19, hence about 0.19. Weights run from -0.4 to 0.396: index 10 of the first layer gives 310 %
// 200 - 100 = 10, hence about 0.04.
PolicyData makePolicyData(int64_t batchSize) {
    PolicyData d;
    d.inputs.resize(static_cast<size_t>(batchSize * Self::inputDim));
    d.firstWeights.resize(static_cast<size_t>(Self::inputDim * Self::hiddenDim));
    d.secondWeights.resize(static_cast<size_t>(Self::hiddenDim * Self::outputDim));
    // The integer part exactly, then one multiplication by the 32-bit constant.
    for (size_t j = 0; j < d.inputs.size(); ++j) d.inputs[j] = static_cast<float>((17 * j) % 100) * 0.01f;
    // The remainder is cast to a signed type before 100 is subtracted; in size_t, index 0 would
    // wrap to a huge positive number instead of giving -100.
    for (size_t j = 0; j < d.firstWeights.size(); ++j) {
        d.firstWeights[j] = static_cast<float>(static_cast<int64_t>((31 * j) % 200) - 100) * 0.004f;
    }
    for (size_t j = 0; j < d.secondWeights.size(); ++j) {
        d.secondWeights[j] = static_cast<float>(static_cast<int64_t>((13 * j) % 200) - 100) * 0.004f;
    }
    return d;
}

// Resizing to an unchanged size does not reallocate, so after the first call repeated passes reuse
// the same storage.
void runCPUPass(const PolicyData& data, int64_t batchSize, std::vector<float>& hidden, std::vector<float>& outputs) {
    hidden.resize(static_cast<size_t>(batchSize * Self::hiddenDim));
    outputs.resize(static_cast<size_t>(batchSize * Self::outputDim));
    multiplyRowMajor(data.inputs.data(), data.firstWeights.data(), hidden.data(), batchSize, Self::inputDim,
                     Self::hiddenDim);
    // Must run between the two multiplications, since the second reads the rectified values in
    // place. A NaN fails the comparison and is kept, so it can still reach the output check.
    for (float& h : hidden) h = h < 0.0f ? 0.0f : h;
    multiplyRowMajor(hidden.data(), data.secondWeights.data(), outputs.data(), batchSize, Self::hiddenDim,
                     Self::outputDim);
}

// The batch size is bounded by UINT32_MAX because the runner passes it to the kernel and to the
// dispatch as a 32-bit value.
std::optional<GPUPolicyRunner> GPUPolicyRunner::make(const std::shared_ptr<gpu::Device>& device, const PolicyData& data,
                                                     int64_t batchSize) {
    // The kernel reads 16-bit storage; without it there is no GPU path.
    if (!device || !device->supportsFloat16() || batchSize < 1 || batchSize > int64_t{UINT32_MAX}) return std::nullopt;
    auto library = device->newLibrary(dsrAdaptiveInferenceShaderSource());
    if (!library) return std::nullopt;
    gpu::ComputePipelineDescriptor descriptor;
    descriptor.computeFunction = library->newFunction("dsr_v18_fused_npc_mlp");
    if (!descriptor.computeFunction) return std::nullopt;
    // The width is 64 unless the device allows less: a limit of 128 gives 64, a limit of 32 gives
    // 32.
    descriptor.threadsPerThreadgroup = std::array<uint32_t, 3>{std::min(device->maxThreadsPerThreadgroup(), 64u), 1, 1};
    descriptor.label = "dsr_v18_fused_npc_mlp";
    GPUPolicyRunner runner;
    runner.pipeline_ = device->newComputePipeline(descriptor);
    runner.queue_ = device->newCommandQueue("dsr adaptive inference");
    runner.inputs_ = halfBuffer(*device, data.inputs, "dsr npc inputs");
    runner.firstWeights_ = halfBuffer(*device, data.firstWeights, "dsr npc w1");
    runner.secondWeights_ = halfBuffer(*device, data.secondWeights, "dsr npc w2");
    // Outputs are 32-bit floats, unlike the 16-bit inputs and weights; a batch of 64 needs 64 * 8
    // * 4 = 2048 bytes. Shared storage lets outputs() read them through contents().
    runner.outputs_ = device->newBuffer(static_cast<uint64_t>(batchSize * Self::outputDim) * sizeof(float),
                                        gpu::StorageMode::shared, "dsr npc outputs");
    // One check covers all the objects, so a runner that is returned has none missing and the
    // other methods use them without testing.
    if (!runner.pipeline_ || !runner.queue_ || !runner.inputs_ || !runner.firstWeights_ || !runner.secondWeights_ ||
        !runner.outputs_) {
        return std::nullopt;
    }
    runner.batchSize_ = static_cast<uint32_t>(batchSize);
    return runner;
}

// The slots 0 to 3 and the push constant are a contract with the kernel's text; changing one here
// needs the same change there.
bool GPUPolicyRunner::runPass() {
    auto commandBuffer = queue_->commandBuffer();
    if (!commandBuffer) return false;
    auto encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) return false;
    encoder->setComputePipelineState(pipeline_);
    encoder->setBuffer(inputs_, 0, 0);
    encoder->setBuffer(firstWeights_, 0, 1);
    encoder->setBuffer(secondWeights_, 0, 2);
    encoder->setBuffer(outputs_, 0, 3);
    encoder->setPushConstants(&batchSize_, sizeof batchSize_);
    encoder->dispatchThreads({batchSize_, 1, 1});
    encoder->endEncoding();
    // Waiting makes the time measured by compareBatch cover the whole round trip, and lets
    // outputs() read finished results once this returns true.
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    return commandBuffer->status() == gpu::CommandBufferStatus::completed;
}

// The buffer length is in bytes, so it is divided by the float size: 2048 bytes give 512 values.
// Call it after a successful runPass.
std::vector<float> GPUPolicyRunner::outputs() const {
    const auto* values = static_cast<const float*>(outputs_->contents());
    return {values, values + outputs_->length() / sizeof(float)};
}

uint64_t GPUPolicyRunner::inputBufferBytes() const { return inputs_->length(); }
uint64_t GPUPolicyRunner::outputBufferBytes() const { return outputs_->length(); }

DSRNeuralBatchComparison decide(const Measurements& m) {
    DSRNeuralBatchComparison c;
    c.agentBatchSize = m.batchSize;
    c.amxP50Ms = m.cpuP50Ms;
    c.amxP95Ms = m.cpuP95Ms;
    c.selectedBackend = DSRNeuralBackendChoice::accelerateAMXFP32;
    c.winningP50Ms = m.cpuP50Ms;
    if (!m.gpuP50Ms || !m.gpuP95Ms || !m.maxAbsDiff) return c;
    c.gpuFP16P50Ms = *m.gpuP50Ms;
    c.gpuFP16P95Ms = *m.gpuP95Ms;
    if (*m.gpuP50Ms < m.cpuP50Ms) {
        c.selectedBackend = DSRNeuralBackendChoice::metalGPUFusedFP16;
        c.winningP50Ms = *m.gpuP50Ms;
    }
    c.maxAbsOutputDiff = plat::roundMeasured(*m.maxAbsDiff, 5);
    // Tests the unrounded difference, so rounding for the record cannot move a value across the
    // limit.
    c.numericallyVerified = *m.maxAbsDiff < kAgreementTolerance;
    return c;
}

}  // namespace dsr::neural

DSRNeuralBatchComparison DSRHardwareAdaptiveInference::compareBatch(int64_t batchSize,
                                                                    const std::shared_ptr<gpu::Device>& device) {
    using namespace dsr::neural;
    const PolicyData data = makePolicyData(batchSize);
    std::vector<float> hidden, cpuOutputs;
    float sink = 0;

    // Untimed pass that also gives both vectors their final size.
    runCPUPass(data, batchSize, hidden, cpuOutputs);
    std::vector<double> cpuSamples;
    for (int i = 0; i < kCPUTimedPasses; ++i) {
        const auto start = Clock::now();
        runCPUPass(data, batchSize, hidden, cpuOutputs);
        cpuSamples.push_back(msSince(start));
        // Reading one output per pass, with the index wrapped to the vector's size, gives the
        // results a use, so the compiler cannot drop the timed work.
        sink += cpuOutputs[static_cast<size_t>(i) % cpuOutputs.size()];
    }
    const auto cpuStats = DSRLatencyStatsMs::from(cpuSamples);
    Measurements m{batchSize, cpuStats.p50Ms, cpuStats.p95Ms, std::nullopt, std::nullopt, std::nullopt};

    // The first runPass is untimed and doubles as a trial: if it fails, the GPU figures stay
    // absent.
    if (auto runner = GPUPolicyRunner::make(device, data, batchSize); runner && runner->runPass()) {
        std::vector<double> gpuSamples;
        bool allRan = true;
        // Stops at the first failed pass. That pass still adds a sample, but the samples are then
        // discarded because allRan is false.
        for (int i = 0; i < kGPUTimedPasses && allRan; ++i) {
            const auto start = Clock::now();
            allRan = runner->runPass();
            gpuSamples.push_back(msSince(start));
        }
        if (allRan) {
            const auto gpuStats = DSRLatencyStatsMs::from(gpuSamples);
            const auto gpuOutputs = runner->outputs();
            float diff = 0;
            for (size_t i = 0; i < cpuOutputs.size() && i < gpuOutputs.size(); ++i) {
                const float d = std::fabs(cpuOutputs[i] - gpuOutputs[i]);
                // NaN needs its own test because d > diff is false for it. Once diff is NaN, no
                // later finite value replaces it, so a single bad output decides the result.
                if (std::isnan(d) || d > diff) diff = d;
            }
            // A non-finite output cannot agree with anything.
            if (!std::isfinite(diff)) diff = std::numeric_limits<float>::max();
            m.gpuP50Ms = gpuStats.p50Ms;
            m.gpuP95Ms = gpuStats.p95Ms;
            m.maxAbsDiff = diff;
        }
    }
    if (sink == 1.2345e30f) std::printf("%g\n", static_cast<double>(sink));
    return decide(m);
}

// Each batch size gets its own data and its own runner, so nothing measured for 64 agents carries
// over in buffers to the run for 256.
DSRHardwareAdaptiveInferenceProof DSRHardwareAdaptiveInference::runPhysicalRoutingProof(
    const std::shared_ptr<gpu::Device>& device) {
    DSRHardwareAdaptiveInferenceProof proof;
    proof.inputFeatures = inputDim;
    proof.hiddenUnits = hiddenDim;
    proof.outputActions = outputDim;
    proof.batch64 = compareBatch(64, device);
    proof.batch256 = compareBatch(256, device);
    proof.cloudTokenCostUSD = 0;
    return proof;
}
