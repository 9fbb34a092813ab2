// The renderer's device tiers: which tier a device gets, the capped scene size, reduced-detail
// meshes, and frames of both tiers side by side (the full look stays tested on a CPU device too),
// including the shadow map that the CPU tier keeps between frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamMeshDetail.hpp"
#include "VellamoorCore/Render/VellamPictureDifference.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "RenderedBoardSuite.hpp"

namespace {

class RendererTierTest : public MeshVaultSuite {
protected:
    static std::unique_ptr<VellamoorWorld> makeWorld() {
        auto world = std::make_unique<VellamoorWorld>(0x71E5u, device_);
        world->convergeCameraImmediately();
        for (int i = 0; i < 30; ++i) world->step(1.0f / 60.0f);
        return world;
    }
    // The second of two captures, so both carry a real previous frame.
    static plat::Image capture(VellamoorMetalRenderer& renderer, int w, int h) {
        (void)renderer.renderOffscreenRetinaFrame(w, h);
        auto frame = renderer.renderOffscreenRetinaFrame(w, h);
        EXPECT_TRUE(frame.image.has_value());
        return frame.image ? *frame.image : plat::Image{};
    }
    static double meanAbsDifference(const plat::Image& a, const plat::Image& b) {
        double sum = 0;
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                for (int c = 0; c < 3; ++c) sum += std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]);
            }
        }
        return sum / (3.0 * a.width * a.height);
    }

};

TEST(RendererTier, CpuTierLightensEveryCostAndFullTierIsTheDesign) {
    const auto full = VellamRenderTier::full();
    EXPECT_EQ(full.maxAnisotropy, 8u);
    EXPECT_EQ(full.shadowMapSize, 2048u);
    EXPECT_FALSE(full.leanShading || full.deferredShading || full.frontToBack || full.reuseShadowMap);
    EXPECT_EQ(full.meshTriangleShare, 1.0f);
    EXPECT_EQ(full.shadowCasterShare, 1.0f);
    EXPECT_EQ(full.viewSurfaceShare, 1.0f);
    EXPECT_EQ(full.maxScenePixels, 0);
    const auto cpu = VellamRenderTier::cpu();
    EXPECT_NE(cpu, full);
    EXPECT_LT(cpu.shadowMapSize, full.shadowMapSize);
    EXPECT_LT(cpu.meshTriangleShare, 1.0f);
    EXPECT_LT(cpu.shadowCasterShare, 1.0f);
    EXPECT_LT(cpu.viewSurfaceShare, 1.0f);
    EXPECT_GT(cpu.maxScenePixels, 0);
}

TEST(RendererTier, SceneSizeStaysWithinThePixelBudget) {
    VellamRenderTier tier;
    tier.maxScenePixels = 1000 * 500;
    struct Case {
        int w, h, sceneW, sceneH;
    };
    for (const Case c : {Case{1000, 500, 1000, 500}, Case{640, 480, 640, 480}, Case{2000, 1000, 1000, 500},
                         Case{2266, 1488, 872, 573}, Case{4000, 64, 4000, 64}, Case{100000, 64, 7812, 64},
                         Case{64, 100000, 64, 7812}}) {
        const auto [w, h] = tier.sceneSize(c.w, c.h);
        EXPECT_EQ(w, c.sceneW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.sceneH) << c.w << "x" << c.h;
        EXPECT_GE(w, 64);
        EXPECT_GE(h, 64);
        if (int64_t(c.w) * c.h > tier.maxScenePixels) {
            EXPECT_LE(int64_t(w) * h, tier.maxScenePixels);
        }
    }
    EXPECT_EQ(VellamRenderTier::full().sceneSize(5000, 4000), (std::pair{5000, 4000}));
}

TEST_F(RendererTierTest, DeviceGetsTheTierOfItsKind) {
    const bool cpu = device_->properties().deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    EXPECT_EQ(VellamRenderTier::forDevice(*device_), cpu ? VellamRenderTier::cpu() : VellamRenderTier::full());
}

