#pragma once
// VellamoorMetalStageView — what puts the game on the window: the session's renderer drawing through
// a DrawingView (Vulkan swapchain) with the root view's 2-D layer composited by the renderer, or, when
// there is no renderer or the window cannot present, the session stepped by a frame clock and the 2-D
// layer blitted onto the window's own surface over a plain backdrop.
// - Ownership: the application owns the stage; the stage borrows the window and the root view, both
//   of which outlive it.
// - Thread: main thread only; `tick()` runs once per pass of the event loop.
// - Failure: a window that cannot present falls back to the surface blit; nothing here throws.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "VellamoorCore/Render/VellamFrameStepSource.hpp"

namespace plat::gpu {
class DrawingView;
}
class VellamoorRootView;

class VellamoorMetalStageView {
public:
    // The frame rate the stage asks for; the display's rate caps it.
    static constexpr int kPreferredFramesPerSecond = 120;
    // Without a renderer the HUD needs no more than this.
    static constexpr double kSurfaceFramesPerSecond = 60.0;

    // A stage drawn by the session's renderer; nothing when the window cannot present (the caller then
    // makes a surface stage on a window without Vulkan).
    static std::unique_ptr<VellamoorMetalStageView> makeRendered(SDL_Window* window, VellamoorRootView& rootView,
                                                                 std::string* error = nullptr);
    // A stage that steps the session on its own clock and blits the 2-D layer onto the window surface.
    static std::unique_ptr<VellamoorMetalStageView> makeSurface(SDL_Window* window, VellamoorRootView& rootView);
    ~VellamoorMetalStageView();
    VellamoorMetalStageView(const VellamoorMetalStageView&) = delete;
    VellamoorMetalStageView& operator=(const VellamoorMetalStageView&) = delete;

    bool isRendered() const { return drawingView_ != nullptr; }
    // The drawable's size in pixels.
    std::pair<int, int> pixelSize() const;
    // Draws (or steps and blits) when a frame is due; returns the seconds until the next one is.
    double tick();
    // The window can no longer be drawn on: its Vulkan surface was lost (the window destroyed under the
    // game). The host copy and the surface blit learn it from the display server instead.
    bool surfaceLost() const;
    // The window's content was lost (exposed, resized): the next frame copies the 2-D layer again.
    void setNeedsDisplay();
    // The next frame the window shows is one drawn from now on, with the 2-D layer as it is now: frames
    // still on their way (drawn before, a few frame times on a CPU device) are not shown.
    void showOnlyFramesDrawnFromNow();
    // Stops drawing and lets the GPU finish; call it while the root view still exists. The root view
    // can go after this, and the stage after the root view (its swapchain outlives the renderer's frames).
    void detach();

private:
    VellamoorMetalStageView(SDL_Window* window, VellamoorRootView& rootView);
    void blitOverlayToSurface();

    SDL_Window* window_;
    VellamoorRootView& rootView_;
    std::unique_ptr<plat::gpu::DrawingView> drawingView_;
    // Stands in for the renderer's frames when the stage is not rendered.
    std::unique_ptr<VellamHeadlessFrameClock> ownFrameClock_;
    std::chrono::steady_clock::time_point nextSurfaceFrame_{};
    bool detached_ = false;
    // What the window surface shows, so an unchanged 2-D layer is not copied again.
    bool needsDisplay_ = true;
    const SDL_Surface* lastSurface_ = nullptr;
    uint64_t lastOverlayRevision_ = 0;
    bool hadOverlay_ = false;
};
