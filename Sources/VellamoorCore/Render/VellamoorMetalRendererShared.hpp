#pragma once
// What the renderer's source files (VellamoorMetalRenderer*.cpp) share: the size of one frame's lights,
// the sun's shadow span and what every pass of one frame reads.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <cstdint>
#include <memory>

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"

namespace vellamrenderer {

inline constexpr uint64_t kLightSlotBytes = 512;  // 16 lights of 32 bytes
// Width and height in metres of the sun's orthographic view, which the shadow map covers.
inline constexpr float kSunViewSpan = 47.0f;

}  // namespace vellamrenderer

// What every pass of one frame reads.
struct VellamoorMetalRenderer::FrameContext {
    plat::gpu::CommandBuffer& commandBuffer;
    const VellamSceneInstances& scene;
    const VellamGlobalUniforms& uniforms;
    const VellamKivPBRAndIBLBank& bank;
    const std::shared_ptr<plat::gpu::Buffer>& ring;  // this frame's instance records
    uint64_t lightOffset;                            // this frame's lights in the point-light buffer
    int ringSlot;
    bool drawnFrame;
    bool deferred;
};
