// Every bundled mesh modelled in code, a function each (the board's pieces, the landmarks, the hero-kit
// showcase meshes and props), and the table that lists them with their packs.
#include "BundleMeshes/BundleMeshCatalog.hpp"

#include <cmath>

namespace VellamBundle {
namespace {

// Builds meshes out of simple solids: a modelling function takes no arguments, places boxes,
// cylinders, lathes, tubes and ellipsoids by a matrix and a material, and returns the finished
// MeshBuilder by value. Small helpers at the top supply materials, placements, repeatable noise
// and a way to merge one builder into another. The table near the end pairs the functions with
// their pack and file names, and a caller hands one of its rows to buildBundleMesh, which runs the
// function and, where the row asks for it, moves the result up or down onto y = 0. Nothing here
// keeps state between builds, so building a row again gives the same shape.
constexpr float kPi = 3.14159265f;

Material mat(float r, float g, float b, float rough, float metal = 0.0f, bool emissive = false) {
    // Metalness comes before the emissive flag, so a glowing material has to spell out its
    // metalness too, as the cobra's eye does with 0.2f, 0.0f, true for roughness, metalness and
    // glow.
    return Material{float3(r, g, b), rough, metal, emissive};
}

float4x4 at(float x, float y, float z) { return translate(float3(x, y, z)); }

// The scale stands to the right of the model matrix, so the radii apply along the solid's own axes
// first and any rotation in the model then turns the squashed shape as a whole. With radii (0.40,
// 0.42, 0.07) and a tilt about x, the thin axis tilts along with it.
void ellipsoid(MeshBuilder& mb, const float4x4& model, const float3& radii, const Material& m, int rings = 10,
               int segments = 16) {
    mb.sphere(model * scale(radii), 1.0f, rings, segments, m);
}

// A cylinder whose second radius is zero. The base sits at the model's origin and the point lies
// `height` along its local +y, so callers aim a cone by rotating +y: rotateX(kPi) points it down,
// rotateX(kPi / 2) points it along +z.
void cone(MeshBuilder& mb, const float4x4& model, float radius, float height, int segments, const Material& m) {
    mb.cylinder(model, radius, 0.0f, height, segments, m);
}

// Smooth value noise in about -1...1, the same on every machine.
float hash3(int x, int y, int z, int seed) {
    // The coordinates become unsigned before they are multiplied. Negative lattice points and
    // products too large for 32 bits then wrap modulo 2^32 by definition, where signed overflow
    // would be undefined and could differ between compilers.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(z) * 2147483647u + uint32_t(seed) * 144665u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Only the low 16 bits are used below, so the upper half is folded into them first.
    h ^= h >> 16;
    // The low 16 bits run from 0 to 65535; 0 gives -1, and 65535 / 32767.5 - 1 gives exactly 1.
    return float(h & 0xffff) / 32767.5f - 1.0f;
}

// Blends the hashed values at the eight corners of the lattice cell that holds the point. The
// eight weights are products of s and 1 - s on the three axes and add up to 1, so the result stays
// within the hash's -1 to 1, apart from rounding.
float noise3(const float3& p, int seed) {
    // floor, not a plain cast, which would round negative coordinates towards zero and make the
    // two cells around 0 share a corner. For p.x = -0.3 this gives x0 = -1 and a fraction of 0.7,
    // so the fraction stays between 0 and 1 on both sides of the origin.
    const int x0 = int(std::floor(p.x)), y0 = int(std::floor(p.y)), z0 = int(std::floor(p.z));
    const float3 f = p - float3(float(x0), float(y0), float(z0));
    // The smoothstep curve 3f² - 2f³ has zero slope at 0 and at 1, so neighbouring cells meet
    // without a crease. A fraction of 0.7 becomes 0.49 * 1.6 = 0.784.
    const float3 s = f * f * (3.0f - 2.0f * f);
    float acc = 0;
    for (int dz = 0; dz < 2; ++dz) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const float w = (dx ? s.x : 1 - s.x) * (dy ? s.y : 1 - s.y) * (dz ? s.z : 1 - s.z);
                acc += w * hash3(x0 + dx, y0 + dy, z0 + dz, seed);
            }
        }
    }
    return acc;
}

// A lumpy blob: a sphere pushed in and out by noise (rocks, canopies).
MeshBuilder lumpySphere(const float3& radii, float amplitude, float frequency, int seed, const Material& m, int rings,
                        int segments) {
    MeshBuilder blob;
    blob.sphere(float4x4(1.0f), 1.0f, rings, segments, m);
    // The offset depends on the position alone, so vertices at the same place move together and
    // the surface does not tear. The noise is sampled on the unit sphere and the radii are applied
    // last, so the lumps stretch with the blob instead of changing their pattern.
    blob.displace([&](const float3& p) {
        // The second, finer layer has half the weight, so n lies between -1.5 and 1.5. With an
        // amplitude of 0.28 the distance from the centre is scaled by 0.58 to 1.42; an amplitude
        // above 2/3 could push points through the centre. The factor 2.1 keeps the two lattices
        // from lining up, and the shifted seed gives the finer one its own values.
        const float n = noise3(p * frequency, seed) + 0.5f * noise3(p * frequency * 2.1f, seed + 7);
        return p * (1.0f + amplitude * n) * radii;
    });
    return blob;
}

// Copies the vertices and triangles of `part` into `into`, moved by `model`; the materials travel
// with the vertices. `part` must be a different builder from `into`, because its vertices are read
// while `into` grows. Indices keep their order, so a mirroring model would turn the triangles'
// winding round; the one caller here only translates.
void append(MeshBuilder& into, const MeshBuilder& part, const float4x4& model = float4x4(1.0f)) {
    // Normals need the inverse transpose of the model's 3 × 3 part, or a non-uniform scale would
    // tilt them off the surface. The model must be invertible, so no axis may be scaled to zero.
    const plat::float3x3 nm = glm::transpose(glm::inverse(plat::float3x3(model)));
    // Taken before any vertex is added, because the part's indices count from its own first
    // vertex. If `into` already holds 100 vertices, the part's triangle 0, 1, 2 becomes 100, 101,
    // 102.
    const uint32_t base = static_cast<uint32_t>(into.vertices().size());
    for (const auto& v : part.vertices()) {
        into.addVertex(float3(model * plat::float4(v.pos, 1.0f)), glm::normalize(nm * v.normal), v.uv, v.material);
    }
    const auto& t = part.triangles();
    for (size_t i = 0; i < t.size(); i += 3) into.addTriangle(base + t[i], base + t[i + 1], base + t[i + 2]);
}

// A circle of points (x, z) for prisms, starting on +x.
std::vector<float2> polygonCircle(int sides, float radius, float phase = 0.0f) {
    // The angle runs from +x towards +z, and the first point is not repeated at the end, so the
    // outline is left for the prism to close. The radius reaches the corners, not the flats: eight
    // sides of radius 0.36 are only about 0.33 from centre to flat.
    std::vector<float2> p;
    for (int i = 0; i < sides; ++i) {
        const float a = phase + 2 * kPi * float(i) / sides;
        p.push_back(float2(radius * std::cos(a), radius * std::sin(a)));
    }
    return p;
}

// ---- the board's pieces -----------------------------------------------------------------------------

// A stepped temple column: three terraces up to the 1.07-high tile top, with a carved rim.
MeshBuilder zigguratTile() {
    MeshBuilder mb;
    const Material stone = mat(0.80f, 0.72f, 0.58f, 0.85f);
    const Material dark = mat(0.62f, 0.55f, 0.44f, 0.9f);
    const Material top = mat(0.88f, 0.82f, 0.68f, 0.7f);
    // Box sizes are half extents around the centre, and the four slabs are stacked so that they
    // just meet: 0 to 0.62, 0.62 to 0.69, 0.69 to 0.87 and 0.87 to 1.07. Changing the height of
    // one means moving the centres of those above it, and the last top must stay at the tile's
    // 1.07.
    mb.roundedBox(at(0, 0.31f, 0), float3(0.96f, 0.31f, 0.96f), 0.03f, 3, stone);
    mb.roundedBox(at(0, 0.655f, 0), float3(0.91f, 0.035f, 0.91f), 0.015f, 2, dark);  // carved band
    mb.roundedBox(at(0, 0.78f, 0), float3(0.89f, 0.09f, 0.89f), 0.03f, 3, stone);
    mb.roundedBox(at(0, 0.97f, 0), float3(0.84f, 0.10f, 0.84f), 0.04f, 4, top);
    // Corner glyph blocks on the lowest terrace.
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sz = -1; sz <= 1; sz += 2) {
            mb.roundedBox(at(0.80f * sx, 0.655f, 0.80f * sz), float3(0.08f, 0.05f, 0.08f), 0.015f, 2, dark);
        }
    }
    return mb;
}

