#pragma once
// A window area that draws continuously through a delegate: the swapchain plus the pacing a
// display timer gives (frames at the preferred rate, capped by the display's refresh rate).
// - Main thread only: the SDL event loop calls `tick()` on every pass; when a frame is due the
//   delegate's `draw` runs, and `currentDrawable()` hands it the frame's image.
// - A change of the drawable size is reported to the delegate before the next frame is drawn.
// - No swapchain (no surface, a minimised window) means no drawable: the delegate copes.
// - When frames go through the host copy (CPU devices), each `tick()` also puts the newest
//   completed frame on the window, so the last frame shows even when no new one is drawn.

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "Platform/GPU/Swapchain.hpp"

struct SDL_Window;

namespace plat::gpu {

class Device;
class Drawable;
class Swapchain;
class DrawingView;

class DrawingViewDelegate {
public:
    virtual ~DrawingViewDelegate() = default;
    virtual void drawableSizeWillChange(DrawingView& view, int width, int height) = 0;
    virtual void draw(DrawingView& view) = 0;
};

class DrawingView {
public:
    // Nothing (with `error`) when the window's swapchain cannot be made.
    static std::unique_ptr<DrawingView> create(std::shared_ptr<Device> device, SDL_Window* window,
                                               std::string* error = nullptr,
                                               PresentPath path = PresentPath::automatic);
    ~DrawingView();
    DrawingView(const DrawingView&) = delete;
    DrawingView& operator=(const DrawingView&) = delete;

    DrawingViewDelegate* delegate = nullptr;
    int preferredFramesPerSecond = 120;
    bool paused = false;

    std::pair<int, int> drawableSize() const;
    // The image of the frame being drawn (acquired on first use within `draw`); nothing outside a
    // frame or when none can be had.
    std::shared_ptr<Drawable> currentDrawable();
    // Frames per second actually aimed at: the preferred rate capped by the display's.
    double targetFramesPerSecond() const;
    // Draws a frame when one is due. Returns the seconds until the next frame is due.
    double tick();
    // Draws one frame now, whatever the pacing.
    void drawNow();

    Swapchain& swapchain() { return *swapchain_; }
    SDL_Window* window() const { return window_; }

private:
    DrawingView(SDL_Window* window, std::unique_ptr<Swapchain> swapchain);

    SDL_Window* window_;
    std::unique_ptr<Swapchain> swapchain_;
    std::pair<int, int> lastSize_{0, 0};
    bool inFrame_ = false;
    std::shared_ptr<Drawable> drawable_;
    std::chrono::steady_clock::time_point nextFrame_{};
};

}  // namespace plat::gpu
