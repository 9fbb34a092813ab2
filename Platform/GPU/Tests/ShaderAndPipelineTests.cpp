// Shader libraries, compute dispatches with barriers, render passes, pipeline caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <cmath>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

using namespace plat::gpu;

namespace {

// Three kernels share one binding layout: input in slot 0, output in slot 1, a uniform block in
// slot 2 and the push constants. The group width is specialization constant 0, so the pipeline
// descriptor sets it. Each kernel returns when its index reaches the count, since whole groups can
// run more threads than there are elements. porting_helpers writes four floats per input, so its
// output buffer must be four times as large as its input.
const char* kComputeSource = R"GLSL(
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer In { float values[]; } inBuf;
layout(std430, binding = BUFFER_SLOT(1)) writeonly buffer Out { float values[]; } outBuf;
layout(std140, binding = BUFFER_SLOT(2)) uniform Extra { vec4 offset; } extra;
layout(push_constant) uniform Params { uint count; float scale; } params;

// scale_values: out = in * scale + offset.x, one thread per element, guarded by the count.
kernel void scale_values() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.count) return;
    outBuf.values[gid] = inBuf.values[gid] * params.scale + extra.offset.x;
}

kernel void porting_helpers() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.count) return;
    float x = inBuf.values[gid];
    outBuf.values[gid * 4u + 0u] = mtl_fmod(x, 3.0);
    outBuf.values[gid * 4u + 1u] = round_away(x);
    outBuf.values[gid * 4u + 2u] = sstep(0.5, 0.0, x);
    outBuf.values[gid * 4u + 3u] = saturate(x);
}

kernel void fmod_by_18() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= params.count) return;
    outBuf.values[gid] = mtl_fmod(inBuf.values[gid], 18.0);
}
)GLSL";

// Must match the push_constant block in kComputeSource field for field: a 4-byte uint, then a
// 4-byte float. The tests hand over its raw bytes, so a reordered or added field would silently
// change what the shader reads.
struct Params {
    uint32_t count;
    float scale;
};

}  // namespace

// Works on text alone, so it needs no device. Besides the two commented-out functions, the traps
// are the irregular spacing around c, which must still be found, and kernel_helper, which starts
// with a stage keyword but is an ordinary function.
TEST(GpuShaders, EntryPointsAreFoundOutsideCommentsAndCompiledAlone) {
    const char* source = R"GLSL(
// kernel void commented_out() {}
/* vertex void also_commented() {} */
kernel void a() { }
vertex void b() { gl_Position = vec4(0.0); }
fragment  void  c (){ }
float kernel_helper() { return 1.0; }
)GLSL";
    auto entries = Library::findEntryPoints(source);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["a"], ShaderStage::compute);
    EXPECT_EQ(entries["b"], ShaderStage::vertex);
    EXPECT_EQ(entries["c"], ShaderStage::fragment);
    // The chosen entry point is renamed to main and the other entry points are taken out, so that
    // the text left can be compiled as a single stage.
    const std::string forB = Library::sourceForEntryPoint(source, "b");
    EXPECT_NE(forB.find("void main() { gl_Position"), std::string::npos);
    EXPECT_EQ(forB.find("kernel void a"), std::string::npos);
    // Whatever is removed must leave its line breaks behind: 7 in the source, 7 in the result.
    // That way a line number in a compile error still points at the right line of the library's
    // source.
    EXPECT_EQ(std::count(forB.begin(), forB.end(), '\n'), std::count(source, source + std::strlen(source), '\n'));
}

