// Taking the hardware manifest on the main thread, the way a tool or the game does: Linux's readings,
// the GPU block from the Vulkan device (made once beforehand, as a caller holds it) and the display
// rate through SDL. The whole manifest must stay under 50 ms. The parts are timed apart to show where
// the time goes.
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

#include "Platform/GPU/Device.hpp"
#include "Platform/System/HostFacts.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_ManifestWithGPU(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        auto manifest = DSRHardwareCapabilityManifest::discover(device);
        benchmark::DoNotOptimize(manifest);
    }
}
BENCHMARK(BM_ManifestWithGPU)->Unit(benchmark::kMillisecond);

void BM_ManifestWithoutGPU(benchmark::State& state) {
    for (auto _ : state) {
        auto manifest = DSRHardwareCapabilityManifest::discover(nullptr);
        benchmark::DoNotOptimize(manifest);
    }
}
BENCHMARK(BM_ManifestWithoutGPU)->Unit(benchmark::kMillisecond);

void BM_HostReadings(benchmark::State& state) {
    for (auto _ : state) {
        auto readings = DSRHostReadings::live();
        benchmark::DoNotOptimize(readings);
    }
}
BENCHMARK(BM_HostReadings)->Unit(benchmark::kMicrosecond);

void BM_GPUBlock(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        auto gpu = dsrGPUCapabilities(device);
        benchmark::DoNotOptimize(gpu);
    }
}
BENCHMARK(BM_GPUBlock)->Unit(benchmark::kMicrosecond);

void BM_DisplayRefresh(benchmark::State& state) {
    for (auto _ : state) {
        auto hz = plat::host::mainDisplayRefreshHz();
        benchmark::DoNotOptimize(hz);
    }
}
BENCHMARK(BM_DisplayRefresh)->Unit(benchmark::kMicrosecond);

// The governor reads the machine at every call; a frame loop may ask once per frame.
void BM_GovernorLiveBudget(benchmark::State& state) {
    for (auto _ : state) {
        auto budget = DSRThermalAndMemoryGovernor::currentBudget();
        benchmark::DoNotOptimize(budget);
    }
}
BENCHMARK(BM_GovernorLiveBudget)->Unit(benchmark::kMicrosecond);

}  // namespace
