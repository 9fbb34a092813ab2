// Triangles of the primitive shapes, made from their parameters. Vertex counts: plain box 24, sphere
// (n + 1)², cylinder and cone 4 (n + 1), pyramid 16, plane 4 (n the segments around), so the usual
// estimates of a primitive's size are its true size here; a chamfered box has 6 (2 s + 2)² vertices.
// Every triangle winds counter-clockwise seen from outside.

#include "Platform/Scene/Scene.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace plat::scene {
namespace {

struct MeshBuilder {
    TriangleMesh mesh;

    MeshBuilder() { mesh.elements.resize(1); }

    uint32_t vertex(plat::float3 position, plat::float3 normal) {
        mesh.positions.push_back(position);
        mesh.normals.push_back(normal);
        return static_cast<uint32_t>(mesh.positions.size() - 1);
    }
    void triangle(uint32_t a, uint32_t b, uint32_t c) {
        auto& indices = mesh.elements.front().indices;
        indices.insert(indices.end(), {a, b, c});
    }
    void reserve(size_t vertices, size_t triangles) {
        mesh.positions.reserve(vertices);
        mesh.normals.reserve(vertices);
        mesh.elements.front().indices.reserve(triangles * 3);
    }
};

constexpr int64_t kLeastAround = 3;

size_t segmentsAround(int64_t requested) { return static_cast<size_t>(std::max(requested, kLeastAround)); }

float angleAt(size_t step, size_t steps) { return 2.0f * plat::kPiF * static_cast<float>(step) / static_cast<float>(steps); }

// The six faces, each with two in-face axes whose cross product is the outward normal.
struct BoxFace {
    int normalAxis;
    float sign;
    int uAxis, vAxis;
};
constexpr std::array<BoxFace, 6> kBoxFaces{{
    {0, 1.0f, 1, 2}, {0, -1.0f, 2, 1}, {1, 1.0f, 2, 0}, {1, -1.0f, 0, 2}, {2, 1.0f, 0, 1}, {2, -1.0f, 1, 0},
}};

// Face coordinates along one axis: the two corners of a plain box; a chamfered box adds the rounded
// band at each end, which the face covers up to the edge's midway angle.
std::vector<float> boxCoordinates(float half, float radius, size_t segments) {
    if (radius <= 0.0f) return {-half, half};
    std::vector<float> out;
    out.reserve(2 * segments + 2);
    for (size_t k = 0; k <= segments; ++k) out.push_back(-half + radius * static_cast<float>(k) / static_cast<float>(segments));
    for (size_t k = 0; k <= segments; ++k) out.push_back(half - radius + radius * static_cast<float>(k) / static_cast<float>(segments));
    return out;
}

TriangleMesh boxMesh(const BoxShape& box) {
    const plat::float3 half{std::fabs(box.width) / 2, std::fabs(box.height) / 2, std::fabs(box.length) / 2};
    // A radius no larger than the smallest half side keeps the flat parts from turning inside out.
    float radius = std::clamp(box.chamferRadius, 0.0f, std::min({half.x, half.y, half.z}));
    if (!(radius > 0.0001f)) radius = 0.0f;
    const size_t segments = static_cast<size_t>(std::max<int64_t>(box.chamferSegmentCount, 1));
    const plat::float3 inner = half - plat::float3(radius);

    MeshBuilder b;
    for (const BoxFace& face : kBoxFaces) {
        const std::vector<float> us = boxCoordinates(half[face.uAxis], radius, segments);
        const std::vector<float> vs = boxCoordinates(half[face.vAxis], radius, segments);
        const auto first = static_cast<uint32_t>(b.mesh.positions.size());
        for (float v : vs) {
            for (float u : us) {
                plat::float3 p{0.0f};
                p[face.normalAxis] = face.sign * half[face.normalAxis];
                p[face.uAxis] = u;
                p[face.vAxis] = v;
                if (radius == 0.0f) {
                    plat::float3 n{0.0f};
                    n[face.normalAxis] = face.sign;
                    b.vertex(p, n);
                } else {
                    // Pushed out from the inner box by the radius along the way from it.
                    const plat::float3 q = glm::clamp(p, -inner, inner);
                    const plat::float3 n = glm::normalize(p - q);
                    b.vertex(q + radius * n, n);
                }
            }
        }
        const auto row = static_cast<uint32_t>(us.size());
        for (uint32_t j = 0; j + 1 < vs.size(); ++j) {
            for (uint32_t i = 0; i + 1 < row; ++i) {
                const uint32_t v00 = first + j * row + i;
                b.triangle(v00, v00 + 1, v00 + row + 1);
                b.triangle(v00, v00 + row + 1, v00 + row);
            }
        }
    }
    return std::move(b.mesh);
}

TriangleMesh sphereMesh(const SphereShape& sphere) {
    const size_t n = segmentsAround(sphere.segmentCount);
    MeshBuilder b;
    b.reserve((n + 1) * (n + 1), 2 * n * n);
    for (size_t i = 0; i <= n; ++i) {
        const float theta = plat::kPiF * static_cast<float>(i) / static_cast<float>(n);
        for (size_t j = 0; j <= n; ++j) {
            const float phi = angleAt(j, n);
            const plat::float3 normal{std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)};
            b.vertex(sphere.radius * normal, normal);
        }
    }
    const auto row = static_cast<uint32_t>(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t upper = i * row + j;
            const uint32_t lower = upper + row;
            b.triangle(lower, lower + 1, upper + 1);
            b.triangle(lower, upper + 1, upper);
        }
    }
    return std::move(b.mesh);
}

