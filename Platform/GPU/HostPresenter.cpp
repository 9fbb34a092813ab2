#include "Platform/GPU/HostPresenter.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Resources.hpp"
#include "Platform/GPU/Swapchain.hpp"

namespace plat::gpu {

void HostFrames::submitted(size_t index) {
    std::lock_guard lock(mutex);
    if (index < frames.size()) frames[index].state = State::inFlight;
}

void HostFrames::finished(size_t index, bool ok) {
    {
        std::lock_guard lock(mutex);
        if (index >= frames.size()) return;
        // A failed frame has nothing worth showing.
        frames[index].state = ok && frames[index].state == State::inFlight ? State::completed : State::free;
    }
    changed.notify_all();
}

HostPresenter::HostPresenter(std::shared_ptr<Device> device, SDL_Window* window)
    : device_(std::move(device)), window_(window), frames_(std::make_shared<HostFrames>()) {
    frames_->frames.resize(kFrameCount);
    // The window surface must be SDL's own shared-memory image: its texture-framebuffer fallback
    // would make a 2-D renderer for the window (and may recreate it) only to show a copy.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

HostPresenter::~HostPresenter() = default;

std::shared_ptr<Drawable> HostPresenter::nextDrawable(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    using State = HostFrames::State;
    size_t index = 0;
    for (;;) {
        showCompletedFrame();
        std::unique_lock lock(frames_->mutex);
        auto& frames = frames_->frames;
        auto isFree = [](const HostFrames::Frame& f) { return f.state == State::free; };
        auto it = std::find_if(frames.begin(), frames.end(), isFree);
        if (it != frames.end()) {
            // Prefer an image that already has the size.
            auto sized = std::find_if(frames.begin(), frames.end(), [&](const HostFrames::Frame& f) {
                return isFree(f) && f.texture && f.texture->width() == static_cast<uint32_t>(width) &&
                       f.texture->height() == static_cast<uint32_t>(height);
            });
            if (sized != frames.end()) it = sized;
            it->state = State::drawing;
            it->sequence = nextSequence_++;
            index = static_cast<size_t>(it - frames.begin());
            break;
        }
        const bool anyInFlight =
            std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.state == State::inFlight; });
        if (!anyInFlight) {
            // Completed frames are shown on the next pass; held undrawn images give nothing.
            if (std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.state == State::completed; }))
                continue;
            return nullptr;
        }
        // Every image is busy: wait for the oldest frame in flight to finish, then show it.
        frames_->changed.wait(lock, [&] {
            return std::any_of(frames.begin(), frames.end(),
                               [](const auto& f) { return f.state == State::completed || f.state == State::free; });
        });
    }

    // The image is not in flight now, so it may be replaced; a frame still reading the old one keeps
    // it alive.
    auto& frame = frames_->frames[index];
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    if (!frame.texture || frame.texture->width() != w || frame.texture->height() != h || !frame.pixels) {
        TextureDescriptor d;
        d.format = PixelFormat::bgra8Unorm;
        d.width = w;
        d.height = h;
        d.usage = usageRenderTarget;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = "drawable";
        auto texture = device_->newTexture(d);
        auto pixels = device_->newBuffer(4ull * w * h, StorageMode::shared, "drawablePixels");
        if (!texture || !pixels) {
            std::lock_guard lock(frames_->mutex);
            frame.state = State::free;
            frame.texture.reset();
            frame.pixels.reset();
            return nullptr;
        }
        std::lock_guard lock(frames_->mutex);
        frame.texture = std::move(texture);
        frame.pixels = std::move(pixels);
    }
    return std::make_shared<Drawable>(frame.texture, frames_, index, frame.pixels);
}

bool HostPresenter::showCompletedFrame() {
    using State = HostFrames::State;
    HostFrames::Frame* newest = nullptr;
    {
        std::lock_guard lock(frames_->mutex);
        for (auto& f : frames_->frames) {
            if (f.state == State::completed && f.sequence > lastShown_ && f.sequence > skippedThrough_ &&
                (!newest || f.sequence > newest->sequence))
                newest = &f;
        }
        for (auto& f : frames_->frames) {
            // Overtaken before it could be shown (or older than what is on the window): dropped.
            if (f.state == State::completed && &f != newest) f.state = State::free;
        }
        if (!newest) return false;
        newest->state = State::showing;  // the completion thread leaves it alone; this thread copies
    }
    const bool shown = copyToWindow(*newest);
    {
        std::lock_guard lock(frames_->mutex);
        lastShown_ = newest->sequence;
        newest->state = State::free;
    }
    frames_->changed.notify_all();
    if (shown) ++framesShown_;
    return shown;
}

void HostPresenter::skipFramesDrawnSoFar() { skippedThrough_ = nextSequence_ - 1; }

bool HostPresenter::copyToWindow(const HostFrames::Frame& frame) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || !frame.pixels || !frame.texture) return false;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    // A frame drawn before a resize covers what the two sizes share.
    const int w = std::min(surface->w, static_cast<int>(frame.texture->width()));
    const int h = std::min(surface->h, static_cast<int>(frame.texture->height()));
    const int sourcePitch = 4 * static_cast<int>(frame.texture->width());
    const auto* source = static_cast<const uint8_t*>(frame.pixels->contents());
    auto* target = static_cast<uint8_t*>(surface->pixels);
    const uint32_t format = surface->format->format;
    bool ok = true;
    if (w > 0 && h > 0) {
        // BGRA bytes are SDL's ARGB8888 (and, alpha ignored, RGB888) on a little-endian machine.
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            for (int y = 0; y < h; ++y) {
                std::memcpy(target + static_cast<size_t>(surface->pitch) * y,
                            source + static_cast<size_t>(sourcePitch) * y, 4 * static_cast<size_t>(w));
            }
        } else {
            ok = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, source, sourcePitch, format, target,
                                   surface->pitch) == 0;
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return ok && SDL_UpdateWindowSurface(window_) == 0;
}

}  // namespace plat::gpu
