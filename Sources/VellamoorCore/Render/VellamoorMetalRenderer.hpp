#pragma once
// VellamoorMetalRenderer — draws the board world every frame, on screen and offscreen.
// - Ownership: the session owns the one renderer (std::unique_ptr). The renderer reads the world
//   (which must outlive it) and owns everything else it draws with: the mesh vault (shared only
//   with callers that handed it in), pipelines, samplers, the shadow map, the atlas, the terrain
//   and water meshes, the instance rings and the frame targets.
// - Threads: made, drawn and captured on the main thread. Completion handlers run on the GPU
//   layer's completion thread, where they only store the frame time and the smoothed rate and
//   free a slot of frames in flight.
// - Three frames in flight share three instance-ring slots (and three point-light slots); every
//   frame — drawn or captured offscreen — takes a slot of the in-flight semaphore before it writes
//   its ring slot and gives it back when the GPU has finished, so no frame rewrites memory a frame
//   still in flight reads.
// - Cost: a VellamRenderTier, chosen from the device when the renderer is made, sets how much each
//   frame may spend; real GPUs draw the full design, CPU devices a lighter variant of it.
// - Failures: `create` gives nothing when any resource cannot be made; a frame without its targets
//   or without the vault's material bank encodes nothing, is not shown and is noted in the failure
//   record (plat::noteFailure, "vellam.renderer").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Image.hpp"
#include "Platform/Core/MathTypes.hpp"
#include "Platform/GPU/DrawingView.hpp"
#include "Platform/GPU/Types.hpp"
#include "VellamoorCore/Render/VellamFrameStepSource.hpp"
#include "VellamoorCore/Render/VellamMeshFormat.hpp"
#include "VellamoorCore/Render/VellamRenderShaders.hpp"
#include "VellamoorCore/Render/VellamRenderTier.hpp"
#include "VellamoorCore/Render/VellamSceneInstancing.hpp"

namespace plat::gpu {
class Buffer;
class CommandBuffer;
class CommandQueue;
class Device;
class Library;
class RenderEncoder;
class RenderPipeline;
class Sampler;
class Texture;
}  // namespace plat::gpu

class VellamoorWorld;
class VellamoorMeshVault;

// What the overlay hook hands over: the image, and a number that changes whenever its pixels do, so
// an unchanged overlay is not uploaded again for every frame.
struct VellamOverlayLayer {
    const plat::Image* image = nullptr;
    uint64_t revision = 0;
};

struct VellamOffscreenFrame {
    std::optional<plat::Image> image;  // opaque BGRA
    double gpuMs = 0;
};

class VellamoorMetalRenderer final : public plat::gpu::DrawingViewDelegate, public VellamFrameStepSource {
public:
    static constexpr int64_t kInstanceCapacity = 2560;
    static constexpr int kFramesInFlight = 3;
    static constexpr int kMaxPointLights = 16;
    static constexpr uint32_t kShadowMapSize = 2048;
    static constexpr uint32_t kAtlasSize = 1024;

    // Nothing when there is no device or any resource cannot be made. Without a vault a new one is
    // made on this device (which loads every mesh and builds the material bank first). Without a
    // tier the device's own (VellamRenderTier::forDevice) is used.
    static std::unique_ptr<VellamoorMetalRenderer> create(std::shared_ptr<plat::gpu::Device> device,
                                                          VellamoorWorld& world,
                                                          std::shared_ptr<VellamoorMeshVault> vault = nullptr,
                                                          std::optional<VellamRenderTier> tier = std::nullopt);
    // The same with the program source given (a source that does not compile gives nothing).
    static std::unique_ptr<VellamoorMetalRenderer> create(std::shared_ptr<plat::gpu::Device> device,
                                                          VellamoorWorld& world,
                                                          std::shared_ptr<VellamoorMeshVault> vault,
                                                          std::string_view shaderSource,
                                                          std::optional<VellamRenderTier> tier = std::nullopt);
    ~VellamoorMetalRenderer() override;
    VellamoorMetalRenderer(const VellamoorMetalRenderer&) = delete;
    VellamoorMetalRenderer& operator=(const VellamoorMetalRenderer&) = delete;