TEST_F(RendererTierTest, ReducedDetailUsesTheMeshOwnVerticesAndFewerTriangles) {
    auto tile = vault_->mesh("Vellam_ZigguratTile_V1");
    if (!tile) GTEST_SKIP() << "no bundle meshes";
    const auto reduced = vellamReducedDetailIndices(*tile, 0.25f, 0.01f);
    ASSERT_FALSE(reduced.empty());
    EXPECT_EQ(reduced.size() % 3, 0u);
    EXPECT_LE(reduced.size() * 4, tile->indices.size() * 3);
    const std::set<uint32_t> original(tile->indices.begin(), tile->indices.end());
    for (const uint32_t i : reduced) ASSERT_TRUE(original.count(i)) << i;
    // Nothing is spared at full share, and a share of nothing makes no mesh.
    EXPECT_TRUE(vellamReducedDetailIndices(*tile, 1.0f, 0.01f).empty());
    EXPECT_TRUE(vellamReducedDetailIndices(*tile, 0.0f, 0.01f).empty());
    // An index past the vertices is refused rather than read.
    VellamLoadedMesh broken("broken", 1, 0, 3, {tile->vertices[0], tile->vertices[1], tile->vertices[2]},
                            {0, 1, 2, 0, 2, 7}, tile->minBounds, tile->maxBounds, false, false);
    EXPECT_TRUE(vellamReducedDetailIndices(broken, 0.5f, 0.5f).empty());
}

// A mesh whose triangles each have corners of their own: a seam along every edge, as on a faceted
// or painted mesh.
VellamLoadedMesh facetedMesh(const std::vector<std::array<plat::float3, 3>>& triangles) {
    std::vector<VellamGPUVertex> vertices;
    plat::float3 lo(1e9f), hi(-1e9f);
    for (const auto& triangle : triangles) {
        const plat::float3 n = glm::cross(triangle[1] - triangle[0], triangle[2] - triangle[0]);
        for (const auto& p : triangle) {
            VellamGPUVertex v;
            v.posAndPad = plat::float4(p, 1.0f);
            v.normAndPad = plat::float4(n, 0.0f);
            vertices.push_back(v);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    }
    std::vector<uint32_t> indices(vertices.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
    const auto count = static_cast<int64_t>(vertices.size());
    return VellamLoadedMesh("faceted", 1, 0, count, std::move(vertices), std::move(indices), lo, hi, false, true);
}

// A grid of rows x columns quads over `at(u, v)` (u, v in [0, 1]), two triangles each; `twoSided`
// adds each triangle again facing the other way, as a leaf card seen from both sides.
template <class Surface>
VellamLoadedMesh facetedGrid(int rows, int columns, bool twoSided, Surface at) {
    std::vector<std::array<plat::float3, 3>> triangles;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            auto p = [&](int dr, int dc) {
                return at(static_cast<float>(r + dr) / static_cast<float>(rows),
                          static_cast<float>(c + dc) / static_cast<float>(columns));
            };
            for (const auto& t : {std::array{p(0, 0), p(1, 0), p(1, 1)}, std::array{p(0, 0), p(1, 1), p(0, 1)}}) {
                triangles.push_back(t);
                if (twoSided) triangles.push_back({t[0], t[2], t[1]});
            }
        }
    }
    return facetedMesh(triangles);
}

// Which cells of an n x n grid over the square of half-width `half` across `direction` the triangles
// cover, seen along `direction` (a cell counts when its centre is covered).
std::vector<bool> silhouetteCells(const VellamLoadedMesh& mesh, const std::vector<uint32_t>& indices,
                                  plat::float3 direction, float half, int n) {
    const plat::float3 d = glm::normalize(direction);
    const plat::float3 up = std::abs(d.y) < 0.9f ? plat::float3(0, 1, 0) : plat::float3(1, 0, 0);
    const plat::float3 u = glm::normalize(glm::cross(d, up));
    const plat::float3 w = glm::cross(d, u);
    std::vector<bool> covered(static_cast<size_t>(n) * n, false);
    auto project = [&](uint32_t i) {
        const plat::float3 p(mesh.vertices[i].posAndPad);
        return plat::float2((glm::dot(p, u) + half) / (2 * half) * n, (glm::dot(p, w) + half) / (2 * half) * n);
    };
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const plat::float2 a = project(indices[t]), b = project(indices[t + 1]), c = project(indices[t + 2]);
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area == 0.0f) continue;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const plat::float2 p(x + 0.5f, y + 0.5f);
                auto edge = [&](plat::float2 e0, plat::float2 e1) {
                    return ((e1.x - e0.x) * (p.y - e0.y) - (e1.y - e0.y) * (p.x - e0.x)) / area;
                };
                if (edge(a, b) >= 0 && edge(b, c) >= 0 && edge(c, a) >= 0) {
                    covered[static_cast<size_t>(y) * n + x] = true;
                }
            }
        }
    }
    return covered;
}

