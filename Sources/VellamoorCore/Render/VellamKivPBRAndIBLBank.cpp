/*
 * Fills three texture arrays on the GPU and one sky texture on the CPU, then bundles them. create
 * runs synthesizeArrays first, which blocks until its command buffer has completed, then
 * loadOrBuildHDRI. That walks skyImageCandidates in order, turns the first usable file into half
 * floats with skyTexelsFromImage and falls back to proceduralSkyTexels. When either half yields
 * nothing, create returns null. The steps are static and pass their results on as values, so each
 * can be run alone.
 */
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Platform/Core/Image.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamResourceFolders.hpp"

// The material kernel's text (VellamKivPBRAndIBLBank.glsl), with its SPIR-V built ahead.
std::string_view vellamPBRKernelSource();

namespace {

using namespace plat::gpu;

constexpr const char* kSkyImageName = "Sky_TropicalCoveV78.png";



// texels must hold width x height x 4 half floats. A row is width * 8 bytes, four channels of two
// bytes each, so 1024 texels take 8192 bytes. Returns null when the texture cannot be made or the
// upload is refused.
std::shared_ptr<Texture> makeSkyTexture(const std::shared_ptr<Device>& device, uint32_t width, uint32_t height,
                                        const std::vector<uint16_t>& texels) {
    TextureDescriptor d;
    d.type = TextureType::type2D;
    d.format = PixelFormat::rgba16Float;
    d.width = width;
    d.height = height;
    d.usage = usageShaderRead;
    d.storageMode = StorageMode::shared;
    d.label = "hdriEnvTexture";
    auto texture = device->newTexture(d);
    if (!texture || !texture->replaceRegion({0, 0, width, height}, 0, 0, texels.data(), uint64_t(width) * 8)) {
        return nullptr;
    }
    return texture;
}

// Larger images are refused rather than decoded: the sky is drawn at 1024 x 512 anyway.
constexpr uint64_t kMaxSkyImagePixels = uint64_t(1) << 26;

}  // namespace

VellamKivPBRAndIBLBank::VellamKivPBRAndIBLBank(std::shared_ptr<Texture> albedo, std::shared_ptr<Texture> normal,
                                               std::shared_ptr<Texture> orm, std::shared_ptr<Texture> sky,
                                               double latencyMs)
    : albedoArray(std::move(albedo)), normalArray(std::move(normal)), ormArray(std::move(orm)),
      hdriEnvTexture(std::move(sky)), synthesisLatencyMs(latencyMs) {}

std::string_view VellamKivPBRAndIBLBank::kernelSource() { return vellamPBRKernelSource(); }

std::optional<VellamKivPBRAndIBLBank::Arrays> VellamKivPBRAndIBLBank::synthesizeArrays(
    const std::shared_ptr<Device>& device, const std::shared_ptr<CommandQueue>& commandQueue, uint32_t size) {
    // The dispatch below uses size / 16 groups a side and would drop a remainder: 520 would give
    // 32 groups, the same as 512, for a larger texture.
    if (!device || !commandQueue || size == 0 || size % 16 != 0) return std::nullopt;
    Arrays arrays;
    // Pointers to the struct's own fields, so the loop fills them in place; labels must keep the
    // same order.
    std::shared_ptr<Texture>* targets[] = {&arrays.albedo, &arrays.normal, &arrays.orm};
    const char* labels[] = {"albedoArray", "normalArray", "ormArray"};
    for (int i = 0; i < 3; ++i) {
        TextureDescriptor d;
        d.type = TextureType::type2DArray;
        d.format = PixelFormat::rgba8Unorm;
        d.width = size;
        d.height = size;
        d.arrayLength = kSliceCount;
        d.mipLevelCount = TextureDescriptor::fullMipLevelCount(size, size);
        // The kernel writes these textures and shading reads them later, hence both usages. The
        // CPU never touches the texels here, which lets the storage be private to the GPU.
        d.usage = usageShaderRead | usageShaderWrite;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = labels[i];
        *targets[i] = device->newTexture(d);
        if (!*targets[i]) return std::nullopt;
    }

    // The latency counts from here: making the textures is left out, while compiling the kernel,
    // building the pipeline, encoding and the GPU's run are included.
    const auto start = std::chrono::steady_clock::now();
    auto library = device->newLibrary(vellamPBRKernelSource());
    if (!library) return std::nullopt;
    auto function = library->newFunction("cs_forge_jungle_pbr_slices");
    if (!function) return std::nullopt;
    ComputePipelineDescriptor pipelineDescriptor;
    pipelineDescriptor.computeFunction = function;
    pipelineDescriptor.label = "cs_forge_jungle_pbr_slices";
    auto pipeline = device->newComputePipeline(pipelineDescriptor);
    if (!pipeline) return std::nullopt;

    auto commandBuffer = commandQueue->commandBuffer();
    if (!commandBuffer) return std::nullopt;
    if (auto compute = commandBuffer->computeCommandEncoder()) {
        compute->setComputePipelineState(pipeline);
        // The indices 0, 1 and 2 are the slots the kernel finds its outputs in, so they must
        // change together with its source.
        compute->setTexture(arrays.albedo, 0);
        compute->setTexture(arrays.normal, 1);
        compute->setTexture(arrays.orm, 2);
        // For size 512 this is 32 x 32 x 4 groups, the depth being the slice count.
        compute->dispatchThreadgroups({size / 16, size / 16, kSliceCount});
        compute->endEncoding();
    }
    // The smaller mip levels are derived from what the kernel wrote, so this pass is encoded after
    // the compute pass, in the same command buffer.
    if (auto blit = commandBuffer->blitCommandEncoder()) {
        blit->generateMipmaps(arrays.albedo);
        blit->generateMipmaps(arrays.normal);
        blit->generateMipmaps(arrays.orm);
        blit->endEncoding();
    }
    commandBuffer->commit();
    // Waiting makes the measured time cover the GPU's work and means the caller gets arrays that
    // are no longer being written.
    commandBuffer->waitUntilCompleted();
    arrays.synthesisLatencyMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return arrays;
}

