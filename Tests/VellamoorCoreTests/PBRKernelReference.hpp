/*
 * Computes the expected albedo, normal and occlusion/roughness/metallic values of one material
 * texel, with no stored state. A lattice hash feeds tileable value noise, four-octave noise and a
 * nearest-point distance, which heightAt combines into one height per material slice. texel
 * samples that height three times, derives the normal from the differences and colours the surface
 * from the centre height. The tests pass each channel through toUnorm8 before comparing it with
 * the GPU's bytes, so reordering the arithmetic here can shift results by rounding.
 */
#pragma once
// A CPU transcription of the material kernel, in 32-bit floats and the kernel's order of operations,
// to check the GPU's output against.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pbr_reference {

struct V2 {
    float x, y;
};

inline float fract(float x) { return x - std::floor(x); }
inline float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }
inline float vmix(float a, float b, float t) { return a + (b - a) * t; }
// The edges may be given in descending order, which turns the ramp round: sstep(0.06, 0, x) is 1
// at x = 0, 0.5 at x = 0.03 and 0 from x = 0.06 up. Equal edges would divide by zero.
inline float sstep(float e0, float e1, float x) {
    const float t = saturate((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// Truncates toward zero, so a negative x gives a result that is negative or zero; callers add 100
// * per first to keep cell indices positive.
inline float mfmod(float x, float y) { return x - y * std::trunc(x / y); }

inline float h21(V2 p, float seed) {
    float qx = fract(p.x * (127.1f + 13.7f * seed));
    float qy = fract(p.y * (311.7f + 7.3f * seed));
    const float d = qx * (qx + 34.23f) + qy * (qy + 34.23f);
    qx = qx + d;
    qy = qy + d;
    return fract(qx * qy);
}

inline float noiseTile(V2 uv, float per, float seed) {
    const V2 q{uv.x * per, uv.y * per};
    const V2 i{std::floor(q.x), std::floor(q.y)};
    V2 f{fract(q.x), fract(q.y)};
    f = {f.x * f.x * (3.0f - 2.0f * f.x), f.y * f.y * (3.0f - 2.0f * f.y)};
    // Wrapping the corners makes opposite edges share hashes, provided per is a whole number. With
    // per = 12, cell 11 has right-hand corner (12 + 1200) mod 12 = 0, the corner where the tile
    // starts.
    const V2 i0{mfmod(i.x + 100.0f * per, per), mfmod(i.y + 100.0f * per, per)};
    const V2 i1{mfmod(i.x + 1.0f + 100.0f * per, per), mfmod(i.y + 1.0f + 100.0f * per, per)};
    const float a = h21(i0, seed), b = h21({i1.x, i0.y}, seed), c = h21({i0.x, i1.y}, seed), d = h21(i1, seed);
    return vmix(vmix(a, b, f.x), vmix(c, d, f.x), f.y);
}

inline float fbmTile(V2 uv, float per, float seed) {
    float v = 0.0f, amplitude = 0.5f;
    for (int k = 0; k < 4; ++k) {
        v += amplitude * noiseTile(uv, per, seed + 1.7f * static_cast<float>(k));
        // Doubling keeps per whole, so every octave still tiles. The weights add up to 0.9375,
        // which bounds the sum.
        per *= 2.0f;
        amplitude *= 0.5f;
    }
    return v;
}

inline float voronoiScales(V2 uv, float per, float seed) {
    const V2 q{uv.x * per, uv.y * per};
    const V2 n{std::floor(q.x), std::floor(q.y)};
    const V2 f{fract(q.x), fract(q.y)};
    // Larger than any squared distance to the point in the sample's own cell, so it is always
    // replaced. The loop compares squares and takes one root at the end.
    float md = 8.0f;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const V2 g{static_cast<float>(dx), static_cast<float>(dy)};
            const V2 cell{mfmod(n.x + g.x + 100.0f * per, per), mfmod(n.y + g.y + 100.0f * per, per)};
            const V2 o{h21(cell, seed) * 0.55f + 0.22f, h21({cell.x + 17.1f, cell.y + 17.1f}, seed + 3.1f) * 0.55f + 0.22f};
            const V2 r{g.x + o.x - f.x, g.y + o.y - f.y};
            md = std::min(md, r.x * r.x + r.y * r.y);
        }
    }
    return std::sqrt(md);
}

inline float heightAt(V2 uv, int slice) {
    if (slice == 0) {
        const float rock = 0.65f * fbmTile(uv, 12.0f, 1.0f) + 0.35f * noiseTile(uv, 48.0f, 2.0f);
        const float crack = sstep(0.06f, 0.0f, std::fabs(fbmTile(uv, 6.0f, 7.0f) - 0.5f));
        return saturate(rock - 0.45f * crack);
    }
    if (slice == 1) {
        const float d = voronoiScales({fract(uv.x + 0.5f * uv.y), fract(1.35f * uv.y)}, 22.0f, 4.0f);
        // Clamped before pow, since a negative base with a fractional exponent gives NaN; the dome
        // reaches zero at d of about 0.69.
        const float dome = saturate(1.0f - 1.45f * d);
        return std::pow(dome, 0.65f) * 0.85f + 0.12f * noiseTile(uv, 64.0f, 5.0f);
    }
    if (slice == 2) {
        const float grain = std::sin((42.0f * uv.y + 3.2f * fbmTile(uv, 8.0f, 9.0f)) * 3.14159f) * 0.5f + 0.5f;
        const float pores = noiseTile({16.0f * uv.x, 96.0f * uv.y}, 32.0f, 3.0f);
        return saturate(0.55f * grain + 0.45f * pores);
    }
    const float hammer = 1.0f - 0.45f * voronoiScales(uv, 18.0f, 11.0f);
    const float brush = 0.25f * noiseTile({64.0f * uv.x, 8.0f * uv.y}, 32.0f, 13.0f);
    return saturate(0.75f * hammer + brush);
}

struct Texel {
    float albedo[4], normal[4], orm[4];
};

inline Texel texel(uint32_t x, uint32_t y, int slice, uint32_t w, uint32_t h) {
    const V2 uv{(static_cast<float>(x) + 0.5f) / static_cast<float>(w), (static_cast<float>(y) + 0.5f) / static_cast<float>(h)};
    const float du = 1.0f / static_cast<float>(w), dv = 1.0f / static_cast<float>(h);
    const float hc = heightAt(uv, slice);
    // fract wraps the neighbour across the tile edge: at w = 32, x = 31 the sample lands at
    // 0.5/32, the centre of texel 0, so normals match over the seam.
    const float hx = heightAt({fract(uv.x + du), fract(uv.y + 0.0f)}, slice);
    const float hy = heightAt({fract(uv.x + 0.0f), fract(uv.y + dv)}, slice);
    const float strength = slice == 1 ? 4.2f : 2.8f;
    float n[3] = {(hc - hx) * strength, (hc - hy) * strength, 1.0f};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& c : n) c /= len;
    const float ao = saturate(0.55f + 0.45f * hc);
    float color[3], roughness, metallic;
    auto mix3 = [&](const float a[3], const float b[3], float t) {
        for (int c = 0; c < 3; ++c) color[c] = vmix(a[c], b[c], t);
    };
    if (slice == 0) {
        // Moss needs both a low height (full at 0.16, none from 0.38) and a high value of the
        // separate patch noise.
        const float moss = sstep(0.38f, 0.16f, hc) * sstep(0.35f, 0.72f, fbmTile(uv, 8.0f, 21.0f));
        const float lo[3] = {0.68f, 0.64f, 0.56f}, hi[3] = {0.96f, 0.92f, 0.84f}, green[3] = {0.28f, 0.52f, 0.24f};
        mix3(lo, hi, hc);
        const float stone[3] = {color[0], color[1], color[2]};
        mix3(stone, green, 0.75f * moss);
        roughness = vmix(0.68f, 0.86f, moss);
        metallic = 0.02f;
    } else if (slice == 1) {
        const float lo[3] = {0.42f, 0.46f, 0.38f}, hi[3] = {1.08f, 1.06f, 0.98f};
        mix3(lo, hi, sstep(0.15f, 0.85f, hc));
        roughness = vmix(0.52f, 0.14f, hc);
        metallic = 0.12f;
    } else if (slice == 2) {
        const float lo[3] = {0.62f, 0.42f, 0.28f}, hi[3] = {1.02f, 0.86f, 0.68f};
        mix3(lo, hi, hc);
        roughness = vmix(0.38f, 0.20f, hc);
        metallic = 0.04f;
    } else {
        const float lo[3] = {0.82f, 0.76f, 0.66f}, hi[3] = {1.04f, 1.00f, 0.94f};
        mix3(lo, hi, hc);
        roughness = vmix(0.34f, 0.16f, hc);
        metallic = 0.45f;
    }
    Texel t{};
    for (int c = 0; c < 3; ++c) {
        // Some upper colours exceed 1, such as 1.08 in slice 1, so bright heights clip here.
        t.albedo[c] = saturate(color[c]);
        t.normal[c] = n[c] * 0.5f + 0.5f;
    }
    t.albedo[3] = t.normal[3] = 1.0f;
    t.orm[0] = ao;
    t.orm[1] = roughness;
    t.orm[2] = metallic;
    t.orm[3] = 1.0f;
    return t;
}

// Clamping first keeps the cast in range; halves round up, so a flat normal's 0.5 becomes 128.
inline uint8_t toUnorm8(float v) { return static_cast<uint8_t>(std::lround(saturate(v) * 255.0f)); }

}  // namespace pbr_reference