TEST(RendererTier, ShadowCasterListWeldsSeamsAndKeepsTheSilhouette) {
    const auto sphere = facetedGrid(48, 96, false, [](float u, float v) {
        const float theta = 3.14159265f * u, phi = 6.28318531f * v;
        return plat::float3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    });
    // A bent card seen from both sides: welded, each triangle lies over its twin.
    const auto leaf = facetedGrid(24, 24, true, [](float u, float v) {
        const float x = 2 * u - 1, z = 2 * v - 1;
        return plat::float3(x, 0.25f * x * x, 0.6f * z);
    });
    struct Case {
        const char* name;
        const VellamLoadedMesh& mesh;
        size_t mostIndices;
    };
    for (const Case& c :
         {Case{"sphere", sphere, sphere.indices.size() / 10}, Case{"leaf", leaf, leaf.indices.size() / 10}}) {
        SCOPED_TRACE(c.name);
        // Seams everywhere: the surface list cannot save anything, the shadow list most of it.
        EXPECT_TRUE(vellamReducedDetailIndices(c.mesh, 0.05f, 0.01f).empty());
        const auto casters = vellamShadowCasterIndices(c.mesh, c.mesh.indices, 0.05f, 0.01f);
        ASSERT_FALSE(casters.empty());
        EXPECT_EQ(casters.size() % 3, 0u);
        EXPECT_LE(casters.size(), c.mostIndices);
        plat::float3 lo(1e9f), hi(-1e9f);
        for (const uint32_t i : casters) {
            ASSERT_LT(i, c.mesh.vertices.size());
            lo = glm::min(lo, plat::float3(c.mesh.vertices[i].posAndPad));
            hi = glm::max(hi, plat::float3(c.mesh.vertices[i].posAndPad));
        }
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(lo[axis], c.mesh.minBounds[axis], 0.02f) << axis;
            EXPECT_NEAR(hi[axis], c.mesh.maxBounds[axis], 0.02f) << axis;
        }
        // Seen from any side, the shadow it casts is the mesh's up to a rim about the error bound wide
        // (2 % of the sphere's disc); a torn or collapsed list leaves holes far larger.
        for (const plat::float3& direction :
             {plat::float3(0, 1, 0), plat::float3(1, 0.2f, 0.3f), plat::float3(-0.4f, 0.62f, -0.66f)}) {
            const auto full = silhouetteCells(c.mesh, c.mesh.indices, direction, 1.1f, 160);
            const auto simple = silhouetteCells(c.mesh, casters, direction, 1.1f, 160);
            int inFull = 0, differ = 0;
            for (size_t i = 0; i < full.size(); ++i) {
                inFull += full[i];
                differ += full[i] != simple[i];
            }
            EXPECT_GT(inFull, 1000);
            EXPECT_LT(differ, inFull * 3 / 100) << direction.x << "," << direction.y << "," << direction.z;
        }
    }
    // Nothing at full share, and malformed lists or bounds are refused rather than read.
    EXPECT_TRUE(vellamShadowCasterIndices(sphere, sphere.indices, 1.0f, 0.01f).empty());
    EXPECT_TRUE(vellamShadowCasterIndices(sphere, sphere.indices, 0.05f, -1.0f).empty());
    EXPECT_TRUE(vellamShadowCasterIndices(sphere, sphere.indices, 0.05f, std::nanf("")).empty());
    const auto pastTheEnd = static_cast<uint32_t>(sphere.vertices.size());
    EXPECT_TRUE(vellamShadowCasterIndices(sphere, {0, 1, 2, 0, 2, pastTheEnd}, 0.5f, 0.5f).empty());
    EXPECT_TRUE(vellamShadowCasterIndices(sphere, {0, 1}, 0.5f, 0.5f).empty());
}

