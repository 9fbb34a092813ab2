/*
 * Derives shorter triangle lists over a mesh's existing vertices with meshoptimizer. Both public
 * functions refuse unusable input, turn the wanted share into a target index count and drop a
 * result that saves too little, so an empty list means no reduced version, not nothing to draw.
 */
#include "VellamoorCore/Render/VellamMeshDetail.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "VellamoorCore/Render/VellamMeshFormat.hpp"

namespace {

// Later code indexes the vertex array with these values unchecked, so each must be in range.
bool wellFormed(const VellamLoadedMesh& mesh, const std::vector<uint32_t>& indices) {
    if (indices.size() < 3 || indices.size() % 3 != 0 || mesh.vertices.empty()) return false;
    return std::all_of(indices.begin(), indices.end(), [&](uint32_t i) { return i < mesh.vertices.size(); });
}

size_t targetIndexCount(size_t indexCount, float share) {
    // Rounding whole triangles keeps a multiple of 3: 1200 indices at share 0.1 give 40 triangles,
    // or 120 indices.
    return std::max<size_t>(3, static_cast<size_t>(std::lround(indexCount / 3 * share)) * 3);
}

}  // namespace

std::vector<uint32_t> vellamReducedDetailIndices(const VellamLoadedMesh& mesh, float share, float maxError) {
    const auto& indices = mesh.indices;
    const auto& vertices = mesh.vertices;
    // The negated comparison also turns away a share that is NaN.
    if (!(share > 0.0f) || share >= 1.0f || !wellFormed(mesh, indices)) return {};
    const size_t target = targetIndexCount(indices.size(), share);
    std::vector<uint32_t> reduced(indices.size());
    const size_t count =
        meshopt_simplify(reduced.data(), indices.data(), indices.size(), &vertices[0].posAndPad.x, vertices.size(),
                         sizeof(VellamGPUVertex), target, maxError, 0, nullptr);
    // Of 1200 indices, a result of 900 is still accepted and 903 is not.
    if (count == 0 || count * 4 > indices.size() * 3) return {};
    reduced.resize(count);
    return reduced;
}

std::vector<uint32_t> vellamShadowCasterIndices(const VellamLoadedMesh& mesh, const std::vector<uint32_t>& indices,
                                                float share, float maxError) {
    const auto& vertices = mesh.vertices;
    if (!(share > 0.0f) || share >= 1.0f || !(maxError >= 0.0f) || !wellFormed(mesh, indices)) return {};
    // Every corner names the first vertex at its position: the triangles then share their edges
    // across the colour, normal and uv seams.
    std::vector<uint32_t> welded(indices.size());
    meshopt_generateShadowIndexBuffer(welded.data(), indices.data(), indices.size(), &vertices[0].posAndPad.x,
                                      vertices.size(), sizeof(float) * 3, sizeof(VellamGPUVertex));
    // A two-sided card welds into two copies of each triangle (front and back), which the simplifier
    // would collapse away together; depth needs one of them.
    std::vector<uint32_t> single;
    single.reserve(welded.size());
    std::set<std::array<uint32_t, 3>> seen;
    for (size_t t = 0; t < welded.size(); t += 3) {
        std::array<uint32_t, 3> corners{welded[t], welded[t + 1], welded[t + 2]};
        std::sort(corners.begin(), corners.end());
        // Sorting makes the key blind to winding: 5 2 9 and its back 9 2 5 both become 2 5 9, so
        // the second is skipped. The first is copied with its corners unsorted.
        if (corners[0] == corners[1] || corners[1] == corners[2] || !seen.insert(corners).second) continue;
        single.insert(single.end(), welded.begin() + static_cast<std::ptrdiff_t>(t),
                      welded.begin() + static_cast<std::ptrdiff_t>(t) + 3);
    }
    welded = std::move(single);
    if (welded.empty()) return {};
    // Only the named vertices are handed on: the simplifier would still see the others at the same
    // positions as seams and keep them in place.
    constexpr uint32_t kUnused = ~0u;
    std::vector<uint32_t> compactOf(vertices.size(), kUnused);
    std::vector<uint32_t> originalOf;
    std::vector<float> positions;
    // Numbers vertices by first use: 7 3 7 becomes 0 1 0, and originalOf holds 7 3 for the way
    // back.
    for (uint32_t& i : welded) {
        if (compactOf[i] == kUnused) {
            compactOf[i] = static_cast<uint32_t>(originalOf.size());
            originalOf.push_back(i);
            const auto& p = vertices[i].posAndPad;
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        i = compactOf[i];
    }
    // The simplifier takes its error relative to the extent: 0.02 allowed over an extent of 4 is
    // passed as 0.005. A zero extent would break that division.
    const float extent = meshopt_simplifyScale(positions.data(), originalOf.size(), sizeof(float) * 3);
    if (!(extent > 0.0f) || !std::isfinite(extent)) return {};
    const size_t target = targetIndexCount(indices.size(), share);
    std::vector<uint32_t> reduced(indices.size());
    const size_t count = meshopt_simplify(reduced.data(), welded.data(), welded.size(), positions.data(),
                                          originalOf.size(), sizeof(float) * 3, target, maxError / extent, 0, nullptr);
    // Measured against the list as given, so triangles dropped as duplicates count as saved.
    if (count == 0 || count * 4 > indices.size() * 3) return {};
    reduced.resize(count);
    // Back to the mesh's own numbering, so the list works with its full vertex array.
    for (uint32_t& i : reduced) i = originalOf[i];
    return reduced;
}
