// The frame loop: one frame drawn into the view's image and presented, its GPU time measured when it
// completes, and a copy of it handed on when presented frames are asked for.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <chrono>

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
