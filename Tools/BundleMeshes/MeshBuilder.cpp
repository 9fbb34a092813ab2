// The procedural primitives (boxes, rounded boxes, spheres, prisms), normal recomputation, and the
// mesh-file writer that cuts the triangles into meshlets.
#include "BundleMeshes/MeshBuilder.hpp"

#include "Platform/Core/ByteIO.hpp"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace VellamBundle {
namespace {

// One full turn in radians: kTau / 2 is the half turn used for pole-to-pole sweeps, kTau / 8 the
// 45 degrees a rounded box edge spans on each of its two faces.
constexpr float kTau = 6.2831853f;

float3 transformPoint(const float4x4& m, const float3& p) { return float3(m * plat::float4(p, 1.0f)); }

// Renormalises because the normal matrix changes lengths when the model scales. A zero vector
// falls back to +y instead of dividing by zero.
float3 transformNormal(const plat::float3x3& normalMatrix, const float3& n) {
    const float3 t = normalMatrix * n;
    const float len = glm::length(t);
    return len > 0 ? t / len : float3(0, 1, 0);
}

// The inverse transpose keeps normals perpendicular to their surface under uneven scaling, where
// the model matrix itself would tilt them. It needs an invertible model, so no axis may be scaled
// to 0.
plat::float3x3 normalMatrixOf(const float4x4& m) { return glm::transpose(glm::inverse(plat::float3x3(m))); }

// Expects a unit vector. The helper axis switches from y to x once v is within about 26 degrees of
// the y axis, because the cross product of nearly parallel vectors is too short to normalise
// reliably.
float3 anyPerpendicular(const float3& v) {
    const float3 a = std::abs(v.y) < 0.9f ? float3(0, 1, 0) : float3(1, 0, 0);
    return glm::normalize(glm::cross(v, a));
}

}  // namespace

// These helpers each build a matrix on its own. In a product the rightmost factor acts first, so
// translate(t) * rotateY(a) turns the shape about its own origin and then moves it.
float4x4 translate(const float3& t) { return glm::translate(float4x4(1.0f), t); }
float4x4 rotateX(float radians) { return glm::rotate(float4x4(1.0f), radians, float3(1, 0, 0)); }
float4x4 rotateY(float radians) { return glm::rotate(float4x4(1.0f), radians, float3(0, 1, 0)); }
float4x4 rotateZ(float radians) { return glm::rotate(float4x4(1.0f), radians, float3(0, 0, 1)); }
float4x4 scale(const float3& s) { return glm::scale(float4x4(1.0f), s); }

// Appends without looking for an equal vertex, so indices follow insertion order and the shapes
// can note vertices_.size() as a base and compute the rest. The vertex is built as a temporary
// before push_back can move the storage, which tube relies on when it passes a position out of
// vertices_ itself.
uint32_t MeshBuilder::addVertex(const float3& pos, const float3& normal, const float2& uv, const Material& m) {
    vertices_.push_back(Vertex{pos, normal, uv, m});
    return static_cast<uint32_t>(vertices_.size() - 1);
}

// All three indices must already exist, since the positions are read here. The order a, b, c sets
// the facing: the shapes wind counter-clockwise seen from outside, so the cross product points
// outward.
void MeshBuilder::addTriangle(uint32_t a, uint32_t b, uint32_t c) {
    // Collapsed triangles (at the closed ends of lathes and tubes) carry nothing.
    const float3 n = glm::cross(vertices_[b].pos - vertices_[a].pos, vertices_[c].pos - vertices_[a].pos);
    // The squared cross product is four times the squared area. Legs of 0.001 at a right angle
    // give 1e-12 and stay; legs of 0.0001 give 1e-16 and are dropped. The vertices stay in the
    // list either way.
    if (glm::dot(n, n) < 1e-14f) return;
    triangles_.insert(triangles_.end(), {a, b, c});
}

// h holds half extents. Radius 0 with one step leaves two coordinates per axis, so each face is a
// single quad: 24 vertices and 12 triangles, with sharp edges because faces share no vertices.
void MeshBuilder::box(const float4x4& model, const float3& h, const Material& m) {
    roundedBox(model, h, 0.0f, 1, m);
}

