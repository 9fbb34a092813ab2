#pragma once
// One spark of a celebration burst, simulated by the world and drawn by the renderer.

#include "Platform/Core/MathTypes.hpp"

struct VellamCelebrationParticle {
    plat::float3 position{0.0f};
    plat::float3 velocity{0.0f};
    plat::float3 color{0.0f};
    float age = 0.0f;
    float lifetime = 0.0f;

    bool operator==(const VellamCelebrationParticle&) const = default;
};
