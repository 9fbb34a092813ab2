// The board's shader program (vellamRendererShaderSource()), compiled to SPIR-V by the build.
// Written against the GPU layer's prelude: sstep (a smoothstep that also runs with e0 > e1),
// mtl_fmod, round_away (halves away from zero) and saturate keep the shading design's own maths.
// Each function declares its own resources (VELLAM_FUNCTION_<name>), so the slot numbers match
// the encoder's bindings even where two functions use one slot for different kinds of texture.
#define PI 3.14159265

struct VellamVertex { vec4 posAndPad; vec4 normAndPad; vec4 uvRoughMetal; vec4 colorAndEm; };
struct VellamPointLightGPU { vec4 posAndRadius; vec4 colorAndPower; };
struct VellamInstanceGPU { mat4 modelMatrix; vec4 tintAndRough; vec4 animParams; vec4 materialSliceAndScale; };

layout(std140, binding = STAGE_BUFFER_SLOT(1)) uniform VellamGlobalUniforms {
    mat4 viewProj;
    mat4 prevViewProj;
    mat4 invViewProj;
    mat4 lightViewProj;
    vec4 cameraPosAndTime;
    vec4 sunDirAndMist;
    vec4 sunColorAndStarlight;
    vec4 skyZenithAndExposure;
    vec4 skyHorizonAndLava;
    vec4 lensDOFParams;
    vec4 sunScreenUVAndGodRay;
    vec4 rippleOriginAndRadius;
    vec4 worldBoundsXZ;
} G;

#if defined(VELLAM_FUNCTION_vs_fullscreen_post) || defined(VELLAM_FUNCTION_fs_vellam_sky_hdr) || \
    defined(VELLAM_FUNCTION_fs_extract_bloom_and_godrays) || defined(VELLAM_FUNCTION_fs_cinema_dof_bloom_composite) || \
    defined(VELLAM_FUNCTION_fs_overlay_composite) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr) || \
    defined(VELLAM_FUNCTION_fs_view_upscale)
// PostVaryings
layout(location = 0) VARYING vec2 vUV;
#else
// MeshVaryings
layout(location = 0) VARYING vec3 vWorldPos;
layout(location = 1) VARYING vec3 vWorldNormal;
layout(location = 2) VARYING vec3 vBaseColor;
layout(location = 3) VARYING vec3 vRoughMetalEmissive;
layout(location = 4) VARYING vec2 vLocalXZ;
layout(location = 5) VARYING float vTileNumber;
layout(location = 6) VARYING vec4 vMatParams;
layout(location = 7) VARYING vec4 vShadowCoord;
#endif

#ifdef VELLAM_STAGE_VERTEX
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer VertexRecords { VellamVertex vertices[]; };
#if defined(VELLAM_FUNCTION_vs_vellam_shadow) || defined(VELLAM_FUNCTION_vs_vellam_instanced)
layout(std430, binding = BUFFER_SLOT(2)) readonly buffer InstanceRecords { VellamInstanceGPU instances[]; };
#endif
#endif

#ifdef VELLAM_STAGE_FRAGMENT
#if defined(VELLAM_FUNCTION_fs_vellam_gbuffer)
// A pixel's surface attributes packed into two targets of four words (see fs_vellam_gbuffer): a
// CPU device pays for every target a fragment writes, so fewer and denser ones are cheaper.
layout(location = 0) out uvec4 gSurfaceA;
layout(location = 1) out uvec4 gSurfaceB;
#else
layout(location = 0) out vec4 fragColor;
#endif
#if defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
layout(binding = TEXTURE_SLOT(6)) uniform utexture2D gSurfaceATex;
layout(binding = TEXTURE_SLOT(7)) uniform utexture2D gSurfaceBTex;
layout(binding = SAMPLER_SLOT(3)) uniform sampler gbufferSampler;
#endif
#if defined(VELLAM_FUNCTION_fs_vellam_pbr_hdr) || defined(VELLAM_FUNCTION_fs_vellam_water_hdr) || \
    defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
layout(std430, binding = FRAGMENT_BUFFER_SLOT(2)) readonly buffer PointLights { VellamPointLightGPU pointLights[]; };
#endif
#if defined(VELLAM_FUNCTION_fs_vellam_pbr_hdr) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
layout(binding = TEXTURE_SLOT(0)) uniform texture2D shadowDepthTex;
layout(binding = TEXTURE_SLOT(1)) uniform texture2D tileNumberAtlas;
layout(binding = TEXTURE_SLOT(2)) uniform texture2DArray albedoArray;
layout(binding = TEXTURE_SLOT(3)) uniform texture2DArray normalArray;
layout(binding = TEXTURE_SLOT(4)) uniform texture2DArray ormArray;
layout(binding = SAMPLER_SLOT(0)) uniform sampler shadowCompareSampler;
layout(binding = SAMPLER_SLOT(1)) uniform sampler anisoRepeatSampler;
#endif
#if defined(VELLAM_FUNCTION_fs_vellam_pbr_hdr) || defined(VELLAM_FUNCTION_fs_vellam_water_hdr) || \
    defined(VELLAM_FUNCTION_fs_vellam_sky_hdr) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