// Lays a grid over each of the six faces of the sharp box, then pulls each grid point onto the
// rounded surface. The half extents must be above 0, as the uv divides by them.
void MeshBuilder::roundedBox(const float4x4& model, const float3& h, float radius, int steps, const Material& m) {
    const plat::float3x3 nm = normalMatrixOf(model);
    // The radius cannot exceed the smallest half extent, or the inner box would turn inside out.
    // With all three half extents equal to the radius the inner box shrinks to a point and the
    // result is a sphere.
    radius = std::min({radius, h.x, h.y, h.z});
    const float3 inner = h - float3(radius);
    // Coordinates along one axis: the rounded band sampled evenly in angle, the flat middle linearly.
    auto axisCoords = [&](float half, float in) {
        std::vector<float> c;
        const int bevel = radius > 0 ? std::max(2, steps / 3) : 0;
        // The face plane lies one radius above the inner box, so an offset of radius * tan(angle)
        // is seen from the inner edge at that angle. At k = bevel the angle is 45 degrees and the
        // coordinate reaches the box edge, where the neighbouring face takes over. With steps = 6
        // there are 2 + 7 + 2 = 11 coordinates.
        for (int k = bevel; k > 0; --k) c.push_back(-in - radius * std::tan(float(k) / bevel * kTau / 8));
        const int flat = std::max(1, steps);
        // When the radius uses up the whole half extent, in is 0 and these points coincide;
        // addTriangle drops the empty cells between them.
        for (int k = 0; k <= flat; ++k) c.push_back(-in + 2 * in * float(k) / flat);
        for (int k = 1; k <= bevel; ++k) c.push_back(in + radius * std::tan(float(k) / bevel * kTau / 8));
        (void)half;
        return c;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // Taking the axes in cyclic order makes u cross v point along +axis, which the winding
        // below depends on.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        const auto cu = axisCoords(h[u], inner[u]);
        const auto cv = axisCoords(h[v], inner[v]);
        for (int side = -1; side <= 1; side += 2) {
            const uint32_t base = static_cast<uint32_t>(vertices_.size());
            for (size_t j = 0; j < cv.size(); ++j) {
                for (size_t i = 0; i < cu.size(); ++i) {
                    float3 p;
                    p[axis] = side * h[axis];
                    p[u] = cu[i];
                    p[v] = cv[j];
                    // q is the nearest point of the inner box, and the surface lies one radius
                    // from it along p - q. With h = 1 and radius 0.25, the corner (1, 1, 1) has q
                    // = 0.75 on each axis and lands at about 0.894 on each.
                    const float3 q = glm::clamp(p, -inner, inner);
                    float3 n(0);
                    n[axis] = float(side);
                    float3 pos = p;
                    if (radius > 0) {
                        const float3 d = p - q;
                        const float len = glm::length(d);
                        if (len > 1e-6f) n = d / len;
                        pos = q + n * radius;
                    }
                    // The uv comes from the flat grid, not the rounded position, so it covers 0 to
                    // 1 on each face whatever the radius.
                    const float2 uv((cu[i] / h[u] + 1) * 0.5f, (cv[j] / h[v] + 1) * 0.5f);
                    addVertex(transformPoint(model, pos), transformNormal(nm, n), uv, m);
                }
            }
            const uint32_t row = static_cast<uint32_t>(cu.size());
            for (uint32_t j = 0; j + 1 < cv.size(); ++j) {
                for (uint32_t i = 0; i + 1 < row; ++i) {
                    const uint32_t a = base + j * row + i, b = a + 1, c = a + row + 1, d = a + row;
                    // a, b, c runs counter-clockwise about +axis; the opposite face reverses the
                    // order so that it too faces outward.
                    if (side > 0) {
                        addTriangle(a, b, c);
                        addTriangle(a, c, d);
                    } else {
                        addTriangle(a, c, b);
                        addTriangle(a, d, c);
                    }
                }
            }
        }
    }
}