// Failure is reported by a null result plus the log: for a source that does not compile, for one
// without any entry point, and for a function name the library does not have.
TEST(GpuShaders, CompileErrorsAndMissingNamesGiveNothing) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    EXPECT_EQ(device->newLibrary("kernel void broken() {\n  float x = undefined_name;\n}\n", &log), nullptr);
    // The log has to name the undeclared identifier and also the entry point being compiled,
    // because a library can hold many entry points.
    EXPECT_NE(log.find("undefined_name"), std::string::npos) << log;
    EXPECT_NE(log.find("broken"), std::string::npos) << log;
    EXPECT_EQ(device->newLibrary("float noEntryPoints() { return 1.0; }\n", &log), nullptr);

    auto library = device->newLibrary(kComputeSource, &log);
    ASSERT_NE(library, nullptr) << log;
    EXPECT_NE(library->newFunction("scale_values"), nullptr);
    EXPECT_EQ(library->newFunction("no_such_function"), nullptr);
    const auto& r = library->newFunction("scale_values")->reflection();
    // Reflection is keyed by buffer slot. scale_values uses all three slots, and the readonly
    // qualifier on slot 0 must come through, while the writeonly slot 1 must not be reported as
    // read-only.
    ASSERT_EQ(r.bindings.size(), 3u);
    EXPECT_EQ(r.bindings.at(0).type, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_TRUE(r.bindings.at(0).readOnly);
    EXPECT_FALSE(r.bindings.at(1).readOnly);
    EXPECT_EQ(r.bindings.at(2).type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_GT(r.pushConstantBytes, 0u);
    // This is the id given by local_size_x_id = 0 in the source; it is what lets
    // threadsPerThreadgroup choose the width when a pipeline is made.
    EXPECT_EQ(r.localSizeSpecIds[0], 0);
}

// Registers deliberately different SPIR-V under the key of a known text. If the library's function
// then returns that SPIR-V, it came from the table; if it returns what a compile gives, the table
// was not used.
TEST(GpuShaders, BuiltSpirvServesOnlyTheTextAndStageItWasBuiltFor) {
    VELLAM_REQUIRE_GPU(device);
    // A library of this test alone, so the process-wide table holds nothing else for it.
    const std::string source =
        "layout(local_size_x = 1) in;\n"
        "layout(std430, binding = BUFFER_SLOT(0)) buffer Out { float v[]; } o;\n"
        "kernel void built_probe() { o.v[0] = 1.0; }\n";
    // Replaces the first "1.0", three characters, so "o.v[0] = 1.0" becomes "o.v[0] = 2.0". The
    // text is taken by value, which leaves the caller's string as it was. A text without "1.0"
    // would make replace throw.
    auto withValue = [](std::string text, const char* value) { return text.replace(text.find("1.0"), 3, value); };
    const auto entries = Library::entrySources(source);
    ASSERT_EQ(entries.size(), 1u);
    const std::string& text = entries[0].text;
    std::string log;
    // Registered under this text's key: the SPIR-V of another text, to tell which one newLibrary uses.
    static const std::vector<uint32_t> standIn = compileGlsl(withValue(text, "2.0"), ShaderStage::compute, &log);
    ASSERT_FALSE(standIn.empty()) << log;
    // Without this difference the comparison with standIn further down would pass whether the
    // table was used or not.
    ASSERT_NE(standIn, compileGlsl(text, ShaderStage::compute, &log));
    const PrecompiledShader shader{shaderCompileKey(text, ShaderStage::compute), standIn};
    registerPrecompiledShaders({&shader, 1});
    // The stage is part of the key: the same text asked for as a fragment shader must find
    // nothing.
    EXPECT_TRUE(findPrecompiledShader(shaderCompileKey(text, ShaderStage::fragment)).empty());

    auto library = device->newLibrary(source, &log);
    ASSERT_NE(library, nullptr) << log;
    EXPECT_EQ(library->newFunction("built_probe")->spirv(), standIn);

    // An edited source is compiled, never given the stale SPIR-V.
    const std::string edited = withValue(source, "3.0");
    auto editedLibrary = device->newLibrary(edited, &log);
    ASSERT_NE(editedLibrary, nullptr) << log;
    // The edit changes the text, hence the key, so the lookup misses. Comparing with a direct
    // compile relies on the compiler giving the same words for the same text and stage.
    EXPECT_EQ(editedLibrary->newFunction("built_probe")->spirv(),
              compileGlsl(Library::entrySources(edited)[0].text, ShaderStage::compute, &log));
}

// Chains two dispatches in one encoder, a to b and then b to c. For input 3 the first writes 3 * 2
// + 1 = 7 and the second 7 * 2 - 1 = 13. If the second ran before the first's writes were visible,
// c would hold results of whatever b contained before.
TEST(GpuCompute, DependentDispatchesReadEachOthersOutput) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    auto library = device->newLibrary(kComputeSource, &log);
    ASSERT_NE(library, nullptr) << log;
    ComputePipelineDescriptor d;
    d.computeFunction = library->newFunction("scale_values");
    // The shader leaves its width open, so it is fixed here; 64 * 1 * 1 gives the total of 64
    // checked below.
    d.threadsPerThreadgroup = std::array<uint32_t, 3>{64, 1, 1};
    auto pipeline = device->newComputePipeline(d, &log);
    ASSERT_NE(pipeline, nullptr) << log;
    EXPECT_EQ(pipeline->maxTotalThreadsPerThreadgroup(), 64u);

    // At 64 threads a group, 1000 elements need 16 groups, which is 1024 threads. The last 24 have
    // indices 1000 to 1023 and must write nothing; b has no room for them at all.
    const uint32_t count = 1000;  // not a multiple of the width: the guard keeps the tail safe
    std::vector<float> input(count);
    for (uint32_t i = 0; i < count; ++i) input[i] = static_cast<float>(i);
    auto a = device->newBuffer(input.data(), count * 4, StorageMode::gpuPrivate);
    auto b = device->newBuffer(count * 4, StorageMode::gpuPrivate);
    // The 24 spare elements are where the surplus threads of the last group would write if the
    // guard failed. Shared storage lets the CPU fill the buffer beforehand and read it afterwards.
    auto c = device->newBuffer((count + 24) * 4, StorageMode::shared);
    // No correct result can be -7: the outputs are 4 * i + 1, so at least 1. An untouched element
    // is therefore easy to tell from a written one.
    std::vector<float> guard(count + 24, -7.0f);
    std::memcpy(c->contents(), guard.data(), guard.size() * 4);

    auto commandBuffer = device->newCommandQueue("compute")->commandBuffer();
    auto encoder = commandBuffer->computeCommandEncoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(commandBuffer->blitCommandEncoder(), nullptr);  // one encoder at a time
    encoder->setComputePipelineState(pipeline);
    const Params params{count, 2.0f};
    encoder->setPushConstants(&params, sizeof params);
    const float offset1[4] = {1.0f, 0, 0, 0};
    const float offset2[4] = {-1.0f, 0, 0, 0};
    encoder->setBuffer(a, 0, 0);
    encoder->setBuffer(b, 0, 1);
    encoder->setBytes(offset1, sizeof offset1, 2);
    encoder->dispatchThreads({count, 1, 1});
    encoder->setBuffer(b, 0, 0);  // b is read right after being written: a barrier is needed
    encoder->setBuffer(c, 0, 1);
    // Slot 2 is set again before anything has run, since the commit comes later. The first
    // dispatch must still see offset 1 and only the second offset -1, so the bytes have to be kept
    // separately for each dispatch.
    encoder->setBytes(offset2, sizeof offset2, 2);
    encoder->dispatchThreads({count, 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed);

    const auto* out = static_cast<const float*>(c->contents());
    // Exact comparison is justified because every step yields a whole number, at most 3997, which
    // a float holds without rounding.
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], (input[i] * 2.0f + 1.0f) * 2.0f - 1.0f) << i;
    for (uint32_t i = count; i < count + 24; ++i) EXPECT_EQ(out[i], -7.0f);
}