layout(binding = TEXTURE_SLOT(5)) uniform texture2D hdriEnv;
layout(binding = SAMPLER_SLOT(2)) uniform sampler linearClampSampler;
#endif
#if defined(VELLAM_FUNCTION_fs_extract_bloom_and_godrays) || defined(VELLAM_FUNCTION_fs_cinema_dof_bloom_composite)
layout(binding = TEXTURE_SLOT(0)) uniform texture2D hdrColorTex;
layout(binding = TEXTURE_SLOT(1)) uniform texture2D sceneDepthTex;
layout(binding = SAMPLER_SLOT(0)) uniform sampler postClampSampler;
layout(binding = SAMPLER_SLOT(1)) uniform sampler depthNearestSampler;
#endif
#if defined(VELLAM_FUNCTION_fs_cinema_dof_bloom_composite)
layout(binding = TEXTURE_SLOT(2)) uniform texture2D bloomGodRayTex;
#ifdef VELLAM_LEAN_SHADING
// How many pixels of the frame one pixel of this composite's target stands for (1 unless the view
// composites at the scene's size and scales the picture up afterwards).
layout(std140, binding = FRAGMENT_BUFFER_SLOT(3)) uniform CompositeScale { vec4 framePixelsPerTargetPixel; } C;
#endif
#endif
#if defined(VELLAM_FUNCTION_fs_view_upscale)
layout(binding = TEXTURE_SLOT(0)) uniform texture2D viewPictureTex;
layout(binding = SAMPLER_SLOT(0)) uniform sampler viewPictureSampler;
#endif
#if defined(VELLAM_FUNCTION_fs_overlay_composite)
layout(binding = TEXTURE_SLOT(0)) uniform texture2D overlayTex;
layout(binding = SAMPLER_SLOT(0)) uniform sampler overlaySampler;
#endif
#endif

// ---------------------------------------------------------------- shared routines

vec2 dirToEquirectUV(vec3 d) {
    vec3 n = normalize(d);
    float u = fract(atan(n.z, n.x) / (2.0 * PI) + 0.5);
    float v = acos(clamp(n.y, -1.0, 1.0)) / PI;
    return vec2(u, v);
}

#if defined(VELLAM_FUNCTION_fs_vellam_gbuffer) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
// A unit normal in two numbers (octahedral map), and back.
vec2 octEncode(vec3 n) {
    n /= max(1e-20, abs(n.x) + abs(n.y) + abs(n.z));
    vec2 e = n.xy;
    if (n.z < 0.0) e = (1.0 - abs(n.yx)) * vec2(e.x >= 0.0 ? 1.0 : -1.0, e.y >= 0.0 ? 1.0 : -1.0);
    return e;
}
vec3 octDecode(vec2 e) {
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    float t = max(-n.z, 0.0);
    n.xy -= vec2(n.x >= 0.0 ? t : -t, n.y >= 0.0 ? t : -t);
    return normalize(n);
}
#endif

float hash12(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

#if defined(VELLAM_FUNCTION_vs_vellam_shadow) || defined(VELLAM_FUNCTION_vs_vellam_instanced)
vec3 applyVellamVertexAnim(vec3 p, VellamInstanceGPU inst, float t) {
    float mode = round_away(inst.animParams.x);
    float phase = inst.animParams.y;
    if (mode == 1.0) {
        float h = max(0.0, p.y);
        p.x += sin(1.9 * t + phase + 0.7 * h) * 0.042 * h;
        p.z += cos(1.5 * t + phase) * 0.030 * h;
    } else if (mode == 2.0) {
        p.x += sin(3.8 * t + phase + 2.4 * p.z) * 0.052;
        p.y += cos(3.8 * t + 0.9 * phase) * 0.020;
    } else if (mode == 3.0) {
        float a = 1.9 * t + phase;
        float c = cos(a);
        float s = sin(a);
        p.xz = vec2(p.x * c - p.z * s, p.x * s + p.z * c);
        p.y += sin(2.8 * t + phase) * 0.08 + 0.08;
    }
    return p;
}
#endif

float distributionGGX(float NdotH, float rough) {
    float a = rough * rough;
    float a2 = a * a;
    float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
    return a2 / max(1e-5, PI * d * d);
}

float geometrySmith(float NdotV, float NdotL, float rough) {
    float k = (rough + 1.0) * (rough + 1.0) / 8.0;
    return NdotV / (NdotV * (1.0 - k) + k) * (NdotL / (NdotL * (1.0 - k) + k));
}

float linearizeDepthMeters(float d, float nearP, float farP) {
    return nearP * farP / max(1e-4, farP - d * (farP - nearP));
}

vec3 acesFilmic(vec3 x) {
    return saturate(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14));
}