    const std::shared_ptr<plat::gpu::Device>& device() const { return device_; }
    const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue() const { return commandQueue_; }
    const std::shared_ptr<VellamoorMeshVault>& vault() const { return vault_; }
    VellamoorWorld& world() const { return *world_; }
    const VellamRenderTier& tier() const { return tier_; }

    // `onFrameStep` (a frame-step source) is called once per drawn frame, before encoding; captures
    // do not call it.
    // Called after the composite of every frame (drawn and offscreen) with the frame's command
    // buffer, its 8-bit target and size, so an overlay (the HUD) can be encoded over the picture.
    std::function<void(plat::gpu::CommandBuffer&, const std::shared_ptr<plat::gpu::Texture>&, int, int)> onOverlay;
    // Asked after the composite of every frame for an image to lay over it: premultiplied BGRA of
    // exactly the frame's width and height (anything else, or nothing, draws no overlay). The image
    // is copied while the frame is encoded unless its revision is the one this ring slot already
    // holds; the caller keeps it.
    std::function<VellamOverlayLayer(int, int)> overlayImage;
    // Asked once per drawn frame: when it answers true, the finished frame (what the window shows, overlay
    // included) is copied out by the GPU and handed to `onPresentedFrame` on the completion thread, with
    // the time the frame was drawn; every frame it answered true for is handed over, as an empty image
    // when the copy failed. Captures never are. A screen recorder sits behind these two.
    std::function<bool()> wantsPresentedFrames;
    std::function<void(plat::Image&&, std::chrono::steady_clock::time_point)> onPresentedFrame;

    double lastRenderFrameMs() const { return lastRenderFrameMs_.load(std::memory_order_relaxed); }
    double smoothedFPS() const { return smoothedFPS_.load(std::memory_order_relaxed); }

    // ---- the view's callbacks ----
    // The targets follow the drawable on the next frame: nothing to do here.
    void drawableSizeWillChange(plat::gpu::DrawingView& view, int width, int height) override;
    // Draws one frame into the view's current drawable.
    void draw(plat::gpu::DrawingView& view) override;

    // One frame of the world as it is, offscreen: an opaque width x height image and the milliseconds
    // from encoding to the GPU's completion. (nothing, 0) when the target or command buffer cannot be
    // made; the world is not stepped.
    VellamOffscreenFrame renderOffscreenRetinaFrame(int width, int height);
    // The same frame drawn the way the view draws it (the tier's cheaper path for drawn frames: the
    // capped scene, the shadow map kept a frame), for tests and benchmarks that compare the
    // window's picture and cost with a capture's. Nothing is presented.
    VellamOffscreenFrame renderOffscreenViewFrame(int width, int height);

