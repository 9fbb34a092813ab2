#pragma once
// Shader libraries and pipelines.
// - A Library is GLSL 460 source in which each entry point is written like a Metal function:
//   `kernel void name()`, `vertex void name()` or `fragment void name()`. Every entry is compiled
//   on its own with glslang (the other entries blanked out, line numbers kept), with the stage
//   macro VELLAM_STAGE_COMPUTE / _VERTEX / _FRAGMENT defined and the prelude below included, so
//   one source can hold the shared helpers and every stage's functions. VELLAM_FUNCTION_<name> is
//   defined too, so a function can declare resources of its own at slots another function uses
//   with a different type.
// - Compilation happens when the library is made: a compile error gives no library and the log;
//   a missing function name gives no function.
// - SPIR-V compiled ahead of time (by the build, see registerPrecompiledShaders) is used in place
//   of a compile when its key matches: the key is a digest of the compiler's options, the stage and
//   the whole text glslang would be given, so an edited source, prelude or option never meets
//   stale SPIR-V; it is compiled at run time instead.
// - Bindings come from the SPIR-V itself: buffers at BUFFER_SLOT(i) / FRAGMENT_BUFFER_SLOT(i),
//   textures at TEXTURE_SLOT(i), samplers at SAMPLER_SLOT(i); a pipeline's push-descriptor layout is
//   the union over its functions. For source shared by both stages, STAGE_BUFFER_SLOT(i) is the
//   compiled stage's own buffer slot and VARYING is `out` in a vertex function, `in` in a fragment one.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

#include "Platform/GPU/Types.hpp"

namespace plat::gpu {

// One descriptor binding a function uses.
struct BindingInfo {
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    uint32_t count = 1;
    bool readOnly = false;   // storage buffer/image declared readonly
    bool writeOnly = false;  // storage image declared writeonly
    VkShaderStageFlags stages = 0;
};

struct ShaderReflection {
    std::map<uint32_t, BindingInfo> bindings;  // binding number -> info (set 0)
    uint32_t pushConstantBytes = 0;
    std::array<uint32_t, 3> localSize{1, 1, 1};
    std::array<int32_t, 3> localSizeSpecIds{-1, -1, -1};
};

// Reads the descriptor bindings, push-constant size and workgroup size out of SPIR-V words.
// Nothing when the words are not a valid SPIR-V module header.
std::optional<ShaderReflection> reflectSpirv(std::span<const uint32_t> words, ShaderStage stage);

// The GLSL text put in front of every entry point: version, extensions, slot macros and the
// helpers that keep Metal's semantics (sstep, mtl_fmod, round_away, saturate).
std::string_view shaderPrelude();

// GLSL -> SPIR-V of one entry point with glslang; empty with `log` filled on error.
std::vector<uint32_t> compileGlsl(std::string_view source, ShaderStage stage, std::string* log);

// Identifies one compileGlsl call: SHA-256 over the compiler's options, the stage and the full text
// handed to glslang (prelude included). Equal keys give identical SPIR-V.
using ShaderCompileKey = std::array<uint8_t, 32>;
ShaderCompileKey shaderCompileKey(std::string_view source, ShaderStage stage);

// SPIR-V made by the build for one key. The words must outlive the process (static data).
struct PrecompiledShader {
    ShaderCompileKey key{};
    std::span<const uint32_t> spirv;
};
// Adds build-time SPIR-V to the process-wide table that Device::newLibrary consults; thread-safe.
void registerPrecompiledShaders(std::span<const PrecompiledShader> shaders);
// The registered SPIR-V for a key; empty when there is none.
std::span<const uint32_t> findPrecompiledShader(const ShaderCompileKey& key);

class Function {
public:
    Function(std::string name, ShaderStage stage, std::vector<uint32_t> spirv, ShaderReflection reflection);
    const std::string& name() const { return name_; }
    ShaderStage stage() const { return stage_; }
    const std::vector<uint32_t>& spirv() const { return spirv_; }
    const ShaderReflection& reflection() const { return reflection_; }

private:
    std::string name_;
    ShaderStage stage_;
    std::vector<uint32_t> spirv_;
    ShaderReflection reflection_;
};

class Library {
public:
    explicit Library(std::map<std::string, std::shared_ptr<Function>> functions);
    // Nothing when the library has no function of that name.
    std::shared_ptr<Function> newFunction(std::string_view name) const;
    std::vector<std::string> functionNames() const;

