// The renderer: making its pipelines, samplers and targets, the static terrain, water and number atlas,
// the passes of a frame (shadow map, surface attributes, HDR scene, bloom, composite, overlay) and the
// frame loop with its offscreen capture; one file because every step reads the same pipelines and targets.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <span>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/ScopeExit.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamMeshClosure.hpp"
#include "VellamoorCore/Render/VellamMeshDetail.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using namespace plat::gpu;
using plat::float3;
using plat::float4;
using plat::float4x4;

namespace {

constexpr uint64_t kLightSlotBytes = 512;  // 16 lights of 32 bytes
// Width and height in metres of the sun's orthographic view, which the shadow map covers.
constexpr float kSunViewSpan = 47.0f;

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

// How a pipeline's colour output meets what its target holds.
enum class Blend { none, straightAlphaOver, premultipliedOver };

// One render pipeline, its depth state baked in.
struct PipelineRecipe {
    PipelineRecipe(const char* vertexFunction, const char* fragmentFunction)
        : vertex(vertexFunction), fragment(fragmentFunction) {}
    PipelineRecipe& colour(PixelFormat format) {
        colours.push_back(format);
        return *this;
    }
    PipelineRecipe& blended(Blend how) {
        blend = how;
        return *this;
    }
    PipelineRecipe& depthTest(CompareFunction compare) {
        depthCompare = compare;
        return *this;
    }
    PipelineRecipe& depthWrite() {
        writesDepth = true;
        return *this;
    }
    PipelineRecipe& named(std::string name) {
        label = std::move(name);
        return *this;
    }

