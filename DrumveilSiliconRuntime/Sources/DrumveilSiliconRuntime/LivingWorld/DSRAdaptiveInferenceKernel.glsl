// The agents' policy network in one pass (dsrAdaptiveInferenceShaderSource()): one thread per agent,
// inputs and weights read as 16-bit floats, every product accumulated in 32-bit fused multiply-adds;
// the 128 rectified hidden values stay in the thread's own memory.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

layout(push_constant) uniform Batch { uint batchSize; } pc;

layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Inputs { float16_t x[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer FirstWeights { float16_t w1[]; };
layout(std430, binding = BUFFER_SLOT(2)) readonly buffer SecondWeights { float16_t w2[]; };
layout(std430, binding = BUFFER_SLOT(3)) writeonly buffer Outputs { float y[]; };

kernel void dsr_v18_fused_npc_mlp() {
    uint agent = gl_GlobalInvocationID.x;
    if (agent >= pc.batchSize) return;
    float hidden[128];
    for (uint h = 0u; h < 128u; ++h) {
        precise float acc = 0.0;
        for (uint k = 0u; k < 16u; ++k) acc = fma(float(x[agent * 16u + k]), float(w1[k * 128u + h]), acc);
        hidden[h] = max(0.0, acc);
    }
    for (uint o = 0u; o < 8u; ++o) {
        precise float acc = 0.0;
        for (uint h = 0u; h < 128u; ++h) acc = fma(hidden[h], float(w2[h * 8u + o]), acc);
        y[agent * 8u + o] = acc;
    }
}
