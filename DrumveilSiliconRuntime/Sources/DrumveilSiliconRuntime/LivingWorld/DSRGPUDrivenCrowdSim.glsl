// The crowd kernels (dsrCrowdShaderSource()), compiled to SPIR-V by the build. `precise` keeps the
// compiler from fusing multiply-adds, so the GPU computes in the same order as the 32-bit float
// arithmetic of the host code. `state` holds four half floats, packed two to a word.
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif

struct DSRAgent32 {
    vec2 pos;
    vec2 vel;
    uvec2 state;      // half floats: x alertness, y encounter memory | z stamina, w acoustic response
    uint mortonCell;
    uint flags;       // bit 0 alive, bit 1 visible, bits 2-3 behaviour
};

struct DSRWorldSimParams {
    vec2 playerPos;
    vec2 alarmPos;
    float alarmRadius;
    float rainVisibility;
    float dt;
    uint agentCount;
};

layout(std430, binding = BUFFER_SLOT(0)) buffer Agents { DSRAgent32 agents[]; };
layout(std430, binding = BUFFER_SLOT(1)) readonly buffer Params { DSRWorldSimParams params; };
layout(std430, binding = BUFFER_SLOT(2)) buffer VisibleCount { uint visibleCount; };
layout(std430, binding = BUFFER_SLOT(3)) writeonly buffer VisibleIndices { uint visibleIndices[]; };

uint mortonPart(uint v) {
    uint n = v & 0xFFFFu;
    n = (n ^ (n << 8)) & 0x00FF00FFu;
    n = (n ^ (n << 4)) & 0x0F0F0F0Fu;
    n = (n ^ (n << 2)) & 0x33333333u;
    n = (n ^ (n << 1)) & 0x55555555u;
    return n;
}

float mixf(float a, float b, float t) { precise float r = a + (b - a) * t; return r; }

kernel void dsr_v16_step_agents() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.agentCount) return;
    DSRAgent32 a = agents[gid];
    if ((a.flags & 1u) == 0u) return;

    precise vec2 toPlayer = params.playerPos - a.pos;
    precise float distP = max(0.05, sqrt(toPlayer.x * toPlayer.x + toPlayer.y * toPlayer.y));
    precise vec2 toAlarm = params.alarmPos - a.pos;
    precise float distA = max(0.05, sqrt(toAlarm.x * toAlarm.x + toAlarm.y * toAlarm.y));

    vec2 s01 = unpackHalf2x16(a.state.x);
    vec2 s23 = unpackHalf2x16(a.state.y);
    float alert = s01.x;
    float mem = s01.y;
    float stam = s23.x;

    float dt = params.dt;
    precise float sightRange = 42.0 * params.rainVisibility;
    precise float visualStim = clamp(1.0 - distP / max(4.0, sightRange), 0.0, 1.0);
    precise float soundStim = params.alarmRadius > 1.0 ? clamp(1.0 - distA / params.alarmRadius, 0.0, 1.0) : 0.0;

    precise float newAlert = clamp(alert * (1.0 - 0.15 * dt) + max(visualStim, soundStim) * 0.85 * dt, 0.0, 1.0);
    precise float newMem = clamp(mem + visualStim * 0.25 * dt - 0.01 * dt, 0.0, 1.0);
    float acous = clamp(soundStim, 0.0, 1.0);

    precise vec2 dir = soundStim > visualStim + 0.12 ? toAlarm / distA : toPlayer / distP;
    precise float speed = mixf(1.1, 4.6, clamp(newAlert * 0.7 + newMem * 0.3, 0.0, 1.0)) * mixf(0.6, 1.0, stam);

    float blend = clamp(4.0 * dt, 0.0, 1.0);
    precise vec2 vel = vec2(mixf(a.vel.x, dir.x * speed, blend), mixf(a.vel.y, dir.y * speed, blend));
    precise vec2 pos = a.pos + vel * dt;
    precise float newStam = clamp(stam + (speed > 3.2 ? -0.08 : 0.12) * dt, 0.15, 1.0);

    uint gx = uint(clamp(pos.x + 512.0, 0.0, 1023.0) * 0.25);
    uint gy = uint(clamp(pos.y + 512.0, 0.0, 1023.0) * 0.25);

    uint behaviour = soundStim > 0.35 ? 2u : (newAlert > 0.55 ? 1u : 0u);
    a.pos = pos;
    a.vel = vel;
    a.mortonCell = mortonPart(gx) | (mortonPart(gy) << 1);
    a.state = uvec2(packHalf2x16(vec2(newAlert, newMem)), packHalf2x16(vec2(newStam, acous)));
    a.flags = (a.flags & 3u) | (behaviour << 2);
    agents[gid] = a;
}

kernel void dsr_v16_gpu_cull_compact() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.agentCount) return;
    DSRAgent32 a = agents[gid];
    if ((a.flags & 1u) == 0u) return;
    precise vec2 d = a.pos - params.playerPos;
    precise float d2 = d.x * d.x + d.y * d.y;
    if (d2 <= 14400.0 && d.y < 105.0) {
        uint slot = atomicAdd(visibleCount, 1u);
        visibleIndices[slot] = gid;
    }
}
