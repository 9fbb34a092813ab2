// Loading the sibling title's three hero props out of their pack archive: one read of the archive,
// the three entries unpacked and checked, each read by the hero kit's version-2 loader. The target is
// under 20 ms for the three. A second case adds the GPU buffers the loader makes on the default device.
#include "BundleMeshes/BundleMeshCatalog.hpp"
#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"
#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/GPU/GPU.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;

// Owns a temporary folder for the whole run: the constructor writes the hero mesh files and packs
// them, the destructor deletes everything.
struct HeroArchive {
    fs::path folder;
    fs::path archive;
    // Sum of the unpacked mesh file sizes, not the archive's size on disk; loadThree bases its
    // throughput on it.
    int64_t rawBytes = 0;

    HeroArchive() {
        std::random_device rd;
        // The random suffix keeps two runs at the same time from sharing, and then deleting, one
        // folder.
        folder = fs::temp_directory_path() / ("hero_bench_" + std::to_string(rd()));
        for (const auto& m : VellamBundle::bundleMeshes()) {
            for (const auto name : dvpak::gloamfallV90HeroFilenames) {
                // Bundle meshes whose file name is not among the hero names are neither written
                // nor counted.
                if (m.fileName != name) continue;
                const auto bytes = VellamBundle::writeDVMS(VellamBundle::buildBundleMesh(m), m.version);
                plat::writeFileAtomically(folder / "GoldenVaultPack" / m.fileName, bytes);
                rawBytes += static_cast<int64_t>(bytes.size());
            }
        }
        archive = folder / dvpak::kGloamfallHeroArchiveName;
        // Packing has to follow the loop, because it takes the files just written under `folder`
        // as its source.
        dvpak::packGloamfallV90HeroesArchive(nullptr, archive, KivHeroAssetFolders{std::nullopt, std::nullopt, folder});
    }
    ~HeroArchive() {
        // The error_code overload reports a failed delete through `ec` instead of throwing out of
        // a destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Built on the first call and shared by both cases; the static's destructor removes the folder at
// program exit.
HeroArchive& heroArchive() {
    static HeroArchive h;
    return h;
}

// A null `device` measures reading, unpacking and decoding alone. The archive is fetched before
// the loop, so building it is never timed.
void loadThree(benchmark::State& state, const std::shared_ptr<plat::gpu::Device>& device) {
    auto& h = heroArchive();
    int64_t triangles = 0;
    for (auto _ : state) {
        const auto archive = plat::readFileBytes(h.archive);
        if (!archive) {
            state.SkipWithError("archive missing");
            break;
        }
        // Reset on each pass, so the counter shows one load's triangles rather than a sum over
        // iterations.
        triangles = 0;
        for (const auto name : dvpak::gloamfallV90HeroFilenames) {
            const auto bytes = dvpak::extractEntryData(name, std::span<const uint8_t>(*archive),
                                                       KivBlenderHeroKitCatalogV1040::kMaxHeroFileBytes);
            // A failed extraction becomes an empty mesh, so it and a failed decode end in the same
            // error below.
            auto mesh = bytes ? KivBlenderHeroKitCatalogV1040::decodeDVMSv2(*bytes, std::string(name)) : std::nullopt;
            if (!mesh) {
                state.SkipWithError("a hero mesh did not load");
                break;
            }
            triangles += mesh->audit.triangleCount;
            if (device) {
                // Both handles go out of scope within the pass, so letting go of them is timed
                // along with the creation.
                auto vertices = device->newBuffer(mesh->vertices.data(), mesh->vertices.size() * sizeof(KivHeroVertexV1040),
                                                  plat::gpu::StorageMode::shared);
                auto indices = device->newBuffer(mesh->indices.data(), mesh->indices.size() * sizeof(uint32_t),
                                                 plat::gpu::StorageMode::shared);
                benchmark::DoNotOptimize(vertices);
                benchmark::DoNotOptimize(indices);
            }
            benchmark::DoNotOptimize(mesh);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * h.rawBytes);
    state.counters["triangles"] = double(triangles);
}

void BM_LoadThreeHeroMeshesFromArchive(benchmark::State& state) { loadThree(state, nullptr); }

void BM_LoadThreeHeroMeshesIntoGPUBuffers(benchmark::State& state) {
    // Obtained before loadThree starts its loop, which keeps device start-up out of the
    // measurement.
    const auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    loadThree(state, device);
}

}  // namespace

BENCHMARK(BM_LoadThreeHeroMeshesFromArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThreeHeroMeshesIntoGPUBuffers)->Unit(benchmark::kMillisecond);