    // ---- pieces, for tests and benchmarks ----
    // The smoothing a completed frame applies: (last ms, new smoothed rate).
    static std::pair<double, double> completedFrameTiming(double previousSmoothedFPS, double gpuSeconds);
    static plat::float4x4 lookAtRH(plat::float3 eye, plat::float3 target, plat::float3 up);
    // Builds the frame's uniforms; also moves this frame's view-projection into previousViewProj.
    VellamGlobalUniforms makeGlobalUniforms(float aspectRatio, int64_t pointLightCount);
    // The world's instances and lights packed into the given ring slot (draw list filled).
    const VellamSceneInstances& buildFrameInstances(int ringSlot);
    // Targets for a W x H frame (each side at least 64). A capture's HDR scene is W x H; a frame of the
    // view (`drawnFrame`) follows the tier's scene size, W x H itself unless the tier caps the scene's
    // pixels. The bloom target is half the scene's size (a view frame's: the tier's share of it). A view
    // frame whose scene is smaller than W x H also gets an 8-bit target of the scene's size, where its
    // composite is drawn before one pass scales it up to the frame.
    void ensureHDRTargets(int width, int height, bool drawnFrame = false);
    // How many times the sun shadow map has been drawn (the tier may reuse it between frames).
    int64_t shadowMapRenders() const { return shadowMapRenders_; }
    // How many times the layer of casters that stood still has been drawn (tiers that reuse the map).
    int64_t settledShadowRenders() const { return settledShadowRenders_; }
    // How many mesh instances the shadow passes have drawn, all layers together.
    int64_t shadowInstancesDrawn() const { return shadowInstancesDrawn_; }
    // How many frames were composited at the scene's size and scaled up (view frames with a capped scene).
    int64_t viewUpscalePasses() const { return viewUpscalePasses_; }
    // Triangles one instance of the mesh is drawn with under this renderer's tier.
    int64_t drawnTriangleCount(const VellamLoadedMesh& mesh) const;
    // Triangles one instance of the mesh casts into the view's shadow map.
    int64_t viewShadowTriangleCount(const VellamLoadedMesh& mesh) const;
    // Whether the mesh encloses space, so that the surface passes skip its back faces.
    bool skipsBackFaces(const VellamLoadedMesh& mesh) const;
    // Triangles one instance of the mesh is drawn with in the view's surface passes.
    int64_t viewSurfaceTriangleCount(const VellamLoadedMesh& mesh) const;
    // Tests: every face drawn, as without culling, to compare pictures with.
    void drawBackFacesForTesting(bool draw) { drawBackFaces_ = draw; }

    const std::shared_ptr<plat::gpu::Buffer>& terrainVB() const { return terrainVB_; }
    const std::shared_ptr<plat::gpu::Buffer>& terrainIB() const { return terrainIB_; }
    int64_t terrainIndexCount() const { return terrainIndexCount_; }
    const std::shared_ptr<plat::gpu::Buffer>& waterVB() const { return waterVB_; }
    const std::shared_ptr<plat::gpu::Buffer>& waterIB() const { return waterIB_; }
    const std::shared_ptr<plat::gpu::Texture>& shadowDepthTexture() const { return shadowDepthTexture_; }
    const std::shared_ptr<plat::gpu::Texture>& tileNumberAtlasTexture() const { return tileNumberAtlasTexture_; }
    const std::shared_ptr<plat::gpu::Texture>& hdrColorTex() const { return hdrColorTex_; }
    const std::shared_ptr<plat::gpu::Texture>& sceneDepthTex() const { return sceneDepthTex_; }
    const std::shared_ptr<plat::gpu::Texture>& bloomGodRayTex() const { return bloomGodRayTex_; }
    // Nothing unless the last targets made were a view frame's with a capped scene.
    const std::shared_ptr<plat::gpu::Texture>& viewPictureTex() const { return viewPictureTex_; }
    const std::vector<std::shared_ptr<plat::gpu::Buffer>>& instanceRingBuffers() const { return instanceRingBuffers_; }
    const std::shared_ptr<plat::gpu::Buffer>& pointLightBuffer() const { return pointLightBuffer_; }
    int frameRingIndex() const { return frameRingIndex_; }
    bool hasPreviousVP() const { return hasPreviousVP_; }
    const plat::float4x4& previousViewProj() const { return previousViewProj_; }
    const std::map<std::string, float, std::less<>>& canonicalTargetHeights() const { return canonicalTargetHeights_; }

