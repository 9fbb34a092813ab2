/*
 * Hands a renderer the images it draws into and gets them onto an SDL window by one of two paths:
 * a Vulkan surface and swapchain, or a host presenter. Creation picks the path; on the Vulkan path
 * each request for a drawable first remakes the swapchain if it is missing, outdated or of another
 * size, then acquires an image. Drawables share a semaphore pool with the swapchain: they return
 * their acquire semaphore when destroyed, and report present results through flags in it that the
 * next request reads. The device must be idle before swapchain objects are destroyed.
 */
#include "Platform/GPU/Swapchain.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/HostPresenter.hpp"
#include "Platform/GPU/Resources.hpp"

namespace plat::gpu {

// Acquire semaphores in use and free. One is free again once the command buffer that waited on it
// has completed; one whose drawable was never submitted stays signalled and is only destroyed with
// the pool (after the device is idle).
struct Drawable::Semaphores {
    // Held here because a drawable can keep the pool alive after the Swapchain is gone, and the
    // destructor below still needs the device.
    std::shared_ptr<Device> device;
    // Guards the two lists only; the flags below are atomics, read and written without it.
    std::mutex mutex;
    std::vector<VkSemaphore> free;
    std::vector<VkSemaphore> retired;
    // Set by an acquire or a present result, cleared by a build that succeeds; while set, the next
    // nextDrawable remakes the swapchain.
    std::atomic<bool> outOfDate{false};
    // The window's surface is gone for good (its window destroyed): no swapchain can be made on it again.
    std::atomic<bool> surfaceLost{false};

    ~Semaphores() {
        for (VkSemaphore s : free) vkDestroySemaphore(device->vkDevice(), s, nullptr);
        for (VkSemaphore s : retired) vkDestroySemaphore(device->vkDevice(), s, nullptr);
    }
    // Reuses a free semaphore or makes a new one, so the pool grows only to what is in use at once
    // plus what was retired. Returns VK_NULL_HANDLE when creation fails. The lock is dropped
    // before the Vulkan call.
    VkSemaphore take() {
        {
            std::lock_guard lock(mutex);
            if (!free.empty()) {
                VkSemaphore s = free.back();
                free.pop_back();
                return s;
            }
        }
        VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore s = VK_NULL_HANDLE;
        if (vkCreateSemaphore(device->vkDevice(), &info, nullptr, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
        return s;
    }
    // Pass true only for a semaphore with no signal left pending: an acquire must not be given one
    // that is still signalled.
    void give(VkSemaphore s, bool reusable) {
        std::lock_guard lock(mutex);
        (reusable ? free : retired).push_back(s);
    }
};

// The acquire semaphore goes back to the pool in the destructor; the rendered one is only borrowed
// and stays with the Swapchain, which keeps one per image.
Drawable::Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<Semaphores> pool, VkSwapchainKHR swapchain,
                   uint32_t imageIndex, VkSemaphore acquired, VkSemaphore rendered)
    : texture_(std::move(texture)), pool_(std::move(pool)), swapchain_(swapchain), imageIndex_(imageIndex),
      acquired_(acquired), rendered_(rendered) {}

// Leaves pool_ null, which is how the destructor knows there is no semaphore to return.
Drawable::Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<HostFrames> frames, size_t frameIndex,
                   std::shared_ptr<Buffer> pixels)
    : texture_(std::move(texture)), swapchain_(VK_NULL_HANDLE), imageIndex_(static_cast<uint32_t>(frameIndex)),
      acquired_(VK_NULL_HANDLE), rendered_(VK_NULL_HANDLE), hostFrames_(std::move(frames)), hostFrameIndex_(frameIndex),
      pixels_(std::move(pixels)) {}

// submitted_ decides where the semaphore goes: a submission that waited on it has used up the
// signal, so it can be reused; without one it is retired.
Drawable::~Drawable() {
    if (pool_) pool_->give(acquired_, submitted_);
    // Never committed (or its command buffer was dropped): the image is free again.
    if (hostFrames_ && !hostDone_) hostFrames_->finished(hostFrameIndex_, false);
}

void Drawable::hostSubmitted() {
    submitted_ = true;
    if (hostFrames_) hostFrames_->submitted(hostFrameIndex_);
}

// Only the first call counts. hostDone_ also stops the destructor from reporting the same frame a
// second time as not shown.
void Drawable::hostFinished(bool ok) {
    if (!hostFrames_ || hostDone_) return;
    hostDone_ = true;
    hostFrames_->finished(hostFrameIndex_, ok);
}

// For swapchain drawables only, as it needs pool_. It just raises flags; the rebuild waits for the
// next nextDrawable, because this frame may still be in flight.
void Drawable::presented(VkResult result) {
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) pool_->outOfDate = true;
    if (result == VK_ERROR_SURFACE_LOST_KHR) pool_->surfaceLost = true;
}

