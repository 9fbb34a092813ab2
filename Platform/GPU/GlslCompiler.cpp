// glslang lives in this file alone: Debian builds it without RTTI, so this file is compiled
// without UBSan's vptr check (see CMakeLists.txt).
#include <mutex>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/build_info.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "Platform/Crypto/SHA256.hpp"
#include "Platform/GPU/Shaders.hpp"

namespace plat::gpu {

namespace {

std::once_flag gGlslangInit;
std::mutex gGlslangMutex;  // glslang keeps process-wide tables; one compile at a time

EShLanguage toLanguage(ShaderStage stage) {
    switch (stage) {
        case ShaderStage::vertex: return EShLangVertex;
        case ShaderStage::fragment: return EShLangFragment;
        case ShaderStage::compute: return EShLangCompute;
    }
    return EShLangCompute;
}

const char* stageMacro(ShaderStage stage) {
    switch (stage) {
        case ShaderStage::vertex: return "VELLAM_STAGE_VERTEX";
        case ShaderStage::fragment: return "VELLAM_STAGE_FRAGMENT";
        case ShaderStage::compute: return "VELLAM_STAGE_COMPUTE";
    }
    return "";
}

#define VELLAM_STRINGIFY_(x) #x
#define VELLAM_STRINGIFY(x) VELLAM_STRINGIFY_(x)
// Everything below that shapes the SPIR-V besides the text: part of every compile key, so keep it
// in step with the calls in compileGlsl.
constexpr std::string_view kCompileOptions =
    "glslang " VELLAM_STRINGIFY(GLSLANG_VERSION_MAJOR) "." VELLAM_STRINGIFY(GLSLANG_VERSION_MINOR) "." VELLAM_STRINGIFY(
        GLSLANG_VERSION_PATCH) GLSLANG_VERSION_FLAVOR
    "; glsl 460 vulkan 100; vulkan 1.3; spir-v 1.6; default resources; spv+vulkan rules; optimizer off";

// The whole text glslang compiles for one entry point.
std::string fullText(std::string_view source, ShaderStage stage) {
    std::string text = "#version 460\n#define ";
    text += stageMacro(stage);
    text += " 1\n";
    text += shaderPrelude();
    text += "#line 1\n";
    text += source;
    return text;
}

}  // namespace

ShaderCompileKey shaderCompileKey(std::string_view source, ShaderStage stage) {
    std::string keyed(kCompileOptions);
    keyed += '\0';
    keyed += stageMacro(stage);
    keyed += '\0';
    keyed += fullText(source, stage);
    return plat::sha256(std::span(reinterpret_cast<const uint8_t*>(keyed.data()), keyed.size()));
}

std::vector<uint32_t> compileGlsl(std::string_view source, ShaderStage stage, std::string* log) {
    std::call_once(gGlslangInit, [] { glslang::InitializeProcess(); });
    const std::string text = fullText(source, stage);

    std::lock_guard lock(gGlslangMutex);
    const EShLanguage language = toLanguage(stage);
    glslang::TShader shader(language);
    const char* strings[] = {text.c_str()};
    shader.setStrings(strings, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 460, false, messages)) {
        if (log) *log = shader.getInfoLog();
        return {};
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        if (log) *log = program.getInfoLog();
        return {};
    }
    std::vector<uint32_t> spirv;
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &options);
    if (spirv.empty() && log) *log = logger.getAllMessages();
    return spirv;
}

}  // namespace plat::gpu