    // The atlas bitmap: 1024 x 1024 premultiplied BGRA, the numbers 1–100 in a 10 x 10 grid, row 0 at
    // the top. Zeroed (transparent) when it cannot be drawn.
    static std::vector<uint8_t> drawTileNumberAtlas();
    // The terrain and water meshes as the renderer uploads them.
    static std::pair<std::vector<VellamGPUVertex>, std::vector<uint32_t>> buildTerrainMesh();
    static std::pair<std::vector<VellamGPUVertex>, std::vector<uint32_t>> buildWaterMesh();

private:
    VellamoorMetalRenderer() : VellamFrameStepSource(steadyClockSeconds()) {}
    bool initialise(std::shared_ptr<plat::gpu::Device> device, VellamoorWorld& world,
                    std::shared_ptr<VellamoorMeshVault> vault, std::string_view shaderSource,
                    std::optional<VellamRenderTier> tier);
    // The resources initialise makes, a group each; false when one of them cannot be made.
    bool makeSamplers();
    bool makeTileNumberAtlas();
    bool makePointLightBuffer();
    bool makeShadowMaps();
    bool makeScenePipelines(const plat::gpu::Library& library);
    bool makePostPipelines(const plat::gpu::Library& library);
    bool makeTerrainAndWater();
    using MeshErrors = std::map<std::string, float, std::less<>>;
    bool makeReducedDetailMeshes(const MeshErrors& casterErrors);
    // Per mesh the scene draws now: how far its view shadow-caster list may move its surface, in the
    // mesh's own units (none when the tier keeps the drawn lists for shadows).
    MeshErrors shadowCasterErrors() const;
    // Which meshes enclose space in the index list drawn for them (their back faces are then skipped).
    void findClosedMeshes();
    // The view's lighter lists of closed meshes (none when the tier keeps the drawn lists).
    bool makeViewSurfaceLists(const MeshErrors& errors);
    // The index list the scene draws the mesh with (its reduced one where the tier has it).
    std::span<const uint32_t> drawnIndices(const VellamLoadedMesh& mesh) const;
    struct ReducedDetail;
    // Uploads an index list the mesh is drawn with into `lists`; false when the device refuses the buffer.
    bool keepIndexList(std::map<const VellamLoadedMesh*, ReducedDetail>& lists, const VellamLoadedMesh& mesh,
                       const std::vector<uint32_t>& indices, const std::string& label);
    bool makeInstanceRings();
    VellamOffscreenFrame renderOffscreen(int width, int height, bool viewPath);
    // Takes the next ring slot (advancing the index); the caller holds a slot of the semaphore.
    int takeRingSlot();
    // Encodes the whole frame into `target`; false when the frame had nothing to encode.
    // `drawnFrame`: a frame of the view (which the tier may let keep an older shadow map), not a capture.
    [[nodiscard]] bool encodeMultiPassCinemaFrame(plat::gpu::CommandBuffer& commandBuffer,
                                    const std::shared_ptr<plat::gpu::Texture>& finalColorTexture, int width, int height,
                                    int ringSlot, bool drawnFrame);
    // The passes of that frame, in order: shadow map, surface attributes (deferred tiers), HDR scene,
    // then full-screen passes (bloom, composite) that read earlier targets at texture slots 0, 1, ...
    struct FrameContext;
    struct MeshDrawOptions {
        // The shadow-only lists where a mesh has one.
        bool shadowCasters = false;
        // The view's welded lists of solids where a mesh has one.
        bool viewSurfaces = false;
        // Back faces of closed meshes are skipped (the encoder's culling is none again after).
        bool cullClosed = false;
    };
    void drawMeshes(plat::gpu::RenderEncoder& encoder, const FrameContext& frame, const std::vector<size_t>& order,
                    MeshDrawOptions options) const;
    // Instances [first, first + count) of one draw (`first` counted from the draw's own first instance).
    void drawMeshInstances(plat::gpu::RenderEncoder& encoder, const VellamSceneDraw& draw, MeshDrawOptions options,
                           int64_t first, int64_t count) const;
    // A run of consecutive instances of one draw-list entry, drawn with one call.
    struct ShadowRun {
        size_t draw = 0;
        int64_t first = 0;
        int64_t count = 0;
    };
    void encodeShadowMap(const FrameContext& frame);
    void encodeShadowPass(const FrameContext& frame, const std::shared_ptr<plat::gpu::Texture>& target,
                          plat::gpu::LoadAction load, const std::vector<ShadowRun>& runs);
    void encodeSurfacePass(const FrameContext& frame);
    void encodeHDRScenePass(const FrameContext& frame);
    // `framePixelsPerTargetPixel`, where given, is bound at fragment buffer slot 3 (the composite's).
    void encodeFullScreenPass(const FrameContext& frame, const std::shared_ptr<plat::gpu::Texture>& target,
                              const std::shared_ptr<plat::gpu::RenderPipeline>& pipeline,
                              std::initializer_list<std::shared_ptr<plat::gpu::Texture>> inputs,
                              const plat::float4* framePixelsPerTargetPixel = nullptr);
    // Shadow-reusing tiers: which layers this frame draws (and a note of what they will show). The
    // settled layer holds the instances that stood still for a while; the map is that layer plus the
    // moving instances drawn over it.
    struct ShadowPlan {
        bool drawSettled = false;
        bool drawMap = false;
        std::vector<ShadowRun> settled, moving;
    };
    // Fills `shadowPlan_` (its lists keep their storage from frame to frame).
    const ShadowPlan& planShadowMap(const VellamGlobalUniforms& uniforms, int ringSlot, bool drawnFrame);
    // Copies the finished frame in `target` out for `onPresentedFrame` (the readback of this ring slot).
    void copyPresentedFrame(plat::gpu::CommandBuffer& commandBuffer, const std::shared_ptr<plat::gpu::Texture>& target,
                            int slot, std::chrono::steady_clock::time_point shownAt);
    void encodeOverlayImage(plat::gpu::CommandBuffer& commandBuffer, const std::shared_ptr<plat::gpu::Texture>& target,
                            const VellamOverlayLayer& layer, int ringSlot);

