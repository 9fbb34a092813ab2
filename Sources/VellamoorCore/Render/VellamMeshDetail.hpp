#pragma once
// Reduced-detail index lists for the lean render tier: the same vertices, fewer triangles.
// - The simplifier only collapses edges whose removal moves the surface by at most `maxError` of the
//   mesh's extent, and never across the seams where vertices split (colour, normal or uv edges), so
//   silhouettes, flat faces and painted borders stay put.
// - Shadow casters need only the depth silhouette: their list welds vertices by position first, so the
//   seams no longer hold the simplifier back.
// - Pure functions of the mesh's CPU copy; nothing here touches the GPU.

#include <cstdint>
#include <vector>

class VellamLoadedMesh;

// Indices of a simplified version of the mesh with about `share` of its triangles (0 < share ≤ 1),
// or nothing when the simplifier cannot save at least a quarter of them within `maxError`.
std::vector<uint32_t> vellamReducedDetailIndices(const VellamLoadedMesh& mesh, float share, float maxError);

// Indices of a shadow-only version of the triangles `indices` of the mesh (its own or a reduced list;
// positions alone count) with about `share` of them, the surface moved by at most `maxError` in the
// mesh's own units; each index names a vertex of the mesh. Nothing when the list is malformed or
// less than a quarter would be saved.
std::vector<uint32_t> vellamShadowCasterIndices(const VellamLoadedMesh& mesh, const std::vector<uint32_t>& indices,
                                                float share, float maxError);
