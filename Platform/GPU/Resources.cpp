// The resources' Vulkan side: buffers, heaps, textures and samplers, each made, filled, read back and
// freed, with the last access each one had, which the encoders' barriers read.
#include "Platform/GPU/Resources.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/Device.hpp"

namespace plat::gpu {

// Maps to the Vulkan format with the same channel order and width, which bytesPerPixel has to
// agree with. A value outside the listed cases gives VK_FORMAT_UNDEFINED.
VkFormat toVkFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
        case PixelFormat::bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
        case PixelFormat::r8Unorm: return VK_FORMAT_R8_UNORM;
        case PixelFormat::rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case PixelFormat::r32Float: return VK_FORMAT_R32_SFLOAT;
        case PixelFormat::rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case PixelFormat::rgba32Uint: return VK_FORMAT_R32G32B32A32_UINT;
        case PixelFormat::depth32Float: return VK_FORMAT_D32_SFLOAT;
    }
    return VK_FORMAT_UNDEFINED;
}

// Size of one tightly packed pixel, from channels times bytes per channel: rgba16Float is 4 x 2 =
// 8. replaceRegion and getBytes size their staging rows with it, so a wrong value here would shift
// the rows they copy.
uint32_t bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::rgba8Unorm:
        case PixelFormat::bgra8Unorm:
        case PixelFormat::r32Float:
        case PixelFormat::depth32Float: return 4;
        case PixelFormat::r8Unorm: return 1;
        case PixelFormat::rgba16Float: return 8;
        case PixelFormat::rgba32Float:
        case PixelFormat::rgba32Uint: return 16;
    }
    return 0;
}

bool isDepthFormat(PixelFormat format) { return format == PixelFormat::depth32Float; }

bool isIntegerFormat(PixelFormat format) { return format == PixelFormat::rgba32Uint; }

uint32_t TextureDescriptor::fullMipLevelCount(uint32_t width, uint32_t height) {
    // The number of levels down to 1x1 is the bit width of the larger side: 640x480 gives
    // bit_width(640) = 10, for widths 640, 320, 160, 80, 40, 20, 10, 5, 2, 1. The 1u makes an
    // empty size count as one level.
    const uint32_t largest = std::max({width, height, 1u});
    return static_cast<uint32_t>(std::bit_width(largest));
}

VkCompareOp toVkCompareOp(CompareFunction function) {
    switch (function) {
        case CompareFunction::never: return VK_COMPARE_OP_NEVER;
        case CompareFunction::less: return VK_COMPARE_OP_LESS;
        case CompareFunction::equal: return VK_COMPARE_OP_EQUAL;
        case CompareFunction::lessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case CompareFunction::greater: return VK_COMPARE_OP_GREATER;
        case CompareFunction::notEqual: return VK_COMPARE_OP_NOT_EQUAL;
        case CompareFunction::greaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case CompareFunction::always: return VK_COMPARE_OP_ALWAYS;
    }
    return VK_COMPARE_OP_ALWAYS;
}

// ---------------------------------------------------------------- Buffer

Buffer::Buffer(std::shared_ptr<Device> device, VkBuffer buffer, VkDeviceMemory memory, uint64_t length,
               StorageMode mode, void* mapped, std::string label)
    : device_(std::move(device)), buffer_(buffer), memory_(memory), length_(length), mode_(mode), mapped_(mapped),
      label_(std::move(label)) {}

// A buffer placed in a heap has no memory of its own, hence the null handle; it holds the heap
// alive instead. Members are initialised in declaration order, so device_ and mode_ must be
// declared before heap_, which takes the pointer they read from.
Buffer::Buffer(std::shared_ptr<Heap> heap, VkBuffer buffer, uint64_t heapOffset, uint64_t heapSpan, uint64_t length,
               void* mapped, std::string label)
    : device_(heap->device()), buffer_(buffer), memory_(VK_NULL_HANDLE), length_(length), mode_(heap->storageMode()),
      mapped_(mapped), label_(std::move(label)), heap_(std::move(heap)), heapOffset_(heapOffset), heapSpan_(heapSpan) {}

