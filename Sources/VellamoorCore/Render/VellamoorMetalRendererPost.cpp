// The full-screen passes after the scene (bloom and god rays, the cinema composite, the view's upscale)
// and the overlay image composited over the finished frame.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <cstring>

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMetalRendererShared.hpp"

using namespace plat::gpu;
using plat::float4;

// Encodes draws that cover a whole target with one triangle. encodeFullScreenPass replaces the
// target's contents and binds its input textures to slots 0, 1 and so on in the order the caller
// lists them; encodeOverlayImage keeps the contents and blends the layer's image on top. The
// overlay path holds a staging buffer, a texture and a revision per ring slot, so pixels are
// uploaded only when that slot's copy is out of date.
void VellamoorMetalRenderer::encodeFullScreenPass(const FrameContext& frame, const std::shared_ptr<Texture>& target,
                                                  const std::shared_ptr<RenderPipeline>& pipeline,
                                                  std::initializer_list<std::shared_ptr<Texture>> inputs,
                                                  const float4* framePixelsPerTargetPixel) {
    RenderPassDescriptor pass;
    // The old contents are dropped, so the pipeline must write every pixel and must not blend: a
    // blending one would mix in undefined values.
    pass.colorAttachments.push_back({target, 0, 0, LoadAction::dontCare, StoreAction::store, {0, 0, 0, 1}});
    if (auto encoder = frame.commandBuffer.renderCommandEncoder(pass)) {
        encoder->setRenderPipelineState(pipeline);
        encoder->setFragmentBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        if (framePixelsPerTargetPixel) encoder->setFragmentBytes(framePixelsPerTargetPixel, sizeof(float4), 3);
        uint32_t slot = 0;
        for (const auto& input : inputs) encoder->setFragmentTexture(input, slot++);
        encoder->setFragmentSampler(linearClampSampler_, 0);
        encoder->setFragmentSampler(nearestClampSampler_, kVellamNearestClampSamplerSlot);
        encoder->drawPrimitives(0, 3);
        encoder->endEncoding();
    }
}
void VellamoorMetalRenderer::encodeOverlayImage(CommandBuffer& commandBuffer, const std::shared_ptr<Texture>& target,
                                                const VellamOverlayLayer& layer, int ringSlot) {
    const plat::Image& image = *layer.image;
    const size_t slot = static_cast<size_t>(ringSlot);
    const uint64_t rowBytes = uint64_t(image.stride());
    const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    auto& staging = overlayStaging_[slot];
    auto& texture = overlayTextures_[slot];
    // The size follows the stride, not the width: a 100 by 50 image with 512-byte rows takes 25600
    // bytes.
    if (!staging || staging->length() != rowBytes * h) {
        staging = device_->newBuffer(rowBytes * h, StorageMode::shared, "overlayStaging");
    }
    if (!texture || texture->width() != w || texture->height() != h) {
        TextureDescriptor d;
        d.format = PixelFormat::bgra8Unorm;
        d.width = w;
        d.height = h;
        d.usage = usageShaderRead;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = "overlay";
        texture = device_->newTexture(d);
        // A new texture holds no pixels yet. An empty revision differs from every layer revision,
        // which forces the upload below even when the overlay itself has not changed.
        overlayRevisions_[slot].reset();
    }
    if (!staging || !texture) return;
    // The slot's texture is not read by any frame in flight now; it needs new pixels only when the
    // overlay changed since this slot last took it.
    if (overlayRevisions_[slot] != layer.revision) {
        std::memcpy(staging->contents(), image.pixels.data(), image.pixels.size());
        auto blit = commandBuffer.blitCommandEncoder();
        // The slot's revision is still the old one here, so the upload is tried again on its next
        // turn.
        if (!blit) return;
        blit->copyBufferToTexture(staging, 0, rowBytes, texture, 0, 0, {0, 0, w, h});
        blit->endEncoding();
        overlayRevisions_[slot] = layer.revision;
    }
    RenderPassDescriptor pass;
    // Loading keeps the frame under the overlay. The pipeline adds premultiplied colour: 0.4 at
    // alpha 0.5 over 0.6 gives 0.4 + 0.6 * 0.5 = 0.7.
    pass.colorAttachments.push_back({target, 0, 0, LoadAction::load, StoreAction::store, {0, 0, 0, 1}});
    if (auto encoder = commandBuffer.renderCommandEncoder(pass)) {
        encoder->setRenderPipelineState(overlayPSO_);
        encoder->setFragmentTexture(texture, 0);
        encoder->setFragmentSampler(nearestClampSampler_, 0);
        encoder->drawPrimitives(0, 3);
        encoder->endEncoding();
    }
}
