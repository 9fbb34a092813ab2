// Writes every mesh the application bundle carries into a resources folder:
//   vellam-bundle-meshes <resources folder>
// Run by the build; prints one line per mesh written.

#include "BundleMeshes/BundleMeshCatalog.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path resources = argv[1];
    try {
        for (const auto& mesh : VellamBundle::bundleMeshes()) {
            const auto builder = VellamBundle::buildBundleMesh(mesh);
            const auto bytes = VellamBundle::writeDVMS(builder, mesh.version);
            const auto path = resources / mesh.folder / mesh.fileName;
            plat::writeFileAtomically(path, bytes);
            std::printf("%-52s %6zu triangles %8zu bytes\n", (mesh.folder + "/" + mesh.fileName).c_str(),
                        builder.triangles().size() / 3, bytes.size());
        }
    } catch (const plat::DomainError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
