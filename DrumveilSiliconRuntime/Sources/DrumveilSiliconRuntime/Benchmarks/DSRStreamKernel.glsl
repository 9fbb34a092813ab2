// The GPU benchmark's streaming kernel (dsrStreamShaderSource()): two fused multiply-adds per element
// over three buffers of four-float vectors; `count` guards the last, partial threadgroup.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(push_constant) uniform Count { uint count; } pc;
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer A { vec4 a[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer B { vec4 b[]; };
layout(std430, binding = BUFFER_SLOT(2)) writeonly buffer Out { vec4 outValues[]; };

kernel void dsr_stream_fma() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= pc.count) return;
    vec4 va = a[gid];
    vec4 vb = b[gid];
    vec4 acc = fma(va, vb, va * 0.25);
    acc = fma(acc, vb, vec4(0.125));
    outValues[gid] = acc;
}
