/*
 * Decides whether a triangle mesh is closed and, if so, which winding faces outwards. Nearly equal
 * positions are first welded through a hash grid, then each directed edge must occur once and be
 * matched by its reverse. The surviving triangles are joined into connected pieces with findRoot,
 * and the signs of the pieces' volumes are compared. A failed check returns open at once, and
 * later steps rely on the earlier ones having passed.
 */
#include "VellamoorCore/Render/VellamMeshClosure.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

struct CellKey {
    int64_t x, y, z;
    bool operator==(const CellKey&) const = default;
};

// Unsigned arithmetic wraps, so large products are well defined. Different cells may share a hash;
// CellKey's equality tells them apart.
struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Each step points a node at its grandparent, which shortens later searches. In the chain 3, 2, 1,
// 0 a search from 3 links 3 to 1 and ends at 0.
uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

VellamSurfaceClosure vellamSurfaceClosure(std::span<const plat::float3> positions, std::span<const uint32_t> indices) {
    using Closure = VellamSurfaceClosure;
    if (indices.empty() || indices.size() % 3 != 0) return Closure::open;

    // Welding: positions closer than a millionth of the mesh's size are one (parts placed by sines and
    // cosines meet a rounding error apart). A grid of that cell size, each position checked against
    // the representatives in its own and the neighbouring cells.
    plat::float3 lo(0.0f), hi(0.0f);
    for (size_t i = 0; i < positions.size(); ++i) {
        const plat::float3 p = positions[i];
        // Infinite or not-a-number coordinates would spoil the bounds and make the cast to integer
        // cells undefined. Positions that no index uses are checked too.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return Closure::open;
        lo = i == 0 ? p : glm::min(lo, p);
        hi = i == 0 ? p : glm::max(hi, p);
    }
    // The lower limit keeps the division below valid when the positions all coincide.
    const double tolerance = std::max(1e-6 * glm::length(glm::dvec3(hi) - glm::dvec3(lo)), 1e-30);
    std::vector<uint32_t> weldedId(positions.size());
    std::vector<plat::float3> welded;
    std::unordered_map<CellKey, std::vector<uint32_t>, CellKeyHash> cells;
    cells.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const glm::dvec3 p(positions[i]);
        // Measured from lo, and with a tolerance of at least a millionth of the diagonal, cell
        // numbers stay between 0 and about a million.
        const glm::dvec3 q = glm::floor((p - glm::dvec3(lo)) / tolerance);
        const CellKey cell{static_cast<int64_t>(q.x), static_cast<int64_t>(q.y), static_cast<int64_t>(q.z)};
        std::optional<uint32_t> match;
        // A cell is one tolerance wide, so a position within reach lies at most one cell away on
        // each axis.
        for (int64_t dx = -1; dx <= 1 && !match; ++dx) {
            for (int64_t dy = -1; dy <= 1 && !match; ++dy) {
                for (int64_t dz = -1; dz <= 1 && !match; ++dz) {
                    const auto it = cells.find({cell.x + dx, cell.y + dy, cell.z + dz});
                    if (it == cells.end()) continue;
                    for (const uint32_t id : it->second) {
                        // Compared with the group's first position only, so groups cannot creep:
                        // at 0, 0.8 and 1.6 tolerances the second joins the first and the third
                        // starts its own.
                        if (glm::length(glm::dvec3(welded[id]) - p) <= tolerance) {
                            match = id;
                            break;
                        }
                    }
                }
            }
        }
        if (!match) {
            match = static_cast<uint32_t>(welded.size());
            welded.push_back(positions[i]);
            cells[cell].push_back(*match);
        }
        weldedId[i] = *match;
    }

    // Each directed edge at most once, and each with its reverse.
    std::vector<uint32_t> triangles;
    triangles.reserve(indices.size());
    std::unordered_map<uint64_t, uint32_t> directedEdges;
    directedEdges.reserve(indices.size());
    // The start vertex fills the upper 32 bits, so 1 to 2 and 2 to 1 are different keys.
    auto edgeKey = [](uint32_t from, uint32_t to) { return (static_cast<uint64_t>(from) << 32) | to; };
    for (size_t t = 0; t < indices.size(); t += 3) {
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
            if (indices[t + k] >= positions.size()) return Closure::open;
            v[k] = weldedId[indices[t + k]];
        }
        // A triangle collapsed by welding is dropped. Kept, (a, a, b) would add a to b and b to a,
        // duplicating the edges of the neighbours that now meet directly.
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) continue;
        for (int k = 0; k < 3; ++k) {
            // A repeat in the same direction means neighbours wound against each other or more
            // than two faces on an edge.
            if (++directedEdges[edgeKey(v[k], v[(k + 1) % 3])] > 1) return Closure::open;
        }
        triangles.insert(triangles.end(), v, v + 3);
    }
    if (triangles.empty()) return Closure::open;
    for (const auto& [key, count] : directedEdges) {
        // The halves are swapped: the end vertex is passed as the start.
        if (!directedEdges.contains(edgeKey(static_cast<uint32_t>(key), static_cast<uint32_t>(key >> 32)))) {
            return Closure::open;
        }
    }

    // The volume each connected piece encloses, measured about the bounds' centre to keep precision.
    std::vector<uint32_t> parent(welded.size());
    std::iota(parent.begin(), parent.end(), 0u);
    // The bounds start again from vertices in kept triangles, so stray positions do not shift the
    // centre or the flatness limit.
    lo = welded[triangles[0]];
    hi = lo;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        const uint32_t a = findRoot(parent, triangles[t]);
        // a stays a root through both joins; if the other vertex already has root a, this assigns
        // a to itself.
        parent[findRoot(parent, triangles[t + 1])] = a;
        parent[findRoot(parent, triangles[t + 2])] = a;
        for (int k = 0; k < 3; ++k) {
            lo = glm::min(lo, welded[triangles[t + k]]);
            hi = glm::max(hi, welded[triangles[t + k]]);
        }
    }
    const glm::dvec3 centre = (glm::dvec3(lo) + glm::dvec3(hi)) * 0.5;
    std::unordered_map<uint32_t, double> volumeOf;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        const glm::dvec3 a = glm::dvec3(welded[triangles[t]]) - centre;
        const glm::dvec3 b = glm::dvec3(welded[triangles[t + 1]]) - centre;
        const glm::dvec3 c = glm::dvec3(welded[triangles[t + 2]]) - centre;
        // Signed tetrahedra from the centre add up to the enclosed volume, positive when faces are
        // counter-clockwise seen from outside: a unit cube gives 1, or -1 with the winding
        // reversed.
        volumeOf[findRoot(parent, triangles[t])] += glm::dot(a, glm::cross(b, c)) / 6.0;
    }
    // A piece without volume (a card made of two faces back to back) shows one face from either side
    // whichever winding is taken as the front.
    const double diagonal = glm::length(glm::dvec3(hi) - glm::dvec3(lo));
    // Scales with the cube of the size, as volume does; for a unit cube it is about 5.2e-9.
    const double flat = 1e-9 * diagonal * diagonal * diagonal;
    int sign = 0;
    for (const auto& [piece, volume] : volumeOf) {
        if (std::abs(volume) <= flat) continue;
        const int s = volume > 0 ? 1 : -1;
        // No single winding fits pieces of opposite sign. A hollow shell whose inner wall faces
        // its cavity also ends here.
        if (sign != 0 && s != sign) return Closure::open;
        sign = s;
    }
    // When each piece is flat, sign is still 0 and the answer is counter-clockwise.
    return sign < 0 ? Closure::clockwiseOutside : Closure::counterClockwiseOutside;
}