    std::shared_ptr<plat::gpu::Device> device_;
    std::shared_ptr<plat::gpu::CommandQueue> commandQueue_;
    std::shared_ptr<VellamoorMeshVault> vault_;
    VellamoorWorld* world_ = nullptr;
    VellamRenderTier tier_;
    std::shared_ptr<plat::gpu::RenderPipeline> shadowPSO_, skyHDRPSO_, terrainHDRPSO_, meshInstancedHDRPSO_,
        waterHDRPSO_, bloomAndGodRayPSO_, cinemaCompositePSO_, overlayPSO_;
    // Scales a view's picture composited at the scene's size up to the frame.
    std::shared_ptr<plat::gpu::RenderPipeline> viewUpscalePSO_;
    // The sky drawn last, only where no geometry wrote depth (front-to-back tiers).
    std::shared_ptr<plat::gpu::RenderPipeline> skyBehindPSO_;
    // Deferred tiers: the surface-attribute pass of terrain and meshes, and the lighting pass.
    std::shared_ptr<plat::gpu::RenderPipeline> gbufferTerrainPSO_, gbufferMeshPSO_, deferredLightingPSO_;
    // Two targets of packed words: colour, metalness, emissive, roughness, normal, local xz; the
    // distance from the eye, the material's scale, strength, wrap, slice and the tile number.
    std::vector<std::shared_ptr<plat::gpu::Texture>> gbuffer_;
    // Per ring slot: the overlay's upload buffer and texture (free when the slot's frame is).
    std::vector<std::shared_ptr<plat::gpu::Buffer>> overlayStaging_;
    std::vector<std::shared_ptr<plat::gpu::Texture>> overlayTextures_;
    // The overlay revision each slot's texture holds (none before its first upload).
    std::vector<std::optional<uint64_t>> overlayRevisions_;
    std::shared_ptr<plat::gpu::Sampler> anisoRepeatSampler_, linearClampSampler_, shadowCompareSampler_,
        nearestClampSampler_;
    std::shared_ptr<plat::gpu::Texture> shadowDepthTexture_, tileNumberAtlasTexture_;
    std::shared_ptr<plat::gpu::Texture> hdrColorTex_, sceneDepthTex_, bloomGodRayTex_;
    // A view frame's composite at the scene's size (8-bit), when that is smaller than the frame.
    std::shared_ptr<plat::gpu::Texture> viewPictureTex_;
    int64_t viewUpscalePasses_ = 0;
    int sceneTargetWidth_ = 0;
    int sceneTargetHeight_ = 0;
    int bloomDivisor_ = 2;
    plat::float4x4 previousViewProj_{1.0f};
    bool hasPreviousVP_ = false;
    std::shared_ptr<plat::gpu::Buffer> terrainVB_, terrainIB_;
    int64_t terrainIndexCount_ = 0;
    std::shared_ptr<plat::gpu::Buffer> waterVB_, waterIB_;
    std::vector<std::shared_ptr<plat::gpu::Buffer>> instanceRingBuffers_;
    // One 16-light region per ring slot.
    std::shared_ptr<plat::gpu::Buffer> pointLightBuffer_;
    int frameRingIndex_ = 0;
    std::map<std::string, float, std::less<>> canonicalTargetHeights_;
    std::atomic<double> lastRenderFrameMs_{0.0};
    std::atomic<double> smoothedFPS_{120.0};
    VellamSceneInstances scene_;
    // Reduced-detail index lists of the vault's heavy meshes (tiers that draw them).
    struct ReducedDetail {
        std::shared_ptr<plat::gpu::Buffer> indexBuffer;
        uint32_t indexCount = 0;
    };
    std::map<const VellamLoadedMesh*, ReducedDetail> reducedDetail_;
    // Shadow-only index lists (positions welded, then simplified) the view's shadow passes draw.
    std::map<const VellamLoadedMesh*, ReducedDetail> shadowCasters_;
    // Index lists of closed meshes, welded by position and simplified, that view frames draw.
    std::map<const VellamLoadedMesh*, ReducedDetail> viewSurfaces_;
    // The front faces' winding on screen of each closed mesh, drawn without mirroring.
    std::map<const VellamLoadedMesh*, plat::gpu::Winding> closedMeshFront_;
    bool drawBackFaces_ = false;
    // Draw-list indices nearest first (front-to-back tiers), else in list order.
    std::vector<size_t> drawOrder_;
    // The capture's target and readback buffer, kept while the size stays (fresh pages cost more
    // than the frame's copy on a CPU device).
    std::shared_ptr<plat::gpu::Texture> offscreenTarget_;
    std::shared_ptr<plat::gpu::Buffer> offscreenReadback_;
    // Per ring slot: where a presented frame is copied for `onPresentedFrame` (free when the slot's frame is).
    std::vector<std::shared_ptr<plat::gpu::Buffer>> presentedReadback_;
    // What the shadow map and its settled layer last showed.
    std::shared_ptr<plat::gpu::Texture> settledShadowTexture_;
    // Per caster mesh, per instance: its matrix last frame and for how many frames in a row it has
    // not changed (the next frame's lists are filled beside them, then swapped in); `planned` is the
    // plan that last saw the mesh (meshes gone from the scene are dropped).
    struct CasterStillness {
        std::vector<plat::float4x4> matrices, nextMatrices;
        std::vector<int> stillFrames, nextStillFrames;
        std::vector<uint8_t> found;  // which of last frame's instances this frame's have been matched to
        uint64_t planned = 0;
    };
    std::map<const VellamLoadedMesh*, CasterStillness> casterStillness_;
    uint64_t shadowPlans_ = 0;
    ShadowPlan shadowPlan_;
    // Every instance of every draw, one run per draw (tiers that draw the map afresh each frame).
    std::vector<ShadowRun> allShadowCasters_;
    int64_t shadowInstancesDrawn_ = 0;
    bool settledShadowValid_ = false;
    uint64_t settledShadowKey_ = 0;
    bool shadowValid_ = false;
    uint64_t shadowKey_ = 0;
    plat::float4x4 shadowLightViewProj_{1.0f};
    int framesSinceShadow_ = 0;
    int64_t shadowMapRenders_ = 0;
    int64_t settledShadowRenders_ = 0;

    // Shared with completion handlers, which may run after the renderer is gone: they then neither
    // write timings nor signal.
    struct FrameSync {
        std::counting_semaphore<kFramesInFlight> inFlight{kFramesInFlight};
        std::mutex mutex;
        VellamoorMetalRenderer* renderer = nullptr;
    };
    std::shared_ptr<FrameSync> sync_ = std::make_shared<FrameSync>();
};