Buffer::~Buffer() {
    VkDevice vk = device_->vkDevice();
    // The Vulkan buffer goes before its memory does: as soon as release returns the range, another
    // thread may place a new buffer there. Freeing memory of its own also ends any mapping of it.
    vkDestroyBuffer(vk, buffer_, nullptr);
    if (heap_) {
        heap_->release(heapOffset_, heapSpan_);
    } else {
        vkFreeMemory(vk, memory_, nullptr);
    }
}

// One usage set for all buffers made here, whatever they are for. newHeap's probe depends on this:
// its memory-type bits stand for those of the buffers placed later only while both use the same
// flags.
VkBufferUsageFlags Device::bufferUsage() {
    return VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
           VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
           VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
}

std::shared_ptr<Buffer> Device::newBuffer(uint64_t length, StorageMode mode, std::string label) {
    // Vulkan does not allow a buffer of size zero, so an empty request gets nothing, as does one
    // above the device's limit.
    if (length == 0 || length > maxBufferBytes_) return nullptr;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = length;
    info.usage = bufferUsage();
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(device_, &info, nullptr, &buffer) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The size Vulkan requires may be larger than the length asked for, so the allocation and the
    // heap check below go by it.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = memoryTypeFor(req.memoryTypeBits, mode);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    // UINT32_MAX means that no memory type fits. It is tested first, because it must not be used
    // as an index for the heap size or the allocation.
    if (alloc.memoryTypeIndex == UINT32_MAX || req.size > memoryHeapSizeOf(alloc.memoryTypeIndex) ||
        vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        vkDestroyBuffer(device_, buffer, nullptr);
        return nullptr;
    }
    // Shared memory is mapped once, as a whole, and stays mapped for the buffer's life. Until the
    // Buffer object exists nothing else owns the two handles, so each failure up to here has to
    // free them by hand.
    if (vkBindBufferMemory(device_, buffer, memory, 0) != VK_SUCCESS ||
        (mode == StorageMode::shared && vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)) {
        vkDestroyBuffer(device_, buffer, nullptr);
        vkFreeMemory(device_, memory, nullptr);
        return nullptr;
    }
    auto made = std::make_shared<Buffer>(shared_from_this(), buffer, memory, length, mode, mapped, std::move(label));
    // Private memory the host can write coherently is mapped too (for file loads straight into it); a
    // refused mapping only means loads go through a staging copy.
    const VkMemoryPropertyFlags hostFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    void* hostWrite = nullptr;
    if (mode == StorageMode::gpuPrivate &&
        (memory_.memoryTypes[alloc.memoryTypeIndex].propertyFlags & hostFlags) == hostFlags &&
        vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &hostWrite) == VK_SUCCESS) {
        made->setHostWriteAddress(hostWrite);
    }
    return made;
}

// Makes a buffer and fills it with length bytes before returning. Null bytes with shared storage
// give a buffer whose contents are not written.
std::shared_ptr<Buffer> Device::newBuffer(const void* bytes, uint64_t length, StorageMode mode, std::string label) {
    if (mode == StorageMode::shared) {
        auto buffer = newBuffer(length, mode, std::move(label));
        if (buffer && bytes) std::memcpy(buffer->contents(), bytes, length);
        return buffer;
    }
    // Private storage is filled through a shared staging copy, blocking.
    auto staging = newBuffer(bytes, length, StorageMode::shared, "staging");
    auto buffer = newBuffer(length, mode, std::move(label));
    // Both allocations are checked together; a zero or too large length has already made them
    // null.
    if (!staging || !buffer) return nullptr;
    auto commandBuffer = newCommandQueue("upload")->commandBuffer();
    if (!commandBuffer) return nullptr;
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(staging, 0, buffer, 0, length);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // A copy that did not complete drops the new buffer, so the caller does not get one with
    // unknown contents.
    if (commandBuffer->status() != CommandBufferStatus::completed) return nullptr;
    return buffer;
}

// ---------------------------------------------------------------- Heap