// A rearing cobra: neck rising from the ground, spread hood, head looking along +z, glowing eyes.
MeshBuilder cobraHead() {
    MeshBuilder mb;
    const Material scales = mat(0.30f, 0.52f, 0.26f, 0.55f, 0.1f);
    const Material belly = mat(0.86f, 0.78f, 0.46f, 0.6f);
    const Material eye = mat(1.0f, 0.85f, 0.1f, 0.2f, 0.0f, true);
    const Material fang = mat(0.96f, 0.95f, 0.9f, 0.3f);
    std::vector<float3> neck;
    std::vector<float> radii;
    // Thirteen points climb from y = 0.05 to 0.83 while z follows a quarter sine from -0.25 to 0.
    // The sine flattens at its end, so the neck leans forward near the ground and stands upright
    // where it meets the hood. The tube takes one radius per point, so both lists are filled in
    // the same loop.
    for (int i = 0; i <= 12; ++i) {
        const float t = float(i) / 12;
        neck.push_back(float3(0, 0.05f + 0.78f * t, -0.25f + 0.25f * std::sin(t * kPi * 0.5f)));
        radii.push_back(0.16f - 0.05f * t);
    }
    mb.tube(neck, radii, 14, scales);
    // Hood: a broad, thin shield behind the head, with a pale belly plate in front.
    ellipsoid(mb, at(0, 0.72f, -0.02f) * rotateX(-0.15f), float3(0.40f, 0.42f, 0.07f), scales, 12, 20);
    ellipsoid(mb, at(0, 0.70f, 0.04f) * rotateX(-0.15f), float3(0.14f, 0.32f, 0.04f), belly, 8, 12);
    // Head, tilted forward, and its snout.
    ellipsoid(mb, at(0, 0.98f, 0.12f) * rotateX(0.2f), float3(0.16f, 0.11f, 0.24f), scales, 10, 16);
    ellipsoid(mb, at(0, 0.95f, 0.30f) * rotateX(0.25f), float3(0.10f, 0.07f, 0.10f), scales, 8, 12);
    // s is -1 and then 1, so the same lines make the left and the right eye and fang; the other
    // builders mirror their paired parts in the same way. The fang's cone is turned over by
    // rotateX(kPi), so its point hangs from 0.92 down to 0.85.
    for (int s = -1; s <= 1; s += 2) {
        ellipsoid(mb, at(0.095f * s, 1.03f, 0.22f), float3(0.035f), eye, 6, 8);
        cone(mb, at(0.04f * s, 0.92f, 0.33f) * rotateX(kPi), 0.015f, 0.07f, 6, fang);
    }
    return mb;
}

// One body segment of a serpent: a scaled barrel one unit long along +z with dorsal ridge scales.
MeshBuilder serpentScaleCoil() {
    MeshBuilder mb;
    const Material scales = mat(0.34f, 0.56f, 0.28f, 0.5f, 0.1f);
    const Material ridge = mat(0.22f, 0.38f, 0.18f, 0.45f, 0.15f);
    const Material belly = mat(0.88f, 0.80f, 0.50f, 0.6f);
    std::vector<float2> profile;
    // Lathe points are (radius, height). Starting and ending at radius 0 closes the two ends of
    // the barrel with flat discs.
    profile.push_back(float2(0, -0.5f));
    for (int i = 0; i <= 10; ++i) {
        const float t = float(i) / 10;
        // The radius swells from 0.36 at one end to 0.43 in the middle and returns to 0.36, so
        // segments laid end to end meet at equal widths.
        profile.push_back(float2(0.36f + 0.07f * std::sin(t * kPi), t - 0.5f));
    }
    profile.push_back(float2(0, 0.5f));
    // The lathe turns around its local y axis; rotateX(kPi / 2) takes +y to +z, which lays the
    // barrel along z from -0.5 to 0.5.
    mb.lathe(rotateX(kPi / 2), profile, 18, scales);
    // Belly plate and a row of ridge scales along the back.
    mb.roundedBox(at(0, -0.34f, 0), float3(0.18f, 0.05f, 0.46f), 0.04f, 3, belly);
    for (int k = 0; k < 4; ++k) {
        // The four scales sit at -0.375, -0.125, 0.125 and 0.375. The first scale of a following
        // segment would be at 0.625, again 0.25 further on, so the row runs evenly across the
        // joint.
        const float z = -0.375f + 0.25f * k;
        // The scale is applied before the placement, so it lengthens each scale about its own
        // centre and leaves the 0.38 height alone. A half length of at most 0.07 * 1.6 = 0.112
        // fits within half of the 0.25 spacing, so neighbours do not touch. The bases start below
        // the barrel's surface there, which is 0.387 at its lowest, and leave no gap.
        mb.lathe(at(0, 0.38f, z) * scale(float3(1.0f, 1.0f, 1.6f)),
                 {float2(0, 0), float2(0.07f, 0), float2(0.07f, 0), float2(0, 0.12f)}, 4, ridge, false);
    }
    return mb;
}

// Two gilded rails one unit long with a round rung between them and rivets at the joints.
MeshBuilder gildedLadderRung() {
    MeshBuilder mb;
    const Material gold = mat(1.0f, 0.78f, 0.32f, 0.3f, 0.9f);
    const Material rivet = mat(0.85f, 0.62f, 0.22f, 0.35f, 0.9f);
    for (int s = -1; s <= 1; s += 2) {
        // The rails run exactly from y = 0 to 1 with the rung at 0.5, so pieces stacked one unit
        // apart give unbroken rails and evenly spaced rungs.
        mb.roundedBox(at(0.42f * s, 0.5f, 0), float3(0.04f, 0.5f, 0.045f), 0.015f, 2, gold);
        ellipsoid(mb, at(0.42f * s, 0.5f, 0.045f), float3(0.03f, 0.03f, 0.015f), rivet, 4, 8);
    }
    // rotateZ(-kPi / 2) takes the cylinder's +y to +x. It starts at -0.38 and is 0.76 long, so it
    // spans exactly the gap between the rails' inner faces, which are at 0.42 - 0.04 on both
    // sides.
    mb.cylinder(at(-0.38f, 0.5f, 0) * rotateZ(-kPi / 2), 0.035f, 0.035f, 0.76f, 12, gold);
    return mb;
}

// An ivory die of edge 1 with bevelled edges and recessed dark pips: one on +y, two on +z, three
// on +x, four on -x, five on -z, six on -y.
MeshBuilder royalBevelDie() {
    MeshBuilder mb;
    const Material ivory = mat(0.95f, 0.93f, 0.86f, 0.35f);
    const Material pip = mat(0.10f, 0.07f, 0.06f, 0.6f);
    mb.roundedBox(float4x4(1.0f), float3(0.5f), 0.09f, 9, ivory);
    const float o = 0.25f;
    const std::vector<std::vector<float2>> layouts = {
        {{0, 0}},
        {{-o, -o}, {o, o}},
        {{-o, -o}, {0, 0}, {o, o}},
        {{-o, -o}, {o, -o}, {-o, o}, {o, o}},
        {{-o, -o}, {o, -o}, {0, 0}, {-o, o}, {o, o}},
        {{-o, -o}, {-o, 0}, {-o, o}, {o, -o}, {o, 0}, {o, o}},
    };
    // Face frames: rotation taking +y to the face direction.
    const float4x4 faces[6] = {float4x4(1.0f), rotateX(kPi / 2), rotateZ(-kPi / 2), rotateZ(kPi / 2), rotateX(-kPi / 2),
                               rotateX(kPi)};
    // The face index also picks the layout, and layouts[f] holds f + 1 pips, so the two lists must
    // stay in the same order. Opposite faces add up to seven: +y with -y is 1 + 6, +z with -z is 2
    // + 5, and +x with -x is 3 + 4.
    for (int f = 0; f < 6; ++f) {
        for (const auto& p : layouts[f]) {
            // The pip is placed first on the +y side at height 0.49, and the face's rotation then
            // carries it to its own side; in the reverse order the pips of all six faces would end
            // up near the top.
            ellipsoid(mb, faces[f] * at(p.x, 0.49f, p.y), float3(0.075f, 0.018f, 0.075f), pip, 4, 10);
        }
    }
    return mb;
}

