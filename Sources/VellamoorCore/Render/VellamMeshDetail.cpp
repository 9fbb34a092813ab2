#include "VellamoorCore/Render/VellamMeshDetail.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>

#include "VellamoorCore/Render/VellamMeshFormat.hpp"

std::vector<uint32_t> vellamReducedDetailIndices(const VellamLoadedMesh& mesh, float share, float maxError) {
    const auto& indices = mesh.indices;
    const auto& vertices = mesh.vertices;
    if (!(share > 0.0f) || share >= 1.0f || indices.size() < 3 || indices.size() % 3 != 0 || vertices.empty()) return {};
    for (const uint32_t i : indices) {
        if (i >= vertices.size()) return {};
    }
    const size_t target = std::max<size_t>(3, static_cast<size_t>(std::lround(indices.size() / 3 * share)) * 3);
    std::vector<uint32_t> reduced(indices.size());
    const size_t count =
        meshopt_simplify(reduced.data(), indices.data(), indices.size(), &vertices[0].posAndPad.x, vertices.size(),
                         sizeof(VellamGPUVertex), target, maxError, 0, nullptr);
    if (count == 0 || count * 4 > indices.size() * 3) return {};
    reduced.resize(count);
    return reduced;
}
