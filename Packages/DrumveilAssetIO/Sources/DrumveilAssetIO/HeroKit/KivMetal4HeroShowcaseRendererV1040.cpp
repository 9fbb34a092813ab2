/*
 * Draws the hero meshes that load onto a studio floor in one offscreen frame, reads the frame back
 * and writes it as a PNG, returning an audit for each loaded mesh. create builds the queue and
 * both pipelines up front, so the drawing code uses them without checking. The two public
 * overloads differ only in how the PNG is written; renderProof does the rest. Failures before
 * encoding or while writing still return the audits with a reason, but a missing encoder, a failed
 * GPU frame or a failed readback throws.
 */
#include "DrumveilAssetIO/HeroKit/KivMetal4HeroShowcaseRendererV1040.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/GPU/GPU.hpp"

using namespace plat::gpu;

namespace {

constexpr char kErrorDomain[] = "DrumveilAssetIO.heroShowcase";

enum ErrorCode : int64_t {
    renderEncoderNotMade = 1,
    frameFailed = 2,
    readbackFailed = 3,
};

// Builds one pipeline from two named shader functions, or gives null when either name is missing
// from the library. The colour and depth formats must match the textures renderProof attaches, so
// change them in both places together.
std::shared_ptr<RenderPipeline> makePipeline(const std::shared_ptr<Device>& device, const Library& library,
                                             std::string_view vertexName, std::string_view fragmentName) {
    RenderPipelineDescriptor d;
    d.vertexFunction = library.newFunction(vertexName);
    d.fragmentFunction = library.newFunction(fragmentName);
    if (!d.vertexFunction || !d.fragmentFunction) return nullptr;
    d.colorAttachments = {ColorAttachmentFormat{PixelFormat::bgra8Unorm}};
    d.depthAttachmentFormat = PixelFormat::depth32Float;
    // Nearer fragments win, and equal depth passes too. With the depth cleared to 1.0, a fragment
    // exactly on the far plane is still drawn.
    d.depthCompareFunction = CompareFunction::lessEqual;
    d.depthWriteEnabled = true;
    d.label = std::string(vertexName);
    return device->newRenderPipeline(d);
}

// The frame's pixels, read back and made opaque.
std::optional<plat::Image> readOpaqueImage(const std::shared_ptr<Texture>& texture) {
    const uint32_t w = texture->width(), h = texture->height();
    plat::Image image(int(w), int(h), plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::fill(image.pixels.begin(), image.pixels.end(), uint8_t(255));
    // Rows are packed tightly at four bytes a pixel: an image 100 wide has a stride of 400 bytes.
    // This reads mip level and slice 0 only, and expects a four-byte pixel format.
    if (!texture->getBytes(image.pixels.data(), uint64_t(w) * 4, Region{0, 0, w, h}, 0, 0)) return std::nullopt;
    // Alpha is the fourth byte of each BGRA pixel, at offsets 3, 7, 11 and so on. Whatever the
    // shaders left there is overwritten, so the image matches its opaque alpha mode.
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

}  // namespace

KivMetal4HeroShowcaseRendererV1040::KivMetal4HeroShowcaseRendererV1040(
    std::shared_ptr<Device> device_, KivHeroAssetFolders folders, std::shared_ptr<CommandQueue> commandQueue,
    std::shared_ptr<RenderPipeline> pipeline, std::shared_ptr<RenderPipeline> floorPipeline)
    : device(std::move(device_)),
      folders_(std::move(folders)),
      commandQueue_(std::move(commandQueue)),
      pipeline_(std::move(pipeline)),
      floorPipeline_(std::move(floorPipeline)) {}

// All or nothing: a missing device, queue, library or pipeline gives null, so an object made here
// has everything renderProof uses.
std::unique_ptr<KivMetal4HeroShowcaseRendererV1040> KivMetal4HeroShowcaseRendererV1040::create(
    std::shared_ptr<Device> device, KivHeroAssetFolders folders) {
    if (!device) return nullptr;
    auto queue = device->newCommandQueue("hero showcase");
    if (!queue) return nullptr;
    const auto library = device->newLibrary(heroShowcaseShaderSource());
    if (!library) return nullptr;
    auto pipeline = makePipeline(device, *library, "hero_vs", "hero_fs");
    auto floorPipeline = makePipeline(device, *library, "studio_floor_vs", "studio_floor_fs");
    if (!pipeline || !floorPipeline) return nullptr;
    return std::unique_ptr<KivMetal4HeroShowcaseRendererV1040>(new KivMetal4HeroShowcaseRendererV1040(
        std::move(device), std::move(folders), std::move(queue), std::move(pipeline), std::move(floorPipeline)));
}

std::vector<KivHeroKitAuditV1040> KivMetal4HeroShowcaseRendererV1040::auditAndRenderShowcaseProof(
    const std::filesystem::path& outputURL, std::string* pngWhyNot) const {
    // The lambda holds outputURL by reference, which works because renderProof calls it before
    // returning and does not keep it.
    return renderProof(
        outputURL, [&](const plat::Image& image, std::string* why) { return plat::writePNG(image, outputURL, why); }, pngWhyNot);
}

std::vector<KivHeroKitAuditV1040> KivMetal4HeroShowcaseRendererV1040::auditAndRenderShowcaseProof(
    const plat::OpenFolder& folder, const std::filesystem::path& file, std::string* pngWhyNot) const {
    // The joined path serves only to name the file in the failure record; the PNG itself is
    // written through the open folder.
    return renderProof(
        folder.shownAs() / file, [&](const plat::Image& image, std::string* why) { return plat::writePNG(image, folder, file, why); },
        pngWhyNot);
}

std::vector<KivHeroKitAuditV1040> KivMetal4HeroShowcaseRendererV1040::renderProof(
    const std::filesystem::path& outputURL, const std::function<bool(const plat::Image&, std::string*)>& write,
    std::string* pngWhyNot) const {
    // Clearing first keeps an earlier call's reason from being taken for this one's.
    if (pngWhyNot) pngWhyNot->clear();
    std::vector<KivLoadedDVMSv2HeroV1040> meshes;
    for (const auto name : KivBlenderHeroKitCatalogV1040::canonicalFilenames) {
        // A mesh that is absent or fails to decode is skipped, so the audits can number fewer than
        // six and may even be empty; the floor is still drawn.
        if (auto mesh = KivBlenderHeroKitCatalogV1040::loadDVMSv2(name, device, folders_)) meshes.push_back(std::move(*mesh));
    }
    std::vector<KivHeroKitAuditV1040> audits;
    for (const auto& mesh : meshes) audits.push_back(mesh.audit);

    TextureDescriptor colorDescriptor;
    colorDescriptor.format = PixelFormat::bgra8Unorm;
    colorDescriptor.width = kWidth;
    colorDescriptor.height = kHeight;
    colorDescriptor.usage = usageRenderTarget | usageShaderRead;
    // Shared storage lets the CPU read the pixels back once the frame is done.
    colorDescriptor.storageMode = StorageMode::shared;
    colorDescriptor.label = "hero showcase colour";
    // Copying the colour descriptor gives both attachments the same width and height; only the
    // format, usage, storage and label change.
    TextureDescriptor depthDescriptor = colorDescriptor;
    depthDescriptor.format = PixelFormat::depth32Float;
    depthDescriptor.usage = usageRenderTarget;
    depthDescriptor.storageMode = StorageMode::gpuPrivate;
    depthDescriptor.label = "hero showcase depth";
    auto color = device->newTexture(colorDescriptor);
    auto depth = device->newTexture(depthDescriptor);
    // The command buffer is requested only when both textures exist, so the single null check
    // below covers three failures, and the message names the first.
    auto commandBuffer = color && depth ? commandQueue_->commandBuffer() : nullptr;
    if (!commandBuffer) {
        if (pngWhyNot) {
            *pngWhyNot = std::string("nothing was drawn: the ") +
                         (!color ? "colour target" : !depth ? "depth target" : "command buffer") + " could not be made";
        }
        return audits;
    }

    RenderPassDescriptor pass;
    pass.colorAttachments = {RenderPassColorAttachment{color, 0, 0, LoadAction::clear, StoreAction::store, kClearColor}};
    // Depth matters only while the frame is drawn. It is never read back, so its contents may be
    // discarded when the pass ends.
    pass.depthAttachment = RenderPassDepthAttachment{depth, 0, 0, LoadAction::clear, StoreAction::dontCare, 1.0};

    const plat::float4x4 view = makeLookAt(kEye, kTarget, plat::float3(0, 1, 0));
    const plat::float4x4 projection = makePerspective(44.0f, float(kWidth) / float(kHeight), 0.1f, 80.0f);
    // Matrices act on column vectors, so the rightmost applies first: world to camera, then camera
    // to clip space.
    const plat::float4x4 viewProjection = projection * view;
    const plat::float4 camPos(kEye, 1.0f);

    // An injected fault yields the same null as a real failure and so runs through the same throw.
    auto encoder = fault_ == InjectedFault::renderEncoder ? nullptr : commandBuffer->renderCommandEncoder(pass);
    if (!encoder) {
        throw plat::DomainError(kErrorDomain, renderEncoderNotMade, "the showcase frame's render encoder could not be made");
    }
    encoder->setRenderPipelineState(floorPipeline_);
    // The floor's model matrix is the identity, so its first matrix is plain viewProjection. Both
    // pipelines test and write depth, so the floor hides nothing that lies nearer the camera.
    const KivHeroShowcaseUniformsV1040 floorUniforms{viewProjection, plat::float4x4(1.0f), camPos, kSunDir};
    encoder->setVertexBytes(&floorUniforms, sizeof floorUniforms, 1);
    encoder->drawPrimitives(0, 6);
    encoder->setRenderPipelineState(pipeline_);
    for (size_t j = 0; j < meshes.size(); ++j) {
        const auto& row = kPlacements[j];
        const plat::float4x4 model = makeTRS(row.pos, row.rotY, row.scale);
        const KivHeroShowcaseUniformsV1040 uniforms{viewProjection * model, model, camPos, kSunDir};
        encoder->setVertexBytes(&uniforms, sizeof uniforms, 1);
        encoder->setFragmentBytes(&uniforms, sizeof uniforms, 1);
        encoder->setVertexBuffer(meshes[j].vertexBuffer, 0, 0);
        // The cast to 32 bits cannot cut the count: the loader reads at most 256 MiB and the
        // decoder allows four index reads per file byte, which makes 2^30 indices at most.
        encoder->drawIndexedPrimitives(static_cast<uint32_t>(meshes[j].indexCount), meshes[j].indexBuffer, 0);
    }
    encoder->endEncoding();
    commandBuffer->commit();
    // The status and the pixels mean nothing until the GPU has finished, so this wait must stay
    // ahead of both the check and the readback.
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() != CommandBufferStatus::completed) {
        throw plat::DomainError(kErrorDomain, frameFailed, "the showcase frame failed on the GPU: " + commandBuffer->errorText());
    }

    const auto image = fault_ == InjectedFault::readback ? std::nullopt : readOpaqueImage(color);
    if (!image) throw plat::DomainError(kErrorDomain, readbackFailed, "the showcase frame could not be read back");
    // A PNG that cannot be written is not the caller's failure (the audits are the result); why goes to
    // the failure record.
    if (std::string why; !write(*image, &why)) {
        plat::noteFailure("kiv.heroShowcase", outputURL.filename().string() + " not written: " + why);
        // The caller gets the same reason as the failure record, if it asked for one.
        if (pngWhyNot) *pngWhyNot = why;
    }
    return audits;
}

// Builds a right-handed view matrix whose camera looks down its negative z axis. With eye (0,0,5),
// target at the origin and up (0,1,0), the axes come out as the world's own and the translation is
// (0,0,-5), putting the target five units ahead. The eye must differ from the target and up must
// not be parallel to the line between them, or normalising a zero vector gives NaN.
plat::float4x4 KivMetal4HeroShowcaseRendererV1040::makeLookAt(plat::float3 eye, plat::float3 target, plat::float3 up) {
    const plat::float3 z = glm::normalize(eye - target);
    const plat::float3 x = glm::normalize(glm::cross(up, z));
    const plat::float3 y = glm::cross(z, x);
    return plat::float4x4(plat::float4(x.x, y.x, z.x, 0), plat::float4(x.y, y.y, z.y, 0), plat::float4(x.z, y.z, z.z, 0),
                          plat::float4(-glm::dot(x, eye), -glm::dot(y, eye), -glm::dot(z, eye), 1));
}

plat::float4x4 KivMetal4HeroShowcaseRendererV1040::makePerspective(float fovDeg, float aspect, float nearZ, float farZ) {
    // Degrees times pi over 360 is half the angle in radians. For 44 degrees this is 1 / tan(22
    // degrees), about 2.475.
    const float ys = 1.0f / std::tan(fovDeg * plat::kPiF / 360.0f);
    const float xs = ys / aspect;
    // Depth runs from 0 at nearZ to 1 at farZ, in keeping with the clear value of 1.0. The -1 puts
    // the negated view z into w, so points ahead of the camera get a positive w. nearZ and farZ
    // must differ.
    return plat::float4x4(plat::float4(xs, 0, 0, 0), plat::float4(0, ys, 0, 0),
                          plat::float4(0, 0, farZ / (nearZ - farZ), -1),
                          plat::float4(0, 0, nearZ * farZ / (nearZ - farZ), 0));
}

// Scales evenly, turns about the y axis, then moves to pos. With rotY at pi/2 and scale 2, the
// point (1,0,0) lands at pos + (0,0,-2).
plat::float4x4 KivMetal4HeroShowcaseRendererV1040::makeTRS(plat::float3 pos, float rotY, float scale) {
    const float s = std::sin(rotY), c = std::cos(rotY), k = scale;
    return plat::float4x4(plat::float4(c * k, 0, -s * k, 0), plat::float4(0, k, 0, 0), plat::float4(s * k, 0, c * k, 0),
                          plat::float4(pos, 1));
}

bool KivMetal4HeroShowcaseRendererV1040::writeBGRA8TextureToPNG(const std::shared_ptr<Texture>& texture,
                                                                const std::filesystem::path& outputURL,
                                                                std::string* whyNot) {
    const auto refuse = [whyNot](const char* why) {
        if (whyNot) *whyNot = why;
        return false;
    };
    // The format test guards readOpaqueImage, which assumes four bytes a pixel with alpha last;
    // the size test keeps out an empty image.
    if (!texture || texture->width() < 1 || texture->height() < 1 || texture->pixelFormat() != PixelFormat::bgra8Unorm) {
        return refuse("not a BGRA8 texture");
    }
    // The PNG comes out opaque even if the texture held transparency.
    const auto image = readOpaqueImage(texture);
    if (!image) return refuse("the texture could not be read back");
    return plat::writePNG(*image, outputURL, whyNot);
}
