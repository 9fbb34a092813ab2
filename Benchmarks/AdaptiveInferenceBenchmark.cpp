// One batch of the agents' policy network on each path: the CPU pass (single-threaded OpenBLAS, 32-bit
// floats) and the fused GPU kernel end to end (command buffer, dispatch and wait), for 64 and 256 agents.
#include "DrumveilSiliconRuntime/LivingWorld/DSRHardwareAdaptiveInference.hpp"

#include "Platform/GPU/Device.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_PolicyBatchCPU(benchmark::State& state) {
    const int64_t batch = state.range(0);
    const auto data = dsr::neural::makePolicyData(batch);
    std::vector<float> hidden, outputs;
    for (auto _ : state) {
        dsr::neural::runCPUPass(data, batch, hidden, outputs);
        benchmark::DoNotOptimize(outputs.data());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PolicyBatchCPU)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_PolicyBatchGPU(benchmark::State& state) {
    const int64_t batch = state.range(0);
    const auto data = dsr::neural::makePolicyData(batch);
    const auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError(("no Vulkan device: " + plat::gpu::Device::systemDefaultFailure()).c_str());
        return;
    }
    auto runner = dsr::neural::GPUPolicyRunner::make(device, data, batch);
    if (!runner) {
        state.SkipWithError(("the fused kernel cannot run on " + device->name() + " (it needs 16-bit storage)").c_str());
        return;
    }
    for (auto _ : state) {
        if (!runner->runPass()) {
            state.SkipWithError("a GPU pass failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PolicyBatchGPU)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