TEST_F(RendererTierTest, BothTiersDrawTheSameBoard) {
    auto world = makeWorld();
    auto full = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::full());
    auto cpu = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
    ASSERT_TRUE(full && cpu);
    EXPECT_EQ(full->tier(), VellamRenderTier::full());
    EXPECT_EQ(full->shadowDepthTexture()->width(), 2048u);
    EXPECT_EQ(cpu->shadowDepthTexture()->width(), 1024u);
    if (auto tile = vault_->mesh("Vellam_ZigguratTile_V1")) {
        EXPECT_EQ(full->drawnTriangleCount(*tile), tile->triangleCount);
        EXPECT_LT(cpu->drawnTriangleCount(*tile), tile->triangleCount);
        EXPECT_EQ(full->viewShadowTriangleCount(*tile), tile->triangleCount);
        EXPECT_LT(cpu->viewShadowTriangleCount(*tile) * 2, cpu->drawnTriangleCount(*tile));
        // A solid: the view draws it from its welded list, about half the triangles captures draw.
        EXPECT_EQ(full->viewSurfaceTriangleCount(*tile), tile->triangleCount);
        EXPECT_LT(cpu->viewSurfaceTriangleCount(*tile) * 10, cpu->drawnTriangleCount(*tile) * 6);
        EXPECT_GT(cpu->viewSurfaceTriangleCount(*tile) * 10, cpu->drawnTriangleCount(*tile) * 3);
    }
    // Leaf cards are not closed: the view keeps their drawn list, whose twin faces it needs.
    if (auto palm = vault_->mesh("Landmark_RealAlphaPalmTree_V2")) {
        EXPECT_EQ(cpu->viewSurfaceTriangleCount(*palm), cpu->drawnTriangleCount(*palm));
    }

    const auto a = capture(*full, 160, 96);
    const auto b = capture(*cpu, 160, 96);
    ASSERT_EQ(a.width, 160);
    ASSERT_EQ(b.width, 160);
    // The same picture up to the lean settings' detail: a broken lighting pass, a missing layer or a
    // wrong attribute shows as a difference many times this.
    EXPECT_LT(meanAbsDifference(a, b), 8.0);
    int differentFromCorner = 0;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            ASSERT_EQ(b.pixel(x, y)[3], 255);
            const uint8_t* p = b.pixel(x, y);
            const uint8_t* q = b.pixel(0, 0);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30) ++differentFromCorner;
        }
    }
    EXPECT_GT(differentFromCorner, 2000);

    // The scope's bars come out of both composites alike.
    world->vcam.anamorphicScopeEnabled = true;
    for (auto* renderer : {full.get(), cpu.get()}) {
        auto frame = renderer->renderOffscreenRetinaFrame(96, 80);
        ASSERT_TRUE(frame.image.has_value());
        for (uint32_t y : {0u, 5u, 74u, 79u}) {
            const uint8_t* p = frame.image->pixel(50, y);
            EXPECT_NEAR(p[0], 8, 1);
            EXPECT_NEAR(p[1], 5, 1);
            EXPECT_NEAR(p[2], 5, 1);
        }
    }
}

TEST_F(RendererTierTest, CapturesDrawTheSceneAtTheSizeAskedForAndOnlyTheViewIsCapped) {
    // A capped scene scaled up to a capture's size shows blocky edges and dotted thin outlines, and
    // a capture is looked at still: it is drawn at its own size under any cap.
    auto world = makeWorld();
    auto cappedTier = VellamRenderTier::cpu();
    cappedTier.maxScenePixels = 128 * 64;  // a quarter of the capture's pixels
    auto uncappedTier = VellamRenderTier::cpu();
    uncappedTier.maxScenePixels = 0;
    auto capped = VellamoorMetalRenderer::create(device_, *world, vault_, cappedTier);
    auto uncapped = VellamoorMetalRenderer::create(device_, *world, vault_, uncappedTier);
    ASSERT_TRUE(capped && uncapped);

    const auto picture = capture(*capped, 256, 128);
    ASSERT_EQ(picture.width, 256);
    EXPECT_EQ(capped->hdrColorTex()->width(), 256u);
    EXPECT_EQ(capped->hdrColorTex()->height(), 128u);
    EXPECT_EQ(capped->sceneDepthTex()->width(), 256u);
    EXPECT_EQ(capped->bloomGodRayTex()->width(), 128u);
    // The very picture an uncapped renderer draws (scaled up from the cap it differs many times this).
    EXPECT_LT(meanAbsDifference(picture, capture(*uncapped, 256, 128)), 0.01);

    // A capture composites straight into its target: no picture at the scene's size, no pass to scale it up.
    EXPECT_EQ(capped->viewPictureTex(), nullptr);
    EXPECT_EQ(capped->viewUpscalePasses(), 0);

    // The view's frames keep the cap, composite at the scene's size and scale that up to the frame;
    // the next capture is at full size again, with neither.
    const auto view = capped->renderOffscreenViewFrame(256, 128);
    ASSERT_TRUE(view.image.has_value());
    EXPECT_EQ(view.image->width, 256);
    EXPECT_EQ(view.image->height, 128);
    EXPECT_EQ(capped->hdrColorTex()->width(), 128u);
    EXPECT_EQ(capped->hdrColorTex()->height(), 64u);
    EXPECT_EQ(capped->bloomGodRayTex()->width(), 32u);  // a CPU device's view takes a quarter-size bloom
    ASSERT_NE(capped->viewPictureTex(), nullptr);
    EXPECT_EQ(capped->viewPictureTex()->width(), 128u);
    EXPECT_EQ(capped->viewPictureTex()->height(), 64u);
    EXPECT_EQ(capped->viewUpscalePasses(), 1);
    ASSERT_TRUE(capped->renderOffscreenRetinaFrame(256, 128).image.has_value());
    EXPECT_EQ(capped->hdrColorTex()->width(), 256u);
    EXPECT_EQ(capped->bloomGodRayTex()->width(), 128u);
    EXPECT_EQ(capped->viewPictureTex(), nullptr);
    EXPECT_EQ(capped->viewUpscalePasses(), 1);
    // A view frame whose scene is the frame's size composites straight into it too.
    ASSERT_TRUE(uncapped->renderOffscreenViewFrame(256, 128).image.has_value());
    EXPECT_EQ(uncapped->viewPictureTex(), nullptr);
    EXPECT_EQ(uncapped->viewUpscalePasses(), 0);
}