// Compares every whole number from -2400 to 2400 with the CPU's fmod, exactly. Multiples of 18 are
// the hard case: if 36 / 18 came out just under 2, truncation would give 1 and the remainder 18
// instead of 0. Negative multiples give -0 on the CPU, which compares equal to 0.
TEST(GpuCompute, FmodIsExactAtMultiplesDespiteGpuDivision) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    auto library = device->newLibrary(kComputeSource, &log);
    ASSERT_NE(library, nullptr) << log;
    ComputePipelineDescriptor d;
    d.computeFunction = library->newFunction("fmod_by_18");
    d.threadsPerThreadgroup = std::array<uint32_t, 3>{64, 1, 1};
    auto pipeline = device->newComputePipeline(d, &log);
    ASSERT_NE(pipeline, nullptr) << log;
    std::vector<float> input;
    for (int x = -2400; x <= 2400; ++x) input.push_back(static_cast<float>(x));
    auto in = device->newBuffer(input.data(), input.size() * 4, StorageMode::shared);
    auto out = device->newBuffer(input.size() * 4, StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto encoder = commandBuffer->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline);
    const Params params{static_cast<uint32_t>(input.size()), 1.0f};
    // fmod_by_18 uses neither the scale nor the uniform block. Slot 2 is filled anyway, as the
    // shared source declares it for all its kernels.
    const float zero[4] = {};
    encoder->setPushConstants(&params, sizeof params);
    encoder->setBuffer(in, 0, 0);
    encoder->setBuffer(out, 0, 1);
    encoder->setBytes(zero, sizeof zero, 2);
    encoder->dispatchThreads({static_cast<uint32_t>(input.size()), 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    const auto* o = static_cast<const float*>(out->contents());
    for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(o[i], std::fmod(input[i], 18.0f)) << input[i];
}

// Runs each helper on the same few inputs and compares with the C++ function or formula that has
// the wanted behaviour, where GLSL's own built-ins differ or promise nothing.
TEST(GpuCompute, PortingHelpersKeepMetalSemantics) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    auto library = device->newLibrary(kComputeSource, &log);
    ASSERT_NE(library, nullptr) << log;
    ComputePipelineDescriptor d;
    d.computeFunction = library->newFunction("porting_helpers");
    d.threadsPerThreadgroup = std::array<uint32_t, 3>{64, 1, 1};
    auto pipeline = device->newComputePipeline(d, &log);
    ASSERT_NE(pipeline, nullptr) << log;
    // -4.5 tells the helpers from the built-ins: fmod by 3 gives -1.5 where GLSL's mod gives 1.5,
    // and rounding gives -5 where half-to-even gives -4. 2.5 must round to 3. 0.25 lies between
    // the smoothstep edges.
    const std::vector<float> input{-4.5f, 2.5f, -0.5f, 0.25f, 7.0f, 1.5f};
    auto in = device->newBuffer(input.data(), input.size() * 4, StorageMode::shared);
    // Four floats, 16 bytes, for each input: results for input i sit at i * 4 to i * 4 + 3, in the
    // order the kernel writes them.
    auto out = device->newBuffer(input.size() * 16, StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto encoder = commandBuffer->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline);
    const Params params{static_cast<uint32_t>(input.size()), 1.0f};
    const float zero[4] = {};
    encoder->setPushConstants(&params, sizeof params);
    encoder->setBuffer(in, 0, 0);
    encoder->setBuffer(out, 0, 1);
    encoder->setBytes(zero, sizeof zero, 2);
    encoder->dispatchThreads({static_cast<uint32_t>(input.size()), 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    const auto* o = static_cast<const float*>(out->contents());
    for (size_t i = 0; i < input.size(); ++i) {
        const float x = input[i];
        EXPECT_FLOAT_EQ(o[i * 4 + 0], std::fmod(x, 3.0f)) << x;  // sign of the dividend
        EXPECT_FLOAT_EQ(o[i * 4 + 1], std::round(x)) << x;       // halves away from zero
        // The edges run from 0.5 down to 0, an order for which GLSL leaves smoothstep undefined.
        // For x = 0.25, t = -0.25 / -0.5 = 0.5 and the result is 0.5 * 0.5 * (3 - 1) = 0.5.
        const float t = std::clamp((x - 0.5f) / (0.0f - 0.5f), 0.0f, 1.0f);
        EXPECT_NEAR(o[i * 4 + 2], t * t * (3.0f - 2.0f * t), 1e-6f) << x;  // reversed edges
        EXPECT_FLOAT_EQ(o[i * 4 + 3], std::clamp(x, 0.0f, 1.0f)) << x;
    }
}

namespace {

// Encodes what is under test in the colour: red and green carry the uv, blue the instance number
// over 4, and alpha the green of the sampled texel. The instance index also picks the depth, so a
// wrong base instance shows up in both depth and blue. Stage guards keep each stage's inputs and
// outputs out of the other.
const char* kRenderSource = R"GLSL(
#ifdef VELLAM_STAGE_VERTEX
layout(location = 0) out vec2 vUV;
layout(location = 1) flat out uint vInstance;
#endif
#ifdef VELLAM_STAGE_FRAGMENT
layout(location = 0) in vec2 vUV;
layout(location = 1) flat in uint vInstance;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = FRAGMENT_BUFFER_SLOT(0)) uniform Tint { vec4 tint; } tint;
layout(binding = TEXTURE_SLOT(0)) uniform texture2D lookup;
layout(binding = SAMPLER_SLOT(0)) uniform sampler lookupSampler;
#endif
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Depths { float depth[]; } depths;

// A full-screen triangle in Metal's clip space; uv (0,0) is the top-left corner.
vertex void vs_full() {
    vec2 p = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
    vUV = vec2(0.5 * p.x + 0.5, 0.5 - 0.5 * p.y);
    vInstance = uint(gl_InstanceIndex);
    gl_Position = vec4(p, depths.depth[gl_InstanceIndex], 1.0);
}

fragment void fs_full() {
    float g = texture(sampler2D(lookup, lookupSampler), vec2(0.5)).g;
    fragColor = vec4(vUV.x, vUV.y, float(vInstance) / 4.0, g) * tint.tint;
}
)GLSL";

}  // namespace

