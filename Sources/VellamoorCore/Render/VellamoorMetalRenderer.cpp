// The renderer, by pass (one class; its member functions are grouped into files by the pass they serve):
//   VellamoorMetalRenderer.cpp         creation, the per-frame pieces (uniforms, instances, targets, ring
//                                      slot) and the frame's order of passes (encodeMultiPassCinemaFrame)
//   VellamoorMetalRendererSetup.cpp    pipelines, samplers, shadow maps, light and instance buffers, the
//                                      lighter index lists, the static terrain, water and number atlas
//   VellamoorMetalRendererShadow.cpp   the sun's shadow map: its plan (settled and moving casters) and passes
//   VellamoorMetalRendererScene.cpp    mesh drawing, the surface-attribute pass and the HDR scene pass,
//                                      the triangle counts of what is drawn
//   VellamoorMetalRendererPost.cpp     full-screen passes (bloom and god rays, cinema composite, upscale)
//                                      and the overlay composite
//   VellamoorMetalRendererFrame.cpp    the frame loop (draw): one frame drawn and presented
//   VellamoorMetalRendererCapture.cpp  the presented-frame copy and offscreen capture
//   VellamoorMetalRendererShared.hpp   what they share: the light slot, the sun's span, the frame context
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRendererShared.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using namespace plat::gpu;
using plat::float3;
using plat::float4;
using plat::float4x4;
using vellamrenderer::kLightSlotBytes;
using vellamrenderer::kSunViewSpan;

namespace {

struct RealmLook {
    float3 sunDirection;
    float3 sunColor;
    float3 zenith;
    float3 horizon;
    float starlight;
    float exposure;
    float lava;
    float godRays;
};

RealmLook realmLook(VellamWorldRealm realm) {
    switch (realm) {
        case VellamWorldRealm::jadeCanopy:
            return {{0.42f, 0.62f, -0.66f}, {1.45f, 1.28f, 0.96f}, {0.10f, 0.34f, 0.42f}, {0.58f, 0.78f, 0.66f}, 0.0f,
                    1.08f, 0.0f, 0.42f};
        case VellamWorldRealm::maharajaGold:
            return {{-0.48f, 0.48f, -0.73f}, {1.65f, 1.06f, 0.58f}, {0.16f, 0.18f, 0.34f}, {0.88f, 0.54f, 0.28f}, 0.15f,
                    1.12f, 0.0f, 0.52f};
        case VellamWorldRealm::obsidianCaldera:
            return {{0.36f, 0.54f, -0.76f}, {1.35f, 0.72f, 0.42f}, {0.08f, 0.06f, 0.10f}, {0.68f, 0.26f, 0.12f}, 0.35f,
                    1.16f, 1.0f, 0.34f};
        case VellamWorldRealm::astralStarlight:
            return {{-0.32f, 0.64f, -0.70f}, {0.78f, 1.05f, 1.38f}, {0.04f, 0.08f, 0.20f}, {0.16f, 0.38f, 0.46f}, 0.95f,
                    1.18f, 0.0f, 0.36f};
    }
    return realmLook(VellamWorldRealm::jadeCanopy);
}

std::shared_ptr<Texture> makeTarget(const std::shared_ptr<Device>& device, PixelFormat format, int width, int height,
                                    const char* label) {
    TextureDescriptor d;
    d.format = format;
    d.width = static_cast<uint32_t>(width);
    d.height = static_cast<uint32_t>(height);
    d.usage = usageShaderRead | usageRenderTarget;
    d.storageMode = StorageMode::gpuPrivate;
    d.label = label;
    return device->newTexture(d);
}

}  // namespace

// ---------------------------------------------------------------- creation

std::unique_ptr<VellamoorMetalRenderer> VellamoorMetalRenderer::create(std::shared_ptr<Device> device,
                                                                       VellamoorWorld& world,
                                                                       std::shared_ptr<VellamoorMeshVault> vault,
                                                                       std::optional<VellamRenderTier> tier) {
    return create(std::move(device), world, std::move(vault), vellamRendererShaderSource(), tier);
}

std::unique_ptr<VellamoorMetalRenderer> VellamoorMetalRenderer::create(std::shared_ptr<Device> device,
                                                                       VellamoorWorld& world,
                                                                       std::shared_ptr<VellamoorMeshVault> vault,
                                                                       std::string_view shaderSource,
                                                                       std::optional<VellamRenderTier> tier) {
    std::unique_ptr<VellamoorMetalRenderer> renderer(new VellamoorMetalRenderer());
    if (!renderer->initialise(std::move(device), world, std::move(vault), shaderSource, tier)) return nullptr;
    return renderer;
}

