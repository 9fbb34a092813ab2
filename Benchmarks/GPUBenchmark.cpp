// The GPU layer's start-up costs: making a device, synthesising the PBR material arrays (kernel
// compile, dispatch and mip chains) and building the mesh vault from the bundle's meshes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "BundleMeshes/BundleMeshCatalog.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/GPU/GPU.hpp"
#include "SmokeRun.hpp"
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

namespace {

namespace fs = std::filesystem;

void BM_DeviceCreation(benchmark::State& state) {
    // Lavapipe keeps a small allocation from each instance made. Unloaded with the last instance, it leaves
    // a leak that LeakSanitizer cannot name, so the suppressions file cannot excuse it: in a smoke run (the
    // sanitized build) one device holds the driver loaded. A measurement loads it on every creation.
    const auto keptLoaded = vellambench::smokeRun() ? plat::gpu::Device::systemDefault() : nullptr;
    for (auto _ : state) {
        auto device = plat::gpu::Device::create({});
        if (!device) {
            state.SkipWithError("no Vulkan device");
            return;
        }
        benchmark::DoNotOptimize(device.get());
    }
}
BENCHMARK(BM_DeviceCreation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PBRSynthesis(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto queue = device->newCommandQueue("pbr");
    const auto size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        auto arrays = VellamKivPBRAndIBLBank::synthesizeArrays(device, queue, size);
        if (!arrays) {
            state.SkipWithError("synthesis failed");
            return;
        }
        state.counters["synthesisLatencyMs"] = arrays->synthesisLatencyMs;
    }
}
BENCHMARK(BM_PBRSynthesis)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bundle's meshes written once into a fresh folder pair, removed at exit.
struct BundleFolders {
    fs::path root;
    BundleFolders() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("vault_bench_" + std::to_string(rd()));
        for (const auto& m : VellamBundle::bundleMeshes()) {
            plat::writeFileAtomically(root / m.folder / m.fileName,
                                      VellamBundle::writeDVMS(VellamBundle::buildBundleMesh(m), m.version));
        }
    }
    ~BundleFolders() { fs::remove_all(root); }
};

void BM_VaultLoad(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    static BundleFolders folders;
    for (auto _ : state) {
        VellamoorMeshVault vault(device, folders.root / "JungleVault", folders.root / "GoldenVaultPack");
        if (!vault.missingBoardMeshes().empty()) {
            state.SkipWithError(("the board's meshes are missing: " + vault.missingBoardMeshes()).c_str());
            break;
        }
        state.counters["meshes"] = static_cast<double>(vault.meshes().size());
        state.counters["fromArchive"] = static_cast<double>(vault.dvpakExtractedCount());
    }
}
BENCHMARK(BM_VaultLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
