#pragma once
// Platform/Scene — a small scene graph held on the CPU, for code that arranges, measures and merges
// static scenery before anything reaches the GPU.
// - Nodes are values: a node owns its children, and copying a node copies its subtree. Geometries are
//   shared between nodes (std::shared_ptr), so copies stay cheap; changing a shared geometry shows in
//   every node holding it.
// - A geometry is a primitive shape given by its parameters (box, sphere, cylinder, cone, pyramid,
//   plane) or a mesh of its own (sources of positions and normals, triangle elements). A primitive's
//   triangles are made from its parameters when they are asked for; nothing is cached.
// - `flattenedClone` merges a subtree into one node with one mesh geometry, the triangles of equal
//   materials in one element, so the subtree draws in as few calls as it has distinct materials. The
//   clone's materials are copies: changing them never reaches the subtree's geometries.
// - Not thread-safe; a node tree belongs to one thread at a time. Nothing here fails at run time but a
//   flattened mesh past 2^32 − 1 vertices (32-bit indices), which throws std::length_error.

#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace plat::scene {

// How a material's colour meets what is behind it; the raw values are the ones scene files use.
enum class BlendMode : int64_t { alpha = 0, add = 1, subtract = 2, multiply = 3, screen = 4, replace = 5, max = 6 };

struct Material {
    plat::float3 diffuse{1.0f, 1.0f, 1.0f};
    float transparency = 1.0f;  // 1 opaque … 0 invisible
    BlendMode blendMode = BlendMode::alpha;
    bool isDoubleSided = false;

    bool operator==(const Material&) const = default;
};

enum class SourceSemantic { vertex, normal };

// One attribute stream of a mesh, one vector per vertex.
struct GeometrySource {
    SourceSemantic semantic = SourceSemantic::vertex;
    std::vector<plat::float3> vectors;

    int64_t vectorCount() const { return static_cast<int64_t>(vectors.size()); }
    bool operator==(const GeometrySource&) const = default;
};

// A triangle list into the sources (three indices per triangle), drawn with one material.
struct GeometryElement {
    std::vector<uint32_t> indices;

    int64_t triangleCount() const { return static_cast<int64_t>(indices.size() / 3); }
    bool operator==(const GeometryElement&) const = default;
};

// Primitive shapes, centred on the origin, sizes in metres. Segment counts below the shape's least
// (3 around, 1 for a chamfer) are taken as that least when triangles are made.
struct BoxShape {
    float width = 1.0f, height = 1.0f, length = 1.0f;
    float chamferRadius = 0.0f;
    int64_t chamferSegmentCount = 5;
};
struct SphereShape {
    float radius = 0.5f;
    int64_t segmentCount = 48;
};
struct CylinderShape {
    float radius = 0.5f, height = 1.0f;
    int64_t radialSegmentCount = 48;
};
struct ConeShape {
    float topRadius = 0.0f, bottomRadius = 0.5f, height = 1.0f;
    int64_t radialSegmentCount = 48;
};
struct PyramidShape {  // square base on y = −height/2, apex above its centre
    float width = 1.0f, height = 1.0f, length = 1.0f;
};
struct PlaneShape {  // in the x-y plane, facing +z
    float width = 1.0f, height = 1.0f;
};
// A mesh given vertex by vertex: element i is drawn with material i modulo the material count.
struct MeshShape {
    std::vector<GeometrySource> sources;
    std::vector<GeometryElement> elements;
};

using GeometryShape = std::variant<MeshShape, BoxShape, SphereShape, CylinderShape, ConeShape, PyramidShape, PlaneShape>;

// A shape's triangles: positions and normals one per vertex, one element per material slot.
struct TriangleMesh {
    std::vector<plat::float3> positions;
    std::vector<plat::float3> normals;  // empty when the mesh has none
    std::vector<GeometryElement> elements;
};

class Geometry {
public:
    explicit Geometry(GeometryShape shape, std::vector<Material> materials = {Material{}})
        : shape_(std::move(shape)), materials_(std::move(materials)) {}
    // One shape made in place: moving a whole variant from a temporary makes GCC warn that the mesh
    // alternative's lists may be read uninitialised.
    template <typename Shape>
        requires(!std::is_same_v<std::decay_t<Shape>, GeometryShape> && std::is_constructible_v<GeometryShape, Shape>)
    explicit Geometry(Shape&& shape, std::vector<Material> materials = {Material{}})
        : shape_(std::in_place_type<std::decay_t<Shape>>, std::forward<Shape>(shape)), materials_(std::move(materials)) {}

    const GeometryShape& shape() const { return shape_; }
    std::vector<Material>& materials() { return materials_; }
    const std::vector<Material>& materials() const { return materials_; }

    // The sources of one semantic, in order: a mesh's own, a primitive's from its triangles.
    std::vector<GeometrySource> sources(SourceSemantic semantic) const;
    TriangleMesh triangles() const;

private:
    GeometryShape shape_;
    std::vector<Material> materials_;
};

class Node {
public:
    Node() = default;
    explicit Node(std::shared_ptr<Geometry> geometry) : geometry(std::move(geometry)) {}

    std::shared_ptr<Geometry> geometry;          // none for a grouping node
    plat::float4x4 transform{1.0f};              // from this node's space to its parent's
    bool castsShadow = true;
    int64_t categoryBitMask = 1;                 // which lights and cameras see the node

    const std::vector<Node>& childNodes() const { return children_; }
    std::vector<Node>& childNodes() { return children_; }
    void addChildNode(Node child) { children_.push_back(std::move(child)); }

    // A node with this node's transform, shadow switch and category mask and no children, whose
    // geometry holds the triangles of this node and its whole subtree in this node's space (none when
    // the subtree has no geometry).
    Node flattenedClone() const;

private:
    std::vector<Node> children_;
};

}  // namespace plat::scene