VellamoorMetalRenderer::~VellamoorMetalRenderer() {
    std::lock_guard lock(sync_->mutex);
    sync_->renderer = nullptr;
}

bool VellamoorMetalRenderer::initialise(std::shared_ptr<Device> device, VellamoorWorld& world,
                                        std::shared_ptr<VellamoorMeshVault> vault, std::string_view shaderSource,
                                        std::optional<VellamRenderTier> tier) {
    canonicalTargetHeights_ = {{"Landmark_RealAlphaOakTree_V2", 7.2f},
                               {"Landmark_RealAlphaPalmTree_V2", 6.8f},
                               {"Hero_BeachRock_V2", 1.75f}};
    sync_->renderer = this;

    if (!device) return false;
    tier_ = tier ? *tier : VellamRenderTier::forDevice(*device);
    commandQueue_ = device->newCommandQueue("renderer");
    if (!commandQueue_) return false;
    device_ = device;
    world_ = &world;
    // A new vault spends a while synthesising its materials on the GPU: it is made on a worker while
    // the program, the atlas and the pipelines below are made, and waited for before its meshes are used.
    std::future<std::shared_ptr<VellamoorMeshVault>> pendingVault;
    if (vault) {
        vault_ = std::move(vault);
    } else {
        pendingVault = std::async(std::launch::async, [device] { return std::make_shared<VellamoorMeshVault>(device); });
    }

    // The lean variant is the same source with one switch defined ahead of it.
    auto library = tier_.leanShading ? device->newLibrary("#define VELLAM_LEAN_SHADING 1\n" + std::string(shaderSource))
                                     : device->newLibrary(shaderSource);
    if (!library || !makeSamplers() || !makeTileNumberAtlas() || !makePointLightBuffer() || !makeShadowMaps() ||
        !makeScenePipelines(*library) || !makePostPipelines(*library)) {
        return false;
    }

    if (pendingVault.valid()) vault_ = pendingVault.get();
    const MeshErrors casterErrors = shadowCasterErrors();
    if (!makeTerrainAndWater() || !makeReducedDetailMeshes(casterErrors) || !makeInstanceRings()) return false;
    findClosedMeshes();
    return makeViewSurfaceLists(casterErrors);
}

// ---------------------------------------------------------------- per-frame pieces

std::pair<double, double> VellamoorMetalRenderer::completedFrameTiming(double previousSmoothedFPS, double gpuSeconds) {
    const double ms = gpuSeconds * 1000.0;
    return {ms, 0.9 * previousSmoothedFPS + 0.1 * 1000.0 / std::max(ms, 1.0)};
}

float4x4 VellamoorMetalRenderer::lookAtRH(float3 eye, float3 target, float3 up) {
    const float3 z = glm::normalize(eye - target);
    const float3 x = glm::normalize(glm::cross(up, z));
    const float3 y = glm::cross(z, x);
    float4x4 m(1.0f);
    m[0] = float4(x.x, y.x, z.x, 0);
    m[1] = float4(x.y, y.y, z.y, 0);
    m[2] = float4(x.z, y.z, z.z, 0);
    m[3] = float4(-glm::dot(x, eye), -glm::dot(y, eye), -glm::dot(z, eye), 1);
    return m;
}

