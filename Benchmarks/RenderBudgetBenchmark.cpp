// The thermal render budget's per-frame work: choosing the render profile from the three readings
// (target: under 10 µs), culling a crowd for one frame, and batching a small static scene into chunks
// (done once when a scene loads, so measured for scale rather than against a frame budget).
#include "DrumveilCreatorStudio/RenderBudget/KivCameraConeCrowdCullerV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivStaticChunkBatcherV1300.hpp"
#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"

#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

void RenderProfileDecision(benchmark::State& state) {
    // Walks every tier's condition so no single branch is all that is timed.
    const double frames[] = {10.0, 22.0, 22.01, 30.0};
    int64_t i = 0;
    for (auto _ : state) {
        const auto profile = KivThermalBudgetControllerV1300::evaluateProfile(i % 5, (i & 8) != 0, frames[i & 3]);
        benchmark::DoNotOptimize(profile);
        ++i;
    }
}
BENCHMARK(RenderProfileDecision);

// Actors on a spiral around the camera, near and far, ahead and behind.
void CrowdCullOneFrame(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<plat::float2> actors;
    std::vector<bool> cloth;
    for (size_t i = 0; i < count; ++i) {
        const float angle = 0.7f * static_cast<float>(i);
        const float radius = 1.0f + 30.0f * static_cast<float>(i) / static_cast<float>(count);
        actors.push_back({radius * std::cos(angle), radius * std::sin(angle)});
        cloth.push_back(i % 3 == 0);
    }
    const auto profile = KivThermalBudgetControllerV1300::evaluateProfile(0, false, 16);
    int64_t frame = 0;
    for (auto _ : state) {
        auto decisions = KivCameraConeCrowdCullerV1300::evaluateCrowd(actors, cloth, {0, 0}, {0.3f, 1}, profile, frame++);
        benchmark::DoNotOptimize(decisions.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(CrowdCullOneFrame)->Arg(64)->Arg(1024);

// A small static scene: a grid of props, each a box with a sphere and a cylinder on it.
void BatchSmallScene(benchmark::State& state) {
    using namespace plat::scene;
    auto box = std::make_shared<Geometry>(BoxShape{1, 1, 1, 0.05f, 2});
    auto sphere = std::make_shared<Geometry>(SphereShape{0.3f, 12});
    auto cylinder = std::make_shared<Geometry>(CylinderShape{0.1f, 1, 12});
    std::vector<Node> props;
    for (int i = 0; i < state.range(0); ++i) {
        Node prop(box);
        prop.transform = glm::translate(plat::float4x4(1.0f), plat::float3(static_cast<float>(i % 8) * 2, 0, static_cast<float>(i / 8) * 2));
        Node top(sphere);
        top.transform = glm::translate(plat::float4x4(1.0f), plat::float3(0, 0.8f, 0));
        prop.addChildNode(top);
        prop.addChildNode(Node(cylinder));
        props.push_back(std::move(prop));
    }
    int64_t chunks = 0;
    for (auto _ : state) {
        auto result = KivStaticChunkBatcherV1300::batchStaticNodes(props, 4096, 2, true);
        chunks = result.receipt.batchedChunkCount;
        benchmark::DoNotOptimize(result.chunks.data());
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BatchSmallScene)->Arg(64);

}  // namespace