namespace {

// Rounds up to a power-of-two alignment; false when that would pass the 64-bit limit.
bool alignUp(uint64_t value, uint64_t alignment, uint64_t& out) {
    // For a power of two the mask covers the bits below the alignment: 300 with alignment 256
    // gives (300 + 255) & ~255 = 512, and 512 stays 512. The alignment must not be zero, since the
    // mask would then be all ones.
    const uint64_t mask = alignment - 1;
    if (value > UINT64_MAX - mask) return false;
    out = (value + mask) & ~mask;
    return true;
}

}  // namespace

std::shared_ptr<Heap> Device::newHeap(uint64_t size, StorageMode mode, std::string label) {
    if (size == 0) return nullptr;
    // Buffers of one usage share their memory-type bits, so a small probe tells which types the heap's
    // buffers will accept.
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // The size is of no importance; only the memory-type bits of the answer are used. The probe
    // gets no memory and can be destroyed at once.
    info.size = 256;
    info.usage = bufferUsage();
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer probe = VK_NULL_HANDLE;
    if (vkCreateBuffer(device_, &info, nullptr, &probe) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, probe, &req);
    vkDestroyBuffer(device_, probe, nullptr);

    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = size;
    alloc.memoryTypeIndex = memoryTypeFor(req.memoryTypeBits, mode);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Vulkan forbids asking for more than the memory heap holds; that is a refusal, not an error.
    if (alloc.memoryTypeIndex == UINT32_MAX || size > memoryHeapSizeOf(alloc.memoryTypeIndex) ||
        vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        return nullptr;
    }
    void* mapped = nullptr;
    // The whole block is mapped once here because Vulkan does not allow mapping memory that is
    // already mapped; the buffers get addresses inside this one mapping.
    if (mode == StorageMode::shared && vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        vkFreeMemory(device_, memory, nullptr);
        return nullptr;
    }
    auto heap =
        std::make_shared<Heap>(shared_from_this(), memory, alloc.memoryTypeIndex, size, mode, mapped, std::move(label));
    // As for a private buffer of its own: memory the host can write coherently is mapped for file loads.
    const VkMemoryPropertyFlags hostFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    void* hostWrite = nullptr;
    // Kept apart from the shared mapping: for a private heap mapped stays null, and newBuffer
    // hands on the host-write address instead.
    if (mode == StorageMode::gpuPrivate &&
        (memory_.memoryTypes[alloc.memoryTypeIndex].propertyFlags & hostFlags) == hostFlags &&
        vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &hostWrite) == VK_SUCCESS) {
        heap->setHostWriteAddress(hostWrite);
    }
    return heap;
}

Heap::Heap(std::shared_ptr<Device> device, VkDeviceMemory memory, uint32_t memoryType, uint64_t size, StorageMode mode,
           void* mapped, std::string label)
    : device_(std::move(device)), memory_(memory), memoryType_(memoryType), size_(size), mode_(mode),
      mapped_(static_cast<uint8_t*>(mapped)), label_(std::move(label)) {
    // free_ maps the offset of each free range to its length, ordered by offset. The ranges do not
    // overlap, and release merges neighbours, so two of them never touch. At first one range
    // covers the whole block.
    free_[0] = size_;
}

// Each placed buffer owns a share of the heap, so the block is not freed while one still lies in
// it.
Heap::~Heap() { vkFreeMemory(device_->vkDevice(), memory_, nullptr); }

uint64_t Heap::usedSize() const {
    std::lock_guard lock(mutex_);
    // Counts the sizes Vulkan required, which can exceed the lengths asked for. Gaps skipped for
    // alignment are still free and not part of it.
    return used_;
}

uint64_t Heap::maxAvailableSize() const {
    std::lock_guard lock(mutex_);
    uint64_t largest = 0;
    // The largest single range, not the sum: free ranges of 100 and 300 bytes give 300. A buffer
    // of that size may still not fit when the range starts off its alignment.
    for (const auto& [offset, length] : free_) largest = std::max(largest, length);
    return largest;
}