TEST_F(RendererTierTest, LetterboxBarsOfAScaledUpViewFrameKeepSharpEdges) {
    // The bars are drawn at the frame's own rows; the picture's rows beside them take nothing of the
    // bars' colour from the scale-up (a quarter of it would darken them far past the scale-up's blur).
    auto world = makeWorld();
    world->vcam.anamorphicScopeEnabled = true;
    auto tier = VellamRenderTier::cpu();
    tier.maxScenePixels = 128 * 64;
    auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, tier);
    ASSERT_NE(renderer, nullptr);
    const auto full = capture(*renderer, 256, 128);
    (void)renderer->renderOffscreenViewFrame(256, 128);
    const auto frame = renderer->renderOffscreenViewFrame(256, 128);
    ASSERT_TRUE(frame.image.has_value());
    ASSERT_EQ(renderer->viewUpscalePasses(), 2);
    const plat::Image& view = *frame.image;
    auto rowDifference = [&](int y) {
        double sum = 0;
        for (int x = 0; x < view.width; ++x) {
            for (int c = 0; c < 3; ++c) sum += std::abs(view.pixel(x, y)[c] - full.pixel(x, y)[c]);
        }
        return sum / (3.0 * view.width);
    };
    // Rows 0-9 and 118-127 lie in the bars (7.5 % of the height each): the same bytes as the capture's.
    for (const int y : {0, 9, 118, 127}) EXPECT_EQ(rowDifference(y), 0.0) << y;
    double inner = 0;
    for (int y = 11; y < 117; ++y) inner += rowDifference(y) / 106.0;
    for (const int y : {10, 117}) EXPECT_LT(rowDifference(y), inner + 6.0) << y << " (inner rows " << inner << ")";
}

TEST_F(RendererTierTest, ShadowMapIsDrawnAgainOnlyWhenSomethingItShowsMoved) {
    auto world = makeWorld();
    auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
    ASSERT_NE(renderer, nullptr);
    auto frame = [&] {
        auto f = renderer->renderOffscreenRetinaFrame(96, 64);
        EXPECT_TRUE(f.image.has_value());
        return f.image ? *f.image : plat::Image{};
    };
    (void)frame();  // every mesh counts as moving on the first frame (over an empty settled layer)
    EXPECT_EQ(renderer->shadowMapRenders(), 1);
    EXPECT_EQ(renderer->settledShadowRenders(), 1);
    (void)frame();  // nothing moved: nothing to draw
    EXPECT_EQ(renderer->shadowMapRenders(), 1);
    // Once the meshes have stood still long enough their layer is drawn, once.
    for (int i = 0; i < VellamRenderTier::cpu().shadowSettleFrames; ++i) (void)frame();
    EXPECT_EQ(renderer->shadowMapRenders(), 2);
    EXPECT_EQ(renderer->settledShadowRenders(), 2);
    const auto reused = frame();
    EXPECT_EQ(renderer->shadowMapRenders(), 2);
    // The reused map shows what a fresh one shows.
    {
        auto fresh = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
        ASSERT_NE(fresh, nullptr);
        const auto same = capture(*fresh, 96, 64);
        EXPECT_LT(meanAbsDifference(reused, same), 0.01);
    }
    // Time moves the active totem and the serpents' gaze: the map follows.
    world->step(0.25f);
    (void)frame();
    EXPECT_EQ(renderer->shadowMapRenders(), 3);
    // So does another sun.
    world->realm = world->realm == VellamWorldRealm::jadeCanopy ? VellamWorldRealm::maharajaGold
                                                                 : VellamWorldRealm::jadeCanopy;
    (void)frame();
    EXPECT_EQ(renderer->shadowMapRenders(), 4);

    // The full tier draws it for every frame.
    auto full = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::full());
    ASSERT_NE(full, nullptr);
    for (int i = 0; i < 3; ++i) (void)full->renderOffscreenRetinaFrame(64, 64);
    EXPECT_EQ(full->shadowMapRenders(), 3);
}