// Revolves a profile of (radius, height) points around the y axis. The profile must run upwards
// along an outer wall: the direction (0, 1) gives the normal (1, 0), away from the axis, and the
// winding agrees with it. Running it downwards turns the surface inside out.
void MeshBuilder::lathe(const float4x4& model, const std::vector<float2>& profile, int segments, const Material& m,
                        bool smooth) {
    const plat::float3x3 nm = normalMatrixOf(model);
    const size_t n = profile.size();
    if (n < 2) return;
    // Profile normals: the outward perpendicular of the neighbouring segments; a repeated point is
    // a crease, each copy taking the normal of its own side.
    std::vector<float2> normals(n);
    auto segNormal = [&](size_t i) {  // of segment i -> i+1
        const float2 t = profile[i + 1] - profile[i];
        const float len = glm::length(t);
        return len > 0 ? float2(t.y, -t.x) / len : float2(0);
    };
    for (size_t i = 0; i < n; ++i) {
        float2 acc(0);
        // The crease test is exact equality, so a point that differs even slightly from its
        // neighbour is treated as a very short segment and blends the normals across it.
        const bool creaseBefore = i > 0 && profile[i] == profile[i - 1];
        const bool creaseAfter = i + 1 < n && profile[i] == profile[i + 1];
        if (i > 0 && !creaseBefore) acc += segNormal(i - 1);
        if (i + 1 < n && !creaseAfter) acc += segNormal(i);
        const float len = glm::length(acc);
        // A point with no usable segment, such as the middle of three equal points, gets a plain
        // radial normal.
        normals[i] = len > 0 ? acc / len : float2(1, 0);
    }
    // Distance along the profile, later divided by the total so that v runs from 0 to 1 in
    // proportion to length. The floor on the total avoids dividing by 0 when all points coincide.
    std::vector<float> vcoord(n, 0.0f);
    for (size_t i = 1; i < n; ++i) vcoord[i] = vcoord[i - 1] + glm::length(profile[i] - profile[i - 1]);
    const float total = std::max(vcoord.back(), 1e-6f);

    // The last ring point repeats the first exactly (its own uv), so the seam closes without a crack.
    auto ringPoint = [&](size_t i, int k) {
        // The modulo makes k = segments reuse the angle 0 itself, as the cosine and sine of a
        // rounded full turn would differ slightly. recomputeNormals also needs this, because it
        // matches positions exactly.
        const float phi = kTau * float(k % segments) / float(segments);
        return float3(profile[i].x * std::cos(phi), profile[i].y, profile[i].x * std::sin(phi));
    };
    auto ringNormal = [&](size_t i, int k) {
        const float phi = kTau * float(k % segments) / float(segments);
        return float3(normals[i].x * std::cos(phi), normals[i].y, normals[i].x * std::sin(phi));
    };
    if (smooth) {
        const uint32_t base = static_cast<uint32_t>(vertices_.size());
        const uint32_t ring = static_cast<uint32_t>(segments + 1);
        for (size_t i = 0; i < n; ++i) {
            for (int k = 0; k <= segments; ++k) {
                addVertex(transformPoint(model, ringPoint(i, k)), transformNormal(nm, ringNormal(i, k)),
                          float2(float(k) / segments, vcoord[i] / total), m);
            }
        }
        for (uint32_t i = 0; i + 1 < n; ++i) {
            // The two rings of a crease lie on top of each other, so there is no band to fill
            // between them.
            if (profile[i] == profile[i + 1]) continue;
            for (uint32_t k = 0; k < uint32_t(segments); ++k) {
                const uint32_t a = base + i * ring + k, b = a + ring, c = b + 1, d = a + 1;
                // Where one ring sits on the axis its points coincide, so one of these two
                // triangles is empty and addTriangle discards it, leaving a clean fan.
                addTriangle(a, b, c);
                addTriangle(a, c, d);
            }
        }
    } else {
        for (size_t i = 0; i + 1 < n; ++i) {
            if (profile[i] == profile[i + 1]) continue;
            for (int k = 0; k < segments; ++k) {
                const float3 pa = ringPoint(i, k), pb = ringPoint(i + 1, k), pc = ringPoint(i + 1, k + 1),
                             pd = ringPoint(i, k + 1);
                float3 fn = glm::cross(pb - pa, pc - pa);
                // When the upper ring is on the axis, pb and pc coincide and the first cross
                // product vanishes, so the normal comes from the other triangle of the quad.
                if (glm::dot(fn, fn) < 1e-12f) fn = glm::cross(pc - pa, pd - pa);
                fn = glm::normalize(fn);
                const float3 wn = transformNormal(nm, fn);
                const float2 uv(float(k) / segments, vcoord[i] / total);
                // Each facet gets four vertices of its own with one shared normal, which gives the
                // faceted look; the whole facet also shares one uv.
                const uint32_t a = addVertex(transformPoint(model, pa), wn, uv, m);
                const uint32_t b = addVertex(transformPoint(model, pb), wn, uv, m);
                const uint32_t c = addVertex(transformPoint(model, pc), wn, uv, m);
                const uint32_t d = addVertex(transformPoint(model, pd), wn, uv, m);
                addTriangle(a, b, c);
                addTriangle(a, c, d);
            }
        }
    }
}

