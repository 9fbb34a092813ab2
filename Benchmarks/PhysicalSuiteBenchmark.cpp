// The physical benchmark suite as `vellam-hardware suite` runs it by default: full sizes, 10 s of frame
// pacing, without and with the runtime's proofs, on the default device. The suite is itself a
// measurement of minutes, so each variant runs once; every step's own time is a counter, to show where
// the time goes. Target: the whole run under 2 minutes on 8 lavapipe cores. A smoke run takes the quick
// sizes and half a second of frame pacing.
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"

#include "Platform/GPU/Device.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_FullBaseline(benchmark::State& state) {
    const bool proofs = state.range(0) != 0;
    const auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    using Sizes = DSRBenchmarkSuite::DSRSuiteSizes;
    const auto sizes = vellambench::fullOrSmoke(Sizes{}, Sizes::quick());
    for (auto _ : state) {
        const auto receipt = DSRBenchmarkSuite::runFullBaseline(
            vellambench::fullOrSmoke(10.0, 0.5), proofs, device, sizes, [&](const DSRBenchmarkSuite::DSRSuiteStepDone& step) {
                state.counters[step.name + " s"] = step.seconds;
            });
        benchmark::DoNotOptimize(receipt);
    }
}
BENCHMARK(BM_FullBaseline)->Arg(0)->Arg(1)->ArgName("proofs")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