// The explorer's pawn: turned base, waist, collar and head under a brimmed hat.
MeshBuilder adventurerPawn() {
    MeshBuilder mb;
    const Material wood = mat(0.78f, 0.58f, 0.36f, 0.55f);
    const Material hat = mat(0.48f, 0.34f, 0.20f, 0.8f);
    // The profile is a list of (radius, height) from the axis out, up and back to the axis, which
    // closes the base and the neck. The corner (0.34, 0) is listed twice, as corners are in
    // several other profiles here, so both entries must move together when it changes.
    mb.lathe(float4x4(1.0f),
             {float2(0, 0), float2(0.34f, 0), float2(0.34f, 0), float2(0.34f, 0.07f), float2(0.29f, 0.11f),
              float2(0.22f, 0.17f), float2(0.15f, 0.30f), float2(0.12f, 0.48f), float2(0.19f, 0.55f),
              float2(0.19f, 0.59f), float2(0.10f, 0.63f), float2(0.0f, 0.63f)},
             24, wood);
    mb.sphere(at(0, 0.79f, 0), 0.17f, 12, 20, wood);
    // The brim lies from 0.88 to 0.905, and the crown of the hat starts inside it at 0.90. The
    // head is a sphere reaching up to 0.96; at the brim its radius is about 0.144, just under the
    // crown's 0.15, so the hat covers the rest of it.
    mb.cylinder(at(0, 0.88f, 0), 0.27f, 0.27f, 0.025f, 24, hat);
    mb.lathe(at(0, 0.9f, 0), {float2(0.15f, 0), float2(0.14f, 0.12f), float2(0.10f, 0.15f), float2(0, 0.15f)}, 20, hat);
    return mb;
}

// The carved plinth every totem stands on.
void totemPlinth(MeshBuilder& mb, const Material& stone) {
    // Two octagonal steps, 0 to 0.08 and 0.08 to 0.18. The totems place their legs or post at y =
    // 0.18 by number, so a change in these heights must be carried into all four of them. The
    // phase of kPi / 8 turns the octagon so that flat sides, not corners, face along x and z.
    mb.prism(float4x4(1.0f), polygonCircle(8, 0.36f, kPi / 8), 0.08f, stone);
    mb.prism(at(0, 0.08f, 0), polygonCircle(8, 0.31f, kPi / 8), 0.10f, stone);
}

// The solids overlap on purpose instead of meeting edge to edge: the legs end at 0.46, well inside
// a body whose underside is at 0.34, and the head reaches back into the body's front, so no gap
// shows where rounded shapes join.
MeshBuilder totemElephant() {
    MeshBuilder mb;
    const Material stone = mat(0.58f, 0.58f, 0.62f, 0.75f);
    const Material ivory = mat(0.94f, 0.91f, 0.82f, 0.4f);
    totemPlinth(mb, stone);
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sz = -1; sz <= 1; sz += 2) mb.cylinder(at(0.13f * sx, 0.18f, 0.15f * sz), 0.075f, 0.07f, 0.28f, 12, stone);
    }
    ellipsoid(mb, at(0, 0.56f, -0.02f), float3(0.24f, 0.22f, 0.32f), stone, 12, 18);
    ellipsoid(mb, at(0, 0.74f, 0.27f), float3(0.17f, 0.17f, 0.16f), stone, 10, 16);
    for (int s = -1; s <= 1; s += 2) {
        // Broad ears fanned to the sides, tusks curving forward.
        ellipsoid(mb, at(0.19f * s, 0.74f, 0.22f) * rotateY(0.5f * s), float3(0.03f, 0.17f, 0.14f), stone, 8, 12);
        mb.tube({float3(0.07f * s, 0.64f, 0.36f), float3(0.08f * s, 0.58f, 0.44f), float3(0.07f * s, 0.60f, 0.52f)},
                {0.025f, 0.02f, 0.008f}, 8, ivory);
    }
    std::vector<float3> trunk;
    std::vector<float> radii;
    for (int i = 0; i <= 10; ++i) {
        const float t = float(i) / 10;
        // The trunk drops from 0.70 to 0.25 while a half sine pushes it forward: z is 0.40 at the
        // head, 0.53 halfway and 0.46 at the tip, so it bows outward and curls back a little.
        trunk.push_back(float3(0, 0.70f - 0.45f * t, 0.40f + 0.10f * std::sin(t * kPi) + 0.06f * t));
        radii.push_back(0.07f - 0.035f * t);
    }
    mb.tube(trunk, radii, 10, stone);
    mb.tube({float3(0, 0.62f, -0.33f), float3(0, 0.50f, -0.38f), float3(0, 0.40f, -0.37f)}, {0.02f, 0.015f, 0.01f}, 6, stone);
    return mb;
}

MeshBuilder totemRhino() {
    MeshBuilder mb;
    const Material stone = mat(0.52f, 0.48f, 0.44f, 0.8f);
    const Material horn = mat(0.86f, 0.80f, 0.66f, 0.45f);
    totemPlinth(mb, stone);
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sz = -1; sz <= 1; sz += 2) mb.cylinder(at(0.12f * sx, 0.18f, 0.16f * sz), 0.07f, 0.065f, 0.24f, 12, stone);
    }
    ellipsoid(mb, at(0, 0.52f, -0.03f), float3(0.22f, 0.20f, 0.34f), stone, 12, 18);
    ellipsoid(mb, at(0, 0.58f, -0.12f), float3(0.20f, 0.16f, 0.14f), stone, 8, 12);  // shoulder hump
    ellipsoid(mb, at(0, 0.56f, 0.33f) * rotateX(0.35f), float3(0.13f, 0.12f, 0.19f), stone, 10, 14);
    // A positive turn about x tips +y towards +z, so both horns lean forward. The front one, 0.20
    // long and turned by 0.45, ends near y = 0.73 and z = 0.56, ahead of the snout.
    cone(mb, at(0, 0.55f, 0.47f) * rotateX(0.45f), 0.055f, 0.20f, 10, horn);
    cone(mb, at(0, 0.64f, 0.38f) * rotateX(0.3f), 0.04f, 0.10f, 10, horn);
    // The sign of s is part of the rotation, so the two ears lean apart; a fixed angle would lean
    // both to the same side.
    for (int s = -1; s <= 1; s += 2) cone(mb, at(0.08f * s, 0.68f, 0.22f) * rotateZ(-0.4f * s), 0.03f, 0.08f, 8, stone);
    mb.tube({float3(0, 0.55f, -0.36f), float3(0, 0.45f, -0.40f)}, {0.018f, 0.01f}, 6, stone);
    return mb;
}

MeshBuilder totemPanther() {
    MeshBuilder mb;
    const Material obsidian = mat(0.13f, 0.13f, 0.16f, 0.3f, 0.2f);
    const Material eye = mat(0.45f, 1.0f, 0.35f, 0.2f, 0.0f, true);
    totemPlinth(mb, mat(0.40f, 0.38f, 0.36f, 0.8f));
    // A seated cat: haunches low at the back, chest upright, head high, tail curled round the feet.
    ellipsoid(mb, at(0, 0.32f, -0.10f), float3(0.18f, 0.15f, 0.20f), obsidian, 10, 16);
    ellipsoid(mb, at(0, 0.52f, 0.04f) * rotateX(-0.5f), float3(0.13f, 0.25f, 0.14f), obsidian, 12, 16);
    for (int s = -1; s <= 1; s += 2) {
        mb.cylinder(at(0.07f * s, 0.18f, 0.13f), 0.035f, 0.04f, 0.34f, 10, obsidian);
        ellipsoid(mb, at(0.07f * s, 0.20f, 0.16f), float3(0.045f, 0.03f, 0.06f), obsidian, 6, 10);
        cone(mb, at(0.065f * s, 0.86f, 0.08f) * rotateZ(-0.3f * s), 0.04f, 0.08f, 8, obsidian);
        ellipsoid(mb, at(0.05f * s, 0.80f, 0.20f), float3(0.022f, 0.014f, 0.01f), eye, 4, 8);
    }
    ellipsoid(mb, at(0, 0.79f, 0.11f), float3(0.11f, 0.10f, 0.11f), obsidian, 10, 16);
    ellipsoid(mb, at(0, 0.76f, 0.20f), float3(0.055f, 0.045f, 0.05f), obsidian, 6, 10);
    std::vector<float3> tail;
    std::vector<float> radii;
    for (int i = 0; i <= 14; ++i) {
        const float t = float(i) / 14;
        // The angle runs from -90° to 108°, which takes the tail from behind the cat (z = -0.24)
        // round its +x side to just past the middle of the front (x about -0.06, z about 0.19).
        // Meanwhile the sideways radius shrinks by a fifth and the height rises by 0.03.
        const float a = -kPi / 2 + t * kPi * 1.1f;
        tail.push_back(float3(0.26f * std::cos(a) * (1 - 0.2f * t), 0.22f + 0.03f * t, -0.02f + 0.22f * std::sin(a)));
        radii.push_back(0.035f - 0.015f * t);
    }
    mb.tube(tail, radii, 8, obsidian);
    return mb;
}

