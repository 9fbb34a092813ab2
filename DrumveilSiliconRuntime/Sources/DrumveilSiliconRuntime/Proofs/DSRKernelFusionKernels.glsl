// The kernel-fusion proof's colour pipeline (dsrKernelFusionShaderSource()): tone map, grade and gamma,
// as three passes through memory or as one fused pass. `precise` keeps the compiler from contracting
// multiply-adds differently in the two forms, so both give the same 32-bit results.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(push_constant) uniform Count { uint count; } pc;
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Source { vec4 src[]; };
layout(std430, binding = BUFFER_SLOT(1)) writeonly buffer Destination { vec4 dst[]; };

vec4 stage1_aces(vec4 c) {
    precise vec3 v = max(c.rgb * 1.35, vec3(0.0));
    precise vec3 r = (v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14);
    return vec4(r, c.a);
}

vec4 stage2_grade(vec4 c) {
    precise float luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    precise vec3 saturated = luma + 1.12 * (c.rgb - luma);
    precise vec3 r = saturated * vec3(1.03, 0.99, 0.96);
    return vec4(r, c.a);
}

vec4 stage3_gamma(vec4 c) {
    vec3 x = clamp(c.rgb, 0.0, 1.0);
    return vec4(pow(x, vec3(1.0 / 2.2)), c.a);
}

kernel void dsr_unfused_1() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = stage1_aces(src[gid]);
}

kernel void dsr_unfused_2() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = stage2_grade(src[gid]);
}

kernel void dsr_unfused_3() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = stage3_gamma(src[gid]);
}

kernel void dsr_fused_all() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = stage3_gamma(stage2_grade(stage1_aces(src[gid])));
}
