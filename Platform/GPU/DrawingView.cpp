/*
 * Paces a delegate's drawing from a polled loop and lends it one swapchain image per frame. When a
 * frame is due, tick calls drawNow, which reports a changed size and then opens the frame in which
 * currentDrawable may acquire an image. Calling drawNow directly leaves the schedule in nextFrame_
 * untouched.
 */
#include "Platform/GPU/DrawingView.hpp"

#include <algorithm>

#include "Platform/Core/ScopeExit.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Swapchain.hpp"

namespace plat::gpu {

DrawingView::DrawingView(SDL_Window* window, std::unique_ptr<Swapchain> swapchain)
    : window_(window), swapchain_(std::move(swapchain)) {
    // The delegate is told only of later changes, not of this starting size.
    lastSize_ = swapchain_->drawableSize();
}

DrawingView::~DrawingView() = default;

std::unique_ptr<DrawingView> DrawingView::create(std::shared_ptr<Device> device, SDL_Window* window,
                                                 std::string* error, PresentPath path) {
    auto swapchain = Swapchain::create(std::move(device), window, error, path);
    if (!swapchain) return nullptr;
    return std::unique_ptr<DrawingView>(new DrawingView(window, std::move(swapchain)));
}

std::pair<int, int> DrawingView::drawableSize() const { return swapchain_->drawableSize(); }

std::shared_ptr<Drawable> DrawingView::currentDrawable() {
    if (!inFrame_) return nullptr;
    // A failed acquire leaves drawable_ null, so another call in the same frame tries again.
    if (!drawable_) drawable_ = swapchain_->nextDrawable();
    return drawable_;
}

double DrawingView::targetFramesPerSecond() const {
    // The floor of 1 keeps tick's division finite when the preferred rate is 0.
    return std::max(1.0, std::min(static_cast<double>(preferredFramesPerSecond), Swapchain::displayRefreshRate(window_)));
}

void DrawingView::drawNow() {
    if (!delegate) return;
    const auto size = drawableSize();
    if (size != lastSize_) {
        lastSize_ = size;
        delegate->drawableSizeWillChange(*this, size.first, size.second);
    }
    {
        // A draw that throws still ends its frame: no drawable is handed out outside one, and this one is let go.
        const plat::ScopeExit dropDrawable([this] { drawable_.reset(); });
        const plat::ScopedFlag drawing(inFrame_);
        delegate->draw(*this);
    }
}

double DrawingView::tick() {
    const auto interval = std::chrono::duration<double>(1.0 / targetFramesPerSecond());
    const auto now = std::chrono::steady_clock::now();
    swapchain_->showCompletedFrame();
    // nextFrame_ stands still while paused, so an overdue frame is drawn on the first tick after
    // resuming.
    if (paused) return interval.count();
    if (now >= nextFrame_) {
        // Keep the cadence, but never try to catch up on frames a stall has missed.
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
        nextFrame_ += step;
        // At 60 fps, a frame due at 100 ms but reached at 105 puts the next at 116.7; reached at
        // 140, at 156.7.
        if (nextFrame_ <= now) nextFrame_ = now + step;
        drawNow();
    }
    // The clock is read again because drawing took time; an overrun gives 0.
    return std::max(0.0, std::chrono::duration<double>(nextFrame_ - std::chrono::steady_clock::now()).count());
}

}  // namespace plat::gpu