#if defined(VELLAM_FUNCTION_fs_vellam_pbr_hdr) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
// 12-tap rotated Vogel disk; a fully shadowed point keeps 28 % of the sun.
float sampleSoftSunShadow(vec4 shadowCoord, vec2 pixelPos) {
    vec3 p = shadowCoord.xyz / max(0.0001, shadowCoord.w);
    vec2 uv = vec2(0.5 * p.x + 0.5, 0.5 - 0.5 * p.y);
    if (uv.x < 0.01 || uv.x > 0.99 || uv.y < 0.01 || uv.y > 0.99 || p.z < 0.0 || p.z > 1.0) return 1.0;
    float rot = hash12(pixelPos) * 6.283185;
#ifdef VELLAM_LEAN_SHADING
    // Four taps of the same disk on a map of any size: the disk keeps its width in texels.
    const int taps = 4;
    vec2 texel = vec2(1.65) / vec2(textureSize(sampler2DShadow(shadowDepthTex, shadowCompareSampler), 0));
#else
    const int taps = 12;
    vec2 texel = vec2(1.65 / 2048.0);
#endif
    float sum = 0.0;
    for (int i = 0; i < taps; ++i) {
        float r = sqrt((float(i) + 0.5) / float(taps));
        float theta = 2.4 * float(i) + rot;
        vec2 offset = vec2(cos(theta), sin(theta)) * r * texel;
        sum += texture(sampler2DShadow(shadowDepthTex, shadowCompareSampler), vec3(uv + offset, p.z - 0.0016));
    }
    return mix(0.28, 1.0, sum / float(taps));
}

void sampleTriplanarPBR(vec3 worldPos, vec3 N, float slice, float uvScale, float normalStrength,
                        out vec3 detailAlbedo, out vec3 shadingNormal, out vec3 orm) {
    vec3 n2 = N * N;
    vec3 b = n2 * n2;
    b /= max(1e-4, b.x + b.y + b.z);
    float s = uvScale * 0.45;
#ifdef VELLAM_LEAN_SHADING
    // Only the projection facing the normal most: a third of the texture reads. The weights of the
    // blend above decide which one, so flat faces look exactly as with all three.
    vec3 w = b.x >= b.y && b.x >= b.z ? vec3(1.0, 0.0, 0.0) : (b.y >= b.z ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0));
    vec3 uvD = vec3((w.x > 0.5 ? worldPos.zy : (w.y > 0.5 ? worldPos.xz : worldPos.xy)) * s, slice);
    detailAlbedo = texture(sampler2DArray(albedoArray, anisoRepeatSampler), uvD).rgb;
    orm = texture(sampler2DArray(ormArray, anisoRepeatSampler), uvD).rgb;
    vec3 tn = texture(sampler2DArray(normalArray, anisoRepeatSampler), uvD).rgb * 2.0 - 1.0;
    vec3 perturbation = vec3(0.0, tn.y, tn.x) * w.x + vec3(tn.x, 0.0, tn.y) * w.y + vec3(tn.x, tn.y, 0.0) * w.z;
    shadingNormal = normalize(N + perturbation * normalStrength * 0.55);
#else
    vec3 uvX = vec3(worldPos.zy * s, slice);
    vec3 uvY = vec3(worldPos.xz * s, slice);
    vec3 uvZ = vec3(worldPos.xy * s, slice);
    detailAlbedo = texture(sampler2DArray(albedoArray, anisoRepeatSampler), uvX).rgb * b.x +
                   texture(sampler2DArray(albedoArray, anisoRepeatSampler), uvY).rgb * b.y +
                   texture(sampler2DArray(albedoArray, anisoRepeatSampler), uvZ).rgb * b.z;
    orm = texture(sampler2DArray(ormArray, anisoRepeatSampler), uvX).rgb * b.x +
          texture(sampler2DArray(ormArray, anisoRepeatSampler), uvY).rgb * b.y +
          texture(sampler2DArray(ormArray, anisoRepeatSampler), uvZ).rgb * b.z;
    vec3 tnX = texture(sampler2DArray(normalArray, anisoRepeatSampler), uvX).rgb * 2.0 - 1.0;
    vec3 tnY = texture(sampler2DArray(normalArray, anisoRepeatSampler), uvY).rgb * 2.0 - 1.0;
    vec3 tnZ = texture(sampler2DArray(normalArray, anisoRepeatSampler), uvZ).rgb * 2.0 - 1.0;
    vec3 perturbation = vec3(0.0, tnX.y, tnX.x) * b.x + vec3(tnY.x, 0.0, tnY.y) * b.y + vec3(tnZ.x, tnZ.y, 0.0) * b.z;
    shadingNormal = normalize(N + perturbation * normalStrength * 0.55);