MeshBuilder totemFalcon() {
    MeshBuilder mb;
    const Material feathers = mat(0.46f, 0.33f, 0.22f, 0.7f);
    const Material breast = mat(0.86f, 0.78f, 0.62f, 0.7f);
    const Material beak = mat(0.95f, 0.72f, 0.22f, 0.35f, 0.5f);
    const Material eye = mat(1.0f, 0.6f, 0.1f, 0.2f, 0.0f, true);
    totemPlinth(mb, mat(0.56f, 0.50f, 0.42f, 0.8f));
    mb.cylinder(at(0, 0.18f, 0), 0.06f, 0.05f, 0.22f, 10, mat(0.40f, 0.28f, 0.18f, 0.8f));  // perch post
    for (int s = -1; s <= 1; s += 2) cone(mb, at(0.05f * s, 0.42f, 0.05f) * rotateX(kPi / 2), 0.02f, 0.06f, 6, beak);
    ellipsoid(mb, at(0, 0.62f, 0), float3(0.17f, 0.26f, 0.16f), feathers, 12, 16);
    ellipsoid(mb, at(0, 0.60f, 0.06f), float3(0.12f, 0.20f, 0.11f), breast, 10, 14);
    ellipsoid(mb, at(0, 0.92f, 0.02f), float3(0.11f, 0.11f, 0.12f), feathers, 10, 16);
    // A turn of 1.9 goes past the quarter turn of 1.571, so the beak points forward and slightly
    // down rather than straight ahead.
    cone(mb, at(0, 0.90f, 0.12f) * rotateX(1.9f), 0.035f, 0.09f, 8, beak);
    for (int s = -1; s <= 1; s += 2) {
        // The matrix nearest the solid acts first: the wing is tipped about x and then leaned
        // about z. With the sign of s in the lean, the tops of both wings draw in towards the
        // shoulders and the lower ends spread.
        ellipsoid(mb, at(0.16f * s, 0.64f, -0.03f) * rotateZ(0.15f * s) * rotateX(0.2f), float3(0.04f, 0.24f, 0.13f),
                  feathers, 10, 12);
        ellipsoid(mb, at(0.06f * s, 0.95f, 0.10f), float3(0.018f), eye, 4, 8);
    }
    // The leaf runs along its local +z, which this turn of about 140° sends backwards and down
    // from the body.
    mb.leaf(at(0, 0.48f, -0.08f) * rotateX(kPi * 0.78f), 0.28f, 0.18f, 4, 0.0f, feathers);  // tail fan
    return mb;
}

// The summit shrine: a stepped plinth, four columns under a roof slab and a jewelled crown.
MeshBuilder summitCrownShrine() {
    MeshBuilder mb;
    const Material stone = mat(0.86f, 0.78f, 0.62f, 0.8f);
    const Material gold = mat(1.0f, 0.80f, 0.30f, 0.25f, 0.95f);
    const Material jewel = mat(0.85f, 0.15f, 0.25f, 0.1f, 0.2f, true);
    // The heights are chained by hand: plinth steps to 0.20 and 0.32, columns 0.90 high to 1.22,
    // roof slab to 1.34, the step above it to 1.50, where the crown begins. Any change in the
    // chain has to be passed on to all the parts above.
    mb.roundedBox(at(0, 0.10f, 0), float3(0.92f, 0.10f, 0.92f), 0.03f, 3, stone);
    mb.roundedBox(at(0, 0.26f, 0), float3(0.78f, 0.06f, 0.78f), 0.03f, 3, stone);
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sz = -1; sz <= 1; sz += 2) {
            mb.lathe(at(0.58f * sx, 0.32f, 0.58f * sz),
                     {float2(0, 0), float2(0.11f, 0), float2(0.11f, 0), float2(0.11f, 0.06f), float2(0.08f, 0.09f),
                      float2(0.075f, 0.80f), float2(0.11f, 0.84f), float2(0.11f, 0.90f), float2(0, 0.90f)},
                     14, stone);
        }
    }
    mb.roundedBox(at(0, 1.28f, 0), float3(0.76f, 0.06f, 0.76f), 0.03f, 3, stone);
    mb.lathe(at(0, 1.34f, 0), {float2(0, 0), float2(0.5f, 0), float2(0.5f, 0), float2(0.42f, 0.16f), float2(0, 0.16f)},
             24, stone);
    // Crown: a golden band with eight spikes, each tipped with a jewel, and a great jewel inside.
    mb.lathe(at(0, 1.50f, 0),
             {float2(0.30f, 0), float2(0.34f, 0.02f), float2(0.34f, 0.16f), float2(0.30f, 0.18f), float2(0.28f, 0.16f),
              float2(0.28f, 0.02f), float2(0.30f, 0)},
             32, gold);
    for (int k = 0; k < 8; ++k) {
        const float a = 2 * kPi * k / 8;
        // A radius of 0.31 is midway between the band's inner 0.28 and outer 0.34. The spikes
        // start at 1.66, a little below the band's top at 1.68, so they are rooted in it; their
        // points end at 1.88, inside the small jewels centred at 1.90.
        const float3 p(0.31f * std::cos(a), 1.66f, 0.31f * std::sin(a));
        cone(mb, at(p.x, p.y, p.z), 0.05f, 0.22f, 8, gold);
        ellipsoid(mb, at(p.x, p.y + 0.24f, p.z), float3(0.035f), jewel, 5, 8);
    }
    ellipsoid(mb, at(0, 1.74f, 0), float3(0.14f, 0.20f, 0.14f), jewel, 8, 12);
    return mb;
}

// The prophecy dome: a round jade plinth ringed with pillars under a glassy hemisphere and spire.
MeshBuilder jungleCenterDome() {
    MeshBuilder mb;
    const Material stone = mat(0.70f, 0.70f, 0.62f, 0.8f);
    const Material jade = mat(0.30f, 0.78f, 0.52f, 0.2f, 0.3f);
    const Material gold = mat(1.0f, 0.82f, 0.36f, 0.3f, 0.9f);
    mb.cylinder(float4x4(1.0f), 1.0f, 0.96f, 0.16f, 40, stone);
    for (int k = 0; k < 8; ++k) {
        const float a = 2 * kPi * k / 8;
        mb.cylinder(at(0.86f * std::cos(a), 0.16f, 0.86f * std::sin(a)), 0.07f, 0.06f, 0.48f, 10, stone);
    }
    mb.cylinder(at(0, 0.64f, 0), 0.98f, 0.94f, 0.08f, 40, stone);
    std::vector<float2> dome;
    for (int i = 0; i <= 12; ++i) {
        // Here t is already the angle, from 0 to a quarter turn, not a fraction from 0 to 1.
        const float t = float(i) / 12 * kPi / 2;
        // The dome starts at radius 0.88 on the upper ring's top, 0.64 + 0.08 = 0.72, and closes
        // on the axis at 1.44. It is 0.72 high, so slightly flatter than a true hemisphere. The
        // spire is set at 1.42 so that its foot sinks into the dome.
        dome.push_back(float2(0.88f * std::cos(t), 0.72f + 0.72f * std::sin(t)));
    }
    mb.lathe(float4x4(1.0f), dome, 40, jade);
    mb.lathe(at(0, 1.42f, 0), {float2(0.10f, 0), float2(0.06f, 0.10f), float2(0.04f, 0.30f), float2(0, 0.36f)}, 12, gold);
    return mb;
}

// A standing torch: tripod foot, pole, bowl and a two-layer flame that glows.
MeshBuilder torchBrazier() {
    MeshBuilder mb;
    const Material iron = mat(0.22f, 0.20f, 0.19f, 0.5f, 0.8f);
    const Material bronze = mat(0.72f, 0.48f, 0.24f, 0.35f, 0.85f);
    const Material flame = mat(1.0f, 0.55f, 0.12f, 0.2f, 0.0f, true);
    const Material core = mat(1.0f, 0.92f, 0.55f, 0.2f, 0.0f, true);
    for (int k = 0; k < 3; ++k) {
        const float a = 2 * kPi * k / 3;
        // The three legs stand 120° apart and meet on the axis at 0.45, and the pole starts at
        // 0.40, so it hides the joint.
        mb.tube({float3(0.30f * std::cos(a), 0.0f, 0.30f * std::sin(a)), float3(0.12f * std::cos(a), 0.30f, 0.12f * std::sin(a)),
                 float3(0, 0.45f, 0)},
                {0.03f, 0.03f, 0.03f}, 8, iron);
    }
    mb.cylinder(at(0, 0.40f, 0), 0.05f, 0.04f, 1.45f, 12, iron);
    // The profile goes out and up to the rim, then back down the inside to (0, 0.16), which gives
    // the bowl a wall and a floor. That floor is at 1.80 + 0.16 = 1.96, the height at which the
    // outer flame starts.
    mb.lathe(at(0, 1.80f, 0),
             {float2(0, 0), float2(0.08f, 0), float2(0.22f, 0.12f), float2(0.30f, 0.26f), float2(0.27f, 0.27f),
              float2(0.20f, 0.16f), float2(0, 0.16f)},
             20, bronze);
    mb.lathe(at(0, 1.96f, 0),
             {float2(0, 0), float2(0.20f, 0.02f), float2(0.18f, 0.18f), float2(0.10f, 0.38f), float2(0, 0.55f)}, 14, flame);
    mb.lathe(at(0, 1.98f, 0), {float2(0, 0), float2(0.11f, 0.04f), float2(0.08f, 0.20f), float2(0, 0.34f)}, 10, core);
    return mb;
}