std::unique_ptr<VellamKivPBRAndIBLBank> VellamKivPBRAndIBLBank::create(const std::shared_ptr<Device>& device,
                                                                       const std::shared_ptr<CommandQueue>& commandQueue,
                                                                       const std::filesystem::path& vaultDir) {
    // The arrays come first, so a failure there returns before any image is searched for or
    // decoded.
    auto arrays = synthesizeArrays(device, commandQueue, kArraySize);
    if (!arrays) return nullptr;
    auto sky = loadOrBuildHDRI(device, vaultDir);
    // The sky is not optional: without even the procedural one the bank cannot be completed.
    if (!sky) return nullptr;
    return std::make_unique<VellamKivPBRAndIBLBank>(arrays->albedo, arrays->normal, arrays->orm, std::move(sky),
                                                    arrays->synthesisLatencyMs);
}

// Only lists paths, from the most specific place to the most general; loadOrBuildHDRI checks
// whether they exist. The list can be empty, which leads straight to the procedural sky.
std::vector<std::filesystem::path> VellamKivPBRAndIBLBank::skyImageCandidates(const std::filesystem::path& vaultDir) {
    std::vector<std::filesystem::path> candidates;
    if (!vaultDir.empty()) candidates.push_back(vaultDir / kSkyImageName);  // never the working folder's
    const auto& place = KivEngineResourceFolders::runningResourcePlace();
    if (place.bundle) {
        candidates.push_back(*place.bundle / "JungleVault" / kSkyImageName);
        candidates.push_back(*place.bundle / kSkyImageName);
    }
    // An installed program reads only its installation.
    if (const auto engine = VellamResourceFolders::engineDeveloperResourceDirectory(place)) {
        candidates.push_back(*engine / "GoldenVaultPack" / kSkyImageName);
    }
    return candidates;
}