    // The entry points declared in a source, name -> stage, in no particular order.
    static std::map<std::string, ShaderStage> findEntryPoints(std::string_view source);
    // The source as compiled for one entry point (others blanked, the entry renamed to main).
    static std::string sourceForEntryPoint(std::string_view source, std::string_view name);

    // What newLibrary hands to compileGlsl for each entry point, in name order.
    struct EntrySource {
        std::string name;
        ShaderStage stage;
        std::string text;
    };
    static std::vector<EntrySource> entrySources(std::string_view source);

private:
    std::map<std::string, std::shared_ptr<Function>> functions_;
};

// VkPipelineCache: data in at creation, data out for saving (Metal's binary archives). Saved data
// should pass pipelineCacheDataMatches (PipelineCacheHeader.hpp) before it comes back in.
class PipelineCache {
public:
    PipelineCache(std::shared_ptr<Device> device, VkPipelineCache cache);
    ~PipelineCache();
    std::vector<uint8_t> serializedData() const;
    VkPipelineCache vkPipelineCache() const { return cache_; }

private:
    std::shared_ptr<Device> device_;
    VkPipelineCache cache_;
};

// What every pipeline shares: the push-descriptor set layout over the functions' bindings.
class PipelineLayout {
public:
    static std::shared_ptr<PipelineLayout> create(const std::shared_ptr<Device>& device,
                                                  std::vector<const Function*> functions, std::string* log);
    PipelineLayout(std::shared_ptr<Device> device, VkDescriptorSetLayout setLayout, VkPipelineLayout layout,
                   std::map<uint32_t, BindingInfo> bindings, uint32_t pushConstantBytes, VkShaderStageFlags stages);
    ~PipelineLayout();
    VkPipelineLayout vkLayout() const { return layout_; }
    const std::map<uint32_t, BindingInfo>& bindings() const { return bindings_; }
    uint32_t pushConstantBytes() const { return pushConstantBytes_; }
    VkShaderStageFlags stages() const { return stages_; }

private:
    std::shared_ptr<Device> device_;
    VkDescriptorSetLayout setLayout_;
    VkPipelineLayout layout_;
    std::map<uint32_t, BindingInfo> bindings_;
    uint32_t pushConstantBytes_;
    VkShaderStageFlags stages_;
};

class ComputePipeline {
public:
    ComputePipeline(std::shared_ptr<Device> device, std::shared_ptr<PipelineLayout> layout, VkPipeline pipeline,
                    std::array<uint32_t, 3> threadsPerThreadgroup, std::string label);
    ~ComputePipeline();
    // The workgroup size the pipeline was built with.
    std::array<uint32_t, 3> threadsPerThreadgroup() const { return threads_; }
    uint32_t maxTotalThreadsPerThreadgroup() const { return threads_[0] * threads_[1] * threads_[2]; }
    const std::string& label() const { return label_; }
    VkPipeline vkPipeline() const { return pipeline_; }
    const PipelineLayout& layout() const { return *layout_; }

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<PipelineLayout> layout_;
    VkPipeline pipeline_;
    std::array<uint32_t, 3> threads_;
    std::string label_;
};

class RenderPipeline {
public:
    RenderPipeline(std::shared_ptr<Device> device, std::shared_ptr<PipelineLayout> layout, VkPipeline pipeline,
                   RenderPipelineDescriptor descriptor);
    ~RenderPipeline();
    const RenderPipelineDescriptor& descriptor() const { return descriptor_; }
    VkPipeline vkPipeline() const { return pipeline_; }
    const PipelineLayout& layout() const { return *layout_; }

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<PipelineLayout> layout_;
    VkPipeline pipeline_;
    RenderPipelineDescriptor descriptor_;
};

}  // namespace plat::gpu