    const char* vertex;
    const char* fragment;  // none: a depth-only pass
    std::vector<PixelFormat> colours;
    Blend blend = Blend::none;                    // alike for every colour attachment
    std::optional<CompareFunction> depthCompare;  // none: no depth attachment
    bool writesDepth = false;
    std::string label;  // the fragment function's name (else the vertex function's) when empty
};

// Nothing when a function is missing from the program or the pipeline cannot be made.
std::shared_ptr<RenderPipeline> newPipeline(Device& device, const Library& library, const PipelineRecipe& recipe) {
    RenderPipelineDescriptor d;
    d.vertexFunction = library.newFunction(recipe.vertex);
    if (!d.vertexFunction) return nullptr;
    if (recipe.fragment) {
        d.fragmentFunction = library.newFunction(recipe.fragment);
        if (!d.fragmentFunction) return nullptr;
    }
    for (const PixelFormat format : recipe.colours) {
        ColorAttachmentFormat c;
        c.format = format;
        if (recipe.blend != Blend::none) {
            c.blendingEnabled = true;
            c.sourceRGBBlendFactor =
                recipe.blend == Blend::straightAlphaOver ? BlendFactor::sourceAlpha : BlendFactor::one;
            c.destinationRGBBlendFactor = BlendFactor::oneMinusSourceAlpha;
            c.sourceAlphaBlendFactor = BlendFactor::one;
            c.destinationAlphaBlendFactor = BlendFactor::oneMinusSourceAlpha;
        }
        d.colorAttachments.push_back(c);
    }
    if (recipe.depthCompare) {
        d.depthAttachmentFormat = PixelFormat::depth32Float;
        d.depthCompareFunction = *recipe.depthCompare;
        d.depthWriteEnabled = recipe.writesDepth;
    }
    d.label = !recipe.label.empty() ? recipe.label : recipe.fragment ? recipe.fragment : recipe.vertex;
    return device.newRenderPipeline(d);
}

// Named fonts of the design mapped to the faces Linux ships.
struct FontFace {
    const char* family;
    PangoWeight weight;
};
FontFace fontFaceFor(std::string_view name) {
    if (name == "AvenirNext-Heavy") return {"Noto Sans", PANGO_WEIGHT_ULTRABOLD};
    return {"Noto Sans", PANGO_WEIGHT_NORMAL};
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

bool VellamoorMetalRenderer::makeSamplers() {
    // Depth cannot be filtered linearly everywhere: the shadow comparison and the depth reads of the
    // post passes sample the nearest texel (the 12-tap disk keeps the shadows soft).
    SamplerDescriptor aniso;
    aniso.minFilter = aniso.magFilter = SamplerFilter::linear;
    aniso.mipFilter = SamplerMipFilter::linear;
    // A CPU device (lavapipe) pays for every anisotropic tap in software: its tier filters the
    // material arrays trilinearly.
    aniso.maxAnisotropy = device_->supportsAnisotropy() ? std::max(1u, tier_.maxAnisotropy) : 1;
    aniso.addressModeS = aniso.addressModeT = SamplerAddressMode::repeat;
    SamplerDescriptor clamp;
    clamp.minFilter = clamp.magFilter = SamplerFilter::linear;
    SamplerDescriptor compare;
    compare.compareFunction = CompareFunction::lessEqual;
    SamplerDescriptor nearest;
    anisoRepeatSampler_ = device_->newSampler(aniso);
    linearClampSampler_ = device_->newSampler(clamp);
    shadowCompareSampler_ = device_->newSampler(compare);
    nearestClampSampler_ = device_->newSampler(nearest);
    return anisoRepeatSampler_ && linearClampSampler_ && shadowCompareSampler_ && nearestClampSampler_;
}

bool VellamoorMetalRenderer::makeTileNumberAtlas() {
    TextureDescriptor d;
    d.format = PixelFormat::bgra8Unorm;
    d.width = d.height = kAtlasSize;
    d.usage = usageShaderRead;
    d.storageMode = StorageMode::shared;
    d.label = "tileNumberAtlas";
    tileNumberAtlasTexture_ = device_->newTexture(d);
    if (!tileNumberAtlasTexture_) return false;
    const auto bytes = drawTileNumberAtlas();
    return tileNumberAtlasTexture_->replaceRegion({0, 0, kAtlasSize, kAtlasSize}, 0, 0, bytes.data(), kAtlasSize * 4);
}

bool VellamoorMetalRenderer::makePointLightBuffer() {
    // One 16-light region per ring slot.
    pointLightBuffer_ = device_->newBuffer(kLightSlotBytes * kFramesInFlight, StorageMode::shared, "pointLights");
    if (!pointLightBuffer_) return false;
    std::memset(pointLightBuffer_->contents(), 0, pointLightBuffer_->length());
    return true;
}

bool VellamoorMetalRenderer::makeShadowMaps() {
    TextureDescriptor d;
    d.format = PixelFormat::depth32Float;
    d.width = d.height = tier_.shadowMapSize;
    d.usage = usageShaderRead | usageRenderTarget;
    d.storageMode = StorageMode::gpuPrivate;
    d.label = "shadowDepth";
    shadowDepthTexture_ = device_->newTexture(d);
    if (!shadowDepthTexture_) return false;
    if (!tier_.reuseShadowMap) return true;
    d.label = "settledShadowDepth";
    settledShadowTexture_ = device_->newTexture(d);
    return settledShadowTexture_ != nullptr;
}

bool VellamoorMetalRenderer::makeScenePipelines(const Library& library) {
    const PixelFormat hdr = PixelFormat::rgba16Float;
    const CompareFunction leq = CompareFunction::lessEqual;
    const char* post = "vs_fullscreen_post";
    auto make = [&](std::shared_ptr<RenderPipeline>& pipeline, const PipelineRecipe& recipe) {
        pipeline = newPipeline(*device_, library, recipe);
        return pipeline != nullptr;
    };
    if (!make(shadowPSO_, PipelineRecipe("vs_vellam_shadow", nullptr).depthTest(leq).depthWrite()) ||
        !make(skyHDRPSO_, PipelineRecipe(post, "fs_vellam_sky_hdr").colour(hdr).depthTest(CompareFunction::always)) ||
        !make(terrainHDRPSO_,
              PipelineRecipe("vs_vellam_terrain", "fs_vellam_pbr_hdr").colour(hdr).depthTest(leq).depthWrite()) ||
        !make(meshInstancedHDRPSO_,
              PipelineRecipe("vs_vellam_instanced", "fs_vellam_pbr_hdr").colour(hdr).depthTest(leq).depthWrite())) {
        return false;
    }
    if (tier_.deferredShading) {
        // Surface attributes, packed into two targets of four words.
        auto gbuffer = [&](const char* vertex) {
            return PipelineRecipe(vertex, "fs_vellam_gbuffer")
                .colour(PixelFormat::rgba32Uint)
                .colour(PixelFormat::rgba32Uint)
                .depthTest(leq)
                .depthWrite()
                .named(std::string(vertex) + ".gbuffer");
        };
        if (!make(gbufferTerrainPSO_, gbuffer("vs_vellam_terrain")) ||
            !make(gbufferMeshPSO_, gbuffer("vs_vellam_instanced")) ||
            // Only where something nearer than the sky wrote depth (the triangle lies at the far end).
            !make(deferredLightingPSO_, PipelineRecipe(post, "fs_vellam_deferred_pbr_hdr")
                                            .colour(hdr)
                                            .depthTest(CompareFunction::greater))) {
            return false;
        }
    }
    if ((tier_.frontToBack || tier_.deferredShading) &&
        !make(skyBehindPSO_, PipelineRecipe(post, "fs_vellam_sky_hdr").colour(hdr).depthTest(leq))) {
        return false;
    }
    return make(waterHDRPSO_, PipelineRecipe("vs_vellam_water", "fs_vellam_water_hdr")
                                  .colour(hdr)
                                  .blended(Blend::straightAlphaOver)
                                  .depthTest(leq));
}

bool VellamoorMetalRenderer::makePostPipelines(const Library& library) {
    const char* post = "vs_fullscreen_post";
    bloomAndGodRayPSO_ = newPipeline(*device_, library,
                                     PipelineRecipe(post, "fs_extract_bloom_and_godrays").colour(PixelFormat::rgba16Float));
    cinemaCompositePSO_ = newPipeline(*device_, library,
                                      PipelineRecipe(post, "fs_cinema_dof_bloom_composite").colour(PixelFormat::bgra8Unorm));
    overlayPSO_ = newPipeline(
        *device_, library,
        PipelineRecipe(post, "fs_overlay_composite").colour(PixelFormat::bgra8Unorm).blended(Blend::premultipliedOver));
    viewUpscalePSO_ = newPipeline(*device_, library, PipelineRecipe(post, "fs_view_upscale").colour(PixelFormat::bgra8Unorm));
    // The overlay's upload buffer and texture of each ring slot are made when first needed.
    overlayStaging_.resize(kFramesInFlight);
    overlayTextures_.resize(kFramesInFlight);
    overlayRevisions_.resize(kFramesInFlight);
    return bloomAndGodRayPSO_ && cinemaCompositePSO_ && overlayPSO_ && viewUpscalePSO_;
}

bool VellamoorMetalRenderer::makeTerrainAndWater() {
    auto upload = [&](const std::pair<std::vector<VellamGPUVertex>, std::vector<uint32_t>>& mesh, const char* name,
                      std::shared_ptr<Buffer>& vertexBuffer, std::shared_ptr<Buffer>& indexBuffer) {
        const auto& [vertices, indices] = mesh;
        vertexBuffer = device_->newBuffer(vertices.data(), vertices.size() * sizeof(VellamGPUVertex),
                                          StorageMode::shared, std::string(name) + "VB");
        indexBuffer = device_->newBuffer(indices.data(), indices.size() * 4, StorageMode::shared, std::string(name) + "IB");
        return vertexBuffer && indexBuffer;
    };
    const auto terrain = buildTerrainMesh();
    terrainIndexCount_ = static_cast<int64_t>(terrain.second.size());
    return upload(terrain, "terrain", terrainVB_, terrainIB_) && upload(buildWaterMesh(), "water", waterVB_, waterIB_);
}

bool VellamoorMetalRenderer::keepIndexList(std::map<const VellamLoadedMesh*, ReducedDetail>& lists,
                                           const VellamLoadedMesh& mesh, const std::vector<uint32_t>& indices,
                                           const std::string& label) {
    auto buffer = device_->newBuffer(indices.data(), indices.size() * 4, StorageMode::shared, label);
    if (!buffer) return false;
    lists[&mesh] = {std::move(buffer), static_cast<uint32_t>(indices.size())};
    return true;
}

std::span<const uint32_t> VellamoorMetalRenderer::drawnIndices(const VellamLoadedMesh& mesh) const {
    const auto reduced = reducedDetail_.find(&mesh);
    if (reduced == reducedDetail_.end()) return mesh.indices;
    return {static_cast<const uint32_t*>(reduced->second.indexBuffer->contents()), reduced->second.indexCount};
}

bool VellamoorMetalRenderer::makeReducedDetailMeshes(const MeshErrors& casterErrors) {
    // Lighter index lists for the heavy meshes where the tier asks for them (1 % of a mesh's size is
    // well under a pixel at the board's distances).
    if (tier_.meshTriangleShare >= 1.0f && tier_.shadowCasterShare >= 1.0f) return true;
    for (const auto& [stem, mesh] : vault_->meshes()) {
        if (!mesh || mesh->triangleCount <= tier_.reducedDetailAbove) continue;
        const auto indices = vellamReducedDetailIndices(*mesh, tier_.meshTriangleShare, 0.01f);
        if (!indices.empty() && !keepIndexList(reducedDetail_, *mesh, indices, stem + ".reduced")) return false;
        // The view's casters simplify the surface as it is drawn: casters that strayed from it by more
        // than the error bound would shadow that very surface where it should be lit.
        const auto error = casterErrors.find(stem);
        if (error == casterErrors.end()) continue;
        const auto& drawn = indices.empty() ? mesh->indices : indices;
        const auto casters = vellamShadowCasterIndices(*mesh, drawn, tier_.shadowCasterShare, error->second);
        if (!casters.empty() && !keepIndexList(shadowCasters_, *mesh, casters, stem + ".shadow")) return false;
    }
    return true;
}

VellamoorMetalRenderer::MeshErrors VellamoorMetalRenderer::shadowCasterErrors() const {
    MeshErrors errors;
    if (tier_.shadowCasterShare >= 1.0f && tier_.viewSurfaceShare >= 1.0f) return errors;
    // A caster's surface may move by half a shadow-map texel at the largest scale its mesh is drawn
    // with now: inside the shadow filter's disk, far below the depth offset of its comparison, with
    // room for an instance drawn up to twice as large later.
    const float texel = kSunViewSpan / static_cast<float>(std::max(tier_.shadowMapSize, 1u));
    VellamSceneInstances scene;
    buildVellamSceneInstances(*world_, *vault_, canonicalTargetHeights_, scene);
    for (const auto& [stem, instances] : scene.instanceMap) {
        float scale = 0.0f;
        for (const auto& instance : instances) {
            for (int axis = 0; axis < 3; ++axis) {
                scale = std::max(scale, glm::length(float3(instance.modelMatrix[axis])));
            }
        }
        if (scale > 0.0f && std::isfinite(scale)) errors[stem] = 0.5f * texel / scale;
    }
    return errors;
}

void VellamoorMetalRenderer::findClosedMeshes() {
    std::vector<float3> positions;
    for (const auto& [stem, mesh] : vault_->meshes()) {
        if (!mesh) continue;
        positions.clear();
        for (const auto& v : mesh->vertices) positions.emplace_back(v.posAndPad);
        // The camera does not mirror: a face turns on screen as it does seen from outside.
        const VellamSurfaceClosure closure = vellamSurfaceClosure(positions, drawnIndices(*mesh));
        if (closure == VellamSurfaceClosure::open) continue;
        closedMeshFront_[mesh.get()] =
            closure == VellamSurfaceClosure::clockwiseOutside ? Winding::clockwise : Winding::counterClockwise;
    }
}

bool VellamoorMetalRenderer::makeViewSurfaceLists(const MeshErrors& errors) {
    // Only solids: a closed surface has no two-sided cards whose twin faces the welded list would drop,
    // and its welded seams move no silhouette. The bound is the casters' (half a shadow-map texel),
    // under half a pixel of the capped scene at the board's distances.
    if (tier_.viewSurfaceShare >= 1.0f) return true;
    for (const auto& [stem, mesh] : vault_->meshes()) {
        if (!mesh || !closedMeshFront_.contains(mesh.get())) continue;
        const auto error = errors.find(stem);
        if (error == errors.end()) continue;
        const auto drawnList = drawnIndices(*mesh);
        const std::vector<uint32_t> drawn(drawnList.begin(), drawnList.end());
        const auto surface = vellamShadowCasterIndices(*mesh, drawn, tier_.viewSurfaceShare, error->second);
        if (!surface.empty() && !keepIndexList(viewSurfaces_, *mesh, surface, stem + ".viewSurface")) return false;
    }
    return true;
}

bool VellamoorMetalRenderer::makeInstanceRings() {
    for (int i = 0; i < kFramesInFlight; ++i) {
        auto ring = device_->newBuffer(static_cast<uint64_t>(kInstanceCapacity) * sizeof(VellamInstanceGPU),
                                       StorageMode::shared, "instanceRing" + std::to_string(i));
        if (!ring) return false;
        instanceRingBuffers_.push_back(std::move(ring));
    }
    return true;
}

// ---------------------------------------------------------------- static geometry and atlas

std::pair<std::vector<VellamGPUVertex>, std::vector<uint32_t>> VellamoorMetalRenderer::buildTerrainMesh() {
    std::vector<VellamGPUVertex> vertices;
    vertices.reserve(61 * 61);
    for (int n = 0; n <= 60; ++n) {
        for (int i = 0; i <= 60; ++i) {
            const float x = (2.0f * static_cast<float>(i) / 60.0f - 1.0f) * 44.0f;
            const float z = (2.0f * static_cast<float>(n) / 60.0f - 1.0f) * 44.0f;
            const float h = VellamoorWorld::islandTerrainHeightAt(x, z);
            const float3 normal = glm::normalize(float3(h - VellamoorWorld::islandTerrainHeightAt(x + 0.35f, z), 0.35f,
                                                        h - VellamoorWorld::islandTerrainHeightAt(x, z + 0.35f)));
            const plat::float2 uv(static_cast<float>(i) / 60.0f * 12.0f, static_cast<float>(n) / 60.0f * 12.0f);
            const float W = std::clamp((17.2f - std::sqrt(x * x + (0.85f * z) * (0.85f * z))) / 3.0f, 0.0f, 1.0f);
            const float3 colour = float3(0.16f, 0.32f, 0.16f) + W * float3(0.18f, -0.14f, -0.06f);
            vertices.emplace_back(float3(x, h, z), normal, uv, colour, 0.75f - 0.52f * W, 0.06f, 0.0f);
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(21600);
    for (uint32_t n = 0; n < 60; ++n) {
        for (uint32_t i = 0; i < 60; ++i) {
            const uint32_t u = n * 61 + i;
            indices.insert(indices.end(), {u, u + 61, u + 1, u + 1, u + 61, u + 62});
        }
    }
    return {std::move(vertices), std::move(indices)};
}

std::pair<std::vector<VellamGPUVertex>, std::vector<uint32_t>> VellamoorMetalRenderer::buildWaterMesh() {
    const float3 colour(0.08f, 0.32f, 0.28f);
    const float3 up(0, 1, 0);
    std::vector<VellamGPUVertex> vertices{
        {{-62, -0.18f, -62}, up, {0, 0}, colour, 0.06f, 0.2f, 0},
        {{62, -0.18f, -62}, up, {1, 0}, colour, 0.06f, 0.2f, 0},
        {{62, -0.18f, 62}, up, {1, 1}, colour, 0.06f, 0.2f, 0},
        {{-62, -0.18f, 62}, up, {0, 1}, colour, 0.06f, 0.2f, 0},
    };
    return {std::move(vertices), {0, 2, 1, 0, 3, 2}};
}

std::vector<uint8_t> VellamoorMetalRenderer::drawTileNumberAtlas() {
    constexpr int kSize = static_cast<int>(kAtlasSize);
    constexpr double kCell = 102.4;
    std::vector<uint8_t> bytes(static_cast<size_t>(kSize) * kSize * 4, 0);
    // Cairo's ARGB32 is premultiplied, alpha in the high byte of a native (little-endian) word: the
    // BGRA memory order the texture takes.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(bytes.data(), CAIRO_FORMAT_ARGB32, kSize, kSize, kSize * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return bytes;
    }
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    const FontFace face = fontFaceFor("AvenirNext-Heavy");
    pango_font_description_set_family(font, face.family);
    pango_font_description_set_weight(font, face.weight);
    // Points of a bitmap context are its pixels.
    pango_font_description_set_absolute_size(font, 42.0 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);

    const double ebony[4] = {0.16, 0.11, 0.06, 1.0};
    const double gold[4] = {0.92, 0.68, 0.16, 1.0};
    for (int k = 0; k < 100; ++k) {
        const double left = (k % 10) * kCell;
        const double top = (k / 10) * kCell;  // row 0 at the top of the image
        cairo_set_source_rgba(cr, gold[0], gold[1], gold[2], gold[3]);
        cairo_set_line_width(cr, 2.4);
        cairo_rectangle(cr, left + 10, top + 10, 82.4, 82.4);
        cairo_stroke(cr);

        const std::string text = std::to_string(k + 1);
        pango_layout_set_text(layout, text.c_str(), -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double w = static_cast<double>(logical.width) / PANGO_SCALE;
        const double h = static_cast<double>(logical.height) / PANGO_SCALE;
        const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        // The line's baseline sits (cell - h) / 2 + 4 above the cell's bottom edge.
        const double baselineY = top + kCell - ((kCell - h) / 2 + 4);
        const double x = left + (kCell - w) / 2 - static_cast<double>(logical.x) / PANGO_SCALE;
        const double* colour = k == 99 ? gold : ebony;
        cairo_set_source_rgba(cr, colour[0], colour[1], colour[2], colour[3]);
        cairo_move_to(cr, x, baselineY - baseline);
        pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return bytes;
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

// What every pass of one frame reads.
struct VellamoorMetalRenderer::FrameContext {
    CommandBuffer& commandBuffer;
    const VellamSceneInstances& scene;
    const VellamGlobalUniforms& uniforms;
    const VellamKivPBRAndIBLBank& bank;
    const std::shared_ptr<Buffer>& ring;  // this frame's instance records
    uint64_t lightOffset;                 // this frame's lights in the point-light buffer
    int ringSlot;
    bool drawnFrame;
    bool deferred;
};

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

void VellamoorMetalRenderer::drawMeshes(RenderEncoder& encoder, const FrameContext& frame,
                                        const std::vector<size_t>& order, MeshDrawOptions options) const {
    for (const size_t index : order) {
        const auto& draw = frame.scene.drawList[index];
        drawMeshInstances(encoder, draw, options, 0, draw.instanceCount);
    }
    if (options.cullClosed) encoder.setCullMode(CullMode::none);
}

void VellamoorMetalRenderer::drawMeshInstances(RenderEncoder& encoder, const VellamSceneDraw& draw,
                                               MeshDrawOptions options, int64_t first, int64_t count) const {
    if (!draw.mesh->vertexBuffer || !draw.mesh->indexBuffer || draw.mesh->indexCount <= 0 || count <= 0) return;
    if (options.cullClosed) {
        // Mirroring instances turn every face over; a draw that mixes both kinds shows both sides.
        const auto closed = closedMeshFront_.find(draw.mesh.get());
        const bool cull = closed != closedMeshFront_.end() && draw.handedness != 0 && !drawBackFaces_;
        encoder.setCullMode(cull ? CullMode::back : CullMode::none);
        if (cull) {
            const bool clockwise = (closed->second == Winding::clockwise) == (draw.handedness > 0);
            encoder.setFrontFacingWinding(clockwise ? Winding::clockwise : Winding::counterClockwise);
        }
    }
    encoder.setVertexBuffer(draw.mesh->vertexBuffer, 0, 0);
    auto indexBuffer = draw.mesh->indexBuffer;
    auto indexCount = static_cast<uint32_t>(draw.mesh->indexCount);
    if (auto surface = viewSurfaces_.find(draw.mesh.get()); options.viewSurfaces && surface != viewSurfaces_.end()) {
        indexBuffer = surface->second.indexBuffer;
        indexCount = surface->second.indexCount;
    } else if (auto caster = shadowCasters_.find(draw.mesh.get()); options.shadowCasters && caster != shadowCasters_.end()) {
        indexBuffer = caster->second.indexBuffer;
        indexCount = caster->second.indexCount;
    } else if (auto reduced = reducedDetail_.find(draw.mesh.get()); reduced != reducedDetail_.end()) {
        indexBuffer = reduced->second.indexBuffer;
        indexCount = reduced->second.indexCount;
    }
    encoder.drawIndexedPrimitives(indexCount, indexBuffer, 0, static_cast<uint32_t>(count), 0,
                                  static_cast<uint32_t>(draw.firstInstance + first));
}

// The sun's shadow map first: only the instanced meshes cast shadows.
void VellamoorMetalRenderer::encodeShadowMap(const FrameContext& frame) {
    if (!tier_.reuseShadowMap) {
        allShadowCasters_.clear();
        for (const size_t index : drawOrder_) allShadowCasters_.push_back({index, 0, frame.scene.drawList[index].instanceCount});
        encodeShadowPass(frame, shadowDepthTexture_, LoadAction::clear, allShadowCasters_);
        ++shadowMapRenders_;
        return;
    }
    const ShadowPlan& plan = planShadowMap(frame.uniforms, frame.ringSlot, frame.drawnFrame);
    // An empty settled layer is neither cleared nor copied: the map is cleared in its own pass instead.
    if (plan.settled.empty()) {
        if (plan.drawMap) encodeShadowPass(frame, shadowDepthTexture_, LoadAction::clear, plan.moving);
        return;
    }
    if (plan.drawSettled) encodeShadowPass(frame, settledShadowTexture_, LoadAction::clear, plan.settled);
    if (plan.drawMap) {
        if (auto blit = frame.commandBuffer.blitCommandEncoder()) {
            blit->copyTexture(settledShadowTexture_, shadowDepthTexture_);
            blit->endEncoding();
        }
        if (!plan.moving.empty()) encodeShadowPass(frame, shadowDepthTexture_, LoadAction::load, plan.moving);
    }
}

void VellamoorMetalRenderer::encodeShadowPass(const FrameContext& frame, const std::shared_ptr<Texture>& target,
                                              LoadAction load, const std::vector<ShadowRun>& runs) {
    RenderPassDescriptor pass;
    pass.depthAttachment = RenderPassDepthAttachment{target, 0, 0, load, StoreAction::store, 1.0};
    if (auto encoder = frame.commandBuffer.renderCommandEncoder(pass)) {
        encoder->setRenderPipelineState(shadowPSO_);
        encoder->setDepthBias(0.0025f, 1.8f, 0.02f);
        encoder->setVertexBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        encoder->setVertexBuffer(frame.ring, 0, 2);
        // View frames draw the shadow-only lists; captures the meshes as the scene draws them.
        for (const ShadowRun& run : runs) {
            drawMeshInstances(*encoder, frame.scene.drawList[run.draw], {.shadowCasters = frame.drawnFrame}, run.first,
                              run.count);
            shadowInstancesDrawn_ += run.count;
        }
        encoder->endEncoding();
    }
}

// Deferred tiers: the surface attributes of terrain and meshes, nearest first.
void VellamoorMetalRenderer::encodeSurfacePass(const FrameContext& frame) {
    RenderPassDescriptor pass;
    for (const auto& target : gbuffer_) {
        pass.colorAttachments.push_back({target, 0, 0, LoadAction::dontCare, StoreAction::store, {0, 0, 0, 0}});
    }
    pass.depthAttachment = RenderPassDepthAttachment{sceneDepthTex_, 0, 0, LoadAction::clear, StoreAction::store, 1.0};
    if (auto encoder = frame.commandBuffer.renderCommandEncoder(pass)) {
        encoder->setVertexBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        encoder->setFragmentBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        encoder->setRenderPipelineState(gbufferMeshPSO_);
        encoder->setVertexBuffer(frame.ring, 0, 2);
        drawMeshes(*encoder, frame, drawOrder_,
                   {.viewSurfaces = frame.drawnFrame, .cullClosed = !frame.drawnFrame || tier_.cullClosedMeshesInView});
        encoder->setRenderPipelineState(gbufferTerrainPSO_);
        encoder->setVertexBuffer(terrainVB_, 0, 0);
        encoder->drawIndexedPrimitives(static_cast<uint32_t>(terrainIndexCount_), terrainIB_, 0);
        encoder->endEncoding();
    }
}

// The HDR scene, which samples the shadow map: sky, terrain, meshes, water.
void VellamoorMetalRenderer::encodeHDRScenePass(const FrameContext& frame) {
    RenderPassDescriptor pass;
    pass.colorAttachments.push_back({hdrColorTex_, 0, 0, LoadAction::clear, StoreAction::store, {0.04, 0.08, 0.07, 1.0}});
    pass.depthAttachment = RenderPassDepthAttachment{
        sceneDepthTex_, 0, 0, frame.deferred ? LoadAction::load : LoadAction::clear, StoreAction::store, 1.0};
    auto encoder = frame.commandBuffer.renderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setVertexBytes(&frame.uniforms, sizeof frame.uniforms, 1);
    encoder->setFragmentBytes(&frame.uniforms, sizeof frame.uniforms, 1);
    if (frame.deferred) {
        for (size_t i = 0; i < gbuffer_.size(); ++i) encoder->setFragmentTexture(gbuffer_[i], static_cast<uint32_t>(6 + i));
    }
    encoder->setFragmentBuffer(pointLightBuffer_, frame.lightOffset, 2);
    encoder->setFragmentTexture(shadowDepthTexture_, 0);
    encoder->setFragmentTexture(tileNumberAtlasTexture_, 1);
    encoder->setFragmentTexture(frame.bank.albedoArray, 2);
    encoder->setFragmentTexture(frame.bank.normalArray, 3);
    encoder->setFragmentTexture(frame.bank.ormArray, 4);
    encoder->setFragmentTexture(frame.bank.hdriEnvTexture, 5);
    encoder->setFragmentSampler(shadowCompareSampler_, 0);
    encoder->setFragmentSampler(anisoRepeatSampler_, 1);
    encoder->setFragmentSampler(linearClampSampler_, 2);
    if (frame.deferred) encoder->setFragmentSampler(nearestClampSampler_, 3);

    auto drawTerrain = [&] {
        encoder->setRenderPipelineState(terrainHDRPSO_);
        encoder->setVertexBuffer(terrainVB_, 0, 0);
        encoder->drawIndexedPrimitives(static_cast<uint32_t>(terrainIndexCount_), terrainIB_, 0);
    };
    auto drawInstances = [&] {
        encoder->setRenderPipelineState(meshInstancedHDRPSO_);
        encoder->setVertexBuffer(frame.ring, 0, 2);
        drawMeshes(*encoder, frame, drawOrder_,
                   {.viewSurfaces = frame.drawnFrame, .cullClosed = !frame.drawnFrame || tier_.cullClosedMeshesInView});
    };
    if (frame.deferred) {
        encoder->setRenderPipelineState(deferredLightingPSO_);
        encoder->drawPrimitives(0, 3);
        encoder->setRenderPipelineState(skyBehindPSO_);
        encoder->drawPrimitives(0, 3);
    } else if (tier_.frontToBack) {
        // Nearest first; the sky (at the far end of depth) then fills only what nothing covered.
        drawInstances();
        drawTerrain();
        encoder->setRenderPipelineState(skyBehindPSO_);
        encoder->drawPrimitives(0, 3);
    } else {
        encoder->setRenderPipelineState(skyHDRPSO_);
        encoder->drawPrimitives(0, 3);
        drawTerrain();
        drawInstances();
    }

    encoder->setRenderPipelineState(waterHDRPSO_);
    encoder->setVertexBuffer(waterVB_, 0, 0);
    encoder->drawIndexedPrimitives(6, waterIB_, 0);
    encoder->endEncoding();
}

void VellamoorMetalRenderer::encodeFullScreenPass(const FrameContext& frame, const std::shared_ptr<Texture>& target,
                                                  const std::shared_ptr<RenderPipeline>& pipeline,
                                                  std::initializer_list<std::shared_ptr<Texture>> inputs,
                                                  const float4* framePixelsPerTargetPixel) {
    RenderPassDescriptor pass;
    pass.colorAttachments.push_back({target, 0, 0, LoadAction::dontCare, StoreAction::store, {0, 0, 0, 1}});
    if (auto encoder = frame.commandBuffer.renderCommandEncoder(pass)) {
        encoder->setRenderPipelineState(pipeline);
        encoder->setFragmentBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        if (framePixelsPerTargetPixel) encoder->setFragmentBytes(framePixelsPerTargetPixel, sizeof(float4), 3);
        uint32_t slot = 0;
        for (const auto& input : inputs) encoder->setFragmentTexture(input, slot++);
        encoder->setFragmentSampler(linearClampSampler_, 0);
        encoder->setFragmentSampler(nearestClampSampler_, kVellamNearestClampSamplerSlot);
        encoder->drawPrimitives(0, 3);
        encoder->endEncoding();
    }
}

int64_t VellamoorMetalRenderer::drawnTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto reduced = reducedDetail_.find(&mesh);
    return reduced != reducedDetail_.end() ? reduced->second.indexCount / 3 : mesh.indexCount / 3;
}

int64_t VellamoorMetalRenderer::viewShadowTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto caster = shadowCasters_.find(&mesh);
    return caster != shadowCasters_.end() ? caster->second.indexCount / 3 : drawnTriangleCount(mesh);
}

bool VellamoorMetalRenderer::skipsBackFaces(const VellamLoadedMesh& mesh) const {
    return device_->supportsCullControl() && closedMeshFront_.contains(&mesh);
}

int64_t VellamoorMetalRenderer::viewSurfaceTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto surface = viewSurfaces_.find(&mesh);
    return surface != viewSurfaces_.end() ? surface->second.indexCount / 3 : drawnTriangleCount(mesh);
}

const VellamoorMetalRenderer::ShadowPlan& VellamoorMetalRenderer::planShadowMap(const VellamGlobalUniforms& uniforms,
                                                                                int ringSlot, bool drawnFrame) {
    // The map shows the casters in their rest pose (the lean shadow program leaves out the vertex
    // animation), so what it shows follows from the sun and each instance's matrix.
    auto hashBytes = [](uint64_t key, const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            key = (key ^ word) * 0x100000001b3ull;
            key ^= key >> 29;
        }
        for (; i < length; ++i) key = (key ^ bytes[i]) * 0x100000001b3ull;
        return key;
    };
    constexpr uint64_t kSeed = 0xcbf29ce484222325ull;
    const auto* ring = static_cast<const VellamInstanceGPU*>(instanceRingBuffers_[static_cast<size_t>(ringSlot)]->contents());

    ShadowPlan& plan = shadowPlan_;
    plan.drawSettled = plan.drawMap = false;
    plan.settled.clear();
    plan.moving.clear();
    const uint64_t planned = ++shadowPlans_;
    // View frames and captures draw different caster lists (see encodeShadowPass): a layer drawn with
    // one set never stands in for the other.
    const uint64_t casterSet = drawnFrame && !shadowCasters_.empty() ? 1 : 0;
    uint64_t settledKey = hashBytes(kSeed, &uniforms.lightViewProj, sizeof uniforms.lightViewProj);
    settledKey = hashBytes(settledKey, &casterSet, sizeof casterSet);
    uint64_t movingKey = hashBytes(kSeed, &casterSet, sizeof casterSet);
    uint64_t settledSum = 0, movingSum = 0;
    for (const size_t index : drawOrder_) {
        const auto& draw = scene_.drawList[index];
        const auto count = static_cast<size_t>(std::max<int64_t>(draw.instanceCount, 0));
        CasterStillness& still = casterStillness_[draw.mesh.get()];
        still.planned = planned;
        // A mesh whose instance count changed starts over: every instance counts as moving.
        const bool known = still.matrices.size() == count;
        still.nextMatrices.resize(count);
        still.nextStillFrames.resize(count);
        still.found.assign(count, 0);
        const void* mesh = draw.mesh.get();
        const uint64_t meshKey = hashBytes(kSeed, &mesh, sizeof mesh);
        for (size_t i = 0; i < count; ++i) {
            const float4x4& matrix = ring[draw.firstInstance + static_cast<int64_t>(i)].modelMatrix;
            // The nearest-first order swaps neighbours as the camera moves: an instance is found again
            // where it stood last frame, looking outward from its own place (each one found once, so
            // that one moving onto another's place does not take over its count).
            int stillFrames = 0;
            for (size_t step = 0; known && step < 2 * count; ++step) {
                const size_t j = step % 2 == 0 ? i + step / 2 : i - (step + 1) / 2;
                if (j >= count || still.found[j]) continue;  // past either end (unsigned), or taken
                if (still.matrices[j] == matrix) {
                    still.found[j] = 1;
                    // Counted only up to the threshold: an instance that never moves must not overflow the count.
                    stillFrames = std::min(still.stillFrames[j] + 1, tier_.shadowSettleFrames);
                    break;
                }
            }
            still.nextMatrices[i] = matrix;
            still.nextStillFrames[i] = stillFrames;
            // An instance joins the settled layer once it has stood still for a while: one that moves
            // now and then (a serpent's coil, a rippling tile) stays with the moving casters rather
            // than making the settled layer be drawn again each time it starts or stops.
            const bool settled = stillFrames >= tier_.shadowSettleFrames;
            // Each layer's key sums its instances' keys: the same instances in another order draw the
            // same layer.
            uint64_t instanceKey = hashBytes(meshKey, &matrix, sizeof matrix);
            instanceKey = (instanceKey ^ (instanceKey >> 31)) * 0x9e3779b97f4a7c15ull;
            (settled ? settledSum : movingSum) += instanceKey ^ (instanceKey >> 29);
            // Consecutive instances of one layer are drawn together.
            auto& runs = settled ? plan.settled : plan.moving;
            if (!runs.empty() && runs.back().draw == index && runs.back().first + runs.back().count == static_cast<int64_t>(i)) {
                ++runs.back().count;
            } else {
                runs.push_back({index, static_cast<int64_t>(i), 1});
            }
        }
        std::swap(still.matrices, still.nextMatrices);
        std::swap(still.stillFrames, still.nextStillFrames);
    }
    std::erase_if(casterStillness_, [&](const auto& entry) { return entry.second.planned != planned; });
    settledKey = hashBytes(settledKey, &settledSum, sizeof settledSum);
    movingKey = hashBytes(movingKey, &movingSum, sizeof movingSum);

    plan.drawSettled = !settledShadowValid_ || settledKey != settledShadowKey_;
    const uint64_t mapKey = hashBytes(settledKey, &movingKey, sizeof movingKey);
    const bool sunMoved = !shadowValid_ || uniforms.lightViewProj != shadowLightViewProj_;
    plan.drawMap = plan.drawSettled || !shadowValid_ || mapKey != shadowKey_;
    // Drawn frames may keep moving casters' shadows a frame behind while the sun stays; a capture
    // always shows them where they are.
    if (plan.drawMap && !plan.drawSettled && drawnFrame && !sunMoved &&
        framesSinceShadow_ + 1 < tier_.shadowRefreshFrames) {
        plan.drawMap = false;
    }
    if (plan.drawSettled) {
        ++settledShadowRenders_;
        settledShadowValid_ = true;
        settledShadowKey_ = settledKey;
    }
    if (!plan.drawMap) {
        ++framesSinceShadow_;
        return plan;
    }
    shadowValid_ = true;
    shadowKey_ = mapKey;
    shadowLightViewProj_ = uniforms.lightViewProj;
    framesSinceShadow_ = 0;
    ++shadowMapRenders_;
    return plan;
}

void VellamoorMetalRenderer::encodeOverlayImage(CommandBuffer& commandBuffer, const std::shared_ptr<Texture>& target,
                                                const VellamOverlayLayer& layer, int ringSlot) {
    const plat::Image& image = *layer.image;
    const size_t slot = static_cast<size_t>(ringSlot);
    const uint64_t rowBytes = uint64_t(image.stride());
    const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
    auto& staging = overlayStaging_[slot];
    auto& texture = overlayTextures_[slot];
    if (!staging || staging->length() != rowBytes * h) {
        staging = device_->newBuffer(rowBytes * h, StorageMode::shared, "overlayStaging");
    }
    if (!texture || texture->width() != w || texture->height() != h) {
        TextureDescriptor d;
        d.format = PixelFormat::bgra8Unorm;
        d.width = w;
        d.height = h;
        d.usage = usageShaderRead;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = "overlay";
        texture = device_->newTexture(d);
        overlayRevisions_[slot].reset();
    }
    if (!staging || !texture) return;
    // The slot's texture is not read by any frame in flight now; it needs new pixels only when the
    // overlay changed since this slot last took it.
    if (overlayRevisions_[slot] != layer.revision) {
        std::memcpy(staging->contents(), image.pixels.data(), image.pixels.size());
        auto blit = commandBuffer.blitCommandEncoder();
        if (!blit) return;
        blit->copyBufferToTexture(staging, 0, rowBytes, texture, 0, 0, {0, 0, w, h});
        blit->endEncoding();
        overlayRevisions_[slot] = layer.revision;
    }
    RenderPassDescriptor pass;
    pass.colorAttachments.push_back({target, 0, 0, LoadAction::load, StoreAction::store, {0, 0, 0, 1}});
    if (auto encoder = commandBuffer.renderCommandEncoder(pass)) {
        encoder->setRenderPipelineState(overlayPSO_);
        encoder->setFragmentTexture(texture, 0);
        encoder->setFragmentSampler(nearestClampSampler_, 0);
        encoder->drawPrimitives(0, 3);
        encoder->endEncoding();
    }
}

// ---------------------------------------------------------------- frame loop and offscreen capture

void VellamoorMetalRenderer::draw(DrawingView& view) {
    beginFrame(steadyClockSeconds());

    sync_->inFlight.acquire();
    // The slot goes back on every way out but the one that hands it to the frame's completion: a step
    // that throws must not leave later frames and captures waiting for it.
    plat::ScopeExit slotBack([sync = sync_] { sync->inFlight.release(); });
    auto commandBuffer = commandQueue_->commandBuffer();
    auto drawable = commandBuffer ? view.currentDrawable() : nullptr;
    if (!commandBuffer || !drawable) return;
    const int width = static_cast<int>(drawable->texture()->width());
    const int height = static_cast<int>(drawable->texture()->height());
    ensureHDRTargets(width, height, true);

    const auto t0 = std::chrono::steady_clock::now();
    const int slot = takeRingSlot();
    const bool encoded = encodeMultiPassCinemaFrame(*commandBuffer, drawable->texture(), width, height, slot, true);
    if (!encoded) {
        // Nothing was drawn into the image: the window keeps its last frame rather than showing this one.
        plat::noteFailure("vellam.renderer", "a frame was not drawn: its targets or the material bank are missing");
        return;
    }
    if (wantsPresentedFrames && onPresentedFrame && wantsPresentedFrames()) {
        copyPresentedFrame(*commandBuffer, drawable->texture(), slot, std::chrono::steady_clock::now());
    }
    std::weak_ptr<FrameSync> weakSync = sync_;
    commandBuffer->addCompletedHandler([weakSync, t0](CommandBuffer&) {
        auto sync = weakSync.lock();
        if (!sync) return;
        std::lock_guard lock(sync->mutex);
        VellamoorMetalRenderer* renderer = sync->renderer;
        if (!renderer) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto [ms, fps] = completedFrameTiming(renderer->smoothedFPS_.load(std::memory_order_relaxed), seconds);
        renderer->lastRenderFrameMs_.store(ms, std::memory_order_relaxed);
        renderer->smoothedFPS_.store(fps, std::memory_order_relaxed);
        sync->inFlight.release();
    });
    commandBuffer->presentDrawable(std::move(drawable));
    commandBuffer->commit();
    slotBack.dismiss();  // the completed handler gives it back
}

void VellamoorMetalRenderer::copyPresentedFrame(CommandBuffer& commandBuffer, const std::shared_ptr<Texture>& target, int slot,
                                                std::chrono::steady_clock::time_point shownAt) {
    const uint32_t w = target->width(), h = target->height();
    const uint64_t bytesPerRow = 4ull * w;
    if (presentedReadback_.size() < size_t(kFramesInFlight)) presentedReadback_.resize(size_t(kFramesInFlight));
    auto& readback = presentedReadback_[size_t(slot)];
    if (!readback || readback->length() != bytesPerRow * h) {
        readback = device_->newBuffer(bytesPerRow * h, StorageMode::shared, "presentedPixels");
        if (!readback) return;
    }
    auto blit = commandBuffer.blitCommandEncoder();
    if (!blit) return;
    blit->copyTextureToBuffer(target, 0, 0, {0, 0, w, h}, readback, 0, bytesPerRow);
    blit->endEncoding();
    // The slot's buffer is not reused before this frame completes (the in-flight semaphore), so the
    // handler reads it without a copy of the pointer's contents racing a later frame.
    commandBuffer.addCompletedHandler([readback, w, h, bytesPerRow, shownAt, sink = onPresentedFrame](CommandBuffer& done) {
        if (done.status() != CommandBufferStatus::completed) return;
        const auto* bytes = static_cast<const uint8_t*>(readback->contents());
        auto image = plat::Image::fromRows(int(w), int(h), bytesPerRow, {bytes, size_t(readback->length())}, plat::PixelOrder::bgra,
                                           plat::AlphaMode::opaque);
        if (image) sink(std::move(*image), shownAt);
    });
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreenRetinaFrame(int width, int height) {
    return renderOffscreen(width, height, false);
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreenViewFrame(int width, int height) {
    return renderOffscreen(width, height, true);
}

VellamOffscreenFrame VellamoorMetalRenderer::renderOffscreen(int width, int height, bool viewPath) {
    if (width <= 0 || height <= 0) return {};
    ensureHDRTargets(width, height, viewPath);
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    const uint64_t bytesPerRow = 4ull * w;
    // Captures wait for their own completion, so one target and readback buffer serve them all.
    if (!offscreenTarget_ || offscreenTarget_->width() != w || offscreenTarget_->height() != h) {
        TextureDescriptor d;
        d.format = PixelFormat::bgra8Unorm;
        d.width = w;
        d.height = h;
        d.usage = usageShaderRead | usageRenderTarget;
        d.storageMode = StorageMode::gpuPrivate;
        d.label = "offscreenFrame";
        offscreenTarget_ = device_->newTexture(d);
        offscreenReadback_ = device_->newBuffer(bytesPerRow * h, StorageMode::shared, "offscreenPixels");
    }
    auto target = offscreenTarget_;
    auto readback = offscreenReadback_;
    if (!target || !readback) {
        offscreenTarget_.reset();
        offscreenReadback_.reset();
        return {};
    }
    auto commandBuffer = commandQueue_->commandBuffer();
    if (!commandBuffer) return {};

    // A capture writes a ring slot like a drawn frame, so it also waits for that slot to be free, and
    // gives it back however the encoding ends.
    VellamOffscreenFrame frame;
    {
        sync_->inFlight.acquire();
        const plat::ScopeExit slotBack([sync = sync_] { sync->inFlight.release(); });
        const int slot = takeRingSlot();
        const auto t0 = std::chrono::steady_clock::now();
        const bool encoded = encodeMultiPassCinemaFrame(*commandBuffer, target, width, height, slot, viewPath);
        if (encoded) {
            if (auto blit = commandBuffer->blitCommandEncoder()) {
                blit->copyTextureToBuffer(target, 0, 0, {0, 0, w, h}, readback, 0, bytesPerRow);
                blit->endEncoding();
            }
        } else {
            std::memset(readback->contents(), 0, readback->length());
        }
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        frame.gpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    if (commandBuffer->status() != CommandBufferStatus::completed) return frame;
    const auto* bytes = static_cast<const uint8_t*>(readback->contents());
    frame.image = plat::Image::fromRows(width, height, bytesPerRow, {bytes, size_t(readback->length())}, plat::PixelOrder::bgra,
                                        plat::AlphaMode::opaque);
    return frame;
}
