#include "Vellamoor/Main/VellamoorMetalStageView.hpp"

#include "Vellamoor/App/VellamoorRootView.hpp"

#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/DrawingView.hpp"

#include <SDL_vulkan.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The empty stage behind the HUD when nothing draws the board: the night jungle's deep green.
constexpr uint8_t kBackdropB = 0x16, kBackdropG = 0x1F, kBackdropR = 0x12;

}  // namespace

VellamoorMetalStageView::VellamoorMetalStageView(SDL_Window* window, VellamoorRootView& rootView)
    : window_(window), rootView_(rootView) {}

// The root view may be gone by now (the application detaches first): only our own parts go here.
VellamoorMetalStageView::~VellamoorMetalStageView() {
    if (drawingView_) drawingView_->delegate = nullptr;
}

std::unique_ptr<VellamoorMetalStageView> VellamoorMetalStageView::makeRendered(SDL_Window* window,
                                                                               VellamoorRootView& rootView,
                                                                               std::string* error) {
    VellamoorMetalRenderer* renderer = rootView.session().renderer();
    if (renderer == nullptr) {
        if (error) *error = "no renderer";
        return nullptr;
    }
    auto view = plat::gpu::DrawingView::create(renderer->device(), window, error);
    if (!view) return nullptr;
    std::unique_ptr<VellamoorMetalStageView> stage(new VellamoorMetalStageView(window, rootView));
    view->preferredFramesPerSecond = kPreferredFramesPerSecond;
    view->paused = false;
    view->delegate = renderer;
    stage->drawingView_ = std::move(view);
    rootView.attachToRenderer();
    return stage;
}

std::unique_ptr<VellamoorMetalStageView> VellamoorMetalStageView::makeSurface(SDL_Window* window,
                                                                              VellamoorRootView& rootView) {
    // The window's own framebuffer (shared memory on X11): a GL renderer behind it would buy nothing
    // for one full-window blit and would load a second graphics stack.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    std::unique_ptr<VellamoorMetalStageView> stage(new VellamoorMetalStageView(window, rootView));
    // A renderer that has no window to draw into still owns the session's frame step: a clock of our
    // own stands in for its frames so the match goes on.
    if (VellamoorMetalRenderer* renderer = rootView.session().renderer()) {
        stage->ownFrameClock_ = std::make_unique<VellamHeadlessFrameClock>();
        stage->ownFrameClock_->onFrameStep = renderer->onFrameStep;
    }
    return stage;
}

std::pair<int, int> VellamoorMetalStageView::pixelSize() const {
    if (drawingView_) return drawingView_->drawableSize();
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {w, h};
}

double VellamoorMetalStageView::tick() {
    if (detached_) return 1.0 / kSurfaceFramesPerSecond;
    if (drawingView_) return drawingView_->tick();

    const auto interval = std::chrono::duration<double>(1.0 / kSurfaceFramesPerSecond);
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextSurfaceFrame_) {
        nextSurfaceFrame_ += step;
        if (nextSurfaceFrame_ <= now) nextSurfaceFrame_ = now + step;
        if (VellamHeadlessFrameClock* clock = rootView_.session().headlessFrameClock()) {
            clock->tick();
        } else if (ownFrameClock_) {
            ownFrameClock_->tick();
        }
        blitOverlayToSurface();
    }
    return std::max(0.0, std::chrono::duration<double>(nextSurfaceFrame_ - std::chrono::steady_clock::now()).count());
}

bool VellamoorMetalStageView::surfaceLost() const { return drawingView_ != nullptr && drawingView_->swapchain().surfaceLost(); }

void VellamoorMetalStageView::setNeedsDisplay() { needsDisplay_ = true; }

void VellamoorMetalStageView::showOnlyFramesDrawnFromNow() {
    // The surface blit draws the layer as it is at each frame already.
    if (drawingView_ && !detached_) drawingView_->swapchain().skipFramesDrawnSoFar();
}

void VellamoorMetalStageView::blitOverlayToSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
    const int w = surface->w, h = surface->h;
    const plat::Image* overlay = rootView_.overlayImage(w, h);
    // The 2-D layer is re-rendered only when it changes; an unchanged one on an intact surface needs
    // no copy, which keeps an idle window idle.
    const uint64_t revision = rootView_.overlayRenderCount();
    if (!needsDisplay_ && surface == lastSurface_ && revision == lastOverlayRevision_ && (overlay != nullptr) == hadOverlay_) {
        return;
    }
    needsDisplay_ = false;
    lastSurface_ = surface;
    lastOverlayRevision_ = revision;
    hadOverlay_ = overlay != nullptr;
    // Backdrop plus the premultiplied overlay, in SDL's ARGB8888 (B, G, R, A in memory).
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            uint8_t* out = row + static_cast<size_t>(x) * 4;
            if (overlay) {
                const uint8_t* in = overlay->pixel(x, y);
                const int keep = 255 - in[3];
                out[0] = static_cast<uint8_t>(in[0] + (kBackdropB * keep + 127) / 255);
                out[1] = static_cast<uint8_t>(in[1] + (kBackdropG * keep + 127) / 255);
                out[2] = static_cast<uint8_t>(in[2] + (kBackdropR * keep + 127) / 255);
            } else {
                out[0] = kBackdropB;
                out[1] = kBackdropG;
                out[2] = kBackdropR;
            }
            out[3] = 0xFF;
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, frame.data(), w * 4, surface->format->format, surface->pixels,
                      surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
}

void VellamoorMetalStageView::detach() {
    if (detached_) return;
    detached_ = true;
    if (drawingView_) {
        drawingView_->delegate = nullptr;
        drawingView_->paused = true;
        if (VellamoorMetalRenderer* renderer = rootView_.session().renderer()) renderer->device()->waitIdle();
    }
    ownFrameClock_.reset();
}