// A clump of monstera: split leaves on arching stems from one root.
MeshBuilder monsteraCluster() {
    MeshBuilder mb;
    const Material leaf = mat(0.20f, 0.55f, 0.22f, 0.55f);
    const Material stem = mat(0.30f, 0.50f, 0.20f, 0.6f);
    const int count = 7;
    for (int k = 0; k < count; ++k) {
        // Seven even steps of about 51° with a sine wobble of at most 0.3 radians, some 17°. The
        // clump looks irregular, yet no random numbers are involved, so it is the same in each
        // build.
        const float a = 2 * kPi * k / count + 0.3f * std::sin(float(k) * 1.7f);
        const float reach = 0.35f + 0.12f * float(k % 3);
        // The factor 2 makes the heights cycle in another order than the reaches: for k = 0, 1, 2
        // the reaches are 0.35, 0.47, 0.59 and the heights 0.55, 0.91, 0.73, so the longest stem
        // is not also the tallest.
        const float height = 0.55f + 0.18f * float((k * 2) % 3);
        const float3 dir(std::cos(a), 0, std::sin(a));
        std::vector<float3> path;
        std::vector<float> radii;
        for (int i = 0; i <= 6; ++i) {
            const float t = float(i) / 6;
            // Outward travel grows with t² while the height follows a quarter sine, so the stem
            // climbs first, then bends over and is level at its tip.
            path.push_back(dir * (reach * t * t) + float3(0, height * std::sin(t * kPi / 2), 0));
            radii.push_back(0.025f - 0.01f * t);
        }
        mb.tube(path, radii, 6, stem);
        // The blade hangs outward from the stem tip, tilted down.
        const float3 tip = path.back();
        // The stem's angle is measured from +x towards +z, while rotateY turns +z towards +x, so
        // the blade's own +z needs kPi / 2 - a to follow the stem. At a = 0 that is a quarter
        // turn, taking +z to +x. The tilt about x stands to the right, so it dips the blade before
        // it is turned outward.
        mb.leaf(at(tip.x, tip.y, tip.z) * rotateY(-a + kPi / 2) * rotateX(0.35f), 0.55f, 0.42f, 10, 0.35f, leaf, 5);
    }
    ellipsoid(mb, at(0, 0.03f, 0), float3(0.12f, 0.06f, 0.12f), stem, 6, 10);
    return mb;
}

// A rune crystal: a hexagonal bipyramid with two small shards at its foot.
MeshBuilder elementalRuneCrystal() {
    MeshBuilder mb;
    const Material crystal = mat(0.72f, 0.90f, 1.0f, 0.1f, 0.2f);
    mb.lathe(float4x4(1.0f), {float2(0, 0), float2(0.17f, 0.22f), float2(0.17f, 0.56f), float2(0, 0.86f)}, 6, crystal,
             false);
    // The rotation stands to the right of the placement, so the shard leans about its own foot,
    // here towards +x and away from the main crystal.
    mb.lathe(at(0.20f, 0, 0.05f) * rotateZ(-0.5f), {float2(0, 0), float2(0.06f, 0.08f), float2(0.06f, 0.20f), float2(0, 0.30f)},
             6, crystal, false);
    mb.lathe(at(-0.16f, 0, -0.12f) * rotateX(0.45f) * rotateZ(0.3f),
             {float2(0, 0), float2(0.05f, 0.06f), float2(0.05f, 0.16f), float2(0, 0.24f)}, 6, crystal, false);
    return mb;
}

// ---- landmarks ----------------------------------------------------------------------------------------

MeshBuilder oakTree() {
    MeshBuilder mb;
    const Material bark = mat(0.36f, 0.26f, 0.18f, 0.9f);
    const Material foliage = mat(0.24f, 0.50f, 0.20f, 0.8f);
    std::vector<float3> trunk;
    std::vector<float> radii;
    for (int i = 0; i <= 10; ++i) {
        const float t = float(i) / 10;
        trunk.push_back(float3(0.15f * std::sin(t * 2.0f), 3.6f * t, 0.1f * std::sin(t * 3.0f)));
        // Only the lowest ring gets the extra 0.12, which flares the roots: 0.54 at the ground,
        // about 0.40 one step up and 0.20 at the top.
        radii.push_back(0.42f - 0.22f * t + (i == 0 ? 0.12f : 0.0f));
    }
    mb.tube(trunk, radii, 14, bark);
    // Boughs to the canopy's lobes.
    const float3 lobes[] = {{1.6f, 4.6f, 0.3f}, {-1.5f, 4.4f, -0.5f}, {0.2f, 4.9f, 1.5f}, {-0.3f, 4.8f, -1.6f}, {0.1f, 5.6f, 0.0f}};
    // Four boughs for five lobes: the last lobe is centred straight above the trunk and needs
    // none.
    for (int k = 0; k < 4; ++k) {
        // Each bough starts inside the trunk, is lifted by 0.2 at its midpoint to arch, and stops
        // at 80% of the lobe's position. For the first lobe that is (1.28, 3.68, 0.24), inside its
        // ellipsoid before the noise is applied, so the foliage covers the end.
        mb.tube({float3(0.1f, 3.2f, 0.05f), (float3(0.1f, 3.2f, 0.05f) + lobes[k]) * 0.5f + float3(0, 0.2f, 0), lobes[k] * 0.8f},
                {0.18f, 0.12f, 0.07f}, 8, bark);
    }
    // The lobes take seeds 11 to 15, and lumpySphere's finer layer then uses 18 to 22, so no two
    // noise layers in the tree share a seed.
    int seed = 11;
    for (const float3& c : lobes) {
        append(mb, lumpySphere(float3(1.5f, 1.1f, 1.5f), 0.22f, 1.6f, seed++, foliage, 10, 16), at(c.x, c.y, c.z));
    }
    return mb;
}

MeshBuilder palmTree() {
    MeshBuilder mb;
    const Material bark = mat(0.55f, 0.44f, 0.30f, 0.9f);
    const Material frond = mat(0.26f, 0.58f, 0.24f, 0.7f);
    const Material coconut = mat(0.42f, 0.30f, 0.16f, 0.6f);
    std::vector<float3> trunk;
    std::vector<float> radii;
    const int rings = 24;
    for (int i = 0; i <= rings; ++i) {
        const float t = float(i) / rings;
        // The sideways shift grows with t², so the trunk leaves the ground upright and leans more
        // the higher it gets, ending at (0.9, 5.6, 0.2). The fronds and coconuts are placed from
        // that last point and follow any change made here.
        trunk.push_back(float3(0.9f * t * t, 5.6f * t, 0.2f * t * t));
        // Ringed bark: a small swell at every ring.
        radii.push_back(0.26f - 0.09f * t + 0.025f * float(i % 2));
    }
    mb.tube(trunk, radii, 12, bark);
    const float3 top = trunk.back();
    for (int k = 0; k < 9; ++k) {
        const float a = 2 * kPi * k / 9;
        // A negative turn about x raises the frond's local +z, by 0.35 and 0.50 radians in turn.
        // As nine is odd, the last frond and the first, which are neighbours, share the lower
        // angle.
        mb.leaf(at(top.x, top.y, top.z) * rotateY(a) * rotateX(-0.35f - 0.15f * float(k % 2)), 2.6f, 0.55f, 12, 0.55f,
                frond);
    }
    for (int k = 0; k < 3; ++k) {
        const float a = 2 * kPi * k / 3 + 0.5f;
        ellipsoid(mb, at(top.x + 0.2f * std::cos(a), top.y - 0.2f, top.z + 0.2f * std::sin(a)), float3(0.13f), coconut, 6,
                  10);
    }
    return mb;
}

MeshBuilder beachRock() {
    MeshBuilder rock = lumpySphere(float3(1.3f, 0.8f, 1.0f), 0.28f, 1.3f, 5, mat(0.56f, 0.54f, 0.50f, 0.9f), 10, 18);
    rock.flatten();
    return rock;
}

// ---- hero-kit showcase meshes ------------------------------------------------------------------------

