// The private-heap proof's streaming kernel (dsrPrivateHeapShaderSource()): one fused multiply-add per
// element over three buffers of four-float vectors; `count` guards the last, partial threadgroup.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(push_constant) uniform Count { uint count; } pc;
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer A { vec4 a[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer B { vec4 b[]; };
layout(std430, binding = BUFFER_SLOT(2)) writeonly buffer C { vec4 c[]; };

kernel void dsr_v11_vec_mac() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= pc.count) return;
    vec4 x = a[gid];
    c[gid] = fma(x, b[gid], x * 0.5);
}