// A cylinder or a cone: the side's bottom and top rings, then a cap ring on each end.
TriangleMesh frustumMesh(float topRadius, float bottomRadius, float height, int64_t radialSegments) {
    const size_t n = segmentsAround(radialSegments);
    const float y = height / 2;
    MeshBuilder b;
    b.reserve(4 * (n + 1), 2 * n + 2 * (n - 2));
    // The side's normal leans outward-up by how much the radius shrinks over the height.
    const float rise = bottomRadius - topRadius;
    for (const auto& [radius, ringY] : std::array{std::pair{bottomRadius, -y}, std::pair{topRadius, y}}) {
        for (size_t j = 0; j <= n; ++j) {
            const float phi = angleAt(j, n);
            const plat::float3 around{std::sin(phi), 0.0f, std::cos(phi)};
            plat::float3 normal = around * height + plat::float3(0.0f, rise, 0.0f);
            const float length = glm::length(normal);
            normal = length > 0.0f ? normal / length : around;
            b.vertex({radius * around.x, ringY, radius * around.z}, normal);
        }
    }
    const auto row = static_cast<uint32_t>(n + 1);
    for (uint32_t j = 0; j < n; ++j) {
        b.triangle(j, j + 1, row + j + 1);
        b.triangle(j, row + j + 1, row + j);
    }
    for (const auto& [radius, capY] : std::array{std::pair{topRadius, y}, std::pair{bottomRadius, -y}}) {
        const auto first = static_cast<uint32_t>(b.mesh.positions.size());
        for (size_t j = 0; j <= n; ++j) {
            const float phi = angleAt(j, n);
            b.vertex({radius * std::sin(phi), capY, radius * std::cos(phi)}, {0.0f, capY >= 0.0f ? 1.0f : -1.0f, 0.0f});
        }
        const bool facesUp = capY >= 0.0f;
        // A fan over the ring; its last vertex repeats the first.
        for (uint32_t j = 1; j + 1 < n; ++j) {
            if (facesUp) b.triangle(first, first + j, first + j + 1);
            else b.triangle(first, first + j + 1, first + j);
        }
    }
    return std::move(b.mesh);
}