#endif
}
#endif

// ---------------------------------------------------------------- vertex functions

vertex void vs_vellam_shadow() {
    VellamVertex v = vertices[gl_VertexIndex];
    VellamInstanceGPU inst = instances[gl_InstanceIndex];
#ifdef VELLAM_LEAN_SHADING
    // Casters in their rest pose: the map then changes only when something moves or turns.
    vec3 lp = v.posAndPad.xyz;
#else
    vec3 lp = applyVellamVertexAnim(v.posAndPad.xyz, inst, G.cameraPosAndTime.w);
#endif
    gl_Position = G.lightViewProj * (inst.modelMatrix * vec4(lp, 1.0));
}

vertex void vs_fullscreen_post() {
    vec2 p = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.9999, 1.0);
    vUV = vec2(0.5 * p.x + 0.5, 0.5 - 0.5 * p.y);
}

vertex void vs_vellam_terrain() {
    VellamVertex v = vertices[gl_VertexIndex];
    vec4 world = vec4(v.posAndPad.xyz, 1.0);
    gl_Position = G.viewProj * world;
    vWorldPos = world.xyz;
    vWorldNormal = normalize(v.normAndPad.xyz);
    vBaseColor = v.colorAndEm.rgb;
    vRoughMetalEmissive = vec3(v.uvRoughMetal.z, v.uvRoughMetal.w, 0.0);
    vLocalXZ = vec2(0.0);
    vTileNumber = 0.0;
    float slice = length(world.xz) < 16.5 ? 2.0 : 0.0;
    vMatParams = vec4(slice, 0.55, 0.75, 0.05);
    vShadowCoord = G.lightViewProj * world;
}

vertex void vs_vellam_instanced() {
    VellamVertex v = vertices[gl_VertexIndex];
    VellamInstanceGPU inst = instances[gl_InstanceIndex];
    vec3 lp = applyVellamVertexAnim(v.posAndPad.xyz, inst, G.cameraPosAndTime.w);
    vec4 world = inst.modelMatrix * vec4(lp, 1.0);
    gl_Position = G.viewProj * world;
    vWorldPos = world.xyz;
    vWorldNormal = normalize((inst.modelMatrix * vec4(v.normAndPad.xyz, 0.0)).xyz);
    vec3 c = v.colorAndEm.rgb;
    float m = saturate(inst.animParams.w);
    vec3 tinted = mix(c, c * inst.tintAndRough.rgb, m);
    if (v.uvRoughMetal.w > 0.72) tinted = mix(c, inst.tintAndRough.rgb, 0.20);
    vBaseColor = saturate(tinted);
    float rough = inst.tintAndRough.w >= 0.0 ? inst.tintAndRough.w : v.uvRoughMetal.z;
    vRoughMetalEmissive = vec3(rough, v.uvRoughMetal.w, v.colorAndEm.w * 0.95 + inst.animParams.z);
    vLocalXZ = v.posAndPad.xz;
    vTileNumber = inst.animParams.x > 9.5 ? inst.animParams.y : 0.0;
    vMatParams = inst.materialSliceAndScale;
    vShadowCoord = G.lightViewProj * world;
}

vertex void vs_vellam_water() {
    VellamVertex v = vertices[gl_VertexIndex];
    vec4 world = vec4(v.posAndPad.xyz, 1.0);
    gl_Position = G.viewProj * world;
    vWorldPos = world.xyz;
    vWorldNormal = vec3(0.0, 1.0, 0.0);
    vBaseColor = v.colorAndEm.rgb;
    vRoughMetalEmissive = vec3(0.06, 0.2, 0.0);
    vLocalXZ = vec2(0.0);
    vTileNumber = 0.0;
    vMatParams = vec4(0.0);
    vShadowCoord = vec4(0.0);
}

// ---------------------------------------------------------------- fragment functions

