#pragma once
// Command queues, command buffers and encoders.
// - A CommandQueue is a logical queue over the device's one VkQueue; command buffers may be made,
//   encoded and committed from any thread (one thread per command buffer at a time).
// - Encoders bind by slot index as Metal does; bindings go out as push descriptors at each
//   dispatch or draw, inline bytes (`setBytes`) through a transient host-visible ring.
// - Barriers and layout transitions are inserted from each resource's last access: between
//   dependent dispatches, after copies, between passes. A render encoder records its draws and
//   issues them at `endEncoding`, after the transitions of everything the pass touches.
// - Render passes use a negative-height viewport over the whole attachment, so Metal's +y-up
//   clip space and top-left framebuffer origin carry over unchanged.
// - `commit` submits with a fence; `waitUntilCompleted` blocks until the completion thread has
//   seen the fence; completed handlers run on that thread; resources used stay alive until then.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Types.hpp"

namespace plat::gpu {

class Buffer;
class Texture;
class Sampler;
class ComputePipeline;
class RenderPipeline;
class PipelineLayout;
class CommandBuffer;
class Drawable;

class CommandQueue : public std::enable_shared_from_this<CommandQueue> {
public:
    CommandQueue(std::shared_ptr<Device> device, std::string label);
    // Nothing when the device cannot give a command pool or buffer.
    std::shared_ptr<CommandBuffer> commandBuffer();
    const std::shared_ptr<Device>& device() const { return device_; }
    const std::string& label() const { return label_; }

private:
    std::shared_ptr<Device> device_;
    std::string label_;
};

// Slot bindings of one encoder, pushed as descriptors at each dispatch/draw.
struct BindingTable {
    struct Slot {
        std::shared_ptr<Buffer> buffer;
        VkBuffer transient = VK_NULL_HANDLE;  // inline bytes: a slice of a transient chunk
        uint64_t offset = 0;
        uint64_t range = 0;  // 0: to the end of the buffer
        std::shared_ptr<Texture> texture;
        std::shared_ptr<Sampler> sampler;
    };
    std::array<Slot, kBindingCount> slots;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    virtual void endEncoding() = 0;
    void setLabel(std::string label) { label_ = std::move(label); }

protected:
    std::string label_;
};

class ComputeEncoder : public Encoder {
public:
    explicit ComputeEncoder(CommandBuffer& owner);
    ~ComputeEncoder() override;
    void setComputePipelineState(std::shared_ptr<ComputePipeline> pipeline);
    void setBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index);
    void setBytes(const void* bytes, uint64_t length, uint32_t index);
    void setTexture(std::shared_ptr<Texture> texture, uint32_t index);
    void setSampler(std::shared_ptr<Sampler> sampler, uint32_t index);
    // Push constants (at most the device's limit; 128 bytes on lavapipe).
    void setPushConstants(const void* bytes, uint32_t length);
    void dispatchThreadgroups(std::array<uint32_t, 3> threadgroups);
    // ceil(threads / workgroup size) groups; kernels guard `gid >= count` themselves.
    void dispatchThreads(std::array<uint32_t, 3> threads);
    void endEncoding() override;

private:
    CommandBuffer& owner_;
    std::shared_ptr<ComputePipeline> pipeline_;
    BindingTable table_;
    std::vector<uint8_t> pushConstants_;
    bool ended_ = false;
};

class BlitEncoder : public Encoder {
public:
    explicit BlitEncoder(CommandBuffer& owner);
    ~BlitEncoder() override;
    void copyBuffer(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset, const std::shared_ptr<Buffer>& destination,
                    uint64_t destinationOffset, uint64_t size);
    void fillBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t size, uint8_t value);
    // bytesPerRow must be a whole number of pixels; rows are tight when it equals width x pixel size.
    void copyBufferToTexture(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset, uint64_t bytesPerRow,
                             const std::shared_ptr<Texture>& texture, uint32_t level, uint32_t slice, const Region& region);
    void copyTextureToBuffer(const std::shared_ptr<Texture>& texture, uint32_t level, uint32_t slice, const Region& region,
                             const std::shared_ptr<Buffer>& destination, uint64_t destinationOffset, uint64_t bytesPerRow);
    // Level 0, slice 0 of one texture onto another of the same size and format (depth included).
    void copyTexture(const std::shared_ptr<Texture>& source, const std::shared_ptr<Texture>& destination);
    // Fills levels 1..n-1 of every slice by linear downsampling from level 0.
    void generateMipmaps(const std::shared_ptr<Texture>& texture);
    void endEncoding() override;

private:
    CommandBuffer& owner_;
    bool ended_ = false;
};

