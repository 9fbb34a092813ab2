// The mesh file reader: a mesh it gives holds only triangles whose corners lie in its vertex table.

#include "FuzzTarget.hpp"

#include "BundleMeshes/MeshBuilder.hpp"
#include "VellamoorCore/Render/VellamMeshFormat.hpp"

#include <algorithm>

// Decodes the input once for each setting of groundNormalize; a refusal under one setting still
// lets the other be tried.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> input(data, size);
    for (const bool groundNormalize : {true, false}) {
        const auto mesh = VellamDVMS::decode(input, "fuzz", false, groundNormalize);
        if (!mesh) continue;
        // The count is tested above zero before the cast, so a negative one cannot pass as a huge
        // size.
        check(mesh->vertexCount > 0 && mesh->vertices.size() == static_cast<size_t>(mesh->vertexCount),
              "vertex table differs from its count");
        // Emptiness needs its own test, since 0 % 3 is 0 and an empty list would pass as whole
        // triangles.
        check(!mesh->indices.empty() && mesh->indices.size() % 3 == 0, "index list is not whole triangles");
        // Indices count from zero: with 4 vertices, 3 is the last one accepted and 4 fails.
        check(std::all_of(mesh->indices.begin(), mesh->indices.end(),
                          [&](uint32_t i) { return i < mesh->vertices.size(); }),
              "an index lies outside the vertex table");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using namespace VellamBundle;
    const Material stone{{0.6f, 0.55f, 0.5f}, 0.8f, 0.0f, false};
    const Material gold{{1.0f, 0.8f, 0.3f}, 0.3f, 1.0f, true};
    MeshBuilder box;
    box.box(translate({0, 0.5f, 0}), {0.5f, 0.5f, 0.5f}, stone);
    MeshBuilder sphere;  // more vertices than one meshlet holds
    sphere.sphere(scale(1.0f), 0.7f, 12, 24, gold);
    MeshBuilder crystal;
    crystal.prism(rotateY(0.3f), {{0, 0}, {1, 0}, {0.5f, 1}}, 2.0f, gold);
    crystal.flatten();

    std::vector<Input> out;
    for (const MeshBuilder* mesh : {&box, &sphere, &crystal}) {
        // Three shapes, each written in versions 1 and 2, give six seeds.
        for (const uint32_t version : {1u, 2u}) out.push_back(writeDVMS(*mesh, version));
    }
    return out;
}