// Takes ownership of the surface. No swapchain exists until build is called, which is separate so
// that it can report a reason.
Swapchain::Swapchain(std::shared_ptr<Device> device, SDL_Window* window, VkSurfaceKHR surface)
    : device_(std::move(device)), window_(window), surface_(surface),
      semaphores_(std::make_shared<Drawable::Semaphores>()) {
    semaphores_->device = device_;
}

Swapchain::Swapchain(std::shared_ptr<Device> device, SDL_Window* window, std::unique_ptr<HostPresenter> host)
    : device_(std::move(device)), window_(window), surface_(VK_NULL_HANDLE),
      semaphores_(std::make_shared<Drawable::Semaphores>()), host_(std::move(host)) {
    semaphores_->device = device_;
    presentMode_ = VK_PRESENT_MODE_MAILBOX_KHR;
}

// Each early return goes through fail, which fills the error if the caller wants one. The
// automatic path is settled first, so a CPU device never reaches the surface code unless the
// swapchain path was named.
std::unique_ptr<Swapchain> Swapchain::create(std::shared_ptr<Device> device, SDL_Window* window, std::string* error,
                                             PresentPath path) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Swapchain> {
        if (error) *error = why;
        return nullptr;
    };
    if (!device || !window) return fail("no device or no window");
    if (path == PresentPath::automatic) {
        path = device->properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ? PresentPath::hostCopy
                                                                              : PresentPath::swapchain;
    }
    if (path == PresentPath::hostCopy) {
        // The presenter gets a copy of the device pointer, since the next line moves it away.
        auto host = std::make_unique<HostPresenter>(device, window);
        return std::unique_ptr<Swapchain>(new Swapchain(std::move(device), window, std::move(host)));
    }
    if (!device->supportsSwapchain()) return fail("the device cannot present to a window");
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!SDL_Vulkan_CreateSurface(window, device->vkInstance(), &surface)) {
        return fail(std::string("no window surface: ") + SDL_GetError());
    }
    // Support depends on the queue family and this very surface, so it can only be asked now.
    // Starting from VK_FALSE makes a failed query count as unsupported.
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(device->vkPhysicalDevice(), device->queueFamilyIndex(), surface, &supported);
    if (!supported) {
        // No Swapchain owns the surface yet, so it must be destroyed by hand here; after the
        // construction below, the destructor does it.
        vkDestroySurfaceKHR(device->vkInstance(), surface, nullptr);
        return fail("the device's queue cannot present to this window");
    }
    std::unique_ptr<Swapchain> swapchain(new Swapchain(std::move(device), window, surface));
    std::string why;
    // A false result with no reason means a window without area. The object is still returned,
    // with no swapchain in it, and nextDrawable builds one once the window has a size.
    if (!swapchain->build(&why) && !why.empty()) return fail(why);
    return swapchain;
}

// The order matters: the GPU must be done with the images first, and Vulkan requires a swapchain
// to be destroyed before its surface.
Swapchain::~Swapchain() {
    device_->waitIdle();
    host_.reset();
    destroySwapchain();
    if (surface_ != VK_NULL_HANDLE) vkDestroySurfaceKHR(device_->vkInstance(), surface_, nullptr);
}

bool Swapchain::surfaceLost() const { return semaphores_->surfaceLost.load(); }

// On the Vulkan path this is the number the driver really made, and 0 while no swapchain is built.
uint32_t Swapchain::imageCount() const {
    return host_ ? static_cast<uint32_t>(HostPresenter::kFrameCount) : static_cast<uint32_t>(images_.size());
}

bool Swapchain::showCompletedFrame() { return host_ && host_->showCompletedFrame(); }