TEST_F(RendererTierTest, ViewFramesAndCapturesNeverShareAShadowMap) {
    // The view's shadow map is drawn from lighter caster lists than a capture's: each must draw its own
    // map even when nothing moved in between, in both layers.
    auto world = makeWorld();
    for (const int settleFrames : {1000, 1}) {
        auto tier = VellamRenderTier::cpu();
        tier.shadowSettleFrames = settleFrames;  // every caster moving, then every caster settled
        auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, tier);
        ASSERT_NE(renderer, nullptr);
        auto view = [&] { EXPECT_TRUE(renderer->renderOffscreenViewFrame(96, 64).image.has_value()); };
        auto still = [&] {
            auto f = renderer->renderOffscreenRetinaFrame(96, 64);
            EXPECT_TRUE(f.image.has_value());
            return f.image ? *f.image : plat::Image{};
        };
        for (int i = 0; i < 3; ++i) view();
        const int64_t viewMaps = renderer->shadowMapRenders();
        const int64_t viewSettled = renderer->settledShadowRenders();
        const auto picture = still();
        EXPECT_EQ(renderer->shadowMapRenders(), viewMaps + 1) << settleFrames;
        (void)still();
        EXPECT_EQ(renderer->shadowMapRenders(), viewMaps + 1) << settleFrames;
        view();
        EXPECT_EQ(renderer->shadowMapRenders(), viewMaps + 2) << settleFrames;
        if (settleFrames == 1) {
            EXPECT_EQ(renderer->settledShadowRenders(), viewSettled + 2);
        }
        // The capture shows the full casters: what a renderer that never drew a view frame shows.
        auto fresh = VellamoorMetalRenderer::create(device_, *world, vault_, tier);
        ASSERT_NE(fresh, nullptr);
        EXPECT_LT(meanAbsDifference(picture, capture(*fresh, 96, 64)), 0.01) << settleFrames;
    }
}

TEST_F(RendererTierTest, CastersThatMoveNowAndThenDoNotRedrawTheSettledLayer) {
    // In a running match some casters move only every few frames (here a crystal that hops every 5th
    // frame); each time one of them stops or starts, the whole settled layer would be drawn again. The
    // camera moving meanwhile reorders the instances nearest first, which moves none of them.
    auto settledRenders = [&](int settleFrames) {
        auto world = makeWorld();
        auto pin = [&world](int hop) {
            world->celebrationParticles.clear();
            for (int k = 0; k < 3; ++k) {
                world->celebrationParticles.push_back({.position = {1.0f + 2.0f * static_cast<float>(k), 2.0f, 1.0f},
                                                       .color = {1, 1, 1},
                                                       .lifetime = 100.0f});
            }
            world->celebrationParticles[1].position.z += static_cast<float>(hop);
        };
        pin(0);
        VellamRenderTier tier = VellamRenderTier::cpu();
        tier.shadowSettleFrames = settleFrames;
        auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, tier);
        EXPECT_NE(renderer, nullptr);
        if (!renderer) return int64_t(0);
        for (int i = 0; i < 60; ++i) {
            world->step(1.0f / 60.0f);
            pin(i / 5 % 2);
            EXPECT_TRUE(renderer->renderOffscreenRetinaFrame(48, 32).image.has_value());
        }
        return renderer->settledShadowRenders();
    };
    const int64_t eager = settledRenders(1);
    const int64_t patient = settledRenders(VellamRenderTier::cpu().shadowSettleFrames);
    EXPECT_LE(patient, 3);
    EXPECT_GT(eager, patient * 3);
}