VellamGlobalUniforms VellamoorMetalRenderer::makeGlobalUniforms(float aspectRatio, int64_t pointLightCount) {
    const VellamoorWorld& world = *world_;
    const auto& camera = world.activeCinemaCamera;
    const float t = world.elapsedSeconds;

    const float focal = std::max(camera.focalLengthMm, 14.0f);
    const float fov = 2.0f * std::atan(12.0f / focal);
    const float ys = 1.0f / std::tan(fov / 2.0f);
    const float xs = ys / std::max(aspectRatio, 0.1f);
    float4x4 P(0.0f);
    P[0] = float4(xs, 0, 0, 0);
    P[1] = float4(0, ys, 0, 0);
    P[2] = float4(0, 0, -140.0f / 139.75f, -1);
    P[3] = float4(0, 0, -35.0f / 139.75f, 0);

    const float k = static_cast<float>(world.juiceKernel.trauma);
    const float3 eye = camera.eye + float3(std::sin(43.0f * t) * k * 0.22f, std::cos(51.0f * t) * k * 0.18f, 0.0f);
    const float4x4 viewProj = P * lookAtRH(eye, camera.target, camera.up);

    VellamGlobalUniforms u;
    u.viewProj = viewProj;
    u.prevViewProj = hasPreviousVP_ ? previousViewProj_ : viewProj;
    previousViewProj_ = viewProj;
    hasPreviousVP_ = true;

    const RealmLook look = realmLook(world.realm);
    const float3 d = look.sunDirection / glm::length(look.sunDirection);

    const float4 c = viewProj * float4(eye + 80.0f * d, 1.0f);
    const plat::float2 sunUV =
        c.w > 0.01f ? plat::float2(0.5f + 0.5f * c.x / c.w, 0.5f - 0.5f * c.y / c.w) : plat::float2(0.5f, 0.18f);

    const float4x4 sunView = lookAtRH(44.0f * d + float3(0, 3, 2), float3(0, 3, 2), float3(0, 1, 0));
    float4x4 O(0.0f);
    O[0] = float4(2.0f / kSunViewSpan, 0, 0, 0);
    O[1] = float4(0, 2.0f / kSunViewSpan, 0, 0);
    O[2] = float4(0, 0, -1.0f / 93.0f, 0);
    O[3] = float4(0, 0, -2.0f / 93.0f, 1);

    u.invViewProj = glm::inverse(viewProj);
    u.lightViewProj = O * sunView;
    u.cameraPosAndTime = float4(eye, t);
    u.sunDirAndMist = float4(d, 0.016f);
    u.sunColorAndStarlight = float4(look.sunColor, look.starlight);
    u.skyZenithAndExposure = float4(look.zenith, look.exposure);
    u.skyHorizonAndLava = float4(look.horizon, look.lava);
    u.lensDOFParams = float4(camera.focusDistanceM, camera.fStop, camera.focalLengthMm,
                             world.vcam.anamorphicScopeEnabled ? 1.0f : 0.0f);
    u.sunScreenUVAndGodRay = float4(sunUV, look.godRays, static_cast<float>(pointLightCount));
    u.rippleOriginAndRadius = float4(world.latestRippleOrigin, world.latestRippleRadius);
    u.worldBoundsXZ = float4(0.25f, 140.0f, -0.18f, world.latestRippleAlpha);
    return u;
}

const VellamSceneInstances& VellamoorMetalRenderer::buildFrameInstances(int ringSlot) {
    buildVellamSceneInstances(*world_, *vault_, canonicalTargetHeights_, scene_);
    const float3 eye = world_->activeCinemaCamera.eye;
    auto distance2 = [&](const VellamInstanceGPU& instance) {
        const float3 d = float3(instance.modelMatrix[3]) - eye;
        return glm::dot(d, d);
    };
    if (tier_.frontToBack) {
        // Nearest first within each mesh; the order of instances does not change the picture.
        for (auto& [stem, list] : scene_.instanceMap) {
            std::stable_sort(list.begin(), list.end(), [&](const VellamInstanceGPU& a, const VellamInstanceGPU& b) {
                return distance2(a) < distance2(b);
            });
        }
    }
    auto* ring = static_cast<VellamInstanceGPU*>(instanceRingBuffers_[static_cast<size_t>(ringSlot)]->contents());
    packVellamDrawList(scene_, *vault_, ring, kInstanceCapacity);
    drawOrder_.resize(scene_.drawList.size());
    for (size_t i = 0; i < drawOrder_.size(); ++i) drawOrder_[i] = i;
    if (tier_.frontToBack) {
        // Meshes by their nearest instance.
        std::stable_sort(drawOrder_.begin(), drawOrder_.end(), [&](size_t a, size_t b) {
            return distance2(ring[scene_.drawList[a].firstInstance]) < distance2(ring[scene_.drawList[b].firstInstance]);
        });
    }
    const size_t lightCount = std::min<size_t>(scene_.lights.size(), kMaxPointLights);
    auto* lights = static_cast<uint8_t*>(pointLightBuffer_->contents()) + kLightSlotBytes * static_cast<size_t>(ringSlot);
    std::memcpy(lights, scene_.lights.data(), lightCount * sizeof(VellamPointLightGPU));
    return scene_;
}

