#pragma once
// Hardware-adaptive inference of the agents' policy network (16 inputs, 128 rectified hidden units,
// 8 outputs, no biases): the CPU path in 32-bit floats on single-threaded OpenBLAS against the GPU
// path, one fused compute kernel reading 16-bit weights and inputs and accumulating in 32-bit floats.
// The routing proof measures both for 64 and 256 agents, checks that they agree and names the faster.
// - Everything runs on the calling thread; each GPU pass is committed and waited for.
// - Nothing fails: a missing device or any GPU problem (no 16-bit storage, a kernel that does not
//   build, a buffer refused) gives the CPU-only comparison.

#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat::gpu {
class Buffer;
class CommandQueue;
class ComputePipeline;
class Device;
}  // namespace plat::gpu

class DSRHardwareAdaptiveInference final {
public:
    static constexpr int64_t inputDim = 16;
    static constexpr int64_t hiddenDim = 128;
    static constexpr int64_t outputDim = 8;

    DSRHardwareAdaptiveInference() = delete;

    // compareBatch for 64 and then 256 agents, with the three dimensions and a cloud cost of 0.
    static DSRHardwareAdaptiveInferenceProof runPhysicalRoutingProof(const std::shared_ptr<plat::gpu::Device>& device);

private:
    static DSRNeuralBatchComparison compareBatch(int64_t batchSize, const std::shared_ptr<plat::gpu::Device>& device);
};

// The pieces of the comparison, for its tests and benchmarks.
namespace dsr::neural {

// The deterministic network data, row-major 32-bit floats.
struct PolicyData {
    std::vector<float> inputs;         // batch × 16
    std::vector<float> firstWeights;   // 16 × 128
    std::vector<float> secondWeights;  // 128 × 8
};
PolicyData makePolicyData(int64_t batchSize);

// One CPU pass: H = max(X·W1, 0), Y = H·W2. `hidden` and `outputs` are resized as needed.
void runCPUPass(const PolicyData& data, int64_t batchSize, std::vector<float>& hidden, std::vector<float>& outputs);

// The fused GPU kernel with its buffers for one batch size. Made once, run many times.
class GPUPolicyRunner {
public:
    // Nothing when the device lacks 16-bit storage or the kernel, pipeline, queue or a buffer fails.
    static std::optional<GPUPolicyRunner> make(const std::shared_ptr<plat::gpu::Device>& device,
                                               const PolicyData& data, int64_t batchSize);
    // One pass, committed and waited for; false when it could not be encoded or did not complete.
    bool runPass();
    // The output buffer: batch × 8 floats.
    std::vector<float> outputs() const;
    uint64_t inputBufferBytes() const;
    uint64_t outputBufferBytes() const;

private:
    GPUPolicyRunner() = default;
    std::shared_ptr<plat::gpu::CommandQueue> queue_;
    std::shared_ptr<plat::gpu::ComputePipeline> pipeline_;
    std::shared_ptr<plat::gpu::Buffer> inputs_, firstWeights_, secondWeights_, outputs_;
    uint32_t batchSize_ = 0;
};

// The timings and difference a comparison is decided from; the GPU members are absent without a GPU
// result.
struct Measurements {
    int64_t batchSize = 0;
    double cpuP50Ms = 0;
    double cpuP95Ms = 0;
    std::optional<double> gpuP50Ms;
    std::optional<double> gpuP95Ms;
    std::optional<double> maxAbsDiff;
};
// The GPU wins only when its median is strictly smaller; agreement means a difference below 0.02.
DSRNeuralBatchComparison decide(const Measurements& m);

}  // namespace dsr::neural
