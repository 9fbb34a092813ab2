// The sun's shadow map: which casters it draws (a settled layer kept while nothing in it moves, and the
// moving casters over it) and the depth passes that draw them.
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRendererShared.hpp"

using namespace plat::gpu;
using plat::float4x4;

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