fragment void fs_vellam_sky_hdr() {
    vec4 ndc = vec4(2.0 * vUV.x - 1.0, 1.0 - 2.0 * vUV.y, 1.0, 1.0);
    vec4 q = G.invViewProj * ndc;
    vec3 ray = normalize(q.xyz / max(1e-5, q.w) - G.cameraPosAndTime.xyz);
    float t = G.cameraPosAndTime.w;
    vec3 horizon = G.skyHorizonAndLava.rgb;
    vec3 zenith = G.skyZenithAndExposure.rgb;
    vec3 sunColor = G.sunColorAndStarlight.rgb;
    float s = saturate(0.5 * ray.y + 0.5);
    vec3 col = mix(horizon, zenith, pow(s, 0.68));

    vec2 cuv = ray.xz / max(0.18, abs(ray.y) + 0.16) * 0.35 + vec2(0.012 * t, 0.0);
    float c1 = 0.5 * sin(3.1 * cuv.x + cos(2.7 * cuv.y)) + 0.5;
    float c2 = 0.5 * cos(6.3 * cuv.x - sin(5.4 * cuv.y)) + 0.5;
    float mask = sstep(0.42, 0.88, 0.65 * c1 + 0.35 * c2) * sstep(0.0, 0.35, ray.y);
    col = mix(col, horizon * 1.28 + sunColor * 0.18, 0.38 * mask);

    float c = max(0.0, dot(ray, normalize(G.sunDirAndMist.xyz)));
    col += sunColor * (pow(c, 96.0) * 3.2 + pow(c, 8.0) * 0.42);

    float starlight = G.sunColorAndStarlight.w;
    if (starlight > 0.05 && ray.y > 0.02) {
        vec2 g = dirToEquirectUV(ray) * vec2(180.0, 90.0);
        vec2 cell = floor(g);
        vec2 local = fract(g) - 0.5;
        float h = hash12(cell);
        if (h > 0.962) {
            vec2 centre = vec2(fract(17.3 * h) - 0.5, fract(31.7 * h) - 0.5) * 0.4;
            float dist = length(local - centre);
            float glow = exp(-110.0 * dist * dist) * (0.65 + 0.35 * sin(2.8 * t + 50.0 * h));
            col += vec3(1.2, 1.35, 1.5) * glow * starlight;
        }
    }
    fragColor = vec4(max(col, vec3(0.0)), 1.0);
}

#if defined(VELLAM_FUNCTION_fs_vellam_pbr_hdr) || defined(VELLAM_FUNCTION_fs_vellam_deferred_pbr_hdr)
// The lighting of terrain and meshes, from one surface point's attributes.
vec3 shadeVellamSurface(vec3 sWorldPos, vec3 sWorldNormal, vec3 sBaseColor, vec3 sRoughMetalEmissive, vec2 sLocalXZ,
                        float sTileNumber, vec4 sMatParams, vec4 sShadowCoord, vec2 sPixelPos) {
    vec3 N0 = normalize(sWorldNormal);
    vec4 matParams = sMatParams;
    float slice = clamp(round_away(matParams.x), 0.0, 3.0);
    vec3 detail;
    vec3 N;
    vec3 orm;
    sampleTriplanarPBR(sWorldPos, N0, slice, matParams.y, matParams.z, detail, N, orm);

    float roughIn = sRoughMetalEmissive.x;
    float metalIn = sRoughMetalEmissive.y;
    float emissive = sRoughMetalEmissive.z;
    vec3 albedo = saturate(sBaseColor * mix(vec3(1.0), detail * 1.22, 0.58));
    float roughness = clamp(mix(roughIn, orm.g, 0.42), 0.05, 0.96);
    float metallic = saturate(max(metalIn, 0.25 * orm.b));
    float ao = mix(1.0, orm.r, 0.65);

    if (sTileNumber >= 0.5 && N0.y > 0.85 && abs(sLocalXZ.x) < 0.72 && abs(sLocalXZ.y) < 0.72) {
        int k = int(clamp(round_away(sTileNumber) - 1.0, 0.0, 99.0));
        vec2 cellOrigin = vec2(float(k % 10), float(k / 10)) * 0.1;
        vec2 localUV = clamp(sLocalXZ / 1.44 + 0.5, 0.02, 0.98);
        vec4 stamp = texture(sampler2D(tileNumberAtlas, linearClampSampler), cellOrigin + localUV * 0.1);
        albedo = mix(albedo, stamp.rgb, 0.90 * stamp.a);
        roughness = mix(roughness, 0.22, 0.5 * stamp.a);
    }

    vec3 cameraPos = G.cameraPosAndTime.xyz;
    vec3 V = normalize(cameraPos - sWorldPos);
    float NdotV = max(0.02, dot(N, V));
    vec3 F0 = mix(vec3(0.04), albedo, metallic);
    vec3 diffuseAlbedo = albedo * (1.0 - 0.85 * metallic);

    vec3 L = normalize(G.sunDirAndMist.xyz);
    vec3 H = normalize(L + V);
    float NdotL = max(0.0, dot(N, L));
    float wrap = saturate((dot(N, L) + matParams.w) / (1.0 + matParams.w));
    float shadow = sampleSoftSunShadow(sShadowCoord, sPixelPos);
    float D = distributionGGX(max(0.0, dot(N, H)), roughness);
    float Gs = geometrySmith(NdotV, max(0.01, NdotL), roughness);
    vec3 F = F0 + (1.0 - F0) * pow(1.0 - max(0.0, dot(H, V)), 5.0);
    vec3 specular = D * Gs * F / max(0.05, 4.0 * NdotV * max(0.02, NdotL));
    vec3 lit = (diffuseAlbedo * wrap / 3.14159 + specular * NdotL) * G.sunColorAndStarlight.rgb * shadow * 2.35;

    int lightCount = int(clamp(round_away(G.sunScreenUVAndGodRay.w), 0.0, 16.0));
    for (int i = 0; i < lightCount; ++i) {
        vec3 toLight = pointLights[i].posAndRadius.xyz - sWorldPos;
        float d = length(toLight);
        float r = pointLights[i].posAndRadius.w;
        if (d > 0.05 && d < r) {
            vec3 Lp = toLight / d;
            float fall = saturate(1.0 - d / r);
            float atten = fall * fall / (1.0 + 0.08 * d * d);
            float nl = max(0.0, dot(N, Lp));
            vec3 Hp = normalize(Lp + V);
            float specularTerm = pow(max(0.0, dot(N, Hp)), exp2((1.0 - roughness) * 8.0 + 1.0)) * (1.0 - 0.65 * roughness);
            lit += (diffuseAlbedo * nl + F0 * specularTerm) * pointLights[i].colorAndPower.rgb * pointLights[i].colorAndPower.w * atten;
        }
    }

    vec3 horizon = G.skyHorizonAndLava.rgb;
    vec3 zenith = G.skyZenithAndExposure.rgb;
    vec3 R = reflect(-V, N);
    vec3 env = texture(sampler2D(hdriEnv, linearClampSampler), dirToEquirectUV(R)).rgb;
    vec3 envSpec = mix(env, horizon * 0.9, 0.65 * roughness);
    vec3 Fenv = F0 + (max(vec3(1.0 - roughness), F0) - F0) * pow(1.0 - NdotV, 5.0);
    vec3 skyAmbient = mix(horizon * 0.30, zenith * 0.55 + 0.18, 0.5 * N.y + 0.5);
    lit += (diffuseAlbedo * skyAmbient + envSpec * Fenv * (1.0 - 0.55 * roughness) * 0.75) * ao;

    lit += albedo * emissive * 1.85;

    float rippleAlpha = G.worldBoundsXZ.w;
    if (rippleAlpha > 0.01) {
        float rd = abs(length(sWorldPos.xz - G.rippleOriginAndRadius.xz) - G.rippleOriginAndRadius.w);
        lit += vec3(0.25, 1.0, 0.58) * exp(-2.8 * rd) * rippleAlpha * 0.85;
    }

    float dist = length(cameraPos - sWorldPos);
    float hm = exp(-max(0.0, sWorldPos.y - 0.5) * 0.18);
    float fog = saturate((1.0 - exp(-dist * G.sunDirAndMist.w)) * (0.45 + 0.55 * hm));
    lit = mix(lit, horizon * 0.72, 0.48 * fog);
    return max(lit, vec3(0.0));
}
#endif

