#pragma once
// Frames shown without a Vulkan surface, for devices that render on the CPU. Each frame renders
// into an image of its own, the same command buffer copies it into a host-visible buffer, and the
// main thread puts the newest completed frame on the SDL window surface (XShm on X11).
// - Why: a software device's swapchain present waits for the frame and copies it to the window
//   inside the present call, so the next frame cannot be submitted until then and frames never
//   overlap. Here the GPU keeps rendering the next frames while the main thread copies.
// - Main thread only, except `HostFrames`, whose state the completion thread also advances.
// - Frames are shown in submission order; a completed frame that a newer completed one overtakes
//   before it could be shown is skipped (mailbox behaviour).
// - A minimised or zero-sized window gives no drawable; a window surface that cannot be had shows
//   nothing, the frames still complete.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct SDL_Window;

namespace plat::gpu {

class Buffer;
class Device;
class Drawable;
class Texture;

// The frame images and their states, shared by the presenter, its drawables and the command
// buffers that render into them (which may outlive the presenter).
struct HostFrames {
    enum class State { free, drawing, inFlight, completed, showing };
    struct Frame {
        std::shared_ptr<Texture> texture;
        std::shared_ptr<Buffer> pixels;  // tight BGRA rows of the texture's size
        uint64_t sequence = 0;           // order of acquisition, from 1
        State state = State::free;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;

    // Called by the drawable: submitted, then completed (ok) or failed, or dropped unsubmitted.
    void submitted(size_t index);
    void finished(size_t index, bool ok);
};

class HostPresenter {
public:
    static constexpr size_t kFrameCount = 3;

    HostPresenter(std::shared_ptr<Device> device, SDL_Window* window);
    ~HostPresenter();
    HostPresenter(const HostPresenter&) = delete;
    HostPresenter& operator=(const HostPresenter&) = delete;

    // An image of `width` x `height` to draw into; waits only when every frame image is in flight
    // (for the oldest to complete). Nothing when the size is empty or every image is held undrawn.
    std::shared_ptr<Drawable> nextDrawable(int width, int height);
    // Puts the newest completed frame not yet shown on the window; never waits for the GPU.
    // True when a frame was shown.
    bool showCompletedFrame();
    // The frames drawn so far and not yet on the window are never put there (they still complete): the
    // next frame shown is one drawn after this call. For a change the window must show in its next frame,
    // which the frames in flight (a few frame times on a device that renders on the CPU) were drawn before.
    void skipFramesDrawnSoFar();
    // Frames put on the window so far, and the acquisition number of the last one (0 for none).
    uint64_t framesShown() const { return framesShown_; }
    uint64_t lastShownSequence() const { return lastShown_; }

private:
    bool copyToWindow(const HostFrames::Frame& frame);

    std::shared_ptr<Device> device_;
    SDL_Window* window_;
    std::shared_ptr<HostFrames> frames_;
    uint64_t nextSequence_ = 1;
    uint64_t lastShown_ = 0;
    uint64_t framesShown_ = 0;
    // Frames acquired up to this number are not shown.
    uint64_t skippedThrough_ = 0;
};

}  // namespace plat::gpu
