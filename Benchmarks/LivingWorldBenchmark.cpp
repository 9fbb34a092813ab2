// The living world's integrated frame and its autonomous 24-hour history. The frame's neural and district
// parts run on one core; the counters report the engine's own per-part timings of the last frame.
// The frame with the 4096-agent GPU crowd must stay under 2 ms on lavapipe.
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include "Platform/GPU/Device.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_IntegratedFrameWithCrowd4096(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    DSRLivingWorldEngine engine(device, 0xC0FFEE);
    DSRLivingWorldStepTelemetry t;
    for (auto _ : state) {
        t = engine.stepIntegratedFrame({12.0f, -8.0f}, 1.0f / 60.0f, 1.0 / 60.0);
        benchmark::DoNotOptimize(t);
    }
    state.counters["crowdMs"] = t.gpuCrowdStepMs;
    state.counters["neuralMs"] = t.neural256StepMs;
    state.counters["districtMs"] = t.districtEcologyMs;
    state.counters["visible"] = static_cast<double>(t.visibleEntitiesNearCamera);
}
BENCHMARK(BM_IntegratedFrameWithCrowd4096)->Unit(benchmark::kMicrosecond);

void BM_CrowdPhysicalProof(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    DSRGPUCrowdSimProof proof;
    for (auto _ : state) {
        proof = DSRGPUDrivenCrowdSim::runPhysicalProof(device, 1 << 20);
        benchmark::DoNotOptimize(proof);
    }
    state.counters["p50_1024Ms"] = proof.agentCount1024P50Ms;
    state.counters["p50_4096Ms"] = proof.agentCount4096P50Ms;
    state.counters["p95_4096Ms"] = proof.agentCount4096P95Ms;
}
BENCHMARK(BM_CrowdPhysicalProof)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IntegratedFrameWithoutDevice(benchmark::State& state) {
    DSRLivingWorldEngine engine(nullptr, 0xC0FFEE);
    DSRLivingWorldStepTelemetry t;
    for (auto _ : state) {
        t = engine.stepIntegratedFrame({12.0f, -8.0f}, 1.0f / 60.0f, 1.0 / 60.0);
        benchmark::DoNotOptimize(t);
    }
    state.counters["neuralMs"] = t.neural256StepMs;
    state.counters["districtMs"] = t.districtEcologyMs;
}
BENCHMARK(BM_IntegratedFrameWithoutDevice);

// The acceptance run itself: 24 simulated hours, the save-and-restore check and 600 timed frames (ten
// seconds at 60 Hz; a smoke run times six) with the crowd when a device is at hand; the counters are the
// receipt's figures.
void BM_SimulationAcceptanceBenchmark(benchmark::State& state) {
    auto device = state.range(0) != 0 ? plat::gpu::Device::systemDefault() : nullptr;
    DSRLivingWorldBenchmarkReceipt receipt;
    for (auto _ : state) {
        receipt = DSRLivingWorldBenchmark::runSimulationAcceptanceBenchmark(device, vellambench::fullOrSmoke(600, 6));
        benchmark::DoNotOptimize(receipt);
    }
    state.counters["frameP50Ms"] = receipt.integratedFrameStatsMs.p50Ms;
    state.counters["frameP99Ms"] = receipt.integratedFrameStatsMs.p99Ms;
    state.counters["missesOver16_67"] = static_cast<double>(receipt.deadlineMissCountOver16_67ms);
    state.counters["peakMB"] = receipt.peakPhysFootprintMB;
    state.counters["exactMatch"] = receipt.saveRestoreExactMatch ? 1 : 0;
    state.counters["snapshotBytes"] = static_cast<double>(receipt.saveRestorePayloadBytes);
    state.counters["historyEvents"] = static_cast<double>(receipt.historyEventsRecorded);
}
BENCHMARK(BM_SimulationAcceptanceBenchmark)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AutonomousHistory24h(benchmark::State& state) {
    for (auto _ : state) {
        DSRLivingWorldEngine engine(nullptr, 0xD15C0);
        engine.simulateAutonomousWorldHistory(24.0);
        benchmark::DoNotOptimize(engine.totalMigrations());
    }
}
BENCHMARK(BM_AutonomousHistory24h)->Unit(benchmark::kMillisecond);

}  // namespace