fragment void fs_vellam_pbr_hdr() {
    fragColor = vec4(shadeVellamSurface(vWorldPos, vWorldNormal, vBaseColor, vRoughMetalEmissive, vLocalXZ, vTileNumber,
                                        vMatParams, vShadowCoord, gl_FragCoord.xy), 1.0);
}

// Lean tier, first step: the surface attributes of the nearest opaque point of every pixel. The
// point itself is kept as its distance from the eye along the pixel's ray; what the lighting reads
// with less than float precision was already kept in half floats, colour and metalness in 8 bits.
fragment void fs_vellam_gbuffer() {
    gSurfaceA = uvec4(packUnorm4x8(vec4(vBaseColor, vRoughMetalEmissive.y)),
                      packHalf2x16(vec2(vRoughMetalEmissive.z, vRoughMetalEmissive.x)),
                      packSnorm2x16(octEncode(vWorldNormal)), packHalf2x16(vLocalXZ));
    gSurfaceB = uvec4(floatBitsToUint(length(vWorldPos - G.cameraPosAndTime.xyz)), floatBitsToUint(vMatParams.y),
                      packHalf2x16(vMatParams.zw), packHalf2x16(vec2(vMatParams.x, vTileNumber)));
}

// Lean tier, second step: each covered pixel lit once, whatever the triangles that covered it.
fragment void fs_vellam_deferred_pbr_hdr() {
    ivec2 texel = ivec2(gl_FragCoord.xy);
    uvec4 a = texelFetch(usampler2D(gSurfaceATex, gbufferSampler), texel, 0);
    uvec4 b = texelFetch(usampler2D(gSurfaceBTex, gbufferSampler), texel, 0);
    vec4 baseMetal = unpackUnorm4x8(a.x);
    vec2 emissiveRough = unpackHalf2x16(a.y);
    vec3 normal = octDecode(unpackSnorm2x16(a.z));
    vec2 localXZ = unpackHalf2x16(a.w);
    vec2 strengthWrap = unpackHalf2x16(b.z);
    vec2 sliceTile = unpackHalf2x16(b.w);
    vec4 matParams = vec4(sliceTile.x, uintBitsToFloat(b.y), strengthWrap);
    // The point on this pixel's ray (through its far-plane point) at the kept distance.
    vec4 far = G.invViewProj * vec4(2.0 * vUV.x - 1.0, 1.0 - 2.0 * vUV.y, 1.0, 1.0);
    vec3 eye = G.cameraPosAndTime.xyz;
    vec3 worldPos = eye + normalize(far.xyz / far.w - eye) * uintBitsToFloat(b.x);
    fragColor = vec4(shadeVellamSurface(worldPos, normal, baseMetal.rgb, vec3(emissiveRough.y, baseMetal.w, emissiveRough.x),
                                        localXZ, sliceTile.y, matParams, G.lightViewProj * vec4(worldPos, 1.0),
                                        gl_FragCoord.xy), 1.0);
}

