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

class Buffer {
public:
    Buffer(std::shared_ptr<Device> device, VkBuffer buffer, VkDeviceMemory memory, uint64_t length,
           StorageMode mode, void* mapped, std::string label);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint64_t length() const { return length_; }
    StorageMode storageMode() const { return mode_; }
    // Mapped bytes of a shared buffer; nullptr for a private one.
    void* contents() const { return mapped_; }
    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::shared_ptr<Device>& device() const { return device_; }

    VkBuffer vkBuffer() const { return buffer_; }
    AccessState& accessState() { return state_; }

private:
    std::shared_ptr<Device> device_;
    VkBuffer buffer_;
    VkDeviceMemory memory_;
    uint64_t length_;
    StorageMode mode_;
    void* mapped_;
    std::string label_;
    AccessState state_;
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
