// Command queues, command buffers and the compute, blit and render encoders: recording, the barriers
// each resource's last access calls for, push-descriptor binding and submission.
#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/Swapchain.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "Platform/GPU/Resources.hpp"
#include "Platform/GPU/Shaders.hpp"

namespace plat::gpu {

namespace {

// Buffer and texture copies and fills share this stage mask, so consecutive transfers wait on each
// other through the same tracked state. generateMipmaps names the narrower blit stage instead.
constexpr VkPipelineStageFlags2 kTransferStages = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;

// Halves the size once per level and stops at 1, as Vulkan's mip sizes do: a width of 5 gives 2 at
// level 1 and 1 at level 2, and level 3 would shift to 0 without the max.
uint32_t levelExtent(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }

// The return after the switch covers a value outside the enumerators, which then loads nothing.
VkAttachmentLoadOp toVk(LoadAction action) {
    switch (action) {
        case LoadAction::dontCare: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        case LoadAction::load: return VK_ATTACHMENT_LOAD_OP_LOAD;
        case LoadAction::clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    }
    return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
}

// Anything but an explicit store lets the driver drop the attachment's contents at the end of the
// pass.
VkAttachmentStoreOp toVk(StoreAction action) {
    return action == StoreAction::store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// Maps a layout's shader stages to barrier stages. Stages other than vertex, fragment and compute
// contribute nothing, so the result can be 0; RenderEncoder::endEncoding replaces a 0 with both
// graphics stages.
VkPipelineStageFlags2 shaderStages(VkShaderStageFlags stages) {
    VkPipelineStageFlags2 out = 0;
    if (stages & VK_SHADER_STAGE_VERTEX_BIT) out |= VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT;
    if (stages & VK_SHADER_STAGE_FRAGMENT_BIT) out |= VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
    if (stages & VK_SHADER_STAGE_COMPUTE_BIT) out |= VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    return out;
}

// Decides whether a binding is described by a buffer info or an image info. Binding, barrier and
// descriptor code all branch on it, so a new buffer-like descriptor type has to be added here
// first.
bool isBufferType(VkDescriptorType type) {
    return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

}  // namespace

// ---------------------------------------------------------------- CommandQueue

CommandQueue::CommandQueue(std::shared_ptr<Device> device, std::string label)
    : device_(std::move(device)), label_(std::move(label)) {}

// Returns a command buffer that is already recording, or null when the device has no submission to
// give or recording can't begin. In the second case the submission goes back to the device, so it
// isn't lost.
std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer() {
    auto submission = device_->acquireSubmission();
    if (!submission) return nullptr;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(submission->commandBuffer, &begin) != VK_SUCCESS) {
        device_->recycleSubmission(std::move(submission));
        return nullptr;
    }
    return std::make_shared<CommandBuffer>(shared_from_this(), std::move(submission));
}

// ---------------------------------------------------------------- CommandBuffer

CommandBuffer::CommandBuffer(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Device::Submission> submission)
    : queue_(std::move(queue)), submission_(std::move(submission)), recording_(true) {}

// After a completed run submission_ is null and transientChunks_ is empty, because
// completeFromDevice has moved them out, so nothing is recycled twice.
CommandBuffer::~CommandBuffer() {
    // Never committed (or already completed): give the pool and chunks back.
    if (submission_) queue_->device()->recycleSubmission(std::move(submission_));
    for (auto& chunk : transientChunks_) queue_->device()->recycleTransientChunk(chunk);
}

const std::shared_ptr<Device>& CommandBuffer::device() const { return queue_->device(); }

// Valid while submission_ is held. Completion hands the submission back to the device, so no
// command may be recorded after that.
VkCommandBuffer CommandBuffer::vk() const { return submission_->commandBuffer; }

// Holds a reference until completion, so the GPU never reads an object its last user has dropped.
// Each object is stored once, however many draws use it; the raw address is a reliable key because
// the reference held here stops the address from being reused.
void CommandBuffer::keepAlive(std::shared_ptr<void> object) {
    if (!object) return;
    const void* key = object.get();
    if (std::find(keptObjects_.begin(), keptObjects_.end(), key) != keptObjects_.end()) return;
    keptObjects_.push_back(key);
    keepAlive_.push_back(std::move(object));
}

// Allows one open encoder at a time, and none once commit has cleared recording_. Each encoder's
// endEncoding reports back through encoderEnded, so an encoder left open makes the next request
// return null.
bool CommandBuffer::beginEncoder() {
    if (!recording_ || encoderOpen_) return false;
    encoderOpen_ = true;
    return true;
}

std::unique_ptr<ComputeEncoder> CommandBuffer::computeCommandEncoder() {
    if (!beginEncoder()) return nullptr;
    return std::make_unique<ComputeEncoder>(*this);
}

std::unique_ptr<BlitEncoder> CommandBuffer::blitCommandEncoder() {
    if (!beginEncoder()) return nullptr;
    return std::make_unique<BlitEncoder>(*this);
}

// Accepts a pass with at least one attachment, whose colour textures are render targets of a
// non-depth format and whose depth texture has a depth format. RenderEncoder::endEncoding relies
// on this: it dereferences the textures unchecked and takes the render area from them.
std::unique_ptr<RenderEncoder> CommandBuffer::renderCommandEncoder(const RenderPassDescriptor& pass) {
    if (pass.colorAttachments.empty() && !pass.depthAttachment) return nullptr;
    for (const auto& c : pass.colorAttachments) {
        if (!c.texture || !(c.texture->descriptor().usage & usageRenderTarget) || isDepthFormat(c.texture->pixelFormat()))
            return nullptr;
    }
    if (pass.depthAttachment && (!pass.depthAttachment->texture || !isDepthFormat(pass.depthAttachment->texture->pixelFormat())))
        return nullptr;
    // Comes after the checks, so a rejected pass doesn't leave the command buffer marked as having
    // an open encoder.
    if (!beginEncoder()) return nullptr;
    return std::make_unique<RenderEncoder>(*this, pass);
}

// Add handlers before commit: completeFromDevice takes the list once, and a handler added after
// that isn't run by it.
void CommandBuffer::addCompletedHandler(std::function<void(CommandBuffer&)> handler) {
    std::lock_guard lock(statusMutex_);
    handlers_.push_back(std::move(handler));
}

// Compares the new access with the buffer's last recorded ones and emits a barrier if they
// conflict. The state lives in the buffer and advances while commands are recorded, not while they
// run, so the barriers hold when command buffers reach the GPU in the order they were recorded.
void CommandBuffer::useBuffer(Buffer& buffer, VkPipelineStageFlags2 stages, VkAccessFlags2 access, bool write) {
    AccessState& s = buffer.accessState();
    VkBufferMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    bool needed = false;
    if (write) {
        // A write waits for the previous write and for every read since. Only the write's access
        // goes into the source mask, since earlier reads have nothing to make visible and need
        // just the ordering.
        needed = (s.writeStages | s.readStages) != 0;
        barrier.srcStageMask = s.writeStages | s.readStages;
        barrier.srcAccessMask = s.writeAccess;
        // The new write becomes the one access that later users wait for; the reads before it are
        // covered by this barrier and are forgotten.
        s = AccessState{stages, access, 0, 0};
    } else {
        // A read needs a barrier if there is a tracked write that this stage and access haven't
        // yet waited for. After a compute write, the first vertex read emits one, a second
        // identical read emits none, and a fragment read emits another against the same write.
        needed = s.writeStages != 0 && ((s.readStages & stages) != stages || (s.readAccess & access) != access);
        barrier.srcStageMask = s.writeStages;
        barrier.srcAccessMask = s.writeAccess;
        s.readStages |= stages;
        s.readAccess |= access;
    }
    if (!needed) return;
    barrier.dstStageMask = stages;
    barrier.dstAccessMask = access;
    barrier.buffer = buffer.vkBuffer();
    // State is kept for the buffer as a whole, so the barrier covers all of it even when the
    // caller touches a small range.
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.bufferMemoryBarrierCount = 1;
    dep.pBufferMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(vk(), &dep);
}

// Does for mip levels what useBuffer does for buffers, and also moves each level to the layout
// asked for. Every level has its own layout and access state, so one call may emit barriers for
// some levels and skip others; they go out together in a single command.
void CommandBuffer::useTexture(Texture& texture, uint32_t baseLevel, uint32_t levelCount, VkImageLayout layout,
                               VkPipelineStageFlags2 stages, VkAccessFlags2 access, bool write) {
    std::vector<VkImageMemoryBarrier2> barriers;
    for (uint32_t level = baseLevel; level < baseLevel + levelCount; ++level) {
        auto& ls = texture.levelState(level);
        AccessState& s = ls.access;
        // A layout change rewrites the image's memory, so it needs a barrier even when the caller
        // only reads and no earlier access is tracked.
        const bool transition = ls.layout != layout;
        bool needed = transition;
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        // With a transition, even a read has to wait for earlier readers, because the layout must
        // not change under them.
        if (write || transition) {
            needed = needed || (s.writeStages | s.readStages) != 0;
            b.srcStageMask = s.writeStages | s.readStages;
            b.srcAccessMask = s.writeAccess;
        } else {
            needed = s.writeStages != 0 && ((s.readStages & stages) != stages || (s.readAccess & access) != access);
            b.srcStageMask = s.writeStages;
            b.srcAccessMask = s.writeAccess;
        }
        if (write) {
            s = AccessState{stages, access, 0, 0};
        } else if (transition) {
            // The transition itself writes the image; later writers wait for these readers.
            s = AccessState{0, 0, stages, access};
        } else {
            s.readStages |= stages;
            s.readAccess |= access;
        }
        // Skipping here can't leave a stale layout: a level whose layout differs has needed set,
        // so a skipped level is already in the requested one.
        if (!needed) continue;
        b.dstStageMask = stages;
        b.dstAccessMask = access;
        // Naming the tracked layout as the old one keeps the level's contents through the
        // transition, which a partial copy or a load action depends on.
        b.oldLayout = ls.layout;
        b.newLayout = layout;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = texture.vkImage();
        // One state serves all array slices of a level, so the barrier spans every slice even if
        // the caller uses a single one.
        b.subresourceRange = {texture.aspect(), level, 1, 0, texture.arrayLength()};
        barriers.push_back(b);
        ls.layout = layout;
    }
    if (barriers.empty()) return;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = static_cast<uint32_t>(barriers.size());
    dep.pImageMemoryBarriers = barriers.data();
    vkCmdPipelineBarrier2(vk(), &dep);
}

// Bump-allocates from the last chunk and takes a new chunk when the data doesn't fit. Chunks stay
// with the command buffer until it completes, so slices remain valid for the GPU that long. A null
// `bytes` reserves the space without filling it; an empty slice means no chunk could be had.
CommandBuffer::TransientSlice CommandBuffer::allocateTransient(const void* bytes, uint64_t length) {
    const auto& limits = device()->properties().limits;
    const uint64_t align = std::max<uint64_t>({limits.minUniformBufferOffsetAlignment,
                                               limits.minStorageBufferOffsetAlignment, 16});
    // Rounds up to the strictest alignment, so a slice can back a uniform or a storage buffer
    // alike. With an alignment of 256 and 100 bytes used, a 64-byte request lands at 256 and
    // leaves transientUsed_ at 320.
    uint64_t offset = (transientUsed_ + align - 1) / align * align;
    if (transientChunks_.empty() || offset + length > transientChunks_.back().length) {
        auto chunk = device()->acquireTransientChunk(length);
        if (chunk.buffer == VK_NULL_HANDLE) return {};
        transientChunks_.push_back(chunk);
        // A fresh chunk starts at 0, which meets any alignment. The tail of the previous chunk
        // stays unused, since only the last chunk is ever tried.
        offset = 0;
    }
    auto& chunk = transientChunks_.back();
    // Copies straight away, so the caller's memory need not outlive the call.
    if (bytes) std::memcpy(chunk.mapped + offset, bytes, length);
    transientUsed_ = offset + length;
    return {chunk.buffer, offset};
}

// Emits the barriers for what a dispatch's layout declares and keeps the bound resources alive.
// Bindings the layout doesn't mention are ignored even if their slots are filled. Compute
// dispatches call it just before binding; render passes gather the same facts in recordDraw and
// apply them in endEncoding.
void CommandBuffer::prepareBindings(const PipelineLayout& layout, const BindingTable& table,
                                    VkPipelineStageFlags2 stages) {
    for (const auto& [binding, info] : layout.bindings()) {
        const auto& slot = table.slots[binding];
        const VkPipelineStageFlags2 useStages = shaderStages(info.stages) & stages;
        if (isBufferType(info.type)) {
            if (!slot.buffer) continue;  // inline bytes need no barrier: host writes precede the submit
            const bool write = !info.readOnly;
            VkAccessFlags2 access = info.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ? VK_ACCESS_2_UNIFORM_READ_BIT
                                                                                   : VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
            if (write) access |= VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
            useBuffer(*slot.buffer, useStages, access, write);
            keepAlive(slot.buffer);
        } else if (info.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || info.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            if (!slot.texture) continue;
            // Moves the whole mip chain, because pushBindings binds the sampled view with the
            // read-only layout and the shader may sample from any level.
            useTexture(*slot.texture, 0, slot.texture->mipmapLevelCount(), VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL, useStages,
                       VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, false);
            keepAlive(slot.texture);
        } else if (info.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
            if (!slot.texture) continue;
            VkAccessFlags2 access = 0;
            if (!info.writeOnly) access |= VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
            if (!info.readOnly) access |= VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
            // Storage images are bound through the view of level 0, so only that level changes to
            // the general layout. Whatever isn't declared read-only counts as a write and makes
            // later users wait.
            useTexture(*slot.texture, 0, 1, VK_IMAGE_LAYOUT_GENERAL, useStages, access, !info.readOnly);
            keepAlive(slot.texture);
        }
        if (slot.sampler) keepAlive(slot.sampler);
    }
}

// Turns the slots the layout declares into descriptor writes and pushes them as set 0. An empty
// slot is skipped rather than reported, so the caller must have bound everything the shader reads.
// The layouts written here must match those that prepareBindings or RenderEncoder::endEncoding
// move the textures to.
void CommandBuffer::pushBindings(VkPipelineBindPoint bindPoint, const PipelineLayout& layout, const BindingTable& table) {
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
    // The writes keep pointers into these vectors, so they must not reallocate. Each binding adds
    // at most one entry to one of them, which makes the number of bindings a sufficient reserve.
    buffers.reserve(layout.bindings().size());
    images.reserve(layout.bindings().size());
    for (const auto& [binding, info] : layout.bindings()) {
        const auto& slot = table.slots[binding];
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = info.type;
        if (isBufferType(info.type)) {
            // A bound buffer wins over inline bytes, which is why every buffer or bytes setter
            // clears the slot first.
            VkBuffer buffer = slot.buffer ? slot.buffer->vkBuffer() : slot.transient;
            if (!buffer) continue;
            // A range of 0 stands for the rest of the buffer from the offset. Inline bytes carry
            // their exact length, since their chunk also holds other data.
            buffers.push_back({buffer, slot.offset, slot.range ? slot.range : VK_WHOLE_SIZE});
            w.pBufferInfo = &buffers.back();
        } else if (info.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
            if (!slot.sampler) continue;
            images.push_back({slot.sampler->vkSampler(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            w.pImageInfo = &images.back();
        } else if (info.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
            if (!slot.texture) continue;
            images.push_back({VK_NULL_HANDLE, slot.texture->levelView(0), VK_IMAGE_LAYOUT_GENERAL});
            w.pImageInfo = &images.back();
        } else {
            if (!slot.texture) continue;
            VkSampler sampler = VK_NULL_HANDLE;
            if (info.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
                // A combined binding takes its sampler from the sampler slots: texture index i
                // uses sampler i % kMaxSamplerSlots, so texture indices past the sampler count
                // wrap around. Without a sampler there the texture isn't bound at all.
                const auto& samplerSlot = table.slots[kSamplerBindingBase + (binding - kTextureBindingBase) % kMaxSamplerSlots];
                if (!samplerSlot.sampler) continue;
                sampler = samplerSlot.sampler->vkSampler();
            }
            images.push_back({sampler, slot.texture->sampledView(), VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL});
            w.pImageInfo = &images.back();
        }
        writes.push_back(w);
    }
    if (writes.empty()) return;
    device()->pushDescriptorSet()(vk(), bindPoint, layout.vkLayout(), 0, static_cast<uint32_t>(writes.size()),
                                  writes.data());
}

// Only remembers the drawable; commit does the work. A second call replaces the first.
void CommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) { drawable_ = std::move(drawable); }

// Closes recording, submits, and then presents. Rendering to the drawable must already be encoded,
// because the copy or layout change for showing it is appended here as the last use of its
// texture. A second call does nothing.
void CommandBuffer::commit() {
    assert(!encoderOpen_ && "end the open encoder before commit");
    if (!recording_) return;
    auto drawable = std::move(drawable_);
    Device::SubmitSync sync;
    const bool hostShown = drawable && drawable->hostPixels();
    if (hostShown) {
        // Shown by the main thread from host memory once complete: copy the image out here.
        const auto& texture = drawable->texture();
        // Needs recording_ still set, since blitCommandEncoder refuses otherwise; this is why the
        // flag is cleared only after this block.
        if (auto blit = blitCommandEncoder()) {
            blit->copyTextureToBuffer(texture, 0, 0, {0, 0, texture->width(), texture->height()}, drawable->hostPixels(), 0,
                                      4ull * texture->width());
            blit->endEncoding();
        }
        keepAlive(drawable);
        // Handlers also run when the submission fails, so the drawable hears of the outcome either
        // way and can tell success from failure by the flag.
        handlers_.push_back([drawable](CommandBuffer& commandBuffer) {
            drawable->hostFinished(commandBuffer.status() == CommandBufferStatus::completed);
        });
        drawable->hostSubmitted();
    }
    recording_ = false;
    if (drawable && !hostShown) {
        // The swapchain requires this layout for presenting. No stage or access is named on the
        // receiving side, because the presentation engine waits on the rendered semaphore, not on
        // a pipeline stage.
        useTexture(*drawable->texture(), 0, 1, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_NONE, 0, false);
        keepAlive(drawable);
        // The GPU waits at colour output until the acquired image is free to write, while earlier
        // stages may already run. The signalled semaphore is the one present waits for below.
        sync.wait = drawable->acquiredSemaphore();
        sync.waitStages = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        sync.signal = drawable->renderedSemaphore();
    }
    // Make every GPU write visible to the host once the fence has signalled (shared buffers).
    VkMemoryBarrier2 toHost{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    toHost.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    toHost.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    toHost.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    toHost.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &toHost;
    vkCmdPipelineBarrier2(vk(), &dep);
    {
        // Set before submitting, so a completion reported right after the submit isn't overwritten
        // with the committed state.
        std::lock_guard lock(statusMutex_);
        status_ = CommandBufferStatus::committed;
    }
    VkResult result = vkEndCommandBuffer(vk());
    // shared_from_this requires the command buffer to be owned by a shared_ptr, as
    // CommandQueue::commandBuffer arranges.
    if (result == VK_SUCCESS) result = device()->submit(shared_from_this(), vk(), submission_->fence, &sync);
    // Presenting comes after a successful submit, because it waits on a semaphore that only this
    // submission signals.
    if (result == VK_SUCCESS && drawable && !hostShown) {
        drawable->markSubmitted();
        drawable->presented(
            device()->present(drawable->vkSwapchain(), drawable->imageIndex(), drawable->renderedSemaphore()));
    }
    // No fence will signal for a failed submission, so the completion is run here, on the calling
    // thread. Handlers and waiters are released just as after a normal run, and the text set first
    // is kept over the generic one.
    if (result != VK_SUCCESS) {
        error_ = "submission failed (VkResult " + std::to_string(static_cast<int>(result)) + ")";
        completeFromDevice(false);
    }
}

// Finishes the command buffer in a fixed order: publish the status, run the handlers, release the
// waiters, and then give back the submission, the transient chunks and the kept objects. Handlers
// thus still find the resources alive.
void CommandBuffer::completeFromDevice(bool ok) {
    std::vector<std::function<void(CommandBuffer&)>> handlers;
    {
        std::lock_guard lock(statusMutex_);
        status_ = ok ? CommandBufferStatus::completed : CommandBufferStatus::error;
        if (!ok && error_.empty()) error_ = "the device reported an error";
        // Takes the handlers out under the lock and calls them without it, so a handler can call
        // status() without deadlocking on the same mutex.
        handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler(*this);
    {
        std::lock_guard lock(statusMutex_);
        // Separate from status_, so waitUntilCompleted returns after the handlers have finished
        // and not merely once the status has changed.
        handlersRan_ = true;
    }
    statusChanged_.notify_all();
    queue_->device()->recycleSubmission(std::move(submission_));
    for (auto& chunk : transientChunks_) queue_->device()->recycleTransientChunk(chunk);
    // Clearing the list keeps the destructor from recycling the same chunks again.
    transientChunks_.clear();
    // May drop the last reference to buffers, textures or pipelines, whose destructors then run on
    // the completing thread.
    keepAlive_.clear();
    keptObjects_.clear();
}

// Returns at once before commit, since nothing would ever wake it. Not for use inside a completion
// handler: handlersRan_ is set only after all handlers return, so the wait would never end.
void CommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(statusMutex_);
    if (status_ == CommandBufferStatus::notEnqueued) return;
    statusChanged_.wait(lock, [&] { return handlersRan_; });
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

// ---------------------------------------------------------------- ComputeEncoder

ComputeEncoder::ComputeEncoder(CommandBuffer& owner) : owner_(owner) {}
// An encoder dropped without endEncoding still closes itself, which lets the command buffer open
// the next one. It holds a plain reference to its owner, so the command buffer must outlive it.
ComputeEncoder::~ComputeEncoder() {
    if (!ended_) endEncoding();
}

void ComputeEncoder::setComputePipelineState(std::shared_ptr<ComputePipeline> pipeline) { pipeline_ = std::move(pipeline); }

// Clearing the slot drops earlier inline bytes and their range, so the new buffer is bound from
// the offset to its end. An index past the last slot is ignored. The state stays for later
// dispatches until it is replaced.
void ComputeEncoder::setBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index) {
    if (index >= kMaxBufferSlots) return;
    auto& slot = table_.slots[kBufferBindingBase + index];
    slot = {};
    slot.buffer = std::move(buffer);
    slot.offset = offset;
}

// Copies the bytes into transient memory now, so each call takes new space and earlier dispatches
// keep the values they were recorded with. If no chunk can be had the buffer is null, and
// pushBindings leaves the binding out.
void ComputeEncoder::setBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (index >= kMaxBufferSlots || length == 0) return;
    auto slice = owner_.allocateTransient(bytes, length);
    auto& slot = table_.slots[kBufferBindingBase + index];
    // Must clear any earlier buffer, which pushBindings would otherwise prefer over these bytes.
    slot = {};
    slot.transient = slice.buffer;
    slot.offset = slice.offset;
    slot.range = length;
}

void ComputeEncoder::setTexture(std::shared_ptr<Texture> texture, uint32_t index) {
    if (index >= kMaxTextureSlots) return;
    table_.slots[kTextureBindingBase + index].texture = std::move(texture);
}

void ComputeEncoder::setSampler(std::shared_ptr<Sampler> sampler, uint32_t index) {
    if (index >= kMaxSamplerSlots) return;
    table_.slots[kSamplerBindingBase + index].sampler = std::move(sampler);
}

// Replaces the whole block, including a longer earlier one; the copy is pushed again with every
// following dispatch.
void ComputeEncoder::setPushConstants(const void* bytes, uint32_t length) {
    pushConstants_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

// Records at once, unlike a draw: barriers for the bindings first, then pipeline, descriptors,
// push constants and the dispatch. Since each dispatch runs its own barrier pass, one dispatch can
// read what the previous one wrote. A missing pipeline or a zero group count records nothing.
void ComputeEncoder::dispatchThreadgroups(std::array<uint32_t, 3> groups) {
    if (!pipeline_ || groups[0] == 0 || groups[1] == 0 || groups[2] == 0) return;
    const PipelineLayout& layout = pipeline_->layout();
    owner_.prepareBindings(layout, table_, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
    owner_.keepAlive(pipeline_);
    VkCommandBuffer cb = owner_.vk();
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->vkPipeline());
    owner_.pushBindings(VK_PIPELINE_BIND_POINT_COMPUTE, layout, table_);
    if (layout.pushConstantBytes() > 0 && !pushConstants_.empty()) {
        // Sends no more than the layout declares, and rounds down because Vulkan takes push
        // constants in multiples of 4 bytes: 10 bytes given against a layout of 16 push the first
        // 8.
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(pushConstants_.size()), layout.pushConstantBytes());
        vkCmdPushConstants(cb, layout.vkLayout(), layout.stages(), 0, size & ~3u, pushConstants_.data());
    }
    vkCmdDispatch(cb, groups[0], groups[1], groups[2]);
}

// Rounds up to whole threadgroups, so slightly more threads may run than asked for: 100 threads in
// groups of 8 make 13 groups, or 104 threads. The shader has to ignore the surplus positions. Zero
// threads give zero groups, which dispatchThreadgroups skips.
void ComputeEncoder::dispatchThreads(std::array<uint32_t, 3> threads) {
    if (!pipeline_) return;
    const auto tg = pipeline_->threadsPerThreadgroup();
    dispatchThreadgroups({(threads[0] + tg[0] - 1) / tg[0], (threads[1] + tg[1] - 1) / tg[1],
                          (threads[2] + tg[2] - 1) / tg[2]});
}

// Safe to call twice, as the destructor calls it too; a second encoderEnded could otherwise close
// an encoder opened since.
void ComputeEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    owner_.encoderEnded();
}

// ---------------------------------------------------------------- BlitEncoder

BlitEncoder::BlitEncoder(CommandBuffer& owner) : owner_(owner) {}
BlitEncoder::~BlitEncoder() {
    if (!ended_) endEncoding();
}

// A missing buffer, an empty size or a range past either end makes the call do nothing, without an
// error to the caller.
void BlitEncoder::copyBuffer(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset,
                             const std::shared_ptr<Buffer>& destination, uint64_t destinationOffset, uint64_t size) {
    if (!source || !destination || size == 0 || sourceOffset + size > source->length() ||
        destinationOffset + size > destination->length()) {
        return;
    }
    owner_.useBuffer(*source, kTransferStages, VK_ACCESS_2_TRANSFER_READ_BIT, false);
    owner_.useBuffer(*destination, kTransferStages, VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
    owner_.keepAlive(source);
    owner_.keepAlive(destination);
    VkBufferCopy region{sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(owner_.vk(), source->vkBuffer(), destination->vkBuffer(), 1, &region);
}

// Vulkan fills with 32-bit words, so offset and size must be multiples of 4; other values are
// ignored rather than rounded.
void BlitEncoder::fillBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t size, uint8_t value) {
    if (!buffer || size == 0 || offset % 4 != 0 || size % 4 != 0 || offset + size > buffer->length()) return;
    owner_.useBuffer(*buffer, kTransferStages, VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
    owner_.keepAlive(buffer);
    // Repeats the byte in all four positions: 0xAB becomes 0xABABABAB.
    const uint32_t word = value * 0x01010101u;
    vkCmdFillBuffer(owner_.vk(), buffer->vkBuffer(), offset, size, word);
}

// Copies a region into one slice of one level, from rows that may be padded. Unsuitable arguments
// are dropped silently before any barrier is recorded, so the tracked states stay in step with the
// command stream.
void BlitEncoder::copyBufferToTexture(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset, uint64_t bytesPerRow,
                                      const std::shared_ptr<Texture>& texture, uint32_t level, uint32_t slice,
                                      const Region& region) {
    if (!source || !texture || level >= texture->mipmapLevelCount() || slice >= texture->arrayLength()) return;
    const uint32_t pixel = bytesPerPixel(texture->pixelFormat());
    // The last row needs just its pixels, not its padding: 100 pixels of 4 bytes, 3 rows and 512
    // bytes per row need 2 * 512 + 400 = 1424 bytes after the offset.
    if (bytesPerRow % pixel != 0 || sourceOffset + bytesPerRow * (region.height - 1) + uint64_t(pixel) * region.width >
                                        source->length()) {
        return;
    }
    owner_.useBuffer(*source, kTransferStages, VK_ACCESS_2_TRANSFER_READ_BIT, false);
    owner_.useTexture(*texture, level, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kTransferStages,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
    owner_.keepAlive(source);
    owner_.keepAlive(texture);
    VkBufferImageCopy copy{};
    copy.bufferOffset = sourceOffset;
    // Vulkan counts the row length in texels, so 512 bytes per row at 4 bytes each become 128.
    // This is why the stride must divide evenly by the pixel size.
    copy.bufferRowLength = static_cast<uint32_t>(bytesPerRow / pixel);
    copy.imageSubresource = {texture->aspect(), level, slice, 1};
    copy.imageOffset = {static_cast<int32_t>(region.x), static_cast<int32_t>(region.y), 0};
    copy.imageExtent = {region.width, region.height, 1};
    vkCmdCopyBufferToImage(owner_.vk(), source->vkBuffer(), texture->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
}

// Copies level 0 of the first slice and leaves other levels and slices alone. Format and size must
// match. A texture can't be copied onto itself here, because its level would have to be in the
// source and destination layouts at once.
void BlitEncoder::copyTexture(const std::shared_ptr<Texture>& source, const std::shared_ptr<Texture>& destination) {
    if (!source || !destination || source == destination || source->pixelFormat() != destination->pixelFormat() ||
        source->width() != destination->width() || source->height() != destination->height()) {
        return;
    }
    owner_.useTexture(*source, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kTransferStages, VK_ACCESS_2_TRANSFER_READ_BIT,
                      false);
    owner_.useTexture(*destination, 0, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kTransferStages,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
    owner_.keepAlive(source);
    owner_.keepAlive(destination);
    VkImageCopy copy{};
    copy.srcSubresource = {source->aspect(), 0, 0, 1};
    copy.dstSubresource = {destination->aspect(), 0, 0, 1};
    copy.extent = {source->width(), source->height(), 1};
    vkCmdCopyImage(owner_.vk(), source->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->vkImage(),
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
}

// The reverse of copyBufferToTexture, with the same bounds rule for the last row. commit uses it
// to bring a drawable's pixels to host memory; the CPU can read the result once the command buffer
// has completed.
void BlitEncoder::copyTextureToBuffer(const std::shared_ptr<Texture>& texture, uint32_t level, uint32_t slice,
                                      const Region& region, const std::shared_ptr<Buffer>& destination,
                                      uint64_t destinationOffset, uint64_t bytesPerRow) {
    if (!destination || !texture || level >= texture->mipmapLevelCount() || slice >= texture->arrayLength()) return;
    const uint32_t pixel = bytesPerPixel(texture->pixelFormat());
    if (bytesPerRow % pixel != 0 || destinationOffset + bytesPerRow * (region.height - 1) + uint64_t(pixel) * region.width >
                                        destination->length()) {
        return;
    }
    owner_.useTexture(*texture, level, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kTransferStages,
                      VK_ACCESS_2_TRANSFER_READ_BIT, false);
    owner_.useBuffer(*destination, kTransferStages, VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
    owner_.keepAlive(destination);
    owner_.keepAlive(texture);
    VkBufferImageCopy copy{};
    copy.bufferOffset = destinationOffset;
    copy.bufferRowLength = static_cast<uint32_t>(bytesPerRow / pixel);
    copy.imageSubresource = {texture->aspect(), level, slice, 1};
    copy.imageOffset = {static_cast<int32_t>(region.x), static_cast<int32_t>(region.y), 0};
    copy.imageExtent = {region.width, region.height, 1};
    vkCmdCopyImageToBuffer(owner_.vk(), texture->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           destination->vkBuffer(), 1, &copy);
}

// Builds each level from the one above, so level 0 must hold its final contents first. All slices
// are filtered together. Afterwards the last level is left in the destination layout and the
// others in the source layout; the per-level tracking lets the next use move each from where it
// is.
void BlitEncoder::generateMipmaps(const std::shared_ptr<Texture>& texture) {
    if (!texture || texture->mipmapLevelCount() < 2 || isDepthFormat(texture->pixelFormat())) return;
    owner_.keepAlive(texture);
    for (uint32_t level = 1; level < texture->mipmapLevelCount(); ++level) {
        // From the second round on, this level was the previous blit's destination, so the call
        // both waits for that write and changes the layout. Without it the chain would read
        // unfinished pixels.
        owner_.useTexture(*texture, level - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_BLIT_BIT,
                          VK_ACCESS_2_TRANSFER_READ_BIT, false);
        owner_.useTexture(*texture, level, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_BLIT_BIT,
                          VK_ACCESS_2_TRANSFER_WRITE_BIT, true);
        VkImageBlit blit{};
        blit.srcSubresource = {texture->aspect(), level - 1, 0, texture->arrayLength()};
        // The first corner stays at zero and the second is the level's size, held at 1 or more. A
        // 13 by 5 texture goes to 6 by 2, then 3 by 1, then 1 by 1.
        blit.srcOffsets[1] = {static_cast<int32_t>(levelExtent(texture->width(), level - 1)),
                              static_cast<int32_t>(levelExtent(texture->height(), level - 1)), 1};
        blit.dstSubresource = {texture->aspect(), level, 0, texture->arrayLength()};
        blit.dstOffsets[1] = {static_cast<int32_t>(levelExtent(texture->width(), level)),
                              static_cast<int32_t>(levelExtent(texture->height(), level)), 1};
        vkCmdBlitImage(owner_.vk(), texture->vkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture->vkImage(),
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    }
}

void BlitEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    owner_.encoderEnded();
}

// ---------------------------------------------------------------- RenderEncoder

RenderEncoder::RenderEncoder(CommandBuffer& owner, RenderPassDescriptor pass) : owner_(owner), pass_(std::move(pass)) {}
RenderEncoder::~RenderEncoder() {
    if (!ended_) endEncoding();
}

// The setters from here on change only the encoder's state. Each draw takes a copy of that state,
// so changes affect later draws and not those already recorded.
void RenderEncoder::setRenderPipelineState(std::shared_ptr<RenderPipeline> pipeline) { pipeline_ = std::move(pipeline); }

// A range of 0 binds from the offset to the buffer's end. Callers check the index against the slot
// limits, since the binding is used here to index the table directly.
void RenderEncoder::bindBuffer(uint32_t binding, std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t range) {
    auto& slot = table_.slots[binding];
    slot = {};
    slot.buffer = std::move(buffer);
    slot.offset = offset;
    slot.range = range;
}

// The bytes are copied now although the draw is replayed in endEncoding, so the caller may reuse
// its memory at once. An empty length leaves the earlier binding in place.
void RenderEncoder::bindBytes(uint32_t binding, const void* bytes, uint64_t length) {
    if (length == 0) return;
    auto slice = owner_.allocateTransient(bytes, length);
    auto& slot = table_.slots[binding];
    slot = {};
    slot.transient = slice.buffer;
    slot.offset = slice.offset;
    slot.range = length;
}

void RenderEncoder::bindTexture(uint32_t binding, std::shared_ptr<Texture> texture) {
    table_.slots[binding].texture = std::move(texture);
}

void RenderEncoder::bindSampler(uint32_t binding, std::shared_ptr<Sampler> sampler) {
    table_.slots[binding].sampler = std::move(sampler);
}

void RenderEncoder::setVertexBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index) {
    if (index < kMaxBufferSlots) bindBuffer(kBufferBindingBase + index, std::move(buffer), offset, 0);
}
// Vertex and fragment buffers have separate binding ranges, so the same index can hold a different
// buffer in each stage.
void RenderEncoder::setFragmentBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index) {
    if (index < kMaxBufferSlots) bindBuffer(kFragmentBufferBindingBase + index, std::move(buffer), offset, 0);
}
void RenderEncoder::setVertexBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (index < kMaxBufferSlots) bindBytes(kBufferBindingBase + index, bytes, length);
}
void RenderEncoder::setFragmentBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (index < kMaxBufferSlots) bindBytes(kFragmentBufferBindingBase + index, bytes, length);
}
void RenderEncoder::setVertexTexture(std::shared_ptr<Texture> texture, uint32_t index) {
    if (index < kMaxTextureSlots) bindTexture(kTextureBindingBase + index, std::move(texture));
}
// Shares its binding range with setVertexTexture: setting index 2 for one stage replaces index 2
// for the other. Samplers work the same way.
void RenderEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, uint32_t index) {
    if (index < kMaxTextureSlots) bindTexture(kTextureBindingBase + index, std::move(texture));
}
void RenderEncoder::setFragmentSampler(std::shared_ptr<Sampler> sampler, uint32_t index) {
    if (index < kMaxSamplerSlots) bindSampler(kSamplerBindingBase + index, std::move(sampler));
}
void RenderEncoder::setVertexSampler(std::shared_ptr<Sampler> sampler, uint32_t index) {
    if (index < kMaxSamplerSlots) bindSampler(kSamplerBindingBase + index, std::move(sampler));
}

// Kept in the order constant, slope, clamp; the replay reorders them for Vulkan.
void RenderEncoder::setDepthBias(float depthBias, float slopeScale, float clamp) {
    depthBias_ = {depthBias, slopeScale, clamp};
}

void RenderEncoder::setCullMode(CullMode mode) { cullMode_ = mode; }

void RenderEncoder::setFrontFacingWinding(Winding winding) { frontFacing_ = winding; }

// Once set, it applies to every later draw of this encoder. Draws recorded before it use the
// full-attachment viewport set in endEncoding.
void RenderEncoder::setViewport(const Viewport& viewport) { viewport_ = viewport; }

void RenderEncoder::setPushConstants(const void* bytes, uint32_t length) {
    pushConstants_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

// Notes what the draw reads and stores a closure instead of recording commands. Barriers for the
// resources have to come before rendering begins, and they aren't all known until the last draw,
// so endEncoding emits them first and replays the closures after. Without a pipeline the draw is
// dropped.
void RenderEncoder::recordDraw(std::function<void(VkCommandBuffer)> draw, const std::shared_ptr<Buffer>& indexBuffer) {
    if (!pipeline_) return;
    const PipelineLayout& layout = pipeline_->layout();
    for (const auto& [binding, info] : layout.bindings()) {
        const auto& slot = table_.slots[binding];
        // Carries the same stage and access choices as prepareBindings, but for later: endEncoding
        // turns each entry into a barrier. The entry's own reference keeps the resource alive
        // until then.
        Use use;
        use.stages = shaderStages(info.stages);
        if (isBufferType(info.type) && slot.buffer) {
            use.buffer = slot.buffer;
            use.write = !info.readOnly;
            use.access = info.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ? VK_ACCESS_2_UNIFORM_READ_BIT
                                                                        : VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
            if (use.write) use.access |= VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        } else if ((info.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE ||
                    info.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) && slot.texture) {
            use.texture = slot.texture;
            use.access = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
        } else {
            if (slot.sampler) owner_.keepAlive(slot.sampler);
            continue;
        }
        uses_.push_back(std::move(use));
    }
    if (indexBuffer) {
        // Index fetch happens before any shader stage, so the buffer needs a barrier for that
        // stage, apart from its use as a shader binding.
        uses_.push_back(Use{indexBuffer, nullptr, VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT, VK_ACCESS_2_INDEX_READ_BIT, false});
    }
    owner_.keepAlive(pipeline_);

    // Local copies are needed: a [=] lambda captures members through `this`, and the replay would
    // then see the encoder's final state in every draw.
    auto pipeline = pipeline_;
    auto table = table_;
    auto push = pushConstants_;
    auto bias = depthBias_;
    auto viewport = viewport_;
    // Vulkan demands a clamp of 0 when the device lacks the feature, so an unsupported clamp is
    // dropped and the rest of the bias still applies.
    const bool clampSupported = owner_.device()->supportsDepthBiasClamp();
    const PFN_vkCmdSetCullMode setCullMode = owner_.device()->setCullModeCommand();
    const PFN_vkCmdSetFrontFace setFrontFace = owner_.device()->setFrontFaceCommand();
    const VkCullModeFlags cull = cullMode_ == CullMode::back    ? VK_CULL_MODE_BACK_BIT
                                 : cullMode_ == CullMode::front ? VK_CULL_MODE_FRONT_BIT
                                                                : VK_CULL_MODE_NONE;
    // The negative-height viewport keeps the winding seen with Metal's top-left origin, so the names carry over.
    const VkFrontFace front =
        frontFacing_ == Winding::clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    CommandBuffer* owner = &owner_;
    commands_.push_back([=](VkCommandBuffer cb) {
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->vkPipeline());
        if (viewport) {
            // Metal's top-left origin and +y-up clip space through a negative-height viewport.
            VkViewport vp{static_cast<float>(viewport->originX), static_cast<float>(viewport->originY + viewport->height),
                          static_cast<float>(viewport->width), -static_cast<float>(viewport->height),
                          static_cast<float>(viewport->znear), static_cast<float>(viewport->zfar)};
            // With originY 10 and height 100 the viewport starts at y 110 with height -100, so
            // clip y = +1 lands on row 10 and -1 on row 110.
            vkCmdSetViewport(cb, 0, 1, &vp);
        }
        // Vulkan's order: constant factor, clamp, slope factor.
        vkCmdSetDepthBias(cb, bias[0], clampSupported ? bias[2] : 0.0f, bias[1]);
        // The two commands come from the device and may be absent; cull mode and winding are then
        // not set by the replay.
        if (setCullMode && setFrontFace) {
            setCullMode(cb, cull);
            setFrontFace(cb, front);
        }
        const PipelineLayout& layout = pipeline->layout();
        // The descriptors are pushed again for each draw from its own table copy, so draws don't
        // depend on what an earlier one left bound.
        owner->pushBindings(VK_PIPELINE_BIND_POINT_GRAPHICS, layout, table);
        if (layout.pushConstantBytes() > 0 && !push.empty()) {
            const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(push.size()), layout.pushConstantBytes());
            vkCmdPushConstants(cb, layout.vkLayout(), layout.stages(), 0, size & ~3u, push.data());
        }
        draw(cb);
    });
}

// An empty draw is dropped before recordDraw, so it adds neither a closure nor barriers for its
// bindings.
void RenderEncoder::drawPrimitives(uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount,
                                   uint32_t baseInstance) {
    if (vertexCount == 0 || instanceCount == 0) return;
    recordDraw([=](VkCommandBuffer cb) { vkCmdDraw(cb, vertexCount, instanceCount, vertexStart, baseInstance); }, nullptr);
}

void RenderEncoder::drawIndexedPrimitives(uint32_t indexCount, const std::shared_ptr<Buffer>& indexBuffer,
                                          uint64_t indexBufferOffset, uint32_t instanceCount, int32_t baseVertex,
                                          uint32_t baseInstance) {
    // Indices are 32 bits wide, and Vulkan needs the offset to be a multiple of the index size.
    // Other offsets are ignored like an empty draw.
    if (!indexBuffer || indexCount == 0 || instanceCount == 0 || indexBufferOffset % 4 != 0) return;
    // The closure holds just the handle; the shared_ptr passed to recordDraw keeps the buffer
    // alive, first in uses_ and then through keepAlive.
    VkBuffer buffer = indexBuffer->vkBuffer();
    recordDraw(
        [=](VkCommandBuffer cb) {
            vkCmdBindIndexBuffer(cb, buffer, indexBufferOffset, VK_INDEX_TYPE_UINT32);
            vkCmdDrawIndexed(cb, indexCount, instanceCount, 0, baseVertex, baseInstance);
        },
        indexBuffer);
}

// This is where the pass reaches the command buffer: barriers for the resources, barriers for the
// attachments, begin rendering, the stored draws in order, end rendering. A pass without draws
// still runs, so its attachments are cleared and stored as asked.
void RenderEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    const VkPipelineStageFlags2 kShaders = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
    // Transitions of everything the pass reads, then of its attachments.
    for (auto& use : uses_) {
        if (use.buffer) {
            // A stage mask of 0 would make nothing wait, so a binding whose stages shaderStages
            // can't map waits in both graphics stages.
            owner_.useBuffer(*use.buffer, use.stages ? use.stages : kShaders, use.access, use.write);
            owner_.keepAlive(use.buffer);
        } else if (use.texture) {
            owner_.useTexture(*use.texture, 0, use.texture->mipmapLevelCount(), VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL,
                              use.stages ? use.stages : kShaders, use.access, false);
            owner_.keepAlive(use.texture);
        }
    }
    // The render area is the smallest attachment level: a 1024 by 512 colour texture at level 1
    // with a 512 by 512 depth texture gives 512 by 256. renderCommandEncoder refuses a pass
    // without attachments, so the starting maximum never survives.
    uint32_t width = UINT32_MAX, height = UINT32_MAX;
    std::vector<VkRenderingAttachmentInfo> colors;
    for (const auto& c : pass_.colorAttachments) {
        // Counts as a write even if the old contents are loaded, and includes read access because
        // loading and blending read the target.
        owner_.useTexture(*c.texture, c.level, 1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, true);
        owner_.keepAlive(c.texture);
        VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        a.imageView = c.texture->attachmentView(c.level, c.slice);
        a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        a.loadOp = toVk(c.loadAction);
        a.storeOp = toVk(c.storeAction);
        // An integer target is cleared to the whole numbers given, not to a float's bits.
        for (int i = 0; i < 4; ++i) {
            if (isIntegerFormat(c.texture->pixelFormat())) {
                // A clear value of 3.0 is stored as the integer 3. Negative values become 0, since
                // converting them to an unsigned type is undefined.
                a.clearValue.color.uint32[i] = static_cast<uint32_t>(std::max(0.0, c.clearColor[i]));
            } else {
                a.clearValue.color.float32[i] = static_cast<float>(c.clearColor[i]);
            }
        }
        colors.push_back(a);
        width = std::min(width, levelExtent(c.texture->width(), c.level));
        height = std::min(height, levelExtent(c.texture->height(), c.level));
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (pass_.depthAttachment) {
        const auto& d = *pass_.depthAttachment;
        // Depth is tested either before or after the fragment shader, so the barrier names both
        // test stages.
        owner_.useTexture(*d.texture, d.level, 1, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                          VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
                          VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                          true);
        owner_.keepAlive(d.texture);
        depth.imageView = d.texture->attachmentView(d.level, d.slice);
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depth.loadOp = toVk(d.loadAction);
        depth.storeOp = toVk(d.storeAction);
        depth.clearValue.depthStencil = {static_cast<float>(d.clearDepth), 0};
        width = std::min(width, levelExtent(d.texture->width(), d.level));
        height = std::min(height, levelExtent(d.texture->height(), d.level));
    }
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = static_cast<uint32_t>(colors.size());
    info.pColorAttachments = colors.data();
    info.pDepthAttachment = pass_.depthAttachment ? &depth : nullptr;
    VkCommandBuffer cb = owner_.vk();
    vkCmdBeginRendering(cb, &info);
    // No viewport set means the whole attachment, flipped so Metal's conventions hold.
    VkViewport vp{0.0f, static_cast<float>(height), static_cast<float>(width), -static_cast<float>(height), 0.0f, 1.0f};
    // Set before the replay, so it holds for each draw until one brings its own viewport. The
    // scissor is never changed by the draws and stays at the render area.
    vkCmdSetViewport(cb, 0, 1, &vp);
    VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetScissor(cb, 0, 1, &scissor);
    for (auto& command : commands_) command(cb);
    vkCmdEndRendering(cb);
    // Releases the copied tables and pipelines. The buffers and textures in uses_ were handed to
    // keepAlive above, so dropping these references doesn't free what the GPU still has to read.
    commands_.clear();
    uses_.clear();
    owner_.encoderEnded();
}

}  // namespace plat::gpu