MeshBuilder grandPiano() {
    MeshBuilder mb;
    const Material lacquer = mat(0.03f, 0.03f, 0.04f, 0.12f, 0.2f);
    const Material white = mat(0.95f, 0.94f, 0.90f, 0.3f);
    const Material black = mat(0.05f, 0.05f, 0.05f, 0.3f);
    const Material brass = mat(0.90f, 0.70f, 0.30f, 0.25f, 0.95f);
    // Wing-shaped case (the keyboard side along -z), on three legs.
    std::vector<float2> wing = {{-0.75f, -0.75f}, {0.75f, -0.75f}, {0.75f, -0.2f}, {0.6f, 0.5f}, {0.3f, 0.95f}, {-0.1f, 1.1f},
                                {-0.5f, 1.0f},    {-0.75f, 0.7f}};
    // The case fills 0.62 to 0.94. Its legs start at 0.05 and are 0.57 long, so they end exactly
    // at its underside, and the brass feet below them reach down to 0.
    mb.prism(at(0, 0.62f, 0), wing, 0.32f, lacquer);
    const float2 legs[] = {{-0.62f, -0.62f}, {0.62f, -0.62f}, {-0.2f, 0.85f}};
    for (const float2& l : legs) {
        mb.cylinder(at(l.x, 0.05f, l.y), 0.06f, 0.045f, 0.57f, 12, lacquer);
        ellipsoid(mb, at(l.x, 0.04f, l.y), float3(0.05f, 0.04f, 0.05f), brass, 6, 10);
    }
    // Raised lid, propped open on its stick.
    mb.prism(at(0.75f, 0.96f, 0) * rotateZ(0.75f) * at(-0.75f, 0, 0), wing, 0.02f, lacquer);
    mb.cylinder(at(0.0f, 0.94f, 0.3f) * rotateZ(0.1f), 0.012f, 0.012f, 0.55f, 6, lacquer);
    // Keyboard: white keys with black keys in twos and threes.
    mb.roundedBox(at(0, 0.66f, -0.86f), float3(0.72f, 0.05f, 0.12f), 0.01f, 2, lacquer);
    const int whites = 28;
    for (int i = 0; i < whites; ++i) {
        // Keys are centred in equal steps of 1.36 / 28, about 0.0486. A white key is 0.04 wide,
        // which leaves a narrow gap between neighbours.
        const float x = -0.68f + 1.36f * (float(i) + 0.5f) / whites;
        mb.box(at(x, 0.72f, -0.88f), float3(0.020f, 0.012f, 0.10f), white);
        const int inOctave = i % 7;
        // A black key follows a white one except after the third and the seventh of each group of
        // seven, which gives the pattern of two and three: 20 black keys over four octaves. The
        // check against `whites` keeps one from being added past the last key if the count stops
        // being a multiple of seven.
        if (i + 1 < whites && inOctave != 2 && inOctave != 6) {
            mb.box(at(x + 0.5f * 1.36f / whites, 0.745f, -0.84f), float3(0.012f, 0.014f, 0.06f), black);
        }
    }
    mb.box(at(0, 0.86f, -0.70f) * rotateX(-0.2f), float3(0.35f, 0.11f, 0.01f), lacquer);  // music stand
    return mb;
}

MeshBuilder crystalChandelier() {
    MeshBuilder mb;
    const Material gold = mat(0.95f, 0.78f, 0.38f, 0.25f, 0.95f);
    const Material crystal = mat(0.90f, 0.95f, 1.0f, 0.05f, 0.1f);
    const Material candle = mat(0.97f, 0.95f, 0.88f, 0.5f);
    const Material flame = mat(1.0f, 0.75f, 0.3f, 0.2f, 0.0f, true);
    // Lowest point is the central drop at y = 0; the chain ends at the ceiling hook above.
    mb.lathe(float4x4(1.0f), {float2(0, 0), float2(0.05f, 0.07f), float2(0.05f, 0.12f), float2(0, 0.20f)}, 8, crystal, false);
    mb.cylinder(at(0, 0.18f, 0), 0.03f, 0.03f, 1.1f, 10, gold);
    mb.sphere(at(0, 0.42f, 0), 0.09f, 8, 12, gold);
    for (int tier = 0; tier < 2; ++tier) {
        const float y = 0.45f + 0.35f * tier;
        const float r = 0.55f - 0.22f * tier;
        const int arms = tier == 0 ? 8 : 6;
        std::vector<float3> ring;
        // The loop includes k = 32, which repeats the first point so that the tube's path closes
        // into a full ring.
        for (int k = 0; k <= 32; ++k) {
            const float a = 2 * kPi * k / 32;
            ring.push_back(float3(r * std::cos(a), y, r * std::sin(a)));
        }
        mb.tube(ring, std::vector<float>(ring.size(), 0.018f), 8, gold);
        for (int k = 0; k < arms; ++k) {
            // On the upper tier the half step turns the six arms by 30°; the lower tier's eight
            // start at angle 0.
            const float a = 2 * kPi * (float(k) + 0.5f * tier) / arms;
            const float3 tip(r * std::cos(a), y, r * std::sin(a));
            mb.tube({float3(0, y - 0.05f, 0), tip * 0.5f + float3(0, -0.06f, 0), tip}, {0.015f, 0.014f, 0.014f}, 6, gold);
            // Cup, candle and flame are stacked on the arm's tip: the cup is 0.03 high, the candle
            // 0.12 on top of it, and the flame starts at 0.15.
            mb.cylinder(at(tip.x, y, tip.z), 0.04f, 0.035f, 0.03f, 10, gold);
            mb.cylinder(at(tip.x, y + 0.03f, tip.z), 0.022f, 0.022f, 0.12f, 8, candle);
            mb.lathe(at(tip.x, y + 0.15f, tip.z), {float2(0, 0), float2(0.018f, 0.02f), float2(0, 0.07f)}, 6, flame);
            // Hanging drops below each arm.
            mb.lathe(at(tip.x, y - 0.22f, tip.z), {float2(0, 0), float2(0.03f, 0.06f), float2(0.025f, 0.1f), float2(0, 0.18f)}, 6,
                     crystal, false);
        }
    }
    for (int k = 0; k < 4; ++k) {  // chain links up to the hook
        const float y = 1.30f + 0.09f * k;
        // Each link is turned a quarter turn from the one before, as in a real chain. The links
        // are 0.10 high at steps of 0.09, so they overlap by 0.01, and the first one encloses the
        // top of the rod at 1.28.
        ellipsoid(mb, at(0, y, 0) * rotateY(kPi / 2 * float(k)), float3(0.012f, 0.05f, 0.03f), gold, 4, 8);
    }
    return mb;
}

MeshBuilder coopMoverBot() {
    MeshBuilder mb;
    const Material shell = mat(0.92f, 0.56f, 0.16f, 0.4f, 0.3f);
    const Material dark = mat(0.16f, 0.17f, 0.19f, 0.6f, 0.5f);
    const Material visor = mat(0.2f, 0.9f, 1.0f, 0.1f, 0.0f, true);
    for (int sx = -1; sx <= 1; sx += 2) {
        for (int sz = -1; sz <= 1; sz += 2) {
            mb.cylinder(at(0.30f * sx, 0.12f, 0.22f * sz) * rotateZ(kPi / 2), 0.12f, 0.12f, 0.08f, 16, dark);
        }
    }
    mb.roundedBox(at(0, 0.24f, 0), float3(0.30f, 0.08f, 0.34f), 0.04f, 3, dark);
    mb.roundedBox(at(0, 0.56f, 0), float3(0.26f, 0.26f, 0.22f), 0.08f, 5, shell);
    mb.cylinder(at(0, 0.82f, 0), 0.08f, 0.08f, 0.06f, 12, dark);
    ellipsoid(mb, at(0, 0.98f, 0), float3(0.20f, 0.15f, 0.18f), shell, 10, 16);
    // The visor lies mostly inside the head and only its front breaks through: it reaches z = 0.19
    // where the head ends at 0.18. Making the head deeper without moving the visor would hide it.
    ellipsoid(mb, at(0, 0.99f, 0.07f), float3(0.15f, 0.06f, 0.12f), visor, 8, 14);
    mb.cylinder(at(0.08f, 1.10f, 0), 0.01f, 0.01f, 0.18f, 6, dark);
    ellipsoid(mb, at(0.08f, 1.29f, 0), float3(0.03f), visor, 5, 8);
    for (int s = -1; s <= 1; s += 2) {
        mb.tube({float3(0.27f * s, 0.70f, 0), float3(0.36f * s, 0.55f, 0.10f), float3(0.33f * s, 0.45f, 0.30f)},
                {0.04f, 0.035f, 0.03f}, 8, dark);
        mb.roundedBox(at(0.33f * s, 0.45f, 0.36f), float3(0.05f, 0.06f, 0.04f), 0.015f, 2, shell);
    }
    return mb;
}

