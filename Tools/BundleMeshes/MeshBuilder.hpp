#pragma once
// Procedural mesh building for the bundle's meshes, and the mesh-file writer.
// - A MeshBuilder collects triangles (counter-clockwise seen from outside, y up) with per-vertex
//   colour and material; every primitive takes a model transform, so parts compose into objects.
// - writeDVMS cuts the triangles into meshlets of at most 256 vertices and 128 triangles and writes
//   them in the mesh file format, version 1 or 2.
// - Build-time only: nothing here runs in the game.

#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <vector>

namespace VellamBundle {

using plat::float2;
using plat::float3;
using plat::float4x4;

struct Material {
    float3 color{1, 1, 1};
    float roughness = 0.5f;  // stored in fifteenths
    float metallic = 0.0f;   // stored in fifteenths
    bool emissive = false;
};

struct Vertex {
    float3 pos;
    float3 normal;
    float2 uv;
    Material material;
};

class MeshBuilder {
public:
    uint32_t addVertex(const float3& pos, const float3& normal, const float2& uv, const Material& m);
    void addTriangle(uint32_t a, uint32_t b, uint32_t c);

    // Axis-aligned box of the given half extents around the origin, flat faces.
    void box(const float4x4& model, const float3& halfExtents, const Material& m);
    // Box whose edges and corners are rounded with `radius`; `steps` subdivisions per face edge.
    void roundedBox(const float4x4& model, const float3& halfExtents, float radius, int steps, const Material& m);
    // Surface of revolution about +y through (radius, y) profile points from bottom to top; a point
    // of radius 0 closes the surface there. `smooth` shares normals around the axis.
    void lathe(const float4x4& model, const std::vector<float2>& profile, int segments, const Material& m,
               bool smooth = true);
    void cylinder(const float4x4& model, float radiusBottom, float radiusTop, float height, int segments,
                  const Material& m, bool caps = true);
    void sphere(const float4x4& model, float radius, int rings, int segments, const Material& m);
    // A tube through `path` with a radius per point and closed ends.
    void tube(const std::vector<float3>& path, const std::vector<float>& radii, int sides, const Material& m,
              const float3& upHint = float3(0, 1, 0));
    // A two-sided leaf blade in the model's x-z plane along +z: `width` across, curled by `curl`
    // (downward sag at the tip) and cut by `slits` notches per side (monstera style).
    void leaf(const float4x4& model, float length, float width, int steps, float curl, const Material& m,
              int slits = 0);
    // A flat-shaded prism of a convex polygon (x, z) from y = 0 to y = height.
    void prism(const float4x4& model, const std::vector<float2>& polygon, float height, const Material& m);

    // Flat-shaded copy: every triangle gets its own vertices with the face normal (for rock and crystal).
    void flatten();
    // Moves every vertex by f(pos) (for organic noise) and recomputes smooth normals from the faces.
    template <typename F>
    void displace(F f) {
        for (auto& v : vertices_) v.pos = f(v.pos);
        recomputeNormals();
    }
    void recomputeNormals();
    // Moves every vertex by d.
    void offset(const float3& d);
    // Lowest y of any vertex.
    float minY() const;

    const std::vector<Vertex>& vertices() const { return vertices_; }
    const std::vector<uint32_t>& triangles() const { return triangles_; }

private:
    std::vector<Vertex> vertices_;
    std::vector<uint32_t> triangles_;
};

// Matrix helpers.
float4x4 translate(const float3& t);
float4x4 rotateX(float radians);
float4x4 rotateY(float radians);
float4x4 rotateZ(float radians);
float4x4 scale(const float3& s);
inline float4x4 scale(float s) { return scale(float3(s, s, s)); }

// The mesh file bytes; version 1 drops colour and material.
std::vector<uint8_t> writeDVMS(const MeshBuilder& mesh, uint32_t version);

// Packs roughness and metallic (0...1) in fifteenths and the emissive flag as the format's float.
float packMaterial(const Material& m);

}  // namespace VellamBundle
