#pragma once
// Every mesh the application bundle carries: the board's fifteen pieces ("JungleVault"), the three
// landmarks, the six hero-kit showcase meshes and the sibling title's three hero props
// ("GoldenVaultPack"). Each is modelled in code as
// the object its name says, in the units the renderer places it with (a tile column 1.07 high,
// a die of edge 1 centred on its origin, a ladder rung one unit along +y, a coil one unit along +z).

#include "BundleMeshes/MeshBuilder.hpp"

#include <functional>
#include <string>
#include <vector>

namespace VellamBundle {

struct BundleMesh {
    std::string folder;    // sub-folder of the resources folder
    std::string fileName;  // with the ".dvmesh" extension
    uint32_t version;      // mesh file version
    bool standsOnGround;   // built standing on y = 0 (everything but the die)
    std::function<MeshBuilder()> build;
};

const std::vector<BundleMesh>& bundleMeshes();

// Builds one mesh, set down on y = 0 when it stands on the ground.
MeshBuilder buildBundleMesh(const BundleMesh& mesh);

}  // namespace VellamBundle
