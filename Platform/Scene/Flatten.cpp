// Flattening a subtree: every geometry's triangles moved into the root's space and appended to one
// mesh, with the triangles of equal materials gathered in one element.

#include "Platform/Scene/Scene.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace plat::scene {
namespace {

// Builds a single childless node out of a whole subtree. collectParts walks the tree depth first
// and pairs each geometry with its matrix to the root; flattenedClone then turns the parts into
// triangles and passes them one by one to a shared Merged, whose arrays grow with each append. The
// finished arrays are moved into the clone's geometry at the end.
struct Part {
    const Geometry* geometry;
    plat::float4x4 toRoot;
};

void collectParts(const Node& node, const plat::float4x4& toRoot, std::vector<Part>& out) {
    if (node.geometry) out.push_back({node.geometry.get(), toRoot});
    // The child's own transform stands on the right, so it applies before those of its ancestors.
    for (const Node& child : node.childNodes()) collectParts(child, toRoot * child.transform, out);
}

struct Merged {
    std::vector<plat::float3> positions;
    std::vector<plat::float3> normals;
    std::vector<Material> materials;
    std::vector<GeometryElement> elements;
    bool allHaveNormals = true;

    // Keeps materials and elements in step: index i in one belongs to index i in the other. The
    // returned reference lasts only until the next new material, since emplace_back may move the
    // elements.
    GeometryElement& elementFor(const Material& material) {
        for (size_t i = 0; i < materials.size(); ++i) {
            if (materials[i] == material) return elements[i];
        }
        materials.push_back(material);
        return elements.emplace_back();
    }

    void append(const TriangleMesh& mesh, const std::vector<Material>& partMaterials, const plat::float4x4& toRoot) {
        const size_t base = positions.size();
        // Subtracting on the right avoids an overflowing sum; this same check keeps base within
        // the limit.
        if (mesh.positions.size() > std::numeric_limits<uint32_t>::max() - base) {
            throw std::length_error("a flattened mesh holds at most 2^32 - 1 vertices");
        }
        // The inverse transpose keeps normals perpendicular under uneven scale: with x doubled,
        // (1, 1, 0) becomes (0.5, 1, 0) before it is normalized.
        const plat::float3x3 normalMatrix = glm::transpose(glm::inverse(plat::float3x3(toRoot)));
        for (const plat::float3& p : mesh.positions) positions.push_back(plat::float3(toRoot * plat::float4(p, 1.0f)));
        if (mesh.normals.size() == mesh.positions.size()) {
            for (const plat::float3& n : mesh.normals) {
                const plat::float3 moved = normalMatrix * n;
                const float length = glm::length(moved);
                // A transform that squashes a direction to nothing keeps the normal as it was.
                normals.push_back(std::isfinite(length) && length > 0.0f ? moved / length : n);
            }
        } else {
            allHaveNormals = false;
        }
        const size_t count = mesh.positions.size();
        for (size_t e = 0; e < mesh.elements.size(); ++e) {
            // Materials repeat when there are fewer of them than elements: with two, element 2
            // takes material 0.
            const Material material = partMaterials.empty() ? Material{} : partMaterials[e % partMaterials.size()];
            auto& target = elementFor(material).indices;
            const auto& indices = mesh.elements[e].indices;
            // Whole triangles only, and only those whose corners exist.
            for (size_t t = 0; t + 2 < indices.size(); t += 3) {
                if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count) continue;
                // Part indices start at zero, so base shifts them: after 24 earlier vertices,
                // index 3 becomes 27.
                for (size_t k = 0; k < 3; ++k) target.push_back(static_cast<uint32_t>(base + indices[t + k]));
            }
        }
    }
};

}  // namespace

Node Node::flattenedClone() const {
    Node clone;
    clone.transform = transform;
    clone.castsShadow = castsShadow;
    clone.categoryBitMask = categoryBitMask;

    std::vector<Part> parts;
    // Starts from the identity because the clone keeps the root's transform; including it here
    // would apply it twice.
    collectParts(*this, plat::float4x4(1.0f), parts);
    if (parts.empty()) return clone;

    std::vector<TriangleMesh> meshes;
    meshes.reserve(parts.size());
    size_t vertexCount = 0;
    for (const Part& part : parts) {
        meshes.push_back(part.geometry->triangles());
        vertexCount += meshes.back().positions.size();
    }
    Merged merged;
    merged.positions.reserve(vertexCount);
    merged.normals.reserve(vertexCount);
    for (size_t i = 0; i < parts.size(); ++i) merged.append(meshes[i], parts[i].geometry->materials(), parts[i].toRoot);

    MeshShape shape;
    shape.sources.push_back({SourceSemantic::vertex, std::move(merged.positions)});
    // Normals only when every part had them: a partial stream would not line up with the positions.
    if (merged.allHaveNormals) shape.sources.push_back({SourceSemantic::normal, std::move(merged.normals)});
    shape.elements = std::move(merged.elements);
    clone.geometry = std::make_shared<Geometry>(std::move(shape), std::move(merged.materials));
    return clone;
}

}  // namespace plat::scene
