// The frame loop (one frame drawn into the view's image and presented), the copy of presented frames
// for whoever asks, and offscreen capture that waits for its own frame and reads it back.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <chrono>
#include <cstring>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/ScopeExit.hpp"
#include "Platform/GPU/GPU.hpp"

using namespace plat::gpu;

void VellamoorMetalRenderer::draw(DrawingView& view) {
    beginFrame(steadyClockSeconds());

    sync_->inFlight.acquire();
    // The slot goes back on every way out but the one that hands it to the frame's completion: a step
    // that throws must not leave later frames and captures waiting for it.
    plat::ScopeExit slotBack([sync = sync_] { sync->inFlight.release(); });
    auto commandBuffer = commandQueue_->commandBuffer();
    auto drawable = commandBuffer ? view.currentDrawable() : nullptr;
    if (!commandBuffer || !drawable) return;
    const int width = static_cast<int>(drawable->texture()->width());
    const int height = static_cast<int>(drawable->texture()->height());
    ensureHDRTargets(width, height, true);

    const auto t0 = std::chrono::steady_clock::now();
    const int slot = takeRingSlot();
    const bool encoded = encodeMultiPassCinemaFrame(*commandBuffer, drawable->texture(), width, height, slot, true);
    if (!encoded) {
        // Nothing was drawn into the image: the window keeps its last frame rather than showing this one.
        plat::noteFailure("vellam.renderer", "a frame was not drawn: its targets or the material bank are missing");
        return;
    }
    if (wantsPresentedFrames && onPresentedFrame && wantsPresentedFrames()) {
        copyPresentedFrame(*commandBuffer, drawable->texture(), slot, std::chrono::steady_clock::now());
    }
    std::weak_ptr<FrameSync> weakSync = sync_;
    commandBuffer->addCompletedHandler([weakSync, t0](CommandBuffer&) {
        auto sync = weakSync.lock();
        if (!sync) return;
        std::lock_guard lock(sync->mutex);
        VellamoorMetalRenderer* renderer = sync->renderer;
        if (!renderer) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto [ms, fps] = completedFrameTiming(renderer->smoothedFPS_.load(std::memory_order_relaxed), seconds);
        renderer->lastRenderFrameMs_.store(ms, std::memory_order_relaxed);
        renderer->smoothedFPS_.store(fps, std::memory_order_relaxed);
        sync->inFlight.release();
    });
    commandBuffer->presentDrawable(std::move(drawable));
    commandBuffer->commit();
    slotBack.dismiss();  // the completed handler gives it back
}

void VellamoorMetalRenderer::copyPresentedFrame(CommandBuffer& commandBuffer, const std::shared_ptr<Texture>& target, int slot,
                                                std::chrono::steady_clock::time_point shownAt) {
    const uint32_t w = target->width(), h = target->height();
    const uint64_t bytesPerRow = 4ull * w;
    if (presentedReadback_.size() < size_t(kFramesInFlight)) presentedReadback_.resize(size_t(kFramesInFlight));
    auto& readback = presentedReadback_[size_t(slot)];
    if (!readback || readback->length() != bytesPerRow * h) {
        readback = device_->newBuffer(bytesPerRow * h, StorageMode::shared, "presentedPixels");
        if (!readback) return;
    }
    auto blit = commandBuffer.blitCommandEncoder();
    if (!blit) return;
    blit->copyTextureToBuffer(target, 0, 0, {0, 0, w, h}, readback, 0, bytesPerRow);
    blit->endEncoding();
    // The slot's buffer is not reused before this frame completes (the in-flight semaphore), so the
    // handler reads it without a copy of the pointer's contents racing a later frame.
    commandBuffer.addCompletedHandler([readback, w, h, bytesPerRow, shownAt, sink = onPresentedFrame](CommandBuffer& done) {
        if (done.status() != CommandBufferStatus::completed) return;
        const auto* bytes = static_cast<const uint8_t*>(readback->contents());
        auto image = plat::Image::fromRows(int(w), int(h), bytesPerRow, {bytes, size_t(readback->length())}, plat::PixelOrder::bgra,
                                           plat::AlphaMode::opaque);
        if (image) sink(std::move(*image), shownAt);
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
