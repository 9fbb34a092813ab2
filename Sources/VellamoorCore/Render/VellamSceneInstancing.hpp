#pragma once
// What one frame draws: the world turned into mesh instances, point lights and one draw per mesh.
// - Built from scratch every frame on the main thread from the world's state; nothing here writes to
//   the world. The containers are reused from frame to frame so a frame allocates nothing once they
//   have grown.
// - Stems without a loaded mesh are dropped silently; more than the ring's capacity cuts the stems
//   later in string order.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/MathTypes.hpp"
#include "VellamoorCore/Render/VellamRenderShaders.hpp"

class VellamoorWorld;
class VellamoorMeshVault;
class VellamLoadedMesh;

struct VellamSceneDraw {
    std::shared_ptr<const VellamLoadedMesh> mesh;
    int64_t firstInstance = 0;
    int64_t instanceCount = 0;
    // 1 when no instance mirrors the mesh, -1 when every one does, 0 when they differ (or one is flat).
    int handedness = 1;
};

// How one instance looks, as the mesh shaders read it.
struct VellamInstanceLook {
    plat::float3 tint{1.0f};
    float roughOverride = -1.0f;  // below 0: the mesh's own roughness
    float animMode = 0.0f;        // vertex animation: 0 none, 1 sway, 2 slither, 3 spin and bob; 10 marks a tile
    float phase = 0.0f;           // the animation's phase (a tile's number)
    float emissiveBoost = 0.0f;
    float tintMix = 0.0f;
    float pbrSlice = 0.0f;        // the material bank's texture slice
    float uvScale = 1.0f;
    float normalStrength = 1.0f;
    float sssWrap = 0.0f;
};

struct VellamSceneInstances {
    // Stem -> instances in the order they were pushed; iterated in ascending stem order.
    std::map<std::string, std::vector<VellamInstanceGPU>, std::less<>> instanceMap;
    std::vector<VellamPointLightGPU> lights;
    std::vector<VellamSceneDraw> drawList;

    // Empties every list but keeps the storage.
    void clear();
    void push(std::string_view stem, const plat::float4x4& matrix, const VellamInstanceLook& look);
    size_t instanceCount(std::string_view stem) const;
};

// RotY(a, s) at p: rotation about y by a radians with uniform scale s, translated to p.
plat::float4x4 vellamRotY(float a, float s, plat::float3 p);

// Rungs of a ladder whose ends lie `length` apart: none up to 0.25, else one per 1.04 (rounded half
// away from zero), at least two.
int64_t vellamLadderRungCount(float length);

// Fills the instance map and the light list from the world (the draw list is left empty).
// Landmarks and seat totems consult the vault for their meshes.
void buildVellamSceneInstances(const VellamoorWorld& world, const VellamoorMeshVault& vault,
                               const std::map<std::string, float, std::less<>>& canonicalTargetHeights,
                               VellamSceneInstances& out);

// Copies the instances of every stem with a loaded mesh, in ascending stem order, into `ring`
// (capacity records) and fills the draw list. Returns the number of records written.
int64_t packVellamDrawList(VellamSceneInstances& scene, const VellamoorMeshVault& vault, VellamInstanceGPU* ring,
                           int64_t capacity);