// Draws two full-screen triangles at different depths and reads the picture back, so that one
// image shows the orientation, the depth test, the base instance and the texture binding at once.
TEST(GpuRender, FlippedViewportDepthTestAndBaseInstance) {
    VELLAM_REQUIRE_GPU(device);
    std::string log;
    auto library = device->newLibrary(kRenderSource, &log);
    ASSERT_NE(library, nullptr) << log;
    auto cache = device->newPipelineCache();
    RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunction("vs_full");
    d.fragmentFunction = library->newFunction("fs_full");
    d.colorAttachments = {ColorAttachmentFormat{PixelFormat::bgra8Unorm}};
    d.depthAttachmentFormat = PixelFormat::depth32Float;
    // With depth writes on and the attachment cleared to 1.0, a nearer draw stays visible whatever
    // is drawn behind it later.
    d.depthCompareFunction = CompareFunction::lessEqual;
    d.depthWriteEnabled = true;
    d.pipelineCache = cache;
    auto pipeline = device->newRenderPipeline(d, &log);
    ASSERT_NE(pipeline, nullptr) << log;
    EXPECT_FALSE(cache->serializedData().empty());
    // Cache data goes back in, and data from elsewhere is tolerated.
    EXPECT_NE(device->newPipelineCache(cache->serializedData()), nullptr);
    const std::vector<uint8_t> junk(100, 0x5A);
    EXPECT_NE(device->newPipelineCache(junk), nullptr);

    TextureDescriptor colorDesc;
    colorDesc.format = PixelFormat::bgra8Unorm;
    colorDesc.width = 8;
    colorDesc.height = 8;
    colorDesc.usage = usageRenderTarget | usageShaderRead;
    auto color = device->newTexture(colorDesc);
    TextureDescriptor depthDesc = colorDesc;
    depthDesc.format = PixelFormat::depth32Float;
    auto depth = device->newTexture(depthDesc);
    TextureDescriptor lookupDesc;
    lookupDesc.format = PixelFormat::rgba8Unorm;
    auto lookup = device->newTexture(lookupDesc);
    const uint8_t lookupTexel[4] = {0, 255, 0, 255};
    ASSERT_TRUE(lookup->replaceRegion({0, 0, 1, 1}, 0, 0, lookupTexel, 4));
    auto sampler = device->newSampler(SamplerDescriptor{});
    // Indexed by instance. Only entries 1 and 2 are used; if the base instance were ignored, both
    // draws would read 0.9 and give blue 0.
    const float depths[4] = {0.9f, 0.8f, 0.5f, 0.1f};
    auto depthBuffer = device->newBuffer(depths, sizeof depths, StorageMode::shared);

    for (int frame = 0; frame < 2; ++frame) {  // the second frame re-enters every layout
        RenderPassDescriptor pass;
        // Clearing in both frames keeps the second from inheriting the first's colour or depth;
        // only the colour has to be stored, as only it is read back.
        pass.colorAttachments.push_back({color, 0, 0, LoadAction::clear, StoreAction::store, {0, 0, 0, 1}});
        pass.depthAttachment = RenderPassDepthAttachment{depth, 0, 0, LoadAction::clear, StoreAction::dontCare, 1.0};
        auto commandBuffer = device->newCommandQueue()->commandBuffer();
        auto encoder = commandBuffer->renderCommandEncoder(pass);
        ASSERT_NE(encoder, nullptr);
        encoder->setRenderPipelineState(pipeline);
        const float white[4] = {1, 1, 1, 1};
        encoder->setFragmentBytes(white, sizeof white, 0);
        encoder->setVertexBuffer(depthBuffer, 0, 0);
        encoder->setFragmentTexture(lookup, 0);
        encoder->setFragmentSampler(sampler, 0);
        // Exercises the call without changing the outcome: both triangles face the screen flat and
        // get the same bias, capped at 0.02, so 0.5 stays in front of 0.8.
        encoder->setDepthBias(0.0025f, 1.8f, 0.02f);
        encoder->drawPrimitives(0, 3, 1, 2);  // instance 2 at depth 0.5
        // Has to come second. Without a working depth test it would overwrite the nearer triangle
        // and leave blue at about 64, a quarter of 255.
        encoder->drawPrimitives(0, 3, 1, 1);  // instance 1 at depth 0.8: hidden
        encoder->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
    }

    std::vector<uint8_t> pixels(8 * 8 * 4);
    ASSERT_TRUE(color->getBytes(pixels.data(), 8 * 4, {0, 0, 8, 8}, 0, 0));
    auto at = [&](int x, int y, int channel) { return static_cast<int>(pixels[(y * 8 + x) * 4 + channel]); };
    // BGRA in memory: blue = instance / 4, green = v, red = u, alpha = the sampled texel's green.
    EXPECT_NEAR(at(0, 0, 2), 16, 1);   // u = 0.0625 at the left
    EXPECT_NEAR(at(0, 0, 1), 16, 1);   // v = 0.0625 at the top: Metal's orientation
    // The centre of row 7 of 8 is 7.5 / 8 = 0.9375, and 0.9375 * 255 is about 239. A picture
    // flipped vertically would swap this value with the 16 expected at the top.
    EXPECT_NEAR(at(0, 7, 1), 239, 1);  // v = 0.9375 at the bottom
    EXPECT_NEAR(at(7, 0, 2), 239, 1);
    // 2 / 4 * 255 is 127.5, which may round either way, hence the tolerance of 1.
    EXPECT_NEAR(at(3, 3, 0), 128, 1);  // only instance 2 passed the depth test
    EXPECT_EQ(at(3, 3, 3), 255);
}

