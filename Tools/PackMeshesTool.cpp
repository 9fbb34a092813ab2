// Packs a mesh folder's fifteen board meshes into its archive, as the game does, when the archive is not
// packed from exactly the files there:
//   vellam-pack-meshes <JungleVault folder>
// `cmake --install` runs it over the installed folder, so the installed archive records the installed
// files (the copy keeps their times only to the second) and an installed game only reads it. A board
// mesh that is neither a readable file there nor in the archive fails it (exit 1), so no install
// goes without one.

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <cstdio>
#include <filesystem>

namespace {

int run(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s <JungleVault folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const uint64_t before = plat::failureCount("vellam.meshVault");
    // Without a device nothing is loaded; no landmark folder is read.
    const VellamoorMeshVault vault(nullptr, folder, std::filesystem::path());
    if (plat::failureCount("vellam.meshVault") != before) {
        std::fprintf(stderr, "vellam-pack-meshes: %s\n", plat::recentFailures().back().reason.c_str());
        return 1;
    }
    if (!vault.missingBoardMeshes().empty()) {
        std::fprintf(stderr, "vellam-pack-meshes: the board's meshes are missing: %s\n", vault.missingBoardMeshes().c_str());
        return 1;
    }
    if (const auto& receipt = vault.dvpakStreamReceipt()) {
        if (!receipt->allSHA256Verified) {
            std::fprintf(stderr, "vellam-pack-meshes: %s does not read back as written\n", receipt->archivePath.c_str());
            return 1;
        }
        std::printf("packed %lld meshes into %s\n", static_cast<long long>(receipt->entryCount), receipt->archivePath.c_str());
    } else {
        std::printf("%s is up to date\n", (folder / std::string(VellamoorMeshVault::kArchiveName)).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-pack-meshes", 1, [&] { return run(argc, argv); });
}
