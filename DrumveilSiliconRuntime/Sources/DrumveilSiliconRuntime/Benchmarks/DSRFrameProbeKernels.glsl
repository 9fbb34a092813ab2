// The frame probes (dsrFrameProbeShaderSource()): one small, steady compute frame that rewrites every
// element of a buffer in place, the frame pacing benchmark's over four-float vectors and the sustained
// profiler's over four halves (two to a 32-bit word, so no 16-bit storage feature is needed). The frame
// number comes as inline bytes; the length guard only matters for threadgroup widths that do not
// divide the grid.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(std140, binding = BUFFER_SLOT(1)) uniform Frame { uint frame; } probe;

#if defined(VELLAM_FUNCTION_dsr_frame_probe)
layout(std430, binding = BUFFER_SLOT(0)) buffer Elements { vec4 elements[]; };
#else
layout(std430, binding = BUFFER_SLOT(0)) buffer Elements { uvec2 elements[]; };
#endif

vec4 probeTerm(uint gid) {
    float s = sin(float(gid & 255u) * 0.01 + float(probe.frame) * 0.05);
    return vec4(s, -s, s * 0.5, 1.0);
}

#if defined(VELLAM_FUNCTION_dsr_frame_probe)
kernel void dsr_frame_probe() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= uint(elements.length())) return;
    elements[gid] = fma(elements[gid], vec4(0.99), probeTerm(gid));
}
#else
kernel void dsr_sustained_probe() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= uint(elements.length())) return;
    uvec2 h = elements[gid];
    vec4 v = vec4(unpackHalf2x16(h.x), unpackHalf2x16(h.y));
    vec4 r = fma(v, vec4(0.99), probeTerm(gid));
    elements[gid] = uvec2(packHalf2x16(r.xy), packHalf2x16(r.zw));
}
#endif
