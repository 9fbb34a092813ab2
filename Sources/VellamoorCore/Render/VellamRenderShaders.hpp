#pragma once
// The board's shader program and the GPU records it shares with the renderer's host code.
// - One GLSL source (VellamRenderShaders.glsl) holds every vertex and fragment function of the board;
//   the build compiles it to SPIR-V and the renderer makes its library once at start-up. Each record below has exactly the std430/std140 layout of its GLSL twin
//   (every vector four floats, every matrix 4 x 4 by columns).
// - Clip space and texture coordinates follow the renderer's conventions: depth 0…1, +y up in clip
//   space, uv (0, 0) at the top left (the GPU layer flips the viewport to get there).

#include <cstddef>
#include <string_view>

#include "Platform/Core/MathTypes.hpp"

// Up to 16 of these shine on the board; the renderer fills them per frame.
struct VellamPointLightGPU {
    plat::float4 posAndRadius{0.0f};   // xyz position, w radius
    plat::float4 colorAndPower{0.0f};  // rgb colour, w power
    bool operator==(const VellamPointLightGPU&) const = default;
};
static_assert(sizeof(VellamPointLightGPU) == 32);

// One drawn mesh instance.
struct VellamInstanceGPU {
    plat::float4x4 modelMatrix{1.0f};
    plat::float4 tintAndRough{0.0f};           // rgb tint; w roughness override (< 0: vertex roughness)
    plat::float4 animParams{0.0f};             // mode, phase (or tile number), emissive boost, tint mix
    plat::float4 materialSliceAndScale{0.0f};  // texture slice, uv scale, normal strength, wrap
    bool operator==(const VellamInstanceGPU&) const = default;
};
static_assert(sizeof(VellamInstanceGPU) == 112);
static_assert(offsetof(VellamInstanceGPU, tintAndRough) == 64);
static_assert(offsetof(VellamInstanceGPU, materialSliceAndScale) == 96);

// The per-frame constants.
struct VellamGlobalUniforms {
    plat::float4x4 viewProj{1.0f};
    plat::float4x4 prevViewProj{1.0f};
    plat::float4x4 invViewProj{1.0f};
    plat::float4x4 lightViewProj{1.0f};
    plat::float4 cameraPosAndTime{0.0f};
    plat::float4 sunDirAndMist{0.0f};
    plat::float4 sunColorAndStarlight{0.0f};
    plat::float4 skyZenithAndExposure{0.0f};
    plat::float4 skyHorizonAndLava{0.0f};
    plat::float4 lensDOFParams{0.0f};
    plat::float4 sunScreenUVAndGodRay{0.0f};
    plat::float4 rippleOriginAndRadius{0.0f};
    plat::float4 worldBoundsXZ{0.0f};
    bool operator==(const VellamGlobalUniforms&) const = default;
};
static_assert(sizeof(VellamGlobalUniforms) == 400);
static_assert(offsetof(VellamGlobalUniforms, cameraPosAndTime) == 256);
static_assert(offsetof(VellamGlobalUniforms, worldBoundsXZ) == 384);

// Slots the renderer binds beside the program's own: depth is read through a nearest sampler
// (32-bit float depth cannot be filtered linearly on every device).
inline constexpr uint32_t kVellamNearestClampSamplerSlot = 1;

// The GLSL source of the ten functions: vs_vellam_shadow, vs_fullscreen_post, fs_vellam_sky_hdr,
// vs_vellam_terrain, vs_vellam_instanced, fs_vellam_pbr_hdr, vs_vellam_water, fs_vellam_water_hdr,
// fs_extract_bloom_and_godrays, fs_cinema_dof_bloom_composite; fs_overlay_composite, which lays
// an overlay image over the finished frame; fs_view_upscale, which scales a view's picture
// composited at the scene's size up to the frame; and, for the deferred tier, fs_vellam_gbuffer (surface
// attributes of terrain and meshes) and fs_vellam_deferred_pbr_hdr (the same lighting, once per
// covered pixel). Defining VELLAM_LEAN_SHADING ahead of the source selects the lean variant
// described in VellamRenderTier.hpp.
std::string_view vellamRendererShaderSource();