// Stands on the model's origin and rises along +y. With caps the profile is (0, 0), (rb, 0), (rb,
// 0), (rt, h), (rt, h), (0, h): the doubled rim points are lathe creases that keep the edges
// sharp, and the end segments become the caps. A top radius of 0 makes a cone.
void MeshBuilder::cylinder(const float4x4& model, float radiusBottom, float radiusTop, float height, int segments,
                           const Material& m, bool caps) {
    std::vector<float2> profile;
    if (caps) profile.insert(profile.end(), {float2(0, 0), float2(radiusBottom, 0)});
    profile.push_back(float2(radiusBottom, 0));
    profile.push_back(float2(radiusTop, height));
    if (caps) profile.insert(profile.end(), {float2(radiusTop, height), float2(0, height)});
    lathe(model, profile, segments, m);
}

// A half circle from the bottom pole to the top, the upward order lathe needs for outward normals.
// No point is doubled, so shading is smooth throughout.
void MeshBuilder::sphere(const float4x4& model, float radius, int rings, int segments, const Material& m) {
    std::vector<float2> profile;
    for (int i = 0; i <= rings; ++i) {
        const float t = kTau / 2 * float(i) / rings;
        // The top pole exactly on the axis (the sine of the rounded half turn is not quite 0).
        profile.push_back(float2(i == rings ? 0.0f : radius * std::sin(t), -radius * std::cos(t)));
    }
    lathe(model, profile, segments, m);
}