void Swapchain::skipFramesDrawnSoFar() {
    if (host_) host_->skipFramesDrawnSoFar();
}

// Pixels, not window units: on a high-DPI display the two can differ.
std::pair<int, int> Swapchain::drawableSize() const {
    int w = 0;
    int h = 0;
    SDL_Vulkan_GetDrawableSize(window_, &w, &h);
    return {w, h};
}

// No window, or one whose display index comes back negative, falls back to display 0. A mode of
// 144 gives 144.0; a failed query gives 60.0.
double Swapchain::displayRefreshRate(SDL_Window* window) {
    SDL_DisplayMode mode{};
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) != 0 || mode.refresh_rate <= 0) return 60.0;
    return static_cast<double>(mode.refresh_rate);
}

// Returns the object to its state before the first build, and may be called when nothing was
// built. The caller must have waited for the device if any frame used these objects.
void Swapchain::destroySwapchain() {
    images_.clear();
    for (VkSemaphore s : renderedSemaphores_) vkDestroySemaphore(device_->vkDevice(), s, nullptr);
    renderedSemaphores_.clear();
    if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(device_->vkDevice(), swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
}

// Builds the swapchain for the window's current size. False with an empty error when the window
// has no area now (minimised); false with a reason on a real failure.
bool Swapchain::build(std::string* error) {
    VkPhysicalDevice physical = device_->vkPhysicalDevice();
    VkSurfaceCapabilitiesKHR caps{};
    if (const VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface_, &caps); result != VK_SUCCESS) {
        if (result == VK_ERROR_SURFACE_LOST_KHR) semaphores_->surfaceLost = true;
        if (error) *error = "the surface reports no capabilities: " + vkResultName(result);
        return false;
    }
    auto [w, h] = drawableSize();
    // Records the window's size rather than the surface's extent, because nextDrawable compares
    // against drawableSize. Storing the extent could make it see a resize on every call.
    builtForSize_ = {w, h};
    VkExtent2D extent = caps.currentExtent;
    // This special value means the surface takes its size from the swapchain, so the window's size
    // is used within the allowed range. With limits of 1 to 4096, a width of 800 stays 800 and
    // 5000 becomes 4096.
    if (extent.width == UINT32_MAX) {
        extent.width = std::clamp(static_cast<uint32_t>(std::max(w, 0)), caps.minImageExtent.width, caps.maxImageExtent.width);
        extent.height =
            std::clamp(static_cast<uint32_t>(std::max(h, 0)), caps.minImageExtent.height, caps.maxImageExtent.height);
    }
    // The error is left untouched on purpose: create tells a minimised window from a failure by
    // the empty text.
    if (extent.width == 0 || extent.height == 0) return false;

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface_, &formatCount, formats.data());
    // The format must match exactly, as the textures below are declared bgra8Unorm. An empty list
    // ends in the same error.
    auto format = std::find_if(formats.begin(), formats.end(), [](const VkSurfaceFormatKHR& f) {
        return f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    });
    if (format == formats.end()) {
        if (error) *error = "the surface offers no B8G8R8A8_UNORM format";
        return false;
    }

    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &modeCount, modes.data());
    // FIFO needs no check, since Vulkan requires every surface that can present to offer it.
    presentMode_ = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end()
                       ? VK_PRESENT_MODE_MAILBOX_KHR
                       : VK_PRESENT_MODE_FIFO_KHR;

    // One more than the minimum, and at least three: a minimum of 2 gives 3, a minimum of 3 gives
    // 4. A maximum of 0 means no limit, so it must not be used as a cap.
    uint32_t imageCount = std::max(caps.minImageCount + 1, 3u);
    if (caps.maxImageCount > 0) imageCount = std::min(imageCount, caps.maxImageCount);

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = imageCount;
    info.imageFormat = format->format;
    info.imageColorSpace = format->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Colour attachment use is guaranteed for a surface, but the transfer bits are not, so they
    // are masked by what it supports; asking for more would be invalid.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                      (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // Without opaque support, x & -x picks the lowest supported bit, as exactly one may be set:
    // 1010 in binary gives 0010.
    info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                              ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                              : static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha &
                                                                         -caps.supportedCompositeAlpha);
    info.presentMode = presentMode_;
    info.clipped = VK_TRUE;
    if (const VkResult result = vkCreateSwapchainKHR(device_->vkDevice(), &info, nullptr, &swapchain_); result != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        if (result == VK_ERROR_SURFACE_LOST_KHR) semaphores_->surfaceLost = true;
        if (error) *error = "the swapchain cannot be made: " + vkResultName(result);
        return false;
    }
    extent_ = extent;

    // Asked again because the driver may make more images than the minimum requested.
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(device_->vkDevice(), swapchain_, &count, nullptr);
    std::vector<VkImage> images(count);
    vkGetSwapchainImagesKHR(device_->vkDevice(), swapchain_, &count, images.data());
    TextureDescriptor d;
    d.format = PixelFormat::bgra8Unorm;
    d.width = extent.width;
    d.height = extent.height;
    d.usage = usageRenderTarget;
    d.storageMode = StorageMode::gpuPrivate;
    d.label = "drawable";
    VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // One rendered semaphore per image, at the same index: a present may still be waiting on it
    // until that image is acquired again, so it cannot be shared between images.
    for (VkImage image : images) {
        images_.push_back(std::make_shared<Texture>(device_, d, image, VK_NULL_HANDLE, false));
        VkSemaphore rendered = VK_NULL_HANDLE;
        if (vkCreateSemaphore(device_->vkDevice(), &semaphoreInfo, nullptr, &rendered) != VK_SUCCESS) {
            // Undoes the half-built set, so images_ and renderedSemaphores_ never differ in length
            // and the null swapchain_ makes the next call build afresh.
            destroySwapchain();
            if (error) *error = "no semaphore";
            return false;
        }
        renderedSemaphores_.push_back(rendered);
    }
    semaphores_->outOfDate = false;
    return true;
}

