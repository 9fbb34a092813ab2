// Packing the bundle's fifteen board meshes into the pack archive (write, verify) and reading one back.
#include "BundleMeshes/BundleMeshCatalog.hpp"
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// Both benchmarks read the same mesh files, written once into a folder this object owns: the
// constructor fills it and the destructor deletes it, with any archive packed there.
struct BoardMeshes {
    fs::path folder;
    std::vector<fs::path> files;
    int64_t rawBytes = 0;

    BoardMeshes() {
        std::random_device rd;
        // The random suffix keeps two runs on one machine from writing into, or deleting, each
        // other's folder.
        folder = fs::temp_directory_path() / ("dvpak_bench_" + std::to_string(rd()));
        for (const auto& m : VellamBundle::bundleMeshes()) {
            if (m.folder != "JungleVault") continue;
            const auto bytes = VellamBundle::writeDVMS(VellamBundle::buildBundleMesh(m), m.version);
            files.push_back(folder / m.fileName);
            plat::writeFileAtomically(files.back(), bytes);
            // Sums the sizes before packing, which the pack benchmark's throughput is based on.
            rawBytes += static_cast<int64_t>(bytes.size());
        }
    }
    ~BoardMeshes() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

BoardMeshes& meshes() {
    // Built on the first call, which both benchmarks make before their timed loops, and destroyed
    // at program exit.
    static BoardMeshes m;
    return m;
}

void BM_PackBoardMeshes(benchmark::State& state) {
    auto& m = meshes();
    const fs::path archive = m.folder / "JungleRelicVault.dvpak";
    // Declared outside the loop so the last pass's savings can be reported after it.
    KivDVPakStreamReceiptV1085 receipt;
    for (auto _ : state) {
        receipt = KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(m.files, archive, nullptr);
        if (!receipt.allSHA256Verified) state.SkipWithError("archive did not verify");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * m.rawBytes);
    state.counters["savingsPct"] = receipt.compressionSavingsPct;
}

void BM_ExtractOneMesh(benchmark::State& state) {
    auto& m = meshes();
    const fs::path archive = m.folder / "JungleRelicVault.dvpak";
    // Packs its own archive, untimed, so this benchmark also works when a filter runs it alone.
    KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(m.files, archive, nullptr);
    for (auto _ : state) {
        auto bytes = KivDVPakBinaryArchiveStreamerV1085::extractEntryData("Vellam_RoyalBevelDie_V1", archive,
                                                                                 uint64_t(1) << 30);
        if (!bytes) state.SkipWithError("entry missing");
        benchmark::DoNotOptimize(bytes);
    }
}

}  // namespace

BENCHMARK(BM_PackBoardMeshes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractOneMesh)->Unit(benchmark::kMillisecond);
