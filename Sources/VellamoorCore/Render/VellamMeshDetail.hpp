#pragma once
// Reduced-detail index lists for the lean render tier: the same vertices, fewer triangles.
// - The simplifier only collapses edges whose removal moves the surface by at most `maxError` of the
//   mesh's extent, and never across the seams where vertices split (colour, normal or uv edges), so
//   silhouettes, flat faces and painted borders stay put.
// - Pure function of the mesh's CPU copy; nothing here touches the GPU.

#include <cstdint>
#include <vector>

class VellamLoadedMesh;

// Indices of a simplified version of the mesh with about `share` of its triangles (0 < share ≤ 1),
// or nothing when the simplifier cannot save at least a quarter of them within `maxError`.
std::vector<uint32_t> vellamReducedDetailIndices(const VellamLoadedMesh& mesh, float share, float maxError);