void VellamoorMetalRenderer::ensureHDRTargets(int width, int height, bool drawnFrame) {
    const int W = width <= 64 ? 64 : width;
    const int H = height <= 64 ? 64 : height;
    // A capture is looked at still and at full size (store pictures, the live check): its scene is
    // always drawn at the size asked for. Only the view's frames may trade resolution for rate.
    const auto [sceneW, sceneH] = drawnFrame ? tier_.sceneSize(W, H) : std::pair{W, H};
    const int bloomDivisor = drawnFrame ? std::max(2, tier_.viewBloomDivisor) : 2;
    // A capped view scene is also composited at its own size (a quarter of the frame's pixels at the
    // CPU tier's cap) and only then scaled up; captures and uncapped frames composite straight into
    // the frame and keep no such target.
    if (!drawnFrame || (sceneW == W && sceneH == H)) {
        viewPictureTex_.reset();
    } else if (!viewPictureTex_ || viewPictureTex_->width() != static_cast<uint32_t>(sceneW) ||
               viewPictureTex_->height() != static_cast<uint32_t>(sceneH)) {
        viewPictureTex_ = makeTarget(device_, PixelFormat::bgra8Unorm, sceneW, sceneH, "viewPicture");
    }
    if (sceneW == sceneTargetWidth_ && sceneH == sceneTargetHeight_ && bloomDivisor == bloomDivisor_ && hdrColorTex_) {
        return;
    }
    sceneTargetWidth_ = sceneW;
    sceneTargetHeight_ = sceneH;
    bloomDivisor_ = bloomDivisor;
    hdrColorTex_ = makeTarget(device_, PixelFormat::rgba16Float, sceneW, sceneH, "hdrColor");
    sceneDepthTex_ = makeTarget(device_, PixelFormat::depth32Float, sceneW, sceneH, "sceneDepth");
    bloomGodRayTex_ = makeTarget(device_, PixelFormat::rgba16Float, std::max(1, sceneW / bloomDivisor),
                                 std::max(1, sceneH / bloomDivisor), "bloomGodRay");
    gbuffer_.clear();
    if (tier_.deferredShading) {
        for (int i = 0; i < 2; ++i) gbuffer_.push_back(makeTarget(device_, PixelFormat::rgba32Uint, sceneW, sceneH, "gbuffer"));
    }
}

int VellamoorMetalRenderer::takeRingSlot() {
    const int k = frameRingIndex_;
    frameRingIndex_ = (k + 1) % static_cast<int>(instanceRingBuffers_.size());
    return k;
}

void VellamoorMetalRenderer::drawableSizeWillChange(DrawingView&, int, int) {}

// ---------------------------------------------------------------- the four passes

bool VellamoorMetalRenderer::encodeMultiPassCinemaFrame(CommandBuffer& commandBuffer,
                                                        const std::shared_ptr<Texture>& finalColorTexture, int width,
                                                        int height, int ringSlot, bool drawnFrame) {
    const VellamKivPBRAndIBLBank* bank = vault_->pbrBank();
    if (!hdrColorTex_ || !sceneDepthTex_ || !bloomGodRayTex_ || !bank) return false;

    const VellamSceneInstances& scene = buildFrameInstances(ringSlot);
    const VellamGlobalUniforms uniforms =
        makeGlobalUniforms(static_cast<float>(width) / static_cast<float>(std::max(height, 1)),
                           static_cast<int64_t>(scene.lights.size()));
    const bool deferred = tier_.deferredShading && gbuffer_.size() == 2 &&
                          std::all_of(gbuffer_.begin(), gbuffer_.end(), [](const auto& t) { return t != nullptr; });
    const FrameContext frame{commandBuffer,
                             scene,
                             uniforms,
                             *bank,
                             instanceRingBuffers_[static_cast<size_t>(ringSlot)],
                             kLightSlotBytes * static_cast<uint64_t>(ringSlot),
                             ringSlot,
                             drawnFrame,
                             deferred};

    encodeShadowMap(frame);
    if (deferred) encodeSurfacePass(frame);
    encodeHDRScenePass(frame);
    // Bloom and god rays at half the scene's size (or less) from the HDR scene and its depth.
    encodeFullScreenPass(frame, bloomGodRayTex_, bloomAndGodRayPSO_, {hdrColorTex_, sceneDepthTex_});
    // Cinema composite of the HDR scene and its bloom into the 8-bit target; a capped view scene's at its
    // own size, then scaled up to the frame.
    const bool scaledUp = drawnFrame && viewPictureTex_;
    const auto& compositeTarget = scaledUp ? viewPictureTex_ : finalColorTexture;
    const float4 framePixelsPerTargetPixel(
        static_cast<float>(finalColorTexture->width()) / static_cast<float>(compositeTarget->width()),
        static_cast<float>(finalColorTexture->height()) / static_cast<float>(compositeTarget->height()), 0.0f, 0.0f);
    encodeFullScreenPass(frame, compositeTarget, cinemaCompositePSO_, {hdrColorTex_, sceneDepthTex_, bloomGodRayTex_},
                         &framePixelsPerTargetPixel);
    if (scaledUp) {
        encodeFullScreenPass(frame, finalColorTexture, viewUpscalePSO_, {viewPictureTex_});
        ++viewUpscalePasses_;
    }

    if (overlayImage) {
        const VellamOverlayLayer layer = overlayImage(width, height);
        const plat::Image* image = layer.image;
        if (image && image->width == width && image->height == height && image->isWellFormed() &&
            image->order == plat::PixelOrder::bgra) {
            encodeOverlayImage(commandBuffer, finalColorTexture, layer, ringSlot);
        }
    }
    if (onOverlay) onOverlay(commandBuffer, finalColorTexture, width, height);
    return true;
}
