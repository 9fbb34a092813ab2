/*
 * Moves a crowd agent by agent and lists who is visible around the player, in plain C++ that GPU
 * output can be held against. Callers take starting agents from seededAgents and pass them with a
 * Params to stepAndCull, which changes them in place and returns the indices that visible accepts.
 * State carries over in the agents themselves, so a comparison over several steps must keep
 * passing the same vector. The arithmetic stays in 32-bit floats, and the state values are rounded
 * to half precision when stored.
 */
#pragma once
// The crowd's two kernels on the CPU, step for step as the GPU runs them, for checking GPU results.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace crowdref {

struct Agent {
    float pos[2];
    float vel[2];
    // Holds alert, mem, stam and acous in that order; stepAgent overwrites the fourth without
    // reading it.
    uint16_t state[4];  // half floats
    uint32_t mortonCell;
    // Bit 0 marks an agent that is stepped and can be visible, bit 1 is carried through, and the
    // behaviour (0 to 2) starts at bit 2.
    uint32_t flags;
};
static_assert(sizeof(Agent) == 32);

struct Params {
    float playerPos[2];
    float alarmPos[2];
    float alarmRadius;
    float rainVisibility;
    float dt;
    uint32_t agentCount;
};
static_assert(sizeof(Params) == 32);

inline float fromHalf(uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }
inline uint16_t toHalf(float f) { return std::bit_cast<uint16_t>(static_cast<_Float16>(f)); }

inline float clampf(float x, float a, float b) { return std::fmin(std::fmax(x, a), b); }
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }

// Spreads the low 16 bits to the even bit positions, leaving the odd ones for the other axis: 5
// (binary 101) becomes 17 (10001).
inline uint32_t mortonPart(uint32_t v) {
    uint32_t n = v & 0xFFFFu;
    n = (n ^ (n << 8)) & 0x00FF00FFu;
    n = (n ^ (n << 4)) & 0x0F0F0F0Fu;
    n = (n ^ (n << 2)) & 0x33333333u;
    n = (n ^ (n << 1)) & 0x55555555u;
    return n;
}

inline void stepAgent(Agent& a, const Params& p) {
    if ((a.flags & 1u) == 0) return;
    const float tpx = p.playerPos[0] - a.pos[0], tpy = p.playerPos[1] - a.pos[1];
    // The floor keeps the divisions below from dividing by zero when an agent stands on its
    // target.
    const float distP = std::fmax(0.05f, std::sqrt(tpx * tpx + tpy * tpy));
    const float tax = p.alarmPos[0] - a.pos[0], tay = p.alarmPos[1] - a.pos[1];
    const float distA = std::fmax(0.05f, std::sqrt(tax * tax + tay * tay));
    float alert = fromHalf(a.state[0]), mem = fromHalf(a.state[1]), stam = fromHalf(a.state[2]);
    const float dt = p.dt;
    const float sightRange = 42.0f * p.rainVisibility;
    const float visualStim = clampf(1.0f - distP / std::fmax(4.0f, sightRange), 0.0f, 1.0f);
    const float soundStim = p.alarmRadius > 1.0f ? clampf(1.0f - distA / p.alarmRadius, 0.0f, 1.0f) : 0.0f;
    alert = clampf(alert * (1.0f - 0.15f * dt) + std::fmax(visualStim, soundStim) * 0.85f * dt, 0.0f, 1.0f);
    mem = clampf(mem + visualStim * 0.25f * dt - 0.01f * dt, 0.0f, 1.0f);
    const float acous = clampf(soundStim, 0.0f, 1.0f);
    float dx, dy;
    if (soundStim > visualStim + 0.12f) {
        dx = tax / distA;
        dy = tay / distA;
    } else {
        dx = tpx / distP;
        dy = tpy / distP;
    }
    const float speed = mixf(1.1f, 4.6f, clampf(alert * 0.7f + mem * 0.3f, 0.0f, 1.0f)) * mixf(0.6f, 1.0f, stam);
    // From dt 0.25 on the blend is 1 and the new velocity replaces the old; unclamped, a longer
    // step would overshoot.
    const float blend = clampf(4.0f * dt, 0.0f, 1.0f);
    a.vel[0] = mixf(a.vel[0], dx * speed, blend);
    a.vel[1] = mixf(a.vel[1], dy * speed, blend);
    a.pos[0] += a.vel[0] * dt;
    a.pos[1] += a.vel[1] * dt;
    stam = clampf(stam + (speed > 3.2f ? -0.08f : 0.12f) * dt, 0.15f, 1.0f);
    // Cells are 4 units wide. Clamping to 1023 keeps the column at 255 or below, so agents beyond
    // the grid land in its border cells.
    const auto gx = static_cast<uint32_t>(clampf(a.pos[0] + 512.0f, 0.0f, 1023.0f) * 0.25f);
    const auto gy = static_cast<uint32_t>(clampf(a.pos[1] + 512.0f, 0.0f, 1023.0f) * 0.25f);
    a.mortonCell = mortonPart(gx) | (mortonPart(gy) << 1);
    a.state[0] = toHalf(alert);
    a.state[1] = toHalf(mem);
    a.state[2] = toHalf(stam);
    a.state[3] = toHalf(acous);
    const uint32_t behaviour = soundStim > 0.35f ? 2u : (alert > 0.55f ? 1u : 0u);
    a.flags = (a.flags & 3u) | (behaviour << 2);
}

inline bool visible(const Agent& a, const Params& p) {
    if ((a.flags & 1u) == 0) return false;
    const float dx = a.pos[0] - p.playerPos[0], dy = a.pos[1] - p.playerPos[1];
    // 14400 is 120 squared. The second test cuts one side only: 120 units towards negative y is
    // visible, 105 towards positive y is not.
    return dx * dx + dy * dy <= 14400.0f && dy < 105.0f;
}

// One step then one cull over the first p.agentCount agents; returns the visible indices in order.
inline std::vector<uint32_t> stepAndCull(std::span<Agent> agents, const Params& p) {
    const size_t n = std::min<size_t>(p.agentCount, agents.size());
    for (size_t i = 0; i < n; ++i) stepAgent(agents[i], p);
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) {
        if (visible(agents[i], p)) out.push_back(static_cast<uint32_t>(i));
    }
    return out;
}

inline std::vector<Agent> seededAgents(size_t count) {
    std::vector<Agent> agents(count);
    for (size_t i = 0; i < count; ++i) {
        Agent& a = agents[i];
        a.pos[0] = (static_cast<float>(static_cast<int64_t>(i % 64)) - 32.0f) * 6.0f;
        a.pos[1] = (static_cast<float>(static_cast<int64_t>(i / 64)) - 32.0f) * 6.0f;
        a.vel[0] = a.vel[1] = 0.0f;
        a.state[0] = toHalf(0.1f);
        a.state[1] = toHalf(0.0f);
        a.state[2] = toHalf(1.0f);
        a.state[3] = toHalf(0.0f);
        a.mortonCell = 0;
        a.flags = 1;
    }
    return agents;
}

}  // namespace crowdref
