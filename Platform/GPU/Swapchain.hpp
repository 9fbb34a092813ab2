#pragma once
// The window's swapchain: what a drawing view hands the renderer each frame.
// - Made for an SDL2 window created with SDL_WINDOW_VULKAN, on the process's device. Images are
//   B8G8R8A8_UNORM (no sRGB step: the renderer's own curve is the only gamma), mailbox when the
//   surface offers it (frames are paced by the caller), FIFO otherwise.
// - `nextDrawable` acquires an image; a drawable is shown by `CommandBuffer::presentDrawable`
//   before that command buffer is committed. The swapchain is remade on its own when the window's
//   drawable size changes or the surface reports it out of date.
// - Main thread only (SDL's window rules); the images' wrappers stay alive while a frame uses them.
// - Failures come back as nothing (no surface, no swapchain, a minimised window), never a crash.
// - On a device that renders on the CPU the window gets no Vulkan surface: frames go through a
//   `HostPresenter` (see there why), unless the Vulkan path is asked for by name.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

struct SDL_Window;

namespace plat::gpu {

class Buffer;
class Device;
class HostPresenter;
class Texture;
class Swapchain;
struct HostFrames;

// How a window's frames reach the screen.
enum class PresentPath {
    automatic,  // the host copy on CPU devices, the Vulkan swapchain on the others
    swapchain,  // a Vulkan surface and swapchain
    hostCopy,   // own images, copied to host memory and put on the SDL window surface
};

// One acquired swapchain image.
class Drawable {
public:
    struct Semaphores;
    Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<Semaphores> pool, VkSwapchainKHR swapchain,
             uint32_t imageIndex, VkSemaphore acquired, VkSemaphore rendered);
    // A frame image of the host presenter, copied into `pixels` by the command buffer that shows it.
    Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<HostFrames> frames, size_t frameIndex,
             std::shared_ptr<Buffer> pixels);
    ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    const std::shared_ptr<Texture>& texture() const { return texture_; }
    uint32_t imageIndex() const { return imageIndex_; }

    // ---- for the command buffer that presents it ----
    VkSwapchainKHR vkSwapchain() const { return swapchain_; }
    VkSemaphore acquiredSemaphore() const { return acquired_; }
    VkSemaphore renderedSemaphore() const { return rendered_; }
    // The submission that waits on the acquire semaphore has been made; once it has completed
    // (this drawable is released by that command buffer) the semaphore is free again.
    void markSubmitted() { submitted_ = true; }
    // Called with the result of the present request.
    void presented(VkResult result);
    // Host-presented drawables: the buffer its pixels go to (nothing for a swapchain image), and the
    // frame's progress (submitted, then finished by the command buffer's completion).
    const std::shared_ptr<Buffer>& hostPixels() const { return pixels_; }
    void hostSubmitted();
    void hostFinished(bool ok);

private:
    std::shared_ptr<Texture> texture_;
    std::shared_ptr<Semaphores> pool_;
    VkSwapchainKHR swapchain_;
    uint32_t imageIndex_;
    VkSemaphore acquired_;
    VkSemaphore rendered_;
    bool submitted_ = false;
    std::shared_ptr<HostFrames> hostFrames_;
    size_t hostFrameIndex_ = 0;
    std::shared_ptr<Buffer> pixels_;
    bool hostDone_ = false;
};

class Swapchain {
public:
    // Nothing (and `error` filled) when the surface or the swapchain cannot be made.
    static std::unique_ptr<Swapchain> create(std::shared_ptr<Device> device, SDL_Window* window,
                                             std::string* error = nullptr, PresentPath path = PresentPath::automatic);
    ~Swapchain();
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // The window's drawable size in pixels.
    std::pair<int, int> drawableSize() const;
    // The next image to draw into; nothing when none can be had now (minimised window, lost surface).
    std::shared_ptr<Drawable> nextDrawable();

    // The window's surface was lost (VK_ERROR_SURFACE_LOST_KHR: its window destroyed): nothing is drawn
    // on it again, and the window's owner is to end as a close does.
    bool surfaceLost() const;

    // The host path shows the newest completed frame, as mailbox does.
    VkPresentModeKHR presentMode() const { return presentMode_; }
    uint32_t imageCount() const;
    // Frames reach the window through the host copy (no Vulkan surface).
    bool presentsThroughHost() const { return host_ != nullptr; }
    // Host path: puts the newest completed frame on the window without waiting; true when one was
    // shown. The Vulkan path presents on commit, so nothing to do there.
    bool showCompletedFrame();
    // Host path: the frames drawn so far and not yet shown never are (HostPresenter::skipFramesDrawnSoFar).
    // The Vulkan path has handed each to the display at its commit, a frame or two ago.
    void skipFramesDrawnSoFar();
    // Host path: the presenter, for its counts (nothing on the Vulkan path).
    const HostPresenter* hostPresenter() const { return host_.get(); }
    const std::shared_ptr<Device>& device() const { return device_; }

    // Frames per second of the window's display; a display that reports 0 (unknown, as Xvfb does)
    // counts as 60.
    static double displayRefreshRate(SDL_Window* window);

private:
    Swapchain(std::shared_ptr<Device> device, SDL_Window* window, VkSurfaceKHR surface);
    Swapchain(std::shared_ptr<Device> device, SDL_Window* window, std::unique_ptr<HostPresenter> host);
    bool build(std::string* error);
    void destroySwapchain();

    std::shared_ptr<Device> device_;
    SDL_Window* window_;
    VkSurfaceKHR surface_;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkPresentModeKHR presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
    VkExtent2D extent_{0, 0};
    std::pair<int, int> builtForSize_{0, 0};
    std::vector<std::shared_ptr<Texture>> images_;
    std::vector<VkSemaphore> renderedSemaphores_;
    std::shared_ptr<Drawable::Semaphores> semaphores_;
    std::unique_ptr<HostPresenter> host_;
};

}  // namespace plat::gpu