fragment void fs_vellam_water_hdr() {
    float t = G.cameraPosAndTime.w;
    vec3 p = vWorldPos;
    float w1 = sin(0.9 * p.x + 1.8 * t) * cos(0.8 * p.z - 1.4 * t);
    float w2 = sin(1.5 * (p.x + p.z) - 2.2 * t);
    vec3 N = normalize(vec3(0.05 * w1, 1.0, 0.05 * w2));
    vec3 V = normalize(G.cameraPosAndTime.xyz - p);
    vec3 R = reflect(-V, N);
    float f = 1.0 - max(0.0, dot(N, V));
    float fresnel = 0.14 + 0.82 * f * f * f * f;
    vec3 reflection = texture(sampler2D(hdriEnv, linearClampSampler), dirToEquirectUV(R)).rgb * 0.85;
    int lightCount = int(clamp(round_away(G.sunScreenUVAndGodRay.w), 0.0, 16.0));
    for (int i = 0; i < lightCount; ++i) {
        vec3 L = normalize(pointLights[i].posAndRadius.xyz - p);
        reflection += pointLights[i].colorAndPower.rgb * pow(max(0.0, dot(R, L)), 48.0) * 1.25;
    }
    vec3 deep = G.skyHorizonAndLava.w > 0.5 ? vec3(1.15, 0.24, 0.04) : vec3(0.04, 0.22, 0.18);
    vec3 colour = mix(deep, reflection, fresnel);
    fragColor = vec4(max(colour, vec3(0.0)), 0.90);
}

