// The renderer's setup: its pipelines, samplers, shadow maps, light and instance buffers, the lighter
// index lists of heavy meshes, and the static terrain, water and tile-number atlas.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/Draw2D/Font.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamMeshClosure.hpp"
#include "VellamoorCore/Render/VellamMeshDetail.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRendererShared.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using namespace plat::gpu;
using plat::float3;
using vellamrenderer::kLightSlotBytes;
using vellamrenderer::kSunViewSpan;

namespace {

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
    plat::draw2d::checkRoomForText();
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