TEST_F(RendererTierTest, ShadowCastersSettleOneInstanceAtATime) {
    // In a match a few instances of meshes drawn many times move (a coil, a totem): the others stay in
    // the settled layer and the map draws only the moving ones over it.
    auto world = makeWorld();
    constexpr int kParticles = 40;
    // In a row away from the eye, so that the nearest-first order of the instances stays as it is.
    const plat::float3 eye = world->activeCinemaCamera.eye;
    const plat::float3 away = glm::normalize(plat::float3(0.0f, 1.0f, 0.0f) - eye);
    for (int i = 0; i < kParticles; ++i) {
        world->celebrationParticles.push_back({.position = eye + away * (5.0f + 0.3f * static_cast<float>(i)),
                                               .color = {1.0f, 0.8f, 0.2f},
                                               .lifetime = 100.0f});
    }
    const int settleFrames = VellamRenderTier::cpu().shadowSettleFrames;
    auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
    ASSERT_NE(renderer, nullptr);
    auto still = [&] {
        auto f = renderer->renderOffscreenRetinaFrame(96, 64);
        EXPECT_TRUE(f.image.has_value());
        return f.image ? *f.image : plat::Image{};
    };
    auto view = [&] {
        auto f = renderer->renderOffscreenViewFrame(96, 64);
        EXPECT_TRUE(f.image.has_value());
        return f.image ? *f.image : plat::Image{};
    };
    for (int i = 0; i <= settleFrames; ++i) (void)still();
    const int64_t settledRenders = renderer->settledShadowRenders();
    const int64_t allInstances = renderer->shadowInstancesDrawn() / 2;  // the first frame and the settled layer
    EXPECT_GT(allInstances, kParticles);
    (void)still();
    EXPECT_EQ(renderer->shadowInstancesDrawn(), allInstances * 2);

    // One particle moves: the settled layer is drawn once more without it, then only it is drawn.
    auto& moving = world->celebrationParticles[17];
    for (int i = 0; i < 6; ++i) {
        const int64_t before = renderer->shadowInstancesDrawn();
        moving.position.y += 0.03f;
        (void)still();
        EXPECT_EQ(renderer->settledShadowRenders(), settledRenders + 1) << i;
        EXPECT_EQ(renderer->shadowInstancesDrawn() - before, i == 0 ? allInstances : 1) << i;
    }

    // The map of settled and moving instances shows what a fresh one shows, in captures and in view frames.
    auto fresh = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
    ASSERT_NE(fresh, nullptr);
    EXPECT_LT(meanAbsDifference(still(), capture(*fresh, 96, 64)), 0.01);
    (void)view();
    const auto layered = view();
    EXPECT_EQ(renderer->settledShadowRenders(), settledRenders + 2);  // the view's own casters
    (void)fresh->renderOffscreenViewFrame(96, 64);
    const auto freshView = fresh->renderOffscreenViewFrame(96, 64);
    ASSERT_TRUE(freshView.image.has_value());
    EXPECT_LT(meanAbsDifference(layered, *freshView.image), 0.01);

    // Once it has stood still long enough it joins the settled layer, which is then drawn once.
    for (int i = 0; i < settleFrames; ++i) (void)view();
    EXPECT_EQ(renderer->settledShadowRenders(), settledRenders + 3);
    const int64_t settledDrawn = renderer->shadowInstancesDrawn();
    for (int i = 0; i < 4; ++i) (void)view();
    EXPECT_EQ(renderer->settledShadowRenders(), settledRenders + 3);
    EXPECT_EQ(renderer->shadowInstancesDrawn(), settledDrawn);
}

