#pragma once
// Float32 vector, matrix and quaternion types shared by the world, the renderer and the kernels.
// Matrices are column-major 4x4 floats, as GPU buffers expect. These CPU types are tightly packed
// (float3 is 12 bytes); GPU records spell out their own std140/std430 padding.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace plat {

using float2 = glm::vec2;
using float3 = glm::vec3;
using float4 = glm::vec4;
using float3x3 = glm::mat3;
using float4x4 = glm::mat4;
using quatf = glm::quat;

// π as this system's formulas take it: the 32-bit value 3.1415925.
inline constexpr float kPiF = 3.1415925f;

}  // namespace plat
