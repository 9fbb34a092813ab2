// Writes every mesh the application bundle carries into a resources folder:
//   vellam-bundle-meshes <resources folder>
// Run by the build; prints one line per mesh written.

#include "BundleMeshes/BundleMeshCatalog.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/ToolMain.hpp"

#include <cstdio>
#include <filesystem>

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path resources = argv[1];
    for (const auto& mesh : VellamBundle::bundleMeshes()) {
        const auto builder = VellamBundle::buildBundleMesh(mesh);
        const auto bytes = VellamBundle::writeDVMS(builder, mesh.version);
        const auto path = resources / mesh.folder / mesh.fileName;
        plat::writeFileAtomically(path, bytes);
        std::printf("%-52s %6zu triangles %8zu bytes\n", (mesh.folder + "/" + mesh.fileName).c_str(),
                    builder.triangles().size() / 3, bytes.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-bundle-meshes", 1, [&] { return run(argc, argv); });
}