MeshBuilder plasmaCoreTank() {
    MeshBuilder mb;
    const Material steel = mat(0.62f, 0.64f, 0.68f, 0.35f, 0.9f);
    const Material glass = mat(0.55f, 0.75f, 0.85f, 0.05f, 0.1f);
    const Material plasma = mat(0.45f, 0.3f, 1.0f, 0.2f, 0.0f, true);
    for (int k = 0; k < 4; ++k) {
        const float a = 2 * kPi * k / 4 + kPi / 4;
        mb.roundedBox(at(0.36f * std::cos(a), 0.06f, 0.36f * std::sin(a)), float3(0.07f, 0.06f, 0.07f), 0.015f, 2, steel);
    }
    mb.lathe(at(0, 0.10f, 0),
             {float2(0, 0), float2(0.42f, 0), float2(0.42f, 0), float2(0.42f, 0.22f), float2(0.36f, 0.26f), float2(0.36f, 0.26f),
              float2(0, 0.26f)},
             32, steel);
    // The plasma column glows between the tie rods, wound with a glass coil.
    mb.lathe(at(0, 0.36f, 0), {float2(0, 0), float2(0.24f, 0.04f), float2(0.30f, 0.40f), float2(0.24f, 0.76f), float2(0, 0.80f)},
             24, plasma);
    std::vector<float3> coil;
    for (int i = 0; i <= 96; ++i) {
        const float t = float(i) / 96;
        // Eight kPi make four turns, with 24 steps in each. The coil's tube lies between radius
        // 0.312 and 0.348, so it clears the plasma, at most 0.30 wide, and the tie rods, whose
        // inner sides are at 0.365; those three radii have to be changed together.
        coil.push_back(float3(0.33f * std::cos(t * 8 * kPi), 0.40f + 0.72f * t, 0.33f * std::sin(t * 8 * kPi)));
    }
    mb.tube(coil, std::vector<float>(coil.size(), 0.018f), 6, glass);
    mb.lathe(at(0, 1.16f, 0),
             {float2(0, 0), float2(0.42f, 0), float2(0.42f, 0), float2(0.42f, 0.18f), float2(0.30f, 0.30f), float2(0.12f, 0.34f),
              float2(0.12f, 0.42f), float2(0, 0.42f)},
             32, steel);
    for (int k = 0; k < 6; ++k) {  // tie rods outside the glass
        const float a = 2 * kPi * k / 6;
        // The rods start on the base's top at 0.10 + 0.26 = 0.36 and are 0.80 high, as the plasma
        // is, which brings both to 1.16, where the cap begins.
        mb.cylinder(at(0.385f * std::cos(a), 0.36f, 0.385f * std::sin(a)), 0.02f, 0.02f, 0.80f, 8, steel);
    }
    mb.tube({float3(0.12f, 1.50f, 0), float3(0.35f, 1.60f, 0), float3(0.55f, 1.40f, 0), float3(0.58f, 0.30f, 0)},
            {0.04f, 0.04f, 0.04f, 0.04f}, 10, steel);
    return mb;
}

MeshBuilder golfProAvatar() {
    MeshBuilder mb;
    const Material skin = mat(0.86f, 0.66f, 0.52f, 0.6f);
    const Material shirt = mat(0.20f, 0.45f, 0.80f, 0.7f);
    const Material trousers = mat(0.85f, 0.82f, 0.74f, 0.7f);
    const Material shoes = mat(0.95f, 0.95f, 0.95f, 0.4f);
    const Material cap = mat(0.9f, 0.2f, 0.2f, 0.7f);
    const Material club = mat(0.75f, 0.76f, 0.80f, 0.2f, 0.95f);
    for (int s = -1; s <= 1; s += 2) {
        ellipsoid(mb, at(0.11f * s, 0.05f, 0.04f), float3(0.06f, 0.05f, 0.13f), shoes, 6, 10);
        mb.tube({float3(0.11f * s, 0.08f, 0), float3(0.11f * s, 0.48f, 0.02f), float3(0.10f * s, 0.90f, 0)}, {0.06f, 0.065f, 0.08f},
                10, trousers);
    }
    ellipsoid(mb, at(0, 0.95f, 0), float3(0.19f, 0.12f, 0.12f), trousers, 8, 12);
    ellipsoid(mb, at(0, 1.22f, 0), float3(0.20f, 0.26f, 0.13f), shirt, 12, 16);
    mb.cylinder(at(0, 1.44f, 0), 0.05f, 0.05f, 0.08f, 10, skin);
    mb.sphere(at(0, 1.60f, 0), 0.11f, 10, 16, skin);
    mb.lathe(at(0, 1.63f, 0), {float2(0.115f, 0), float2(0.11f, 0.06f), float2(0.06f, 0.10f), float2(0, 0.10f)}, 16, cap);
    ellipsoid(mb, at(0, 1.64f, 0.12f), float3(0.08f, 0.01f, 0.07f), cap, 4, 10);
    // Arms down and together, hands on the club's grip; the club rests by the feet.
    const float3 hands(0.0f, 0.90f, 0.22f);
    for (int s = -1; s <= 1; s += 2) {
        // The arms, the ellipsoid for the hands and the club's grip are all placed from `hands`,
        // so moving that one point keeps them together; the club's lower end and its head are
        // fixed separately near the feet.
        mb.tube({float3(0.20f * s, 1.38f, 0), float3(0.22f * s, 1.12f, 0.10f), hands + float3(0.03f * s, 0, 0)},
                {0.05f, 0.045f, 0.04f}, 8, shirt);
    }
    ellipsoid(mb, at(hands.x, hands.y, hands.z), float3(0.06f, 0.05f, 0.05f), skin, 6, 10);
    mb.tube({hands + float3(0, 0.08f, 0), float3(0.05f, 0.06f, 0.38f)}, {0.012f, 0.008f}, 6, club);
    mb.roundedBox(at(0.08f, 0.035f, 0.40f), float3(0.06f, 0.035f, 0.02f), 0.01f, 2, club);
    return mb;
}

MeshBuilder siliconDiePackage() {
    MeshBuilder mb;
    const Material substrate = mat(0.10f, 0.38f, 0.22f, 0.6f);
    const Material solder = mat(0.80f, 0.80f, 0.82f, 0.3f, 0.9f);
    const Material lid = mat(0.78f, 0.78f, 0.80f, 0.25f, 0.95f);
    const Material silicon = mat(0.20f, 0.22f, 0.35f, 0.1f, 0.6f);
    const Material capacitor = mat(0.72f, 0.52f, 0.30f, 0.5f, 0.3f);
    // Ball grid underneath, the substrate, the heat spreader and the bare die in its window.
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            // The balls have their centres one radius above 0, so they rest on the ground and end
            // at 0.07, the underside of the substrate. Ten at a pitch of 0.1 from -0.45 to 0.45
            // leave the grid centred.
            mb.sphere(at(-0.45f + 0.1f * i, 0.035f, -0.45f + 0.1f * j), 0.035f, 4, 6, solder);
        }
    }
    mb.roundedBox(at(0, 0.10f, 0), float3(0.55f, 0.03f, 0.55f), 0.01f, 2, substrate);
    mb.roundedBox(at(0, 0.19f, 0), float3(0.42f, 0.06f, 0.42f), 0.02f, 3, lid);
    mb.roundedBox(at(0, 0.262f, 0), float3(0.18f, 0.014f, 0.22f), 0.004f, 2, silicon);
    for (int k = 0; k < 8; ++k) {
        const float t = -0.42f + 0.12f * k;
        // The capacitors stand on the strip of substrate left free between the lid's edge at 0.42
        // and the board's edge at 0.55, along two sides only. Their lower faces are sunk 0.002
        // into the surface at 0.13.
        mb.box(at(t, 0.14f, 0.49f), float3(0.025f, 0.012f, 0.015f), capacitor);
        mb.box(at(0.49f, 0.14f, t), float3(0.015f, 0.012f, 0.025f), capacitor);
    }
    return mb;
}

// The sibling title's three hero props, packed by the hero-archive tools.
MeshBuilder mercyWalkInLobbyArch() {
    MeshBuilder mb;
    const Material stone = mat(0.70f, 0.66f, 0.60f, 0.75f);
    const Material trim = mat(0.28f, 0.30f, 0.34f, 0.4f, 0.7f);
    const Material sign = mat(0.95f, 0.25f, 0.22f, 0.3f, 0.0f, true);
    const Material glass = mat(0.45f, 0.62f, 0.70f, 0.08f, 0.2f);
    // Two steps up to the doorway, two piers, a round arch over the opening and a lit sign above it.
    mb.box(at(0, 0.05f, 0.10f), float3(1.30f, 0.05f, 0.55f), stone);
    mb.box(at(0, 0.15f, 0.0f), float3(1.15f, 0.05f, 0.42f), stone);
    for (const float x : {-0.85f, 0.85f}) {
        mb.roundedBox(at(x, 1.10f, 0), float3(0.22f, 0.90f, 0.30f), 0.03f, 2, stone);
        mb.box(at(x, 2.03f, 0), float3(0.27f, 0.04f, 0.34f), trim);
    }
    std::vector<float3> arch;
    for (int i = 0; i <= 24; ++i) {
        const float a = kPi * float(i) / 24;
        // Half an ellipse, 0.85 wide to each side so that its ends come down on the centres of the
        // piers, but only 0.62 high. With the tube's radius of 0.17 its top is at 2.84, just above
        // the lower edge of the sign at 2.83.
        arch.push_back(float3(0.85f * std::cos(a), 2.05f + 0.62f * std::sin(a), 0));
    }
    mb.tube(arch, std::vector<float>(arch.size(), 0.17f), 10, stone);
    mb.box(at(0, 2.02f, 0.02f), float3(0.62f, 0.015f, 0.02f), trim);  // transom bar
    mb.box(at(0, 1.10f, -0.12f), float3(0.62f, 0.90f, 0.015f), glass);  // the revolving door's glass
    mb.box(at(0, 2.95f, 0.12f), float3(0.55f, 0.12f, 0.04f), sign);
    return mb;
}