// Sweeps a circle along the path, with radii giving one radius for each path point. It takes no
// model matrix, so the path is already in mesh space.
void MeshBuilder::tube(const std::vector<float3>& path, const std::vector<float>& radii, int sides, const Material& m,
                       const float3& upHint) {
    const size_t n = path.size();
    if (n < 2) return;
    std::vector<float3> tangents(n);
    for (size_t i = 0; i < n; ++i) {
        const float3 a = path[i > 0 ? i - 1 : 0], b = path[i + 1 < n ? i + 1 : n - 1];
        // Inner points use the direction between their two neighbours, which spreads a bend over
        // the rings; the ends use their one segment. The two points must differ, because a zero
        // vector cannot be normalised.
        tangents[i] = glm::normalize(b - a);
    }
    // Parallel-transported frame, so the rings do not twist.
    float3 side = glm::cross(tangents[0], upHint);
    // A hint parallel to the first tangent gives no side direction, so any perpendicular serves.
    // Otherwise the hint fixes where the ring starts: a quarter of the way round points towards
    // it.
    side = glm::length(side) > 1e-4f ? glm::normalize(side) : anyPerpendicular(tangents[0]);
    const uint32_t base = static_cast<uint32_t>(vertices_.size());
    const uint32_t ring = static_cast<uint32_t>(sides + 1);
    float along = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            // Removing the part along the new tangent carries the previous side over with the
            // least turn. If the path bends so sharply that nothing is left, a fresh perpendicular
            // is taken.
            side = side - tangents[i] * glm::dot(side, tangents[i]);
            side = glm::length(side) > 1e-6f ? glm::normalize(side) : anyPerpendicular(tangents[i]);
            along += glm::length(path[i] - path[i - 1]);
        }
        const float3 up = glm::cross(side, tangents[i]);
        for (int k = 0; k <= sides; ++k) {
            const float phi = kTau * float(k % sides) / sides;
            const float3 nrm = side * std::cos(phi) + up * std::sin(phi);
            // Unlike in lathe, v is the plain distance along the path, so it can pass 1 and
            // texture density does not depend on the tube's length.
            addVertex(path[i] + nrm * radii[i], nrm, float2(float(k) / sides, along), m);
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        for (uint32_t k = 0; k < uint32_t(sides); ++k) {
            const uint32_t a = base + i * ring + k, b = a + ring, c = b + 1, d = a + 1;
            addTriangle(a, b, c);
            addTriangle(a, c, d);
        }
    }
    // End caps.
    for (int end = 0; end < 2; ++end) {
        const size_t i = end == 0 ? 0 : n - 1;
        // A radius of 0 already closes the tube in a point, so it needs no cap.
        if (radii[i] <= 0) continue;
        const float3 nrm = end == 0 ? -tangents[0] : tangents[n - 1];
        const uint32_t centre = addVertex(path[i], nrm, float2(0.5f, 0.5f), m);
        const uint32_t first = static_cast<uint32_t>(vertices_.size());
        for (int k = 0; k <= sides; ++k) {
            // The rim is duplicated so that the cap can have its flat normal while the wall keeps
            // its radial ones.
            addVertex(vertices_[base + i * ring + k].pos, nrm, float2(0.5f), m);
        }
        for (uint32_t k = 0; k < uint32_t(sides); ++k) {
            if (end == 0) {
                addTriangle(centre, first + k, first + k + 1);
            } else {
                addTriangle(centre, first + k + 1, first + k);
            }
        }
    }
}

// Builds a blade from the origin along +z with its upper side towards +y. Each cell gets its own
// vertices and one normal per side, so the blade is faceted.
void MeshBuilder::leaf(const float4x4& model, float length, float width, int steps, float curl, const Material& m,
                       int slits) {
    const plat::float3x3 nm = normalMatrixOf(model);
    constexpr int kAcross = 6;  // columns across the blade
    std::vector<float3> grid;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / steps;
        // Squeezing t into 0.04 to 0.96 keeps the ends from closing to a point: they keep about
        // 23% of the width, and the full width is reached at t = 0.5.
        const float half = 0.5f * width * std::pow(std::sin(kTau / 2 * std::min(t * 0.92f + 0.04f, 1.0f)), 0.7f);
        for (int j = 0; j <= kAcross; ++j) {
            const float s = float(j) / kAcross * 2 - 1;  // -1 ... 1 across
            const float x = s * half;
            const float y = -curl * t * t * length + std::abs(x) * 0.18f;  // sag to the tip, folded at the midrib
            grid.push_back(float3(x, y, t * length));
        }
    }
    auto at = [&](int i, int j) { return grid[size_t(i) * (kAcross + 1) + size_t(j)]; };
    for (int i = 0; i < steps; ++i) {
        for (int j = 0; j < kAcross; ++j) {
            // Monstera slits: the outer columns open in regular notches.
            const bool outer = j == 0 || j == kAcross - 1;
            // The first test picks every second of the slits bands along the blade, the second
            // only the front half of each. With steps = 12 and slits = 4, rows 3, 4, 9 and 10 are
            // open. The first and last rows stay whole, as do the four inner columns.
            if (slits > 0 && outer && i > 0 && i < steps - 1 && (i * slits / steps) % 2 == 1 &&
                (i * slits * 2 / steps) % 2 == 0) {
                continue;
            }
            const float3 p[4] = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
            const float3 fn = glm::normalize(glm::cross(p[3] - p[0], p[1] - p[0]));
            // Both sides are emitted with opposite normals and winding, so the blade shows from
            // above and below even when back faces are culled.
            for (int face = 0; face < 2; ++face) {
                const float3 n = face == 0 ? fn : -fn;
                uint32_t idx[4];
                for (int c = 0; c < 4; ++c) {
                    idx[c] = addVertex(transformPoint(model, p[c]), transformNormal(nm, n),
                                       float2(float(j + (c == 1 || c == 2)) / kAcross, float(i + (c >= 2)) / steps), m);
                }
                if (face == 0) {
                    addTriangle(idx[0], idx[3], idx[2]);
                    addTriangle(idx[0], idx[2], idx[1]);
                } else {
                    addTriangle(idx[0], idx[1], idx[2]);
                    addTriangle(idx[0], idx[2], idx[3]);
                }
            }
        }
    }
}