namespace {

// Corner positions go straight from the buffer to clip space, so the test alone decides the
// winding. White output over a black clear makes a drawn pixel unmistakable.
const char* kCullSource = R"GLSL(
#ifdef VELLAM_STAGE_FRAGMENT
layout(location = 0) out vec4 fragColor;
#endif
layout(std430, binding = BUFFER_SLOT(0)) readonly buffer Corners { vec4 corner[]; } corners;

vertex void vs_corners() { gl_Position = corners.corner[gl_VertexIndex]; }
fragment void fs_white() { fragColor = vec4(1.0); }
)GLSL";

}  // namespace

// Winding is judged as the picture shows it (top-left origin), as Metal judges it.
TEST(GpuRender, CullModeAndWindingAsSeenInTheAttachment) {
    VELLAM_REQUIRE_GPU(device);
    if (!device->supportsCullControl()) GTEST_SKIP() << "the device cannot set culling per draw";
    std::string log;
    auto library = device->newLibrary(kCullSource, &log);
    ASSERT_NE(library, nullptr) << log;
    RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunction("vs_corners");
    d.fragmentFunction = library->newFunction("fs_white");
    d.colorAttachments = {ColorAttachmentFormat{PixelFormat::bgra8Unorm}};
    // One pipeline serves all the cases, because culling and winding are set on the encoder and
    // are not part of the descriptor.
    auto pipeline = device->newRenderPipeline(d, &log);
    ASSERT_NE(pipeline, nullptr) << log;
    // Clip space is +y up. Left: clockwise on screen (up, then down to the right); right: counter-clockwise.
    const float corners[6][4] = {{-0.9f, -0.9f, 0, 1}, {-0.9f, 0.9f, 0, 1}, {-0.1f, -0.9f, 0, 1},
                                 {0.1f, -0.9f, 0, 1},  {0.9f, -0.9f, 0, 1}, {0.1f, 0.9f, 0, 1}};
    auto cornerBuffer = device->newBuffer(corners, sizeof corners, StorageMode::shared);
    TextureDescriptor colorDesc;
    colorDesc.format = PixelFormat::bgra8Unorm;
    colorDesc.width = 16;
    colorDesc.height = 16;
    colorDesc.usage = usageRenderTarget | usageShaderRead;
    auto color = device->newTexture(colorDesc);

    // The state to set on the encoder, and which of the two triangles must then appear.
    struct Case {
        std::optional<CullMode> cull;  // nothing: leave the encoder's default
        std::optional<Winding> front;
        bool clockwiseDrawn, counterClockwiseDrawn;
    };
    // Changing either the culled side or the front winding swaps the surviving triangle, and
    // changing both restores it: back with clockwise and front with counterClockwise both keep the
    // clockwise one. Winding without a cull mode removes nothing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, true},
        {CullMode::none, Winding::clockwise, true, true},
        {std::nullopt, Winding::counterClockwise, true, true},
        {CullMode::back, std::nullopt, true, false},  // Metal's default front faces are clockwise
        {CullMode::back, Winding::clockwise, true, false},
        {CullMode::front, Winding::clockwise, false, true},
        {CullMode::back, Winding::counterClockwise, false, true},
        {CullMode::front, Winding::counterClockwise, true, false},
    };
    // Each case gets its own encoder, so a setting left empty really means the default and not the
    // value of the case before. The loop variable must stay a reference, because the case number
    // is worked out from its address.
    for (const Case& c : cases) {
        RenderPassDescriptor pass;
        pass.colorAttachments.push_back({color, 0, 0, LoadAction::clear, StoreAction::store, {0, 0, 0, 1}});
        auto commandBuffer = device->newCommandQueue()->commandBuffer();
        auto encoder = commandBuffer->renderCommandEncoder(pass);
        ASSERT_NE(encoder, nullptr);
        encoder->setRenderPipelineState(pipeline);
        encoder->setVertexBuffer(cornerBuffer, 0, 0);
        if (c.cull) encoder->setCullMode(*c.cull);
        if (c.front) encoder->setFrontFacingWinding(*c.front);
        encoder->drawPrimitives(0, 6);
        encoder->endEncoding();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        ASSERT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
        std::vector<uint8_t> pixels(16 * 16 * 4);
        ASSERT_TRUE(color->getBytes(pixels.data(), 16 * 4, {0, 0, 16, 16}, 0, 0));
        // Pixels inside each triangle, near the bottom of the picture.
        const bool clockwiseDrawn = pixels[(12 * 16 + 2) * 4] == 255;
        // Byte 0 of a BGRA pixel is blue: 255 if drawn, 0 if only cleared. Row 12, column 10 has
        // its centre at clip (0.31, -0.56), well inside the right triangle; column 2, at x =
        // -0.69, is inside the left one.
        const bool counterClockwiseDrawn = pixels[(12 * 16 + 10) * 4] == 255;
        const int caseIndex = static_cast<int>(&c - cases);
        EXPECT_EQ(clockwiseDrawn, c.clockwiseDrawn) << "case " << caseIndex;
        EXPECT_EQ(counterClockwiseDrawn, c.counterClockwiseDrawn) << "case " << caseIndex;
    }
}
