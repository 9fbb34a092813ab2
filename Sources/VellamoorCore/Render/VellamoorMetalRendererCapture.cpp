// Frames captured for whoever asks: the copy of each presented frame read back after it completes, and
// offscreen capture that draws its own frame, waits for it and reads it back.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <chrono>
#include <cstring>

#include "Platform/Core/ScopeExit.hpp"
#include "Platform/GPU/GPU.hpp"

using namespace plat::gpu;

void VellamoorMetalRenderer::copyPresentedFrame(CommandBuffer& commandBuffer, const std::shared_ptr<Texture>& target, int slot,
                                                std::chrono::steady_clock::time_point shownAt) {
    const uint32_t w = target->width(), h = target->height();
    const uint64_t bytesPerRow = 4ull * w;
    if (presentedReadback_.size() < size_t(kFramesInFlight)) presentedReadback_.resize(size_t(kFramesInFlight));
    auto& readback = presentedReadback_[size_t(slot)];
    // A frame that cannot be copied out is still handed over, as an empty image: whoever waits for it
    // (a recording's stop) learns that it is not coming.
    if (!readback || readback->length() != bytesPerRow * h) {
        readback = device_->newBuffer(bytesPerRow * h, StorageMode::shared, "presentedPixels");
        if (!readback) return onPresentedFrame(plat::Image{}, shownAt);
    }
    auto blit = commandBuffer.blitCommandEncoder();
    if (!blit) return onPresentedFrame(plat::Image{}, shownAt);
    blit->copyTextureToBuffer(target, 0, 0, {0, 0, w, h}, readback, 0, bytesPerRow);
    blit->endEncoding();
    // The slot's buffer is not reused before this frame completes (the in-flight semaphore), so the
    // handler reads it without a copy of the pointer's contents racing a later frame.
    commandBuffer.addCompletedHandler([readback, w, h, bytesPerRow, shownAt, sink = onPresentedFrame](CommandBuffer& done) {
        if (done.status() != CommandBufferStatus::completed) return sink(plat::Image{}, shownAt);
        const auto* bytes = static_cast<const uint8_t*>(readback->contents());
        auto image = plat::Image::fromRows(int(w), int(h), bytesPerRow, {bytes, size_t(readback->length())}, plat::PixelOrder::bgra,
                                           plat::AlphaMode::opaque);
        sink(image ? std::move(*image) : plat::Image{}, shownAt);
    });
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreenRetinaFrame(int width, int height) {
    return renderOffscreen(width, height, false);
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreenViewFrame(int width, int height) {
    return renderOffscreen(width, height, true);
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreen(int width, int height, bool viewPath) {
    if (width <= 0 || height <= 0) return {};
    ensureHDRTargets(width, height, viewPath);
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    const uint64_t bytesPerRow = 4ull * w;
    // Captures wait for their own completion, so one target and readback buffer serve them all.
    if (!offscreenTarget_ || offscreenTarget_->width() != w || offscreenTarget_->height() != h) {
        TextureDescriptor d;
        d.format = PixelFormat::bgra8Unorm;
        d.width = w;
        d.height = h;
        d.usage = usageShaderRead | usageRenderTarget;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = "offscreenFrame";
        offscreenTarget_ = device_->newTexture(d);
        offscreenReadback_ = device_->newBuffer(bytesPerRow * h, StorageMode::shared, "offscreenPixels");
    }
    auto target = offscreenTarget_;
    auto readback = offscreenReadback_;
    if (!target || !readback) {
        offscreenTarget_.reset();
        offscreenReadback_.reset();
        return {};
    }
    auto commandBuffer = commandQueue_->commandBuffer();
    if (!commandBuffer) return {};

    // A capture writes a ring slot like a drawn frame, so it also waits for that slot to be free, and
    // gives it back however the encoding ends.
    VellamOffscreenFrame frame;
    {
        sync_->inFlight.acquire();
        const plat::ScopeExit slotBack([sync = sync_] { sync->inFlight.release(); });
        const int slot = takeRingSlot();
        const auto t0 = std::chrono::steady_clock::now();
        const bool encoded = encodeMultiPassCinemaFrame(*commandBuffer, target, width, height, slot, viewPath);
        if (encoded) {
            if (auto blit = commandBuffer->blitCommandEncoder()) {
                blit->copyTextureToBuffer(target, 0, 0, {0, 0, w, h}, readback, 0, bytesPerRow);
                blit->endEncoding();
            }
        } else {
            std::memset(readback->contents(), 0, readback->length());
        }
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        frame.gpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    if (commandBuffer->status() != CommandBufferStatus::completed) return frame;
    const auto* bytes = static_cast<const uint8_t*>(readback->contents());
    frame.image = plat::Image::fromRows(width, height, bytesPerRow, {bytes, size_t(readback->length())}, plat::PixelOrder::bgra,
                                        plat::AlphaMode::opaque);
    return frame;
}
