// The SPIR-V the build compiles for the game's GLSL libraries: what the run-time compiler gives for
// the same text, and never served for a text that differs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "Platform/GPU/Shaders.hpp"
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"
#include "VellamoorCore/Render/VellamRenderShaders.hpp"

using namespace plat::gpu;

TEST(BuiltShaders, MatchTheRunTimeCompileAndMissForEditedText) {
    const std::string renderer(vellamRendererShaderSource());
    // Each library exactly as its user hands it to newLibrary.
    const std::pair<const char*, std::string> libraries[] = {
        {"renderer", renderer},
        {"lean renderer", "#define VELLAM_LEAN_SHADING 1\n" + renderer},
        {"materials", std::string(VellamKivPBRAndIBLBank::kernelSource())},
        {"crowd", DSRGPUDrivenCrowdSim::shaderSource()},
    };
    for (const auto& [what, source] : libraries) {
        const auto entries = Library::entrySources(source);
        ASSERT_FALSE(entries.empty()) << what;
        for (const auto& entry : entries) {
            const auto built = findPrecompiledShader(shaderCompileKey(entry.text, entry.stage));
            ASSERT_FALSE(built.empty()) << what << ": " << entry.name;
            std::string log;
            EXPECT_EQ(std::vector<uint32_t>(built.begin(), built.end()), compileGlsl(entry.text, entry.stage, &log))
                << what << ": " << entry.name << " " << log;
            EXPECT_TRUE(findPrecompiledShader(shaderCompileKey(entry.text + "\n", entry.stage)).empty())
                << what << ": " << entry.name;
        }
    }
}
