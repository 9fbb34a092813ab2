// The scene's passes: mesh drawing with its index lists and face culling, the surface attributes of the
// deferred tiers and the HDR scene (sky, terrain, meshes, water); the triangle counts of what they draw.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRendererShared.hpp"

using namespace plat::gpu;

// Draws the scene's geometry, either shaded directly or in two steps. On deferred frames
// encodeSurfacePass must be encoded first: it fills the attribute targets and the depth that
// encodeHDRScenePass then loads and lights. Otherwise the HDR pass clears the depth and shades
// terrain and meshes itself. Both passes draw meshes through drawMeshes, which hands each entry of
// the draw list to drawMeshInstances, where the index list and the culling are chosen. The
// triangle counts at the end repeat that choice of list and must change along with it.
void VellamoorMetalRenderer::drawMeshes(RenderEncoder& encoder, const FrameContext& frame,
                                        const std::vector<size_t>& order, MeshDrawOptions options) const {
    for (const size_t index : order) {
        const auto& draw = frame.scene.drawList[index];
        drawMeshInstances(encoder, draw, options, 0, draw.instanceCount);
    }
    // The cull mode stays set on the encoder, so it is put back for the terrain and water that may
    // follow.
    if (options.cullClosed) encoder.setCullMode(CullMode::none);
}

// Draws count instances of one draw, starting at its instance first: with firstInstance 40, first
// 3 and count 2, instances 43 and 44. The caller must have bound the pipeline and the instance
// buffer, and resets the cull mode afterwards.
void VellamoorMetalRenderer::drawMeshInstances(RenderEncoder& encoder, const VellamSceneDraw& draw,
                                               MeshDrawOptions options, int64_t first, int64_t count) const {
    if (!draw.mesh->vertexBuffer || !draw.mesh->indexBuffer || draw.mesh->indexCount <= 0 || count <= 0) return;
    if (options.cullClosed) {
        // Mirroring instances turn every face over; a draw that mixes both kinds shows both sides.
        const auto closed = closedMeshFront_.find(draw.mesh.get());
        const bool cull = closed != closedMeshFront_.end() && draw.handedness != 0 && !drawBackFaces_;
        // Set on both outcomes, because the draw before may have left culling on.
        encoder.setCullMode(cull ? CullMode::back : CullMode::none);
        if (cull) {
            // A mirrored draw (negative handedness) swaps the winding: a clockwise front gives
            // true == false, so counter-clockwise; a counter-clockwise front gives false == false,
            // so clockwise.
            const bool clockwise = (closed->second == Winding::clockwise) == (draw.handedness > 0);
            encoder.setFrontFacingWinding(clockwise ? Winding::clockwise : Winding::counterClockwise);
        }
    }
    encoder.setVertexBuffer(draw.mesh->vertexBuffer, 0, 0);
    // The first list that is both asked for and present wins: view surface, shadow caster, reduced
    // detail, then the mesh's own. A mesh without the special list falls through to the next. Each
    // list indexes the same vertex buffer, so only the indices change.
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
// Deferred tiers: the surface attributes of terrain and meshes, nearest first.
void VellamoorMetalRenderer::encodeSurfacePass(const FrameContext& frame) {
    RenderPassDescriptor pass;
    for (const auto& target : gbuffer_) {
        // Pixels that no surface covers keep undefined values; the lighting draw skips them by
        // their depth.
        pass.colorAttachments.push_back({target, 0, 0, LoadAction::dontCare, StoreAction::store, {0, 0, 0, 0}});
    }
    // Stored because the HDR pass loads this depth instead of drawing the geometry again.
    pass.depthAttachment = RenderPassDepthAttachment{sceneDepthTex_, 0, 0, LoadAction::clear, StoreAction::store, 1.0};
    if (auto encoder = frame.commandBuffer.renderCommandEncoder(pass)) {
        encoder->setVertexBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        encoder->setFragmentBytes(&frame.uniforms, sizeof frame.uniforms, 1);
        encoder->setRenderPipelineState(gbufferMeshPSO_);
        encoder->setVertexBuffer(frame.ring, 0, 2);
        // When drawnFrame is false, the view-surface lists are left out and closed meshes are
        // culled whatever the tier says.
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
        // Slots 0 to 5 hold the shadow map, the atlas and the material textures, so the attribute
        // targets start at 6.
        for (size_t i = 0; i < gbuffer_.size(); ++i) encoder->setFragmentTexture(gbuffer_[i], static_cast<uint32_t>(6 + i));
    }
    // The light buffer has one region per ring slot; the offset picks where this frame reads.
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
        // Both triangles lie at depth 1.0 and split the pixels between them. Where a surface left
        // 0.6, lighting passes (1.0 > 0.6) and the sky fails; where the cleared 1.0 remains,
        // lighting fails and the sky passes with less-or-equal.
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
        // This sky pipeline passes every depth test and writes no depth, so it has to come first:
        // drawn later it would cover the scene.
        encoder->setRenderPipelineState(skyHDRPSO_);
        encoder->drawPrimitives(0, 3);
        drawTerrain();
        drawInstances();
    }

    // Water comes last in every order. It blends over the colour already there and tests depth
    // without writing it, so terrain drawn afterwards would paint over it.
    encoder->setRenderPipelineState(waterHDRPSO_);
    encoder->setVertexBuffer(waterVB_, 0, 0);
    encoder->drawIndexedPrimitives(6, waterIB_, 0);
    encoder->endEncoding();
}
// Counts one instance as drawn without a special list: a mesh of 9000 indices with a reduced list
// of 3000 gives 1000, not 3000.
int64_t VellamoorMetalRenderer::drawnTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto reduced = reducedDetail_.find(&mesh);
    return reduced != reducedDetail_.end() ? reduced->second.indexCount / 3 : mesh.indexCount / 3;
}

// Falls back as drawMeshInstances does: casters, then the reduced list, then the full mesh.
int64_t VellamoorMetalRenderer::viewShadowTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto caster = shadowCasters_.find(&mesh);
    return caster != shadowCasters_.end() ? caster->second.indexCount / 3 : drawnTriangleCount(mesh);
}

// Tells whether the mesh can be culled at all. A given draw may still show both sides, for mixed
// handedness or when drawBackFaces_ is set.
bool VellamoorMetalRenderer::skipsBackFaces(const VellamLoadedMesh& mesh) const {
    return device_->supportsCullControl() && closedMeshFront_.contains(&mesh);
}

// Holds for draws that ask for view surfaces; without such a list the count is that of the
// ordinary draw.
int64_t VellamoorMetalRenderer::viewSurfaceTriangleCount(const VellamLoadedMesh& mesh) const {
    const auto surface = viewSurfaces_.find(&mesh);
    return surface != viewSurfaces_.end() ? surface->second.indexCount / 3 : drawnTriangleCount(mesh);
}