// Raises an outline along +y, its x and y becoming the mesh's x and z. The caps are fans from one
// corner, so the outline should be convex. Neighbouring points must differ and the height be above
// 0, or the side normals fail.
void MeshBuilder::prism(const float4x4& model, const std::vector<float2>& polygon, float height, const Material& m) {
    const plat::float3x3 nm = normalMatrixOf(model);
    const size_t n = polygon.size();
    if (n < 3) return;
    // Orient the outline so that its fan faces +y.
    std::vector<float2> poly = polygon;
    float turn = 0;
    for (size_t i = 0; i < n; ++i) {
        const float2 a = poly[i], b = poly[(i + 1) % n];
        // Sums twice the signed area as seen from +y. The square (0,0), (1,0), (1,1), (0,1) gives
        // -2 and is reversed, so outlines of either direction are accepted.
        turn += a.y * b.x - a.x * b.y;
    }
    if (turn < 0) std::reverse(poly.begin(), poly.end());
    for (int cap = 0; cap < 2; ++cap) {
        const float y = cap == 0 ? 0 : height;
        const float3 normal = transformNormal(nm, float3(0, cap == 0 ? -1 : 1, 0));
        const uint32_t base = static_cast<uint32_t>(vertices_.size());
        for (const auto& p : poly) addVertex(transformPoint(model, float3(p.x, y, p.y)), normal, p, m);
        for (uint32_t i = 1; i + 1 < n; ++i) {
            if (cap == 1) {
                addTriangle(base, base + i, base + i + 1);
            } else {
                addTriangle(base, base + i + 1, base + i);
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const float2 a = poly[i], b = poly[(i + 1) % n];
        const float3 p0(a.x, 0, a.y), p1(b.x, 0, b.y), p2(b.x, height, b.y), p3(a.x, height, a.y);
        // With the outline oriented as above, edge cross up points out of the solid.
        const float3 fn = glm::normalize(glm::cross(p1 - p0, p3 - p0));
        const float3 wn = transformNormal(nm, fn);
        const uint32_t i0 = addVertex(transformPoint(model, p0), wn, float2(0, 0), m);
        const uint32_t i1 = addVertex(transformPoint(model, p1), wn, float2(1, 0), m);
        const uint32_t i2 = addVertex(transformPoint(model, p2), wn, float2(1, 1), m);
        const uint32_t i3 = addVertex(transformPoint(model, p3), wn, float2(0, 1), m);
        addTriangle(i0, i1, i2);
        addTriangle(i0, i2, i3);
    }
}

// Gives each triangle three vertices of its own with the face normal, so the index list becomes 0,
// 1, 2 and so on, and unreferenced vertices disappear. It must come after recomputeNormals, which
// would match the copies by position and smooth them again.
void MeshBuilder::flatten() {
    std::vector<Vertex> flat;
    std::vector<uint32_t> tris;
    flat.reserve(triangles_.size());
    for (size_t t = 0; t < triangles_.size(); t += 3) {
        const Vertex& a = vertices_[triangles_[t]];
        const Vertex& b = vertices_[triangles_[t + 1]];
        const Vertex& c = vertices_[triangles_[t + 2]];
        const float3 n = glm::normalize(glm::cross(b.pos - a.pos, c.pos - a.pos));
        for (const Vertex* v : {&a, &b, &c}) {
            Vertex copy = *v;
            copy.normal = n;
            tris.push_back(static_cast<uint32_t>(flat.size()));
            flat.push_back(copy);
        }
    }
    // The loop reads through references into vertices_, so the old lists are replaced only once it
    // has finished.
    vertices_ = std::move(flat);
    triangles_ = std::move(tris);
}

// Works by position over the whole mesh, so creases, box edges and separate shapes that touch at a
// vertex are smoothed together as well. Positions must match exactly; there is no tolerance.
void MeshBuilder::recomputeNormals() {
    // Vertices at one position share a normal, so seams of uv and material do not show.
    struct Key {
        float x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<float>()(k.x) ^ (std::hash<float>()(k.y) << 1) ^ (std::hash<float>()(k.z) << 2);
        }
    };
    std::unordered_map<Key, float3, KeyHash> sums;
    auto key = [](const float3& p) { return Key{p.x, p.y, p.z}; };
    for (size_t t = 0; t < triangles_.size(); t += 3) {
        const float3 a = vertices_[triangles_[t]].pos, b = vertices_[triangles_[t + 1]].pos,
                     c = vertices_[triangles_[t + 2]].pos;
        // Left unnormalised on purpose: its length is twice the triangle's area, so large faces
        // weigh more than slivers.
        const float3 n = glm::cross(b - a, c - a);  // area-weighted
        for (const float3* p : {&a, &b, &c}) sums[key(*p)] += n;
    }
    for (auto& v : vertices_) {
        const float3 s = sums[key(v.pos)];
        const float len = glm::length(s);
        // A vertex no triangle uses, or one whose faces cancel out exactly, keeps the normal it
        // had.
        if (len > 0) v.normal = s / len;
    }
}

void MeshBuilder::offset(const float3& d) {
    for (auto& v : vertices_) v.pos += d;
}

// Counts vertices that no triangle uses too. An empty mesh returns the largest float, so check for
// that before passing the result to offset.
float MeshBuilder::minY() const {
    float lo = std::numeric_limits<float>::max();
    for (const auto& v : vertices_) lo = std::min(lo, v.pos.y);
    return lo;
}

// Packs four bits of roughness, four of metallic and an emissive flag into a whole number.
// Roughness 0.5 rounds to 8, metallic 1 gives 15 * 16 = 240 and emissive adds 256, making 504. The
// maximum is 511, which a float holds exactly.
float packMaterial(const Material& m) {
    const int rough = static_cast<int>(std::lround(std::clamp(m.roughness, 0.0f, 1.0f) * 15));
    const int metal = static_cast<int>(std::lround(std::clamp(m.metallic, 0.0f, 1.0f) * 15));
    return static_cast<float>(rough + 16 * metal + (m.emissive ? 256 : 0));
}

// Cuts the triangles into meshlets in list order, then writes the header, the meshlet records, the
// vertices and the index bytes. The counts in the header and the offsets in the records refer to
// the later blocks, so the cutting has to finish first.
std::vector<uint8_t> writeDVMS(const MeshBuilder& mesh, uint32_t version) {
    // Indices inside a meshlet are single bytes, so 256 vertices is the hard limit. After flatten
    // nothing is shared, and a meshlet fills up at 85 triangles (255 vertices), before the
    // triangle limit.
    constexpr size_t kMaxVertices = 256;
    constexpr size_t kMaxTriangles = 128;
    struct Meshlet {
        uint32_t vOff = 0;
        uint32_t iOff = 0;
        uint32_t triCount = 0;
        uint32_t vertexCount = 0;
    };
    std::vector<Meshlet> meshlets;
    std::vector<uint32_t> order;  // source vertex of each written vertex
    std::vector<uint8_t> indexBytes;
    // Maps a source vertex to its index in the open meshlet. It is emptied for each new one, so a
    // vertex used by two meshlets is written twice.
    std::unordered_map<uint32_t, uint8_t> local;
    Meshlet current;
    auto close = [&] {
        // Skips empty meshlets, so a mesh without triangles writes none and the bounds below
        // always have a vertex to start from.
        if (current.triCount == 0) return;
        meshlets.push_back(current);
        current = Meshlet{static_cast<uint32_t>(order.size()), static_cast<uint32_t>(indexBytes.size()), 0, 0};
        local.clear();
    };
    const auto& tris = mesh.triangles();
    for (size_t t = 0; t < tris.size(); t += 3) {
        size_t fresh = 0;
        // New corners are counted before any is added, so a triangle is not split between two
        // meshlets.
        for (int c = 0; c < 3; ++c) fresh += local.count(tris[t + c]) ? 0 : 1;
        if (local.size() + fresh > kMaxVertices || current.triCount == kMaxTriangles) close();
        for (int c = 0; c < 3; ++c) {
            // The size before insertion is the next free index, at most 255. With 256 vertices
            // present the cast wraps to 0, but then the corner is already in the map and
            // try_emplace ignores the value.
            auto [it, inserted] = local.try_emplace(tris[t + c], static_cast<uint8_t>(local.size()));
            if (inserted) {
                order.push_back(tris[t + c]);
                ++current.vertexCount;
            }
            indexBytes.push_back(it->second);
        }
        ++current.triCount;
    }
    close();

    const auto& verts = mesh.vertices();
    plat::ByteWriter w;
    w.writeText("DVMS");
    w.write<uint32_t>(version);
    w.write<uint32_t>(static_cast<uint32_t>(meshlets.size()));
    w.write<uint32_t>(static_cast<uint32_t>(order.size()));
    w.write<uint32_t>(static_cast<uint32_t>(indexBytes.size()));
    for (const auto& m : meshlets) {
        // Bytes 4-7 hold the meshlet's vertex count and 16-31 its bounding sphere, for culling.
        float3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
        for (uint32_t i = 0; i < m.vertexCount; ++i) {
            lo = glm::min(lo, verts[order[m.vOff + i]].pos);
            hi = glm::max(hi, verts[order[m.vOff + i]].pos);
        }
        // The sphere sits at the middle of the bounding box and reaches the farthest vertex: it
        // encloses the meshlet but need not be the smallest that does.
        const float3 centre = (lo + hi) * 0.5f;
        float radius = 0;
        for (uint32_t i = 0; i < m.vertexCount; ++i) radius = std::max(radius, glm::length(verts[order[m.vOff + i]].pos - centre));
        // vOff counts vertices in the shared vertex block; iOff counts bytes in the index block,
        // which equals indices as each takes one byte.
        w.write<uint32_t>(m.vOff);
        w.write<uint32_t>(m.vertexCount);
        w.write<uint32_t>(m.iOff);
        w.write<uint32_t>(m.triCount);
        for (int i = 0; i < 3; ++i) w.write<float>(centre[i]);
        w.write<float>(radius);
    }
    // Vertices must be written in this order, because the meshlet offsets and the byte indices
    // both count along it.
    for (uint32_t src : order) {
        const Vertex& v = verts[src];
        for (int i = 0; i < 3; ++i) w.write<float>(v.pos[i]);
        for (int i = 0; i < 3; ++i) w.write<float>(v.normal[i]);
        w.write<float>(v.uv.x);
        w.write<float>(v.uv.y);
        // Only version 2 carries the material, as four more floats after the eight of position,
        // normal and uv. Any other version number writes the short record and drops it, so a
        // reader must choose its stride from the version.
        if (version == 2) {
            for (int i = 0; i < 3; ++i) w.write<float>(v.material.color[i]);
            w.write<float>(packMaterial(v.material));
        }
    }
    w.writeBytes(indexBytes);
    return std::move(w).take();
}

}  // namespace VellamBundle