MeshBuilder conEdPowerCore() {
    MeshBuilder mb;
    const Material steel = mat(0.55f, 0.57f, 0.60f, 0.35f, 0.9f);
    const Material hazard = mat(0.95f, 0.72f, 0.10f, 0.5f, 0.1f);
    const Material core = mat(0.20f, 0.85f, 1.0f, 0.2f, 0.0f, true);
    // A squat base, a glowing core column in a cage of ribs and a capped top with cable stubs.
    mb.cylinder(at(0, 0, 0), 0.55f, 0.50f, 0.18f, 32, steel);
    mb.cylinder(at(0, 0.18f, 0), 0.50f, 0.50f, 0.05f, 32, hazard);
    mb.lathe(at(0, 0.23f, 0), {float2(0, 0), float2(0.20f, 0.02f), float2(0.26f, 0.55f), float2(0.20f, 1.08f), float2(0, 1.10f)},
             24, core);
    for (int k = 0; k < 8; ++k) {
        const float a = 2 * kPi * k / 8;
        // The ribs and the glowing core both start at 0.23 and are 1.10 high, so the cap can rest
        // at 1.33. The ribs' inner sides are at 0.37, clear of the core's widest 0.26, and the two
        // bands reach 0.43, the ribs' outer side.
        mb.cylinder(at(0.40f * std::cos(a), 0.23f, 0.40f * std::sin(a)), 0.03f, 0.03f, 1.10f, 8, steel);
    }
    for (const float y : {0.55f, 0.95f}) mb.cylinder(at(0, y, 0), 0.43f, 0.43f, 0.04f, 32, steel);
    mb.cylinder(at(0, 1.33f, 0), 0.50f, 0.38f, 0.16f, 32, steel);
    for (int k = 0; k < 3; ++k) {
        const float a = 2 * kPi * k / 3;
        mb.cylinder(at(0.22f * std::cos(a), 1.49f, 0.22f * std::sin(a)), 0.05f, 0.05f, 0.12f, 10, hazard);
    }
    return mb;
}

MeshBuilder conEdSubstationSocket() {
    MeshBuilder mb;
    const Material concrete = mat(0.52f, 0.52f, 0.50f, 0.9f);
    const Material steel = mat(0.45f, 0.47f, 0.50f, 0.4f, 0.85f);
    const Material insulator = mat(0.62f, 0.36f, 0.22f, 0.25f, 0.0f);
    const Material contact = mat(1.0f, 0.55f, 0.15f, 0.2f, 0.3f, true);
    // A concrete plinth, a steel housing with a round socket ring on top and three insulator stacks.
    mb.box(at(0, 0.10f, 0), float3(0.80f, 0.10f, 0.60f), concrete);
    // The housing stands on the plinth's top at 0.20 and ends at 0.70, the height from which the
    // socket ring and the insulator stacks are placed.
    mb.roundedBox(at(0, 0.45f, 0), float3(0.62f, 0.25f, 0.45f), 0.04f, 2, steel);
    mb.cylinder(at(0, 0.70f, 0), 0.34f, 0.34f, 0.06f, 32, steel);
    mb.cylinder(at(0, 0.76f, 0), 0.22f, 0.22f, 0.02f, 32, contact);
    for (int k = 0; k < 3; ++k) {
        const float x = -0.40f + 0.40f * k;
        for (int d = 0; d < 4; ++d) mb.cylinder(at(x, 0.70f + 0.09f * d, -0.32f), 0.07f, 0.07f, 0.06f, 14, insulator);
        mb.sphere(at(x, 1.10f, -0.32f), 0.05f, 6, 10, contact);
    }
    return mb;
}

}  // namespace

// The table is built on the first call, which the language makes safe between threads, and lives
// until the program ends, so the reference and the rows in it may be kept. The modelling functions
// are private to this source file and can be reached from elsewhere only through their rows: a new
// one needs a row here. Just the die is marked as not standing on the ground, so it stays centred
// on the origin and can be turned about its middle.
const std::vector<BundleMesh>& bundleMeshes() {
    static const std::vector<BundleMesh> meshes = {
        {"JungleVault", "Vellam_ZigguratTile_V1.dvmesh", 2, true, zigguratTile},
        {"JungleVault", "Vellam_CobraHead_V1.dvmesh", 2, true, cobraHead},
        {"JungleVault", "Vellam_SerpentScaleCoil_V1.dvmesh", 2, true, serpentScaleCoil},
        {"JungleVault", "Vellam_GildedLadderRung_V1.dvmesh", 2, true, gildedLadderRung},
        {"JungleVault", "Vellam_RoyalBevelDie_V1.dvmesh", 2, false, royalBevelDie},
        {"JungleVault", "Vellam_AdventurerPawn_V1.dvmesh", 2, true, adventurerPawn},
        {"JungleVault", "Totem_CarvedElephant_V1.dvmesh", 2, true, totemElephant},
        {"JungleVault", "Totem_CarvedRhino_V1.dvmesh", 2, true, totemRhino},
        {"JungleVault", "Totem_CarvedPanther_V1.dvmesh", 2, true, totemPanther},
        {"JungleVault", "Totem_CarvedFalcon_V1.dvmesh", 2, true, totemFalcon},
        {"JungleVault", "Vellam_SummitCrownShrine_V1.dvmesh", 2, true, summitCrownShrine},
        {"JungleVault", "Vellam_JungleCenterDome_V1.dvmesh", 2, true, jungleCenterDome},
        {"JungleVault", "Vellam_TorchBrazier_V1.dvmesh", 2, true, torchBrazier},
        {"JungleVault", "Vellam_MonsteraCluster_V1.dvmesh", 2, true, monsteraCluster},
        {"JungleVault", "Vellam_ElementalRuneCrystal_V1.dvmesh", 2, true, elementalRuneCrystal},
        {"GoldenVaultPack", "Landmark_RealAlphaOakTree_V2.dvmesh", 2, true, oakTree},
        {"GoldenVaultPack", "Landmark_RealAlphaPalmTree_V2.dvmesh", 2, true, palmTree},
        {"GoldenVaultPack", "Hero_BeachRock_V2.dvmesh", 2, true, beachRock},
        {"GoldenVaultPack", "Hero_GrandPiano_V1040.dvmesh", 2, true, grandPiano},
        {"GoldenVaultPack", "Hero_CrystalChandelier_V1040.dvmesh", 2, true, crystalChandelier},
        {"GoldenVaultPack", "Hero_CoopMoverBot_V1040.dvmesh", 2, true, coopMoverBot},
        {"GoldenVaultPack", "Hero_PlasmaCoreTank_V1040.dvmesh", 2, true, plasmaCoreTank},
        {"GoldenVaultPack", "Hero_GolfProAvatar_V1040.dvmesh", 2, true, golfProAvatar},
        {"GoldenVaultPack", "Hero_SiliconDiePackage_V1040.dvmesh", 2, true, siliconDiePackage},
        {"GoldenVaultPack", "Arch_MercyWalkInLobby_V1150.dvmesh", 2, true, mercyWalkInLobbyArch},
        {"GoldenVaultPack", "Prop_ConEdPowerCore_V1150.dvmesh", 2, true, conEdPowerCore},
        {"GoldenVaultPack", "Prop_ConEdSubstationSocket_V1150.dvmesh", 2, true, conEdSubstationSocket},
    };
    return meshes;
}

// Runs the modelling function anew on each call and hands the result to the caller; nothing is
// cached.
MeshBuilder buildBundleMesh(const BundleMesh& mesh) {
    MeshBuilder mb = mesh.build();
    // Done after the whole shape exists, since the lowest point is often not known beforehand: the
    // beach rock's depends on its noise, and the serpent segment is modelled around y = 0. A
    // lowest y of -0.4 moves the mesh up by 0.4, and one of 0.05 moves it down by 0.05; x and z
    // are left as modelled.
    if (mesh.standsOnGround) mb.offset(float3(0, -mb.minY(), 0));
    return mb;
}

}  // namespace VellamBundle
