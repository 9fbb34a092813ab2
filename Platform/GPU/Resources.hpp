#pragma once
// GPU resources: buffers, textures and samplers.
// - Each resource holds its device (shared ownership) and frees its Vulkan objects when the last
//   owner lets go; a command buffer keeps every resource it uses alive until it has completed.
// - Each resource remembers its last GPU access (and each texture level its layout), so encoders
//   insert the barriers and layout transitions that Metal performs by itself. This tracking
//   assumes command buffers are committed in the order they were encoded, and that one resource
//   is encoded by one thread at a time.
// - Shared buffers are persistently mapped (`contents()`); private buffers are not.
// - `Texture::replaceRegion` and `Texture::getBytes` are blocking copies through a staging buffer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "Platform/GPU/Types.hpp"

namespace plat::gpu {

// What a resource was last used for, for the next barrier.
struct AccessState {
    VkPipelineStageFlags2 writeStages = 0;
    VkAccessFlags2 writeAccess = 0;
    VkPipelineStageFlags2 readStages = 0;   // reads since the last write
    VkAccessFlags2 readAccess = 0;
};

class Heap;

class Buffer {
public:
    Buffer(std::shared_ptr<Device> device, VkBuffer buffer, VkDeviceMemory memory, uint64_t length,
           StorageMode mode, void* mapped, std::string label);
    // A buffer placed in a heap's memory at `heapOffset`, spanning `heapSpan` bytes of it; the span goes
    // back to the heap when the buffer goes, and the buffer keeps the heap alive meanwhile.
    Buffer(std::shared_ptr<Heap> heap, VkBuffer buffer, uint64_t heapOffset, uint64_t heapSpan, uint64_t length,
           void* mapped, std::string label);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint64_t length() const { return length_; }
    StorageMode storageMode() const { return mode_; }
    // Mapped bytes of a shared buffer; nullptr for a private one.
    void* contents() const { return mapped_; }
    // For the layer's own loaders: the bytes of a private buffer whose memory the host can also write
    // coherently (CPU devices, integrated GPUs, resizable BAR), so a file read lands in place without a
    // staging copy; nullptr otherwise (then loads stage). Only written between GPU uses, never while one
    // is in flight.
    void* hostWriteAddress() const { return mapped_ ? mapped_ : hostWrite_; }
    void setHostWriteAddress(void* address) { hostWrite_ = address; }
    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::shared_ptr<Device>& device() const { return device_; }
    // The heap the buffer was placed in (nullptr for a buffer with memory of its own) and where.
    const std::shared_ptr<Heap>& heap() const { return heap_; }
    uint64_t heapOffset() const { return heapOffset_; }

    VkBuffer vkBuffer() const { return buffer_; }
    AccessState& accessState() { return state_; }

private:
    std::shared_ptr<Device> device_;
    VkBuffer buffer_;
    VkDeviceMemory memory_;
    uint64_t length_;
    StorageMode mode_;
    void* mapped_;
    void* hostWrite_ = nullptr;
    std::string label_;
    AccessState state_;
    std::shared_ptr<Heap> heap_;
    uint64_t heapOffset_ = 0;
    uint64_t heapSpan_ = 0;
};

// One VkDeviceMemory that buffers are placed in (Metal's heap): no allocation per buffer, and a
// buffer's bytes go back to the heap when the buffer goes.
// - Placement is first fit over the free ranges, at each buffer's required alignment; freed ranges
//   merge with their neighbours. A request that does not fit gives nothing (the caller falls back).
// - A shared heap is mapped once; its buffers' contents point into that mapping.
// - Thread-safe: buffers may be placed and released from any thread.
class Heap : public std::enable_shared_from_this<Heap> {
public:
    Heap(std::shared_ptr<Device> device, VkDeviceMemory memory, uint32_t memoryType, uint64_t size, StorageMode mode,
         void* mapped, std::string label);
    ~Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    uint64_t size() const { return size_; }
    StorageMode storageMode() const { return mode_; }
    const std::string& label() const { return label_; }
    const std::shared_ptr<Device>& device() const { return device_; }
    // Bytes held by live buffers (their aligned spans).
    uint64_t usedSize() const;
    // The largest free range.
    uint64_t maxAvailableSize() const;