TriangleMesh pyramidMesh(const PyramidShape& pyramid) {
    const float hx = pyramid.width / 2, hy = pyramid.height / 2, hz = pyramid.length / 2;
    // Base corners counter-clockwise seen from above.
    const std::array<plat::float3, 4> corners{{{-hx, -hy, hz}, {hx, -hy, hz}, {hx, -hy, -hz}, {-hx, -hy, -hz}}};
    const plat::float3 apex{0.0f, hy, 0.0f};
    MeshBuilder b;
    b.reserve(16, 6);
    const plat::float3 down{0.0f, -1.0f, 0.0f};
    for (const auto& c : corners) b.vertex(c, down);
    b.triangle(0, 2, 1);
    b.triangle(0, 3, 2);
    for (size_t k = 0; k < 4; ++k) {
        const plat::float3 a = corners[k], c = corners[(k + 1) % 4];
        plat::float3 normal = glm::cross(c - a, apex - a);
        const float length = glm::length(normal);
        normal = length > 0.0f ? normal / length : plat::float3(0.0f, 1.0f, 0.0f);
        const uint32_t first = b.vertex(a, normal);
        b.vertex(c, normal);
        b.vertex(apex, normal);
        b.triangle(first, first + 1, first + 2);
    }
    return std::move(b.mesh);
}

TriangleMesh planeMesh(const PlaneShape& plane) {
    const float hx = plane.width / 2, hy = plane.height / 2;
    const plat::float3 normal{0.0f, 0.0f, 1.0f};
    MeshBuilder b;
    b.reserve(4, 2);
    b.vertex({-hx, -hy, 0.0f}, normal);
    b.vertex({hx, -hy, 0.0f}, normal);
    b.vertex({hx, hy, 0.0f}, normal);
    b.vertex({-hx, hy, 0.0f}, normal);
    b.triangle(0, 1, 2);
    b.triangle(0, 2, 3);
    return std::move(b.mesh);
}

// A mesh's own first position and normal sources; a normal source that does not match the positions
// one for one is left out.
TriangleMesh meshOf(const MeshShape& shape) {
    TriangleMesh out;
    const GeometrySource* positions = nullptr;
    const GeometrySource* normals = nullptr;
    for (const auto& source : shape.sources) {
        if (source.semantic == SourceSemantic::vertex && !positions) positions = &source;
        if (source.semantic == SourceSemantic::normal && !normals) normals = &source;
    }
    if (positions) out.positions = positions->vectors;
    if (normals && normals->vectors.size() == out.positions.size()) out.normals = normals->vectors;
    out.elements = shape.elements;
    return out;
}

}  // namespace

TriangleMesh Geometry::triangles() const {
    return std::visit(
        [](const auto& shape) -> TriangleMesh {
            using S = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<S, MeshShape>) return meshOf(shape);
            if constexpr (std::is_same_v<S, BoxShape>) return boxMesh(shape);
            if constexpr (std::is_same_v<S, SphereShape>) return sphereMesh(shape);
            if constexpr (std::is_same_v<S, CylinderShape>) {
                return frustumMesh(shape.radius, shape.radius, shape.height, shape.radialSegmentCount);
            }
            if constexpr (std::is_same_v<S, ConeShape>) {
                return frustumMesh(shape.topRadius, shape.bottomRadius, shape.height, shape.radialSegmentCount);
            }
            if constexpr (std::is_same_v<S, PyramidShape>) return pyramidMesh(shape);
            if constexpr (std::is_same_v<S, PlaneShape>) return planeMesh(shape);
        },
        shape_);
}

std::vector<GeometrySource> Geometry::sources(SourceSemantic semantic) const {
    if (const auto* mesh = std::get_if<MeshShape>(&shape_)) {
        std::vector<GeometrySource> out;
        for (const auto& source : mesh->sources) {
            if (source.semantic == semantic) out.push_back(source);
        }
        return out;
    }
    TriangleMesh mesh = triangles();
    return {GeometrySource{semantic, semantic == SourceSemantic::vertex ? std::move(mesh.positions) : std::move(mesh.normals)}};
}

}  // namespace plat::scene
