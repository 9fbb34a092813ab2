#pragma once
// Value types of the GPU layer: formats, storage modes, usages and the descriptors that create
// resources and pipelines. Metal-shaped so that each GPU step of the game translates one to one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace plat::gpu {

class Device;
class Buffer;
class Texture;
class Sampler;
class Function;
class PipelineCache;

// Slot numbering shared with the GLSL prelude: Metal keeps buffer, texture and sampler slots in
// separate namespaces (and vertex and fragment buffers apart); Vulkan has one binding space per
// set, so each kind gets its own range of binding numbers.
inline constexpr uint32_t kMaxBufferSlots = 8;
inline constexpr uint32_t kMaxTextureSlots = 16;
inline constexpr uint32_t kMaxSamplerSlots = 8;
inline constexpr uint32_t kBufferBindingBase = 0;          // vertex and compute buffers
inline constexpr uint32_t kFragmentBufferBindingBase = 8;  // fragment buffers
inline constexpr uint32_t kTextureBindingBase = 16;
inline constexpr uint32_t kSamplerBindingBase = 32;
inline constexpr uint32_t kBindingCount = 40;

// shared: visible to the CPU and persistently mapped; gpuPrivate: GPU-only, never mapped.
enum class StorageMode { shared, gpuPrivate };

enum class PixelFormat {
    rgba8Unorm,
    bgra8Unorm,
    r8Unorm,
    rgba16Float,
    r32Float,
    rgba32Float,
    rgba32Uint,  // raw words (packed attributes); read with texelFetch, never filtered or blended
    depth32Float,
};

VkFormat toVkFormat(PixelFormat format);
uint32_t bytesPerPixel(PixelFormat format);
bool isDepthFormat(PixelFormat format);
bool isIntegerFormat(PixelFormat format);

enum class TextureType { type2D, type2DArray };

enum TextureUsage : uint32_t {
    usageShaderRead = 1u << 0,
    usageShaderWrite = 1u << 1,
    usageRenderTarget = 1u << 2,
};

struct TextureDescriptor {
    TextureType type = TextureType::type2D;
    PixelFormat format = PixelFormat::rgba8Unorm;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t arrayLength = 1;
    uint32_t mipLevelCount = 1;
    uint32_t usage = usageShaderRead;
    StorageMode storageMode = StorageMode::gpuPrivate;
    std::string label;

    // Levels of a full chain down to 1 x 1: floor(log2(max(w, h))) + 1.
    static uint32_t fullMipLevelCount(uint32_t width, uint32_t height);

    bool operator==(const TextureDescriptor&) const = default;
};

struct Region {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Region&) const = default;
};

enum class SamplerFilter { nearest, linear };
enum class SamplerMipFilter { notMipmapped, nearest, linear };
enum class SamplerAddressMode { clampToEdge, repeat, mirrorRepeat };
enum class CompareFunction { never, less, equal, lessEqual, greater, notEqual, greaterEqual, always };

VkCompareOp toVkCompareOp(CompareFunction function);

struct SamplerDescriptor {
    SamplerFilter minFilter = SamplerFilter::nearest;
    SamplerFilter magFilter = SamplerFilter::nearest;
    SamplerMipFilter mipFilter = SamplerMipFilter::notMipmapped;
    SamplerAddressMode addressModeS = SamplerAddressMode::clampToEdge;
    SamplerAddressMode addressModeT = SamplerAddressMode::clampToEdge;
    SamplerAddressMode addressModeR = SamplerAddressMode::clampToEdge;
    uint32_t maxAnisotropy = 1;
    std::optional<CompareFunction> compareFunction;
    bool operator==(const SamplerDescriptor&) const = default;
};

enum class BlendFactor { zero, one, sourceAlpha, oneMinusSourceAlpha, destinationAlpha, oneMinusDestinationAlpha };
enum class BlendOperation { add, subtract, reverseSubtract, min, max };

struct ColorAttachmentFormat {
    PixelFormat format = PixelFormat::bgra8Unorm;
    bool blendingEnabled = false;
    BlendFactor sourceRGBBlendFactor = BlendFactor::one;
    BlendFactor destinationRGBBlendFactor = BlendFactor::zero;
    BlendOperation rgbBlendOperation = BlendOperation::add;
    BlendFactor sourceAlphaBlendFactor = BlendFactor::one;
    BlendFactor destinationAlphaBlendFactor = BlendFactor::zero;
    BlendOperation alphaBlendOperation = BlendOperation::add;
};

enum class PrimitiveType { triangle, triangleStrip, line, point };

// Set on the render encoder, as Metal does; Metal's defaults (no culling, clockwise front faces).
// The winding is the one seen in the attachment with Metal's top-left origin.
enum class CullMode { none, front, back };
enum class Winding { clockwise, counterClockwise };

// A render pipeline bakes its depth state in: each pipeline of the game is always used with one
// depth-stencil state, so none is set at draw time. No vertex input: vertex functions pull their
// records from buffers by vertex and instance index.
struct RenderPipelineDescriptor {
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;  // may be empty (depth-only passes)
    std::vector<ColorAttachmentFormat> colorAttachments;
    std::optional<PixelFormat> depthAttachmentFormat;
    CompareFunction depthCompareFunction = CompareFunction::always;
    bool depthWriteEnabled = false;
    PrimitiveType primitiveType = PrimitiveType::triangle;
    std::shared_ptr<PipelineCache> pipelineCache;
    std::string label;
};

struct ComputePipelineDescriptor {
    std::shared_ptr<Function> computeFunction;
    // Fills the local_size_x_id / _y_id / _z_id specialization constants when the kernel declares
    // them; Vulkan fixes the threadgroup size at pipeline creation.
    std::optional<std::array<uint32_t, 3>> threadsPerThreadgroup;
    std::shared_ptr<PipelineCache> pipelineCache;
    std::string label;
};

enum class LoadAction { dontCare, load, clear };
enum class StoreAction { dontCare, store };

struct RenderPassColorAttachment {
    std::shared_ptr<Texture> texture;
    uint32_t level = 0;
    uint32_t slice = 0;
    LoadAction loadAction = LoadAction::clear;
    StoreAction storeAction = StoreAction::store;
    std::array<double, 4> clearColor{0.0, 0.0, 0.0, 1.0};
};

struct RenderPassDepthAttachment {
    std::shared_ptr<Texture> texture;
    uint32_t level = 0;
    uint32_t slice = 0;
    LoadAction loadAction = LoadAction::clear;
    StoreAction storeAction = StoreAction::dontCare;
    double clearDepth = 1.0;
};

struct RenderPassDescriptor {
    std::vector<RenderPassColorAttachment> colorAttachments;
    std::optional<RenderPassDepthAttachment> depthAttachment;
};

struct Viewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

enum class ShaderStage { vertex, fragment, compute };

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

}  // namespace plat::gpu