// Makes the Vulkan buffer first, since only that tells the size and alignment needed, then takes
// the first free range that holds it and binds the buffer there. Nothing is returned when no
// single range is large enough, even if the free bytes together would be.
std::shared_ptr<Buffer> Heap::newBuffer(uint64_t length, std::string label) {
    // Refused before Vulkan sees it: nothing larger than the heap can be placed.
    if (length == 0 || length > size_) return nullptr;
    VkDevice vk = device_->vkDevice();
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = length;
    info.usage = Device::bufferUsage();
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(vk, &info, nullptr, &buffer) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(vk, buffer, &req);
    const uint64_t alignment = std::max<uint64_t>(req.alignment, 1);
    // The heap's one memory type must be among those the buffer accepts. alignUp needs a power of
    // two, and the required size is compared again because it may be larger than the length
    // checked above.
    if ((req.memoryTypeBits & (1u << memoryType_)) == 0 || !std::has_single_bit(alignment) || req.size > size_) {
        vkDestroyBuffer(vk, buffer, nullptr);
        return nullptr;
    }

    // Stands for "no place found"; no real placement can have this offset, as its end must lie
    // inside the heap.
    uint64_t placed = UINT64_MAX;
    {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            const uint64_t start = it->first;
            const uint64_t end = it->first + it->second;
            uint64_t aligned = 0;
            // The order of the tests matters: aligned must be known to lie within the range before
            // it is subtracted from end, or the unsigned result would wrap and look like plenty of
            // room.
            if (!alignUp(start, alignment, aligned) || aligned > end || end - aligned < req.size) continue;
            // The range is replaced by what is left on either side. With 900 bytes free at 100,
            // alignment 256 and size 300, the buffer goes to 256, leaving 156 bytes at 100 and 444
            // at 556. The iterator is invalid from here on, which is why the loop ends with this
            // range.
            free_.erase(it);
            if (aligned > start) free_[start] = aligned - start;
            if (aligned + req.size < end) free_[aligned + req.size] = end - (aligned + req.size);
            used_ += req.size;
            placed = aligned;
            break;
        }
    }
    if (placed == UINT64_MAX || vkBindBufferMemory(vk, buffer, memory_, placed) != VK_SUCCESS) {
        vkDestroyBuffer(vk, buffer, nullptr);
        // Only a failed bind gets here with a range taken; it goes back with the same size it was
        // taken with, after the Vulkan buffer is gone.
        if (placed != UINT64_MAX) release(placed, req.size);
        return nullptr;
    }
    void* contents = mapped_ ? mapped_ + placed : nullptr;
    // Passes on the required size as well as the length: the span is what the buffer's destructor
    // gives back to release, so both sides of used_ agree.
    auto made = std::make_shared<Buffer>(shared_from_this(), buffer, placed, req.size, length, contents, std::move(label));
    if (hostWrite_) made->setHostWriteAddress(hostWrite_ + placed);
    return made;
}

// Gives a range back and merges it with free neighbours on both sides. Offset and span must be
// exactly those of one placement, released once. With 100 bytes free at 0 and 100 at 400,
// releasing 300 at 100 leaves a single range of 500 at 0.
void Heap::release(uint64_t offset, uint64_t span) {
    std::lock_guard lock(mutex_);
    used_ -= span;
    uint64_t start = offset;
    uint64_t length = span;
    // The first free range behind the released one; the entry before it, if there is one, is the
    // only candidate for a merge in front.
    auto next = free_.lower_bound(offset);
    if (next != free_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            length += previous->second;
            // Erasing this entry leaves next valid, as map iterators to other entries are not
            // affected.
            free_.erase(previous);
        }
    }
    // Start plus length is still the end of the released range, whether or not the front was
    // merged.
    if (next != free_.end() && start + length == next->first) {
        length += next->second;
        free_.erase(next);
    }
    free_[start] = length;
}

// ---------------------------------------------------------------- Texture

Texture::Texture(std::shared_ptr<Device> device, const TextureDescriptor& descriptor, VkImage image,
                 VkDeviceMemory memory, bool ownsImage)
    : device_(std::move(device)), descriptor_(descriptor), image_(image), memory_(memory), ownsImage_(ownsImage),
      levels_(descriptor.mipLevelCount) {}