TEST_F(RendererTierTest, SkippingBackFacesOfClosedMeshesChangesNoPicture) {
    // Back faces of a mesh that encloses space are never seen, so captures and window frames of both
    // tiers (the CPU tier's window draws every face anyway) stay as they were with every face drawn; a wrong winding or a mesh wrongly taken as closed
    // shows its inside or holes (far past a few silhouette pixels).
    auto world = makeWorld();
    for (const auto& tier : {VellamRenderTier::full(), VellamRenderTier::cpu()}) {
        auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, tier);
        ASSERT_NE(renderer, nullptr);
        if (!device_->supportsCullControl()) GTEST_SKIP() << "the device draws every face";
        int64_t closedTriangles = 0, triangles = 0;
        for (const auto& draw : renderer->buildFrameInstances(0).drawList) {
            const int64_t drawn = renderer->drawnTriangleCount(*draw.mesh) * draw.instanceCount;
            triangles += drawn;
            if (renderer->skipsBackFaces(*draw.mesh)) closedTriangles += drawn;
        }
        EXPECT_GT(closedTriangles * 2, triangles);  // most of the board encloses space
        auto view = [&] {
            (void)renderer->renderOffscreenViewFrame(1280, 720);
            auto frame = renderer->renderOffscreenViewFrame(1280, 720);
            EXPECT_TRUE(frame.image.has_value());
            return frame.image ? *frame.image : plat::Image{};
        };
        const auto culledCapture = capture(*renderer, 1280, 720);
        const auto culledView = view();
        renderer->drawBackFacesForTesting(true);
        const auto fullCapture = capture(*renderer, 1280, 720);
        const auto fullView = view();
        // Measured: 10 to 35 pixels of 921,600 differ (silhouette edges), none by much.
        for (const auto& [a, b] : {std::pair{&fullCapture, &culledCapture}, std::pair{&fullView, &culledView}}) {
            const auto d = vellamPictureDifference(*a, *b);
            EXPECT_LT(d.meanAbsolute, 0.01);
            EXPECT_EQ(d.worstPercent, 0.0);
            int differing = 0;
            for (int y = 0; y < a->height; ++y) {
                for (int x = 0; x < a->width; ++x) {
                    differing += std::memcmp(a->pixel(x, y), b->pixel(x, y), 3) != 0 ? 1 : 0;
                }
            }
            EXPECT_LT(differing, 100) << "closed triangles " << closedTriangles << " of " << triangles;
        }
    }
}

TEST_F(RendererTierTest, WindowPathStaysWithinItsMeasuredDistanceOfTheFullPath) {
    // The window on a CPU device draws a capped scene scaled up, its bloom coarser, its solids and shadow
    // casters from lighter welded lists, and may keep the shadow map a frame; captures draw the full path.
    // The window's 1280 x 720 frame of a match stays this close to the capture of the same moment
    // (measured at 4.03 steps on average and 38 for the
    // worst 1 % of pixels); a broken scale-up, a mangled surface attribute or a pass left out goes far past.
    auto world = makeWorld();
    auto renderer = VellamoorMetalRenderer::create(device_, *world, vault_, VellamRenderTier::cpu());
    ASSERT_NE(renderer, nullptr);
    const auto full = capture(*renderer, 1280, 720);
    (void)renderer->renderOffscreenViewFrame(1280, 720);
    const auto window = renderer->renderOffscreenViewFrame(1280, 720);
    ASSERT_TRUE(window.image.has_value());
    ASSERT_EQ(window.image->width, 1280);
    EXPECT_EQ(renderer->hdrColorTex()->width(), 640u);  // the window's frame took the capped scene
    EXPECT_EQ(renderer->bloomGodRayTex()->width(), 160u);  // and the coarser bloom
    const auto difference = vellamPictureDifference(full, *window.image);
    EXPECT_GT(difference.meanAbsolute, 0.0);
    EXPECT_LT(difference.meanAbsolute, 4.3);
    EXPECT_LT(difference.worstPercent, 42.0);

    // The figures themselves: identical pictures differ by nothing, a picture of another size by everything.
    EXPECT_EQ(vellamPictureDifference(full, full).meanAbsolute, 0.0);
    EXPECT_EQ(vellamPictureDifference(full, full).worstPercent, 0.0);
    EXPECT_EQ(vellamPictureDifference(full, plat::Image(4, 4)).meanAbsolute, 255.0);
    // 2 % of the pixels 48 steps off in one channel of three: the mean counts them, the worst 1 % is them.
    plat::Image black(100, 100, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    auto marked = black;
    for (uint32_t x = 0; x < 100; ++x) {
        for (uint32_t y = 0; y < 2; ++y) marked.pixel(x, y)[1] = 48;
    }
    const auto marks = vellamPictureDifference(black, marked);
    EXPECT_NEAR(marks.meanAbsolute, 0.02 * 16.0, 1e-9);
    EXPECT_NEAR(marks.worstPercent, 16.0, 1e-9);
}

}  // namespace