class RenderEncoder : public Encoder {
public:
    RenderEncoder(CommandBuffer& owner, RenderPassDescriptor pass);
    ~RenderEncoder() override;
    void setRenderPipelineState(std::shared_ptr<RenderPipeline> pipeline);
    void setVertexBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index);
    void setFragmentBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint32_t index);
    void setVertexBytes(const void* bytes, uint64_t length, uint32_t index);
    void setFragmentBytes(const void* bytes, uint64_t length, uint32_t index);
    void setVertexTexture(std::shared_ptr<Texture> texture, uint32_t index);
    void setFragmentTexture(std::shared_ptr<Texture> texture, uint32_t index);
    void setFragmentSampler(std::shared_ptr<Sampler> sampler, uint32_t index);
    void setVertexSampler(std::shared_ptr<Sampler> sampler, uint32_t index);
    // Metal's argument order: constant bias, slope scale, clamp.
    void setDepthBias(float depthBias, float slopeScale, float clamp);
    // Which faces the following draws skip (none by default) and which winding faces the viewer
    // (clockwise by default). Nothing happens where the device lacks supportsCullControl().
    void setCullMode(CullMode mode);
    void setFrontFacingWinding(Winding winding);
    // A Metal-style viewport (top-left origin); flipped for Vulkan on the way out.
    void setViewport(const Viewport& viewport);
    void setPushConstants(const void* bytes, uint32_t length);
    void drawPrimitives(uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount = 1, uint32_t baseInstance = 0);
    // 32-bit indices; `baseInstance` is added to the instance index as Metal's is.
    void drawIndexedPrimitives(uint32_t indexCount, const std::shared_ptr<Buffer>& indexBuffer, uint64_t indexBufferOffset,
                               uint32_t instanceCount = 1, int32_t baseVertex = 0, uint32_t baseInstance = 0);
    void endEncoding() override;

private:
    void bindBuffer(uint32_t binding, std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t range);
    void bindBytes(uint32_t binding, const void* bytes, uint64_t length);
    void bindTexture(uint32_t binding, std::shared_ptr<Texture> texture);
    void bindSampler(uint32_t binding, std::shared_ptr<Sampler> sampler);
    void recordDraw(std::function<void(VkCommandBuffer)> draw, const std::shared_ptr<Buffer>& indexBuffer);

    CommandBuffer& owner_;
    RenderPassDescriptor pass_;
    std::shared_ptr<RenderPipeline> pipeline_;
    BindingTable table_;
    std::vector<uint8_t> pushConstants_;
    std::array<float, 3> depthBias_{0, 0, 0};
    CullMode cullMode_ = CullMode::none;
    Winding frontFacing_ = Winding::clockwise;
    std::optional<Viewport> viewport_;
    std::vector<std::function<void(VkCommandBuffer)>> commands_;
    struct Use {
        std::shared_ptr<Buffer> buffer;
        std::shared_ptr<Texture> texture;
        VkPipelineStageFlags2 stages = 0;
        VkAccessFlags2 access = 0;
        bool write = false;
    };
    std::vector<Use> uses_;
    bool ended_ = false;
};

class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
public:
    CommandBuffer(std::shared_ptr<CommandQueue> queue, std::unique_ptr<Device::Submission> submission);
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // Nothing while another encoder is open or after commit.
    std::unique_ptr<ComputeEncoder> computeCommandEncoder();
    std::unique_ptr<BlitEncoder> blitCommandEncoder();
    std::unique_ptr<RenderEncoder> renderCommandEncoder(const RenderPassDescriptor& pass);

    void addCompletedHandler(std::function<void(CommandBuffer&)> handler);
    // Shows the drawable once this command buffer has run: commit waits for the image to be free,
    // moves it to the presentation layout and queues the present right after the submission.
    void presentDrawable(std::shared_ptr<Drawable> drawable);
    void commit();
    void waitUntilCompleted();
    CommandBufferStatus status() const;
    const std::string& errorText() const { return error_; }
    const std::shared_ptr<Device>& device() const;
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const { return label_; }

    // ---- for the encoders and the device ----
    VkCommandBuffer vk() const;
    void keepAlive(std::shared_ptr<void> object);
    // Barrier helpers: bring a buffer / texture levels to the access a command needs.
    void useBuffer(Buffer& buffer, VkPipelineStageFlags2 stages, VkAccessFlags2 access, bool write);
    void useTexture(Texture& texture, uint32_t baseLevel, uint32_t levelCount, VkImageLayout layout,
                    VkPipelineStageFlags2 stages, VkAccessFlags2 access, bool write);
    // A slice of host-visible memory for inline bytes.
    struct TransientSlice {
        VkBuffer buffer = VK_NULL_HANDLE;
        uint64_t offset = 0;
    };
    TransientSlice allocateTransient(const void* bytes, uint64_t length);
    void pushBindings(VkPipelineBindPoint bindPoint, const PipelineLayout& layout, const BindingTable& table);
    // Barriers for every resource bound in `table` that `layout` uses, as a dispatch/draw needs them.
    void prepareBindings(const PipelineLayout& layout, const BindingTable& table, VkPipelineStageFlags2 stages);
    void encoderEnded() { encoderOpen_ = false; }
    void completeFromDevice(bool ok);

private:
    bool beginEncoder();

    std::shared_ptr<CommandQueue> queue_;
    std::unique_ptr<Device::Submission> submission_;
    std::vector<std::shared_ptr<void>> keepAlive_;
    std::vector<Device::TransientChunk> transientChunks_;
    uint64_t transientUsed_ = 0;
    std::vector<const void*> keptObjects_;
    std::vector<std::function<void(CommandBuffer&)>> handlers_;
    std::shared_ptr<Drawable> drawable_;
    bool encoderOpen_ = false;
    bool recording_ = false;
    std::string label_;
    std::string error_;

    mutable std::mutex statusMutex_;
    std::condition_variable statusChanged_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    // Set once the completed handlers have run: waiting for completion includes them.
    bool handlersRan_ = false;
};

}  // namespace plat::gpu
