// The mixed-precision proof's kernels (dsrMixedPrecisionShaderSource()): the same multiply-adds on
// four-float vectors and on vectors stored as four halves (two to a 32-bit word, so no 16-bit storage
// feature is needed), computed in 32-bit floats; and the conversions between the two forms.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(push_constant) uniform Count { uint count; } pc;

#if defined(VELLAM_FUNCTION_dsr_fp32_compute)
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer A { vec4 a[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer B { vec4 b[]; };
layout(std430, binding = BUFFER_SLOT(2)) writeonly buffer Out { vec4 o[]; };
#elif defined(VELLAM_FUNCTION_dsr_fp16_mixed_compute)
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer A { uvec2 a[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer B { uvec2 b[]; };
layout(std430, binding = BUFFER_SLOT(2)) writeonly buffer Out { uvec2 o[]; };
#elif defined(VELLAM_FUNCTION_dsr_pack_fp32_to_fp16)
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Source { vec4 src[]; };
layout(std430, binding = BUFFER_SLOT(1)) writeonly buffer Destination { uvec2 dst[]; };
#else
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Source { uvec2 src[]; };
layout(std430, binding = BUFFER_SLOT(1)) writeonly buffer Destination { vec4 dst[]; };
#endif

vec4 multiplyAdd(vec4 x, vec4 y) {
    precise vec4 acc = fma(x, y, x * 0.25);
    precise vec4 r = fma(acc, y, vec4(0.125));
    return r;
}

uvec2 toHalves(vec4 v) { return uvec2(packHalf2x16(v.xy), packHalf2x16(v.zw)); }
vec4 fromHalves(uvec2 h) { return vec4(unpackHalf2x16(h.x), unpackHalf2x16(h.y)); }

#if defined(VELLAM_FUNCTION_dsr_fp32_compute)
kernel void dsr_fp32_compute() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) o[gid] = multiplyAdd(a[gid], b[gid]);
}
#elif defined(VELLAM_FUNCTION_dsr_fp16_mixed_compute)
kernel void dsr_fp16_mixed_compute() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) o[gid] = toHalves(multiplyAdd(fromHalves(a[gid]), fromHalves(b[gid])));
}
#elif defined(VELLAM_FUNCTION_dsr_pack_fp32_to_fp16)
kernel void dsr_pack_fp32_to_fp16() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = toHalves(src[gid]);
}
#else
kernel void dsr_unpack_fp16_to_fp32() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid < pc.count) dst[gid] = fromHalves(src[gid]);
}
#endif
