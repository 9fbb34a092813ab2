// The hero showcase's shader program (heroShowcaseShaderSource()), compiled to SPIR-V by the build.
// Hero meshes are pulled from their vertex buffer by vertex number (twelve scalar floats, so the
// std430 stride stays 48 bytes) and lit by a key light, a cool fill and a sky term; the studio floor
// is two triangles with a fading grid. `packedMat` is rounded halves away from zero, as it was packed.

struct HeroVert { float px; float py; float pz; float nx; float ny; float nz; float u; float v; float r; float g; float b; float packedMat; };

#if defined(VELLAM_FUNCTION_hero_vs) || defined(VELLAM_FUNCTION_hero_fs) || defined(VELLAM_FUNCTION_studio_floor_vs)
layout(std140, binding = STAGE_BUFFER_SLOT(1)) uniform HeroUniforms {
    mat4 mvp;
    mat4 model;
    vec4 camPos;
    vec4 sunDir;
} U;
#endif

#if defined(VELLAM_FUNCTION_hero_vs) || defined(VELLAM_FUNCTION_hero_fs)
// VSOut
layout(location = 0) VARYING vec3 worldPos;
layout(location = 1) VARYING vec3 normal;
layout(location = 2) VARYING vec3 color;
layout(location = 3) VARYING float rough;
layout(location = 4) VARYING float metal;
layout(location = 5) VARYING float emissive;
#else
// FloorOut
layout(location = 0) VARYING vec3 worldPos;
#endif

#ifdef VELLAM_FUNCTION_hero_vs
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer HeroVertices { HeroVert verts[]; };
#endif

#ifdef VELLAM_STAGE_FRAGMENT
layout(location = 0) out vec4 fragColor;
#endif

vertex void hero_vs() {
    HeroVert v = verts[gl_VertexIndex];
    vec4 p = vec4(v.px, v.py, v.pz, 1.0);
    worldPos = (U.model * p).xyz;
    normal = normalize((U.model * vec4(v.nx, v.ny, v.nz, 0.0)).xyz);
    gl_Position = U.mvp * p;
    color = vec3(v.r, v.g, v.b);
    int pm = int(round_away(v.packedMat));
    rough = clamp(float(pm & 15) / 15.0, 0.06, 0.96);
    metal = clamp(float((pm >> 4) & 15) / 15.0, 0.0, 1.0);
    emissive = pm >= 256 ? 1.0 : 0.0;
}

fragment void hero_fs() {
    vec3 N = normalize(normal);
    vec3 V = normalize(U.camPos.xyz - worldPos);
    vec3 L = normalize(U.sunDir.xyz);
    vec3 L2 = normalize(vec3(-0.6, 0.5, -0.5));
    vec3 H = normalize(L + V);
    float NdotL = max(0.0, dot(N, L));
    float NdotL2 = max(0.0, dot(N, L2));
    float NdotH = max(0.0, dot(N, H));
    float fresnel = pow(1.0 - max(0.0, dot(N, V)), 4.0);
    float specularPower = mix(110.0, 8.0, rough);
    float specular = pow(NdotH, specularPower) * mix(0.24, 1.25, metal);
    vec3 sky = mix(vec3(0.07, 0.09, 0.14), vec3(0.32, 0.42, 0.58), N.y * 0.5 + 0.5);
    vec3 diffuse = color * (sky * 0.65 + NdotL * vec3(1.15, 1.08, 0.98) + NdotL2 * vec3(0.22, 0.42, 0.65));
    vec3 specularColor = mix(vec3(1.0), color, metal) * (specular + fresnel * 0.30);
    vec3 c = diffuse * (1.0 - metal * 0.55) + specularColor;
    if (emissive > 0.5) c = color * 1.45 + specularColor * 0.3;
    c = c / (c + 0.78);
    fragColor = vec4(pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}

vertex void studio_floor_vs() {
    const vec2 corners[6] = vec2[6](vec2(-18.0, -12.0), vec2(18.0, -12.0), vec2(18.0, 12.0), vec2(-18.0, -12.0),
                                    vec2(18.0, 12.0), vec2(-18.0, 12.0));
    vec2 xz = corners[gl_VertexIndex];
    worldPos = vec3(xz.x, 0.0, xz.y);
    gl_Position = U.mvp * vec4(worldPos, 1.0);
}

fragment void studio_floor_fs() {
    float d = length(vec2(worldPos.x * 0.18, worldPos.z * 0.35));
    float gx = abs(fract(worldPos.x - 0.5) - 0.5) / 0.04;
    float gz = abs(fract(worldPos.z - 0.5) - 0.5) / 0.04;
    float line = 1.0 - min(min(gx, gz), 1.0);
    vec3 base = mix(vec3(0.10, 0.13, 0.19), vec3(0.03, 0.04, 0.07), clamp(d, 0.0, 1.0)) +
                vec3(0.08, 0.24, 0.36) * line * (1.0 - clamp(d * 0.7, 0.0, 1.0)) * 0.45;
    fragColor = vec4(base, 1.0);
}