std::shared_ptr<Drawable> Swapchain::nextDrawable() {
    if (host_) {
        if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) return nullptr;
        const auto [w, h] = drawableSize();
        return host_->nextDrawable(w, h);
    }
    // Two tries: the first may find the swapchain out of date, the second runs after the rebuild
    // that follows. If that fails too, the flag stays set and the next call starts with a rebuild.
    for (int attempt = 0; attempt < 2 && !semaphores_->surfaceLost; ++attempt) {
        // The window's own size decides; the surface's extent may lag behind it by an event.
        const bool resized = drawableSize() != builtForSize_;
        if (swapchain_ == VK_NULL_HANDLE || semaphores_->outOfDate || resized) {
            // Every frame that used the old images must have finished before they go.
            device_->waitIdle();
            destroySwapchain();
            // The reason is dropped here; the caller only sees that there is no drawable now.
            // swapchain_ stays null, so a later call tries again unless the surface is lost.
            if (!build(nullptr)) return nullptr;
        }
        VkSemaphore acquired = semaphores_->take();
        if (acquired == VK_NULL_HANDLE) return nullptr;
        uint32_t index = 0;
        // Waits without a time limit for an image to become available.
        const VkResult result =
            vkAcquireNextImageKHR(device_->vkDevice(), swapchain_, UINT64_MAX, acquired, VK_NULL_HANDLE, &index);
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            semaphores_->give(acquired, true);  // not signalled by a failed acquire
            semaphores_->outOfDate = true;
            continue;
        }
        if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
            // Other failed acquires do not signal the semaphore either, so it can go straight back
            // for reuse.
            semaphores_->give(acquired, true);
            if (result == VK_ERROR_SURFACE_LOST_KHR) semaphores_->surfaceLost = true;
            return nullptr;
        }
        // A suboptimal acquire still delivers an image and signals the semaphore, so this frame is
        // drawn as usual and the rebuild is left to the next call.
        if (result == VK_SUBOPTIMAL_KHR) semaphores_->outOfDate = true;
        auto& texture = images_[index];
        // The image's old contents are discarded; the frame's first pass waits for the acquire at
        // the colour-output stage, so the layout transition is ordered after it.
        auto& state = texture->levelState(0);
        state.layout = VK_IMAGE_LAYOUT_UNDEFINED;
        state.access = AccessState{VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, 0};
        return std::make_shared<Drawable>(texture, semaphores_, swapchain_, index, acquired, renderedSemaphores_[index]);
    }
    return nullptr;
}

}  // namespace plat::gpu