    // A buffer of `length` bytes in the heap; nothing when the length is 0, no free range holds it at
    // its alignment, or the device cannot make the buffer.
    std::shared_ptr<Buffer> newBuffer(uint64_t length, std::string label = {});

    // ---- for Buffer ----
    void release(uint64_t offset, uint64_t span);
    // ---- for Device: a private heap's memory mapped for loaders (see Buffer::hostWriteAddress) ----
    void setHostWriteAddress(void* address) { hostWrite_ = static_cast<uint8_t*>(address); }

private:
    std::shared_ptr<Device> device_;
    VkDeviceMemory memory_;
    uint32_t memoryType_;
    uint64_t size_;
    StorageMode mode_;
    uint8_t* mapped_;
    uint8_t* hostWrite_ = nullptr;
    std::string label_;
    mutable std::mutex mutex_;
    std::map<uint64_t, uint64_t> free_;  // offset -> length, no two adjacent
    uint64_t used_ = 0;
};

class Texture {
public:
    // A texture over an image it does not own (a swapchain image) passes ownsImage = false: the
    // image and its memory stay with their owner, only the views are this texture's.
    Texture(std::shared_ptr<Device> device, const TextureDescriptor& descriptor, VkImage image,
            VkDeviceMemory memory, bool ownsImage = true);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    const TextureDescriptor& descriptor() const { return descriptor_; }
    PixelFormat pixelFormat() const { return descriptor_.format; }
    TextureType textureType() const { return descriptor_.type; }
    uint32_t width() const { return descriptor_.width; }
    uint32_t height() const { return descriptor_.height; }
    uint32_t arrayLength() const { return descriptor_.arrayLength; }
    uint32_t mipmapLevelCount() const { return descriptor_.mipLevelCount; }
    const std::shared_ptr<Device>& device() const { return device_; }

    // Copies tightly described CPU bytes into one level and slice; blocks until the GPU is done.
    // False when the region lies outside the level or the copy fails.
    bool replaceRegion(const Region& region, uint32_t level, uint32_t slice, const void* bytes, uint64_t bytesPerRow);
    // Reads one level and slice back into CPU memory; blocks until done. False on failure.
    bool getBytes(void* bytes, uint64_t bytesPerRow, const Region& region, uint32_t level, uint32_t slice);

    // ---- for the layer's own classes ----
    VkImage vkImage() const { return image_; }
    VkImageAspectFlags aspect() const;
    // The whole texture (every level and slice) as the shader samples it.
    VkImageView sampledView();
    // One level, every slice (storage image bindings).
    VkImageView levelView(uint32_t level);
    // One level of one slice (render attachments).
    VkImageView attachmentView(uint32_t level, uint32_t slice);

    struct LevelState {
        VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
        AccessState access;
    };
    LevelState& levelState(uint32_t level) { return levels_.at(level); }

private:
    VkImageView makeView(VkImageViewType type, uint32_t baseLevel, uint32_t levelCount, uint32_t baseSlice,
                         uint32_t sliceCount);

    std::shared_ptr<Device> device_;
    TextureDescriptor descriptor_;
    VkImage image_;
    VkDeviceMemory memory_;
    bool ownsImage_;
    std::vector<LevelState> levels_;
    std::mutex viewMutex_;
    VkImageView sampledView_ = VK_NULL_HANDLE;
    std::map<uint64_t, VkImageView> views_;
};

class Sampler {
public:
    Sampler(std::shared_ptr<Device> device, const SamplerDescriptor& descriptor, VkSampler sampler);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    const SamplerDescriptor& descriptor() const { return descriptor_; }
    VkSampler vkSampler() const { return sampler_; }

private:
    std::shared_ptr<Device> device_;
    SamplerDescriptor descriptor_;
    VkSampler sampler_;
};

}  // namespace plat::gpu