// Filtering works on the 0 to 255 values, and its result is rounded to a whole byte before the
// power is applied, so the output has the steps of an 8-bit bitmap. The source's fourth byte is
// not used; the output alpha is 1.
std::optional<std::vector<uint16_t>> VellamKivPBRAndIBLBank::skyTexelsFromImage(const std::filesystem::path& file) {
    // Premultiplied, as the bitmap the image is drawn into keeps it.
    const auto image = plat::readPNG(file, kMaxSkyImagePixels);
    if (!image || image->empty()) return std::nullopt;
    const auto srcW = uint32_t(image->width), srcH = uint32_t(image->height);
    std::vector<float> premultiplied(size_t(srcW) * srcH * 3);
    for (size_t i = 0; i < size_t(srcW) * srcH; ++i) {
        // Reverses the first three bytes of a pixel: red (c = 0) comes from byte 2, blue (c = 2)
        // from byte 0.
        for (int c = 0; c < 3; ++c) premultiplied[i * 3 + c] = static_cast<float>(image->pixels[i * 4 + 2 - c]);
    }
    // Drawn stretched over the whole 1024 x 512 bitmap (bilinear, pixel centres mapped onto pixel
    // centres), then linearised with a 2.2 power and boosted where a channel is near white.
    std::vector<uint16_t> texels(size_t(kSkyWidth) * kSkyHeight * 4);
    const float scaleX = static_cast<float>(srcW) / kSkyWidth;
    const float scaleY = static_cast<float>(srcH) / kSkyHeight;
    for (uint32_t y = 0; y < kSkyHeight; ++y) {
        // A source 1024 rows high has scale 2, so y = 0 maps to 0.5, halfway between rows 0 and 1.
        // One 256 high has scale 0.5 and y = 0 maps to -0.25. The clamp lifts that to 0, which the
        // cast to unsigned below needs.
        const float sy = std::clamp((y + 0.5f) * scaleY - 0.5f, 0.0f, static_cast<float>(srcH - 1));
        const uint32_t y0 = static_cast<uint32_t>(sy);
        const uint32_t y1 = std::min(y0 + 1, srcH - 1);
        const float fy = sy - y0;
        for (uint32_t x = 0; x < kSkyWidth; ++x) {
            const float sx = std::clamp((x + 0.5f) * scaleX - 0.5f, 0.0f, static_cast<float>(srcW - 1));
            const uint32_t x0 = static_cast<uint32_t>(sx);
            // In the last column x1 equals x0, so the blend stays inside the image.
            const uint32_t x1 = std::min(x0 + 1, srcW - 1);
            const float fx = sx - x0;
            float linear[3];
            for (int c = 0; c < 3; ++c) {
                auto at = [&](uint32_t px, uint32_t py) { return premultiplied[(size_t(py) * srcW + px) * 3 + c]; };
                const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
                const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
                const float value = top + (bottom - top) * fy;
                const float byte = std::clamp(std::round(value), 0.0f, 255.0f);
                linear[c] = std::pow(byte / 255.0f, 2.2f);
            }
            // The test is on linear values: byte 236 gives about 0.843 and passes, byte 235 gives
            // about 0.836 and does not. One factor serves all three channels, which keeps their
            // ratios. Pure white ends at 3.4, beyond what an 8-bit format could hold.
            const float boost = std::max({linear[0], linear[1], linear[2]}) > 0.84f ? 3.4f : 1.15f;
            uint16_t* out = &texels[(size_t(y) * kSkyWidth + x) * 4];
            for (int c = 0; c < 3; ++c) out[c] = floatToHalf(linear[c] * boost);
            out[3] = floatToHalf(1.0f);
        }
    }
    return texels;
}

// A vertical gradient plus a round glow. Without the glow the top row is (0.63, 0.80, 0.28) and
// the bottom row (0.18, 0.32, 0.70).
std::vector<uint16_t> VellamKivPBRAndIBLBank::proceduralSkyTexels() {
    std::vector<uint16_t> texels(size_t(kProceduralSkyWidth) * kProceduralSkyHeight * 4);
    for (uint32_t j = 0; j < kProceduralSkyHeight; ++j) {
        for (uint32_t k = 0; k < kProceduralSkyWidth; ++k) {
            // 127 and 255 are the procedural height and width less one, so v and u reach exactly 1
            // on the last row and column. They must follow if those constants change.
            const float v = static_cast<float>(j) / 127.0f;
            const float u = static_cast<float>(k) / 255.0f;
            const float d = std::hypot(u - 0.32f, v - 0.28f);
            const float s = 6.0f * d;
            // The glow is 4.5 at its centre and has fallen by a factor of e, to about 1.66, at a
            // distance of 1/6. At the centre red comes to about 5.45.
            const float glow = 4.5f * std::exp(-(s * s));
            const float red = 0.45f * (1.0f - v) + 0.18f + 1.1f * glow;
            const float green = 0.48f * (1.0f - v) + 0.32f + 0.95f * glow;
            const float blue = 0.42f * v + 0.28f + 0.65f * glow;
            uint16_t* out = &texels[(size_t(j) * kProceduralSkyWidth + k) * 4];
            out[0] = floatToHalf(red);
            out[1] = floatToHalf(green);
            out[2] = floatToHalf(blue);
            out[3] = floatToHalf(1.0f);
        }
    }
    return texels;
}

std::shared_ptr<Texture> VellamKivPBRAndIBLBank::loadOrBuildHDRI(const std::shared_ptr<Device>& device,
                                                                 const std::filesystem::path& vaultDir) {
    if (!device) return nullptr;
    for (const auto& candidate : skyImageCandidates(vaultDir)) {
        std::error_code error;
        // The overload taking an error code does not throw for a path that cannot be examined; it
        // returns false, and the search moves on.
        if (!std::filesystem::exists(candidate, error)) continue;
        auto texels = skyTexelsFromImage(candidate);
        if (!texels) continue;
        // A failed upload also moves on to the next candidate instead of ending the search.
        if (auto texture = makeSkyTexture(device, kSkyWidth, kSkyHeight, *texels)) return texture;
    }
    // This texture is smaller than one made from an image, so callers must not assume a fixed sky
    // size. Null here means that even this upload failed.
    return makeSkyTexture(device, kProceduralSkyWidth, kProceduralSkyHeight, proceduralSkyTexels());
}
