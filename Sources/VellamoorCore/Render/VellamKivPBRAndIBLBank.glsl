// The material kernel (vellamPBRKernelSource()), compiled to SPIR-V by the build. GLSL's
// smoothstep, mod, round and mix differ from the shading language the materials were designed in;
// the prelude's sstep / mtl_fmod and the local vmix keep the design's definitions. The hash is
// `precise` so no fused multiply-add changes its bits.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#endif
layout(binding = TEXTURE_SLOT(0), rgba8) uniform writeonly image2DArray albOut;
layout(binding = TEXTURE_SLOT(1), rgba8) uniform writeonly image2DArray nrmOut;
layout(binding = TEXTURE_SLOT(2), rgba8) uniform writeonly image2DArray ormOut;

float vmix(float a, float b, float t) { return a + (b - a) * t; }
vec3 vmix(vec3 a, vec3 b, float t) { return a + (b - a) * t; }

float h21(vec2 p, float seed) {
    precise vec2 q = fract(p * vec2(127.1 + 13.7 * seed, 311.7 + 7.3 * seed));
    precise float d = q.x * (q.x + 34.23) + q.y * (q.y + 34.23);
    q = q + d;
    precise float r = fract(q.x * q.y);
    return r;
}

float noiseTile(vec2 uv, float per, float seed) {
    vec2 q = uv * per;
    vec2 i = floor(q);
    vec2 f = fract(q);
    f = f * f * (3.0 - 2.0 * f);
    vec2 i0 = mtl_fmod(i + 100.0 * per, per);
    vec2 i1 = mtl_fmod(i + 1.0 + 100.0 * per, per);
    float a = h21(i0, seed);
    float b = h21(vec2(i1.x, i0.y), seed);
    float c = h21(vec2(i0.x, i1.y), seed);
    float d = h21(i1, seed);
    return vmix(vmix(a, b, f.x), vmix(c, d, f.x), f.y);
}

float fbmTile(vec2 uv, float per, float seed) {
    float v = 0.0;
    float amplitude = 0.5;
    for (int k = 0; k < 4; ++k) {
        v += amplitude * noiseTile(uv, per, seed + 1.7 * float(k));
        per *= 2.0;
        amplitude *= 0.5;
    }
    return v;
}

float voronoiScales(vec2 uv, float per, float seed) {
    vec2 q = uv * per;
    vec2 n = floor(q);
    vec2 f = fract(q);
    float md = 8.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            vec2 g = vec2(float(dx), float(dy));
            vec2 cell = mtl_fmod(n + g + 100.0 * per, per);
            vec2 o = vec2(h21(cell, seed), h21(cell + 17.1, seed + 3.1)) * 0.55 + 0.22;
            vec2 r = g + o - f;
            md = min(md, dot(r, r));
        }
    }
    return sqrt(md);
}

float heightAt(vec2 uv, int slice) {
    if (slice == 0) {
        float rock = 0.65 * fbmTile(uv, 12.0, 1.0) + 0.35 * noiseTile(uv, 48.0, 2.0);
        float crack = sstep(0.06, 0.0, abs(fbmTile(uv, 6.0, 7.0) - 0.5));
        return saturate(rock - 0.45 * crack);
    }
    if (slice == 1) {
        float d = voronoiScales(fract(vec2(uv.x + 0.5 * uv.y, 1.35 * uv.y)), 22.0, 4.0);
        float dome = saturate(1.0 - 1.45 * d);
        return pow(dome, 0.65) * 0.85 + 0.12 * noiseTile(uv, 64.0, 5.0);
    }
    if (slice == 2) {
        float grain = sin((42.0 * uv.y + 3.2 * fbmTile(uv, 8.0, 9.0)) * 3.14159) * 0.5 + 0.5;
        float pores = noiseTile(vec2(16.0 * uv.x, 96.0 * uv.y), 32.0, 3.0);
        return saturate(0.55 * grain + 0.45 * pores);
    }
    float hammer = 1.0 - 0.45 * voronoiScales(uv, 18.0, 11.0);
    float brush = 0.25 * noiseTile(vec2(64.0 * uv.x, 8.0 * uv.y), 32.0, 13.0);
    return saturate(0.75 * hammer + brush);
}

kernel void cs_forge_jungle_pbr_slices() {
    uvec3 gid = gl_GlobalInvocationID;
    ivec3 size = imageSize(albOut);
    uint w = uint(size.x);
    uint h = uint(size.y);
    if (gid.x >= w || gid.y >= h || gid.z >= 4u) return;
    int slice = int(gid.z);
    vec2 uv = (vec2(gid.xy) + 0.5) / vec2(float(w), float(h));
    vec2 du = vec2(1.0 / float(w), 0.0);
    vec2 dv = vec2(0.0, 1.0 / float(h));
    float hc = heightAt(uv, slice);
    float hx = heightAt(fract(uv + du), slice);
    float hy = heightAt(fract(uv + dv), slice);
    float strength = slice == 1 ? 4.2 : 2.8;
    vec3 n = normalize(vec3((hc - hx) * strength, (hc - hy) * strength, 1.0));
    float ao = saturate(0.55 + 0.45 * hc);
    vec3 color;
    float roughness;
    float metallic;
    if (slice == 0) {
        float moss = sstep(0.38, 0.16, hc) * sstep(0.35, 0.72, fbmTile(uv, 8.0, 21.0));
        vec3 stone = vmix(vec3(0.68, 0.64, 0.56), vec3(0.96, 0.92, 0.84), hc);
        color = vmix(stone, vec3(0.28, 0.52, 0.24), 0.75 * moss);
        roughness = vmix(0.68, 0.86, moss);
        metallic = 0.02;
    } else if (slice == 1) {
        color = vmix(vec3(0.42, 0.46, 0.38), vec3(1.08, 1.06, 0.98), sstep(0.15, 0.85, hc));
        roughness = vmix(0.52, 0.14, hc);
        metallic = 0.12;
    } else if (slice == 2) {
        color = vmix(vec3(0.62, 0.42, 0.28), vec3(1.02, 0.86, 0.68), hc);
        roughness = vmix(0.38, 0.20, hc);
        metallic = 0.04;
    } else {
        color = vmix(vec3(0.82, 0.76, 0.66), vec3(1.04, 1.00, 0.94), hc);
        roughness = vmix(0.34, 0.16, hc);
        metallic = 0.45;
    }
    ivec3 at = ivec3(gid);
    imageStore(albOut, at, vec4(saturate(color), 1.0));
    imageStore(nrmOut, at, vec4(n * 0.5 + 0.5, 1.0));
    imageStore(ormOut, at, vec4(ao, roughness, metallic, 1.0));
}