Texture::~Texture() {
    VkDevice vk = device_->vkDevice();
    // The views are made by this object and go first, also when the image belongs to someone else.
    // Image and memory are then freed only if owned.
    for (auto& [key, view] : views_) vkDestroyImageView(vk, view, nullptr);
    if (sampledView_) vkDestroyImageView(vk, sampledView_, nullptr);
    if (!ownsImage_) return;
    vkDestroyImage(vk, image_, nullptr);
    vkFreeMemory(vk, memory_, nullptr);
}

VkImageAspectFlags Texture::aspect() const {
    return isDepthFormat(descriptor_.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Makes a new view on each call; the callers cache it and hold viewMutex_ meanwhile. A null result
// is not kept, so the next request tries again.
VkImageView Texture::makeView(VkImageViewType type, uint32_t baseLevel, uint32_t levelCount, uint32_t baseSlice,
                              uint32_t sliceCount) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image_;
    info.viewType = type;
    info.format = toVkFormat(descriptor_.format);
    info.subresourceRange = {aspect(), baseLevel, levelCount, baseSlice, sliceCount};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(device_->vkDevice(), &info, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

// Made on first use and kept until the texture goes: one view over all levels and slices. The lock
// keeps two threads from both making it and losing one.
VkImageView Texture::sampledView() {
    std::lock_guard lock(viewMutex_);
    if (!sampledView_) {
        const bool array = descriptor_.type == TextureType::type2DArray;
        sampledView_ = makeView(array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D, 0,
                                descriptor_.mipLevelCount, 0, descriptor_.arrayLength);
    }
    return sampledView_;
}

VkImageView Texture::levelView(uint32_t level) {
    std::lock_guard lock(viewMutex_);
    // Shares views_ with attachmentView, so bit 63 sets these keys apart. Without it, level 1 here
    // and level 0, slice 1 there would both have key 1 and could return each other's view.
    const uint64_t key = (uint64_t(1) << 63) | level;
    auto it = views_.find(key);
    if (it != views_.end()) return it->second;
    const bool array = descriptor_.type == TextureType::type2DArray;
    VkImageView view =
        makeView(array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D, level, 1, 0, descriptor_.arrayLength);
    if (view) views_[key] = view;
    return view;
}

VkImageView Texture::attachmentView(uint32_t level, uint32_t slice) {
    std::lock_guard lock(viewMutex_);
    // Level in the upper half, slice in the lower: level 2, slice 3 gives 0x200000003. Valid
    // levels are far too small to reach bit 63, which levelView uses.
    const uint64_t key = (uint64_t(level) << 32) | slice;
    auto it = views_.find(key);
    if (it != views_.end()) return it->second;
    // A plain 2D view of one slice, even when the texture is an array.
    VkImageView view = makeView(VK_IMAGE_VIEW_TYPE_2D, level, 1, slice, 1);
    if (view) views_[key] = view;
    return view;
}

namespace {

// True for a non-empty region inside the given level. Level 3 of a 640-pixel width is 80 wide, so
// x 70 with width 20 ends at 90 and is refused. The level is checked before it is used as a shift,
// and the sums are 64-bit so that large coordinates cannot wrap.
bool regionFits(const Texture& texture, const Region& region, uint32_t level, uint32_t slice) {
    if (level >= texture.mipmapLevelCount() || slice >= texture.arrayLength()) return false;
    const uint64_t w = std::max(1u, texture.width() >> level);
    const uint64_t h = std::max(1u, texture.height() >> level);
    return region.width > 0 && region.height > 0 && uint64_t(region.x) + region.width <= w &&
           uint64_t(region.y) + region.height <= h;
}

}  // namespace

// Copies the caller's rows into a staging buffer without their padding, then has the GPU copy that
// into the texture and waits. The bytes can be reused as soon as it returns.
bool Texture::replaceRegion(const Region& region, uint32_t level, uint32_t slice, const void* bytes,
                            uint64_t bytesPerRow) {
    if (!bytes || !regionFits(*this, region, level, slice)) return false;
    const uint64_t pixel = bytesPerPixel(descriptor_.format);
    const uint64_t rowBytes = pixel * region.width;
    // A stride shorter than a row would make rows overlap; a longer one is allowed as padding.
    if (bytesPerRow < rowBytes) return false;
    auto staging = device_->newBuffer(rowBytes * region.height, StorageMode::shared, "texture upload");
    if (!staging) return false;
    auto* out = static_cast<uint8_t*>(staging->contents());
    for (uint32_t row = 0; row < region.height; ++row) {
        // For a region 10 pixels wide at 4 bytes each, with a stride of 64, row 1 is read at byte
        // 64 and written at byte 40.
        std::memcpy(out + row * rowBytes, static_cast<const uint8_t*>(bytes) + row * bytesPerRow, rowBytes);
    }
    auto commandBuffer = device_->newCommandQueue("texture upload")->commandBuffer();
    if (!commandBuffer) return false;
    // The encoders hold textures by shared ownership; this texture is owned by its caller, so a
    // non-owning alias is enough for the blocking copy.
    std::shared_ptr<Texture> self(std::shared_ptr<Texture>{}, this);
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBufferToTexture(staging, 0, rowBytes, self, level, slice, region);
    blit->endEncoding();
    commandBuffer->commit();
    // The alias does not keep the texture alive, so the wait must stay: returning earlier would
    // let the caller destroy the texture during the copy.
    commandBuffer->waitUntilCompleted();
    return commandBuffer->status() == CommandBufferStatus::completed;
}

// The reverse of replaceRegion: the GPU copies the region into tightly packed staging rows, and
// these are spread out to the caller's stride after the wait.
bool Texture::getBytes(void* bytes, uint64_t bytesPerRow, const Region& region, uint32_t level, uint32_t slice) {
    if (!bytes || !regionFits(*this, region, level, slice)) return false;
    const uint64_t pixel = bytesPerPixel(descriptor_.format);
    const uint64_t rowBytes = pixel * region.width;
    if (bytesPerRow < rowBytes) return false;
    auto staging = device_->newBuffer(rowBytes * region.height, StorageMode::shared, "texture readback");
    if (!staging) return false;
    auto commandBuffer = device_->newCommandQueue("texture readback")->commandBuffer();
    if (!commandBuffer) return false;
    // Non-owning, as in replaceRegion, and valid for the same reason: this call blocks until the
    // copy has ended.
    std::shared_ptr<Texture> self(std::shared_ptr<Texture>{}, this);
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyTextureToBuffer(self, level, slice, region, staging, 0, rowBytes);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // Checked before anything is written, so a failed copy leaves the caller's memory as it was.
    if (commandBuffer->status() != CommandBufferStatus::completed) return false;
    const auto* in = static_cast<const uint8_t*>(staging->contents());
    for (uint32_t row = 0; row < region.height; ++row) {
        // Writes the pixels of each row only; padding bytes between the caller's rows keep their
        // values.
        std::memcpy(static_cast<uint8_t*>(bytes) + row * bytesPerRow, in + row * rowBytes, rowBytes);
    }
    return true;
}

std::shared_ptr<Texture> Device::newTexture(const TextureDescriptor& d) {
    // The level count may not exceed the full chain: a 640x480 texture can have 10 levels, and 11
    // is refused. A non-array texture must also have exactly one slice.
    if (d.width == 0 || d.height == 0 || d.arrayLength == 0 || d.mipLevelCount == 0 ||
        d.mipLevelCount > TextureDescriptor::fullMipLevelCount(d.width, d.height)) {
        return nullptr;
    }
    if (d.type == TextureType::type2D && d.arrayLength != 1) return nullptr;
    const VkFormat format = toVkFormat(d.format);
    // Both transfer usages are set whatever the descriptor asks for, because replaceRegion and
    // getBytes work by copies to and from the image.
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (d.usage & usageShaderRead) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (d.usage & usageShaderWrite) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (d.usage & usageRenderTarget) {
        usage |= isDepthFormat(d.format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    VkImageFormatProperties limits;
    // Limits depend on format, tiling and usage together, so the device is asked about exactly the
    // image to be made. A combination it does not support fails here, before vkCreateImage is
    // called with it.
    if (vkGetPhysicalDeviceImageFormatProperties(physical_, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                 &limits) != VK_SUCCESS ||
        d.width > limits.maxExtent.width || d.height > limits.maxExtent.height ||
        d.arrayLength > limits.maxArrayLayers || d.mipLevelCount > limits.maxMipLevels) {
        return nullptr;
    }
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {d.width, d.height, 1};
    info.mipLevels = d.mipLevelCount;
    info.arrayLayers = d.arrayLength;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image starts with undefined contents; pixels must be written before they are read.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (vkCreateImage(device_, &info, nullptr, &image) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device_, image, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    // Textures live in device memory whatever their storage mode: the CPU reaches them through
    // replaceRegion / getBytes, as Metal's shared textures are reached.
    alloc.memoryTypeIndex = memoryTypeFor(req.memoryTypeBits, StorageMode::gpuPrivate);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (alloc.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        vkDestroyImage(device_, image, nullptr);
        return nullptr;
    }
    if (vkBindImageMemory(device_, image, memory, 0) != VK_SUCCESS) {
        // Without a Texture to own them yet, image and memory have to be released here.
        vkDestroyImage(device_, image, nullptr);
        vkFreeMemory(device_, memory, nullptr);
        return nullptr;
    }
    return std::make_shared<Texture>(shared_from_this(), d, image, memory);
}

// ---------------------------------------------------------------- Sampler

Sampler::Sampler(std::shared_ptr<Device> device, const SamplerDescriptor& descriptor, VkSampler sampler)
    : device_(std::move(device)), descriptor_(descriptor), sampler_(sampler) {}

Sampler::~Sampler() { vkDestroySampler(device_->vkDevice(), sampler_, nullptr); }

namespace {

VkSamplerAddressMode toVk(SamplerAddressMode mode) {
    switch (mode) {
        case SamplerAddressMode::clampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case SamplerAddressMode::repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case SamplerAddressMode::mirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter toVk(SamplerFilter filter) { return filter == SamplerFilter::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

}  // namespace

std::shared_ptr<Sampler> Device::newSampler(const SamplerDescriptor& d) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.minFilter = toVk(d.minFilter);
    info.magFilter = toVk(d.magFilter);
    // Not mipmapped falls under nearest as well; the maxLod of 0 below is what keeps it on the
    // first level.
    info.mipmapMode =
        d.mipFilter == SamplerMipFilter::linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Metal's s, t and r are Vulkan's u, v and w.
    info.addressModeU = toVk(d.addressModeS);
    info.addressModeV = toVk(d.addressModeT);
    info.addressModeW = toVk(d.addressModeR);
    info.minLod = 0.0f;
    // Metal's "not mipmapped" samples level 0 only.
    info.maxLod = d.mipFilter == SamplerMipFilter::notMipmapped ? 0.0f : VK_LOD_CLAMP_NONE;
    const float maxAniso = properties_.limits.maxSamplerAnisotropy;
    // Needs a request above 1, the device feature and a limit above 1. The value is then capped:
    // 16 asked on a device that allows 8 gives 8.
    info.anisotropyEnable = d.maxAnisotropy > 1 && supportsAnisotropy() && maxAniso > 1.0f ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = info.anisotropyEnable ? std::min(static_cast<float>(d.maxAnisotropy), maxAniso) : 1.0f;
    info.compareEnable = d.compareFunction.has_value() ? VK_TRUE : VK_FALSE;
    // Without a compare function the comparison is disabled and this operation is ignored.
    info.compareOp = d.compareFunction ? toVkCompareOp(*d.compareFunction) : VK_COMPARE_OP_ALWAYS;
    // None of the address modes toVk returns samples the border, so this colour has no effect.
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device_, &info, nullptr, &sampler) != VK_SUCCESS) return nullptr;
    return std::make_shared<Sampler>(shared_from_this(), d, sampler);
}

}  // namespace plat::gpu