fragment void fs_extract_bloom_and_godrays() {
    vec2 uv = vUV;
    vec2 size = vec2(textureSize(sampler2D(hdrColorTex, postClampSampler), 0));
#ifdef VELLAM_LEAN_SHADING
    // The taps spread with this target's own pixels, which may be coarser than half the scene's.
    vec2 stepUV = 0.75 * abs(vec2(dFdx(uv.x), dFdy(uv.y)));
#else
    vec2 stepUV = 1.5 / size;
#endif
    const vec2 offsets[5] = vec2[5](vec2(0.0, 0.0), vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    vec3 bloom = vec3(0.0);
    for (int i = 0; i < 5; ++i) {
        vec3 c = texture(sampler2D(hdrColorTex, postClampSampler), uv + offsets[i] * stepUV).rgb;
        float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
        bloom += c * sstep(0.95, 2.2, luma);
    }
    bloom /= 5.0;

    vec2 sunUV = clamp(G.sunScreenUVAndGodRay.xy, -0.3, 1.3);
    vec2 marchStep = (sunUV - uv) / 14.0;
    vec2 p = uv;
    float decay = 1.0;
    float shaft = 0.0;
    for (int i = 0; i < 14; ++i) {
        p += marchStep;
        if (p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0) {
            float d = texture(sampler2D(sceneDepthTex, depthNearestSampler), p).r;
            if (d > 0.9985) shaft += decay * 0.075;
        }
        decay *= 0.92;
    }
    vec3 godRays = G.sunColorAndStarlight.rgb * shaft * G.sunScreenUVAndGodRay.z;
    fragColor = vec4(bloom + godRays, 1.0);
}

fragment void fs_cinema_dof_bloom_composite() {
    vec2 uv = vUV;
    if (G.lensDOFParams.w > 0.5 && (uv.y < 0.075 || uv.y > 0.925)) {
        fragColor = vec4(0.02, 0.02, 0.03, 1.0);
        return;
    }
    float nearP = G.worldBoundsXZ.x;
    float farP = G.worldBoundsXZ.y;
    float d = texture(sampler2D(sceneDepthTex, depthNearestSampler), uv).r;
    float L = linearizeDepthMeters(d, nearP, farP);

    float focus = G.lensDOFParams.x;
    float fStop = max(1.2, G.lensDOFParams.y);
    float focal = G.lensDOFParams.z * 0.001;
    float aperture = focal / fStop;
    float coc = saturate(abs(L - focus) / max(0.5, L) * (aperture * focal / max(0.25, focus - focal)) * 165.0);
    float radius = 7.5 * coc;

#ifdef VELLAM_LEAN_SHADING
    // The scene may be smaller than the frame: the bokeh's radius stays in the frame's pixels.
    vec2 hdrSize = C.framePixelsPerTargetPixel.xy / abs(vec2(dFdx(uv.x), dFdy(uv.y)));
#else
    vec2 hdrSize = vec2(textureSize(sampler2D(hdrColorTex, postClampSampler), 0));
#endif
    vec3 colorSum = texture(sampler2D(hdrColorTex, postClampSampler), uv).rgb;
    float weightSum = 1.0;
#ifdef VELLAM_LEAN_SHADING
    // Half the bokeh taps, spread over the same disk.
    const int bokehTaps = 5;
#else
    const int bokehTaps = 10;
#endif
    if (radius > 0.45) {
        for (int i = 1; i <= bokehTaps; ++i) {
            float r = sqrt(float(i) / float(bokehTaps)) * radius;
            float theta = 2.399963 * float(i);
            vec2 sp = clamp(uv + vec2(cos(theta), sin(theta)) * r / hdrSize, 0.001, 0.999);
            float Ls = linearizeDepthMeters(texture(sampler2D(sceneDepthTex, depthNearestSampler), sp).r, nearP, farP);
            float w = Ls < L - 1.2 ? coc : 1.0;
            colorSum += texture(sampler2D(hdrColorTex, postClampSampler), sp).rgb * w;
            weightSum += w;
        }
    }
    vec3 colour = colorSum / weightSum;

    if (d < 0.999) {
        vec4 world = G.invViewProj * vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, d, 1.0);
        vec3 wp = world.xyz / max(1e-5, world.w);
        vec4 prev = G.prevViewProj * vec4(wp, 1.0);
        if (prev.w > 0.01) {
            vec2 prevUV = vec2(0.5 * prev.x / prev.w + 0.5, 0.5 - 0.5 * prev.y / prev.w);
            vec2 velocity = clamp((uv - prevUV) * 0.35, -0.012, 0.012);
            if (length(velocity) > 0.0008) {
                vec3 a = texture(sampler2D(hdrColorTex, postClampSampler), clamp(uv - 0.5 * velocity, 0.001, 0.999)).rgb;
                vec3 b = texture(sampler2D(hdrColorTex, postClampSampler), clamp(uv - velocity, 0.001, 0.999)).rgb;
                colour = 0.60 * colour + 0.25 * a + 0.15 * b;
            }
        }
    }

    vec3 bloom = texture(sampler2D(bloomGodRayTex, postClampSampler), uv).rgb;
    vec3 streak = (texture(sampler2D(bloomGodRayTex, postClampSampler), clamp(uv + vec2(0.018, 0.0), 0.0, 1.0)).rgb +
                   texture(sampler2D(bloomGodRayTex, postClampSampler), clamp(uv - vec2(0.018, 0.0), 0.0, 1.0)).rgb) *
                  vec3(0.35, 0.85, 0.65) * 0.14;
    vec3 exposed = (colour + 0.58 * bloom + streak) * G.skyZenithAndExposure.w;
    vec3 mapped = acesFilmic(exposed);
    vec2 q = uv - 0.5;
    float vig = saturate(1.0 - 0.42 * dot(q, q));
    mapped = pow(saturate(mapped * mix(0.82, 1.0, vig)), vec3(0.94));
    fragColor = vec4(mapped, 1.0);
}

// The view's finished picture, composited at the scene's size, scaled up to the frame. The letterbox
// bars are drawn here at the frame's own pixels, and the picture's rows next to them read no bar
// texel, so their edges stay as sharp as a full-size composite's.
fragment void fs_view_upscale() {
    vec2 uv = vUV;
    if (G.lensDOFParams.w > 0.5) {
        if (uv.y < 0.075 || uv.y > 0.925) {
            fragColor = vec4(0.02, 0.02, 0.03, 1.0);
            return;
        }
        float rows = float(textureSize(sampler2D(viewPictureTex, viewPictureSampler), 0).y);
        uv.y = clamp(uv.y, (ceil(0.075 * rows - 0.5) + 0.5) / rows, (floor(0.925 * rows - 0.5) + 0.5) / rows);
    }
    fragColor = vec4(texture(sampler2D(viewPictureTex, viewPictureSampler), uv).rgb, 1.0);
}

// An overlay (the HUD) of premultiplied colour laid pixel for pixel over the finished frame; the
// pipeline blends it with one / one-minus-source-alpha.
fragment void fs_overlay_composite() {
    fragColor = texelFetch(sampler2D(overlayTex, overlaySampler), ivec2(gl_FragCoord.xy), 0);
}
