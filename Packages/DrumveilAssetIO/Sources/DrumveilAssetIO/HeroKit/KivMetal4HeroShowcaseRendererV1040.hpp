#pragma once
// The hero showcase: an offscreen renderer that loads the hero kit's meshes, draws them on a lit
// studio floor into a 1600 x 900 image, writes that image as a PNG and returns each loaded mesh's audit.
// - Its own queue, program and pipelines on the GPU layer; it shares nothing with the game's renderer
//   and keeps no mutable state, so one instance serves successive calls (one at a time per thread).
// - Runs on the caller's thread and blocks until the frame is read back and written.
// - A frame that could not be drawn or read back (no render encoder, a failed command buffer, a failed
//   readback) is an error: plat::DomainError is thrown and no PNG is written, so an uncleared image is
//   never reported as a finished proof. Without the colour or depth target or a command buffer nothing
//   is drawn or written, and a PNG that cannot be written is not written; the audits are still returned
//   and why no PNG was written is given to a caller that asks.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/MathTypes.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"

namespace plat::gpu {
class CommandQueue;
class Device;
class RenderPipeline;
class Texture;
}  // namespace plat::gpu

// The showcase program's text (KivHeroShowcaseShaders.glsl), compiled by the build.
std::string_view heroShowcaseShaderSource();

// The shader's uniform record: 160 bytes, the same layout under std140.
struct KivHeroShowcaseUniformsV1040 {
    plat::float4x4 mvp;
    plat::float4x4 model;
    plat::float4 camPos;
    plat::float4 sunDir;
};
static_assert(sizeof(KivHeroShowcaseUniformsV1040) == 160);

class KivMetal4HeroShowcaseRendererV1040 final {
public:
    static constexpr uint32_t kWidth = 1600;
    static constexpr uint32_t kHeight = 900;
    static constexpr std::array<double, 4> kClearColor{0.04, 0.06, 0.11, 1.0};
    static constexpr plat::float3 kEye{0.0f, 3.85f, 9.2f};
    static constexpr plat::float3 kTarget{0.0f, 0.72f, 0.0f};
    static constexpr plat::float4 kSunDir{0.55f, 0.85f, 0.65f, 0.0f};

    struct Placement {
        plat::float3 pos;
        float rotY;
        float scale;
    };
    // Rows follow load order, not catalog positions.
    static constexpr std::array<Placement, 6> kPlacements{{
        {{-3.8f, 0.0f, -1.5f}, 0.35f, 1.0f},
        {{0.0f, 0.45f, -1.6f}, 0.25f, 1.05f},
        {{3.7f, 0.0f, -1.4f}, -0.35f, 1.12f},
        {{-2.1f, 0.0f, 2.1f}, 0.2f, 0.95f},
        {{0.9f, 0.0f, 2.2f}, 0.12f, 1.02f},
        {{3.4f, 0.05f, 2.0f}, 0.45f, 1.2f},
    }};

    // Nothing when the queue, the program, a function or a pipeline cannot be made.
    static std::unique_ptr<KivMetal4HeroShowcaseRendererV1040> create(
        std::shared_ptr<plat::gpu::Device> device, KivHeroAssetFolders folders = KivHeroAssetFolders::standard());

    // Loads the catalog's meshes in order, draws the frame and writes it as an opaque PNG at `outputURL`
    // (parent folders created). Returns the audits of the meshes that loaded, in catalog order; when no
    // PNG was written, `pngWhyNot` (when given) says why, and is left empty otherwise.
    std::vector<KivHeroKitAuditV1040> auditAndRenderShowcaseProof(const std::filesystem::path& outputURL,
                                                                  std::string* pngWhyNot = nullptr) const;
    // The same with the PNG written as the file `file` of the open folder `folder`.
    std::vector<KivHeroKitAuditV1040> auditAndRenderShowcaseProof(const plat::OpenFolder& folder, const std::filesystem::path& file,
                                                                  std::string* pngWhyNot = nullptr) const;

    static plat::float4x4 makeLookAt(plat::float3 eye, plat::float3 target, plat::float3 up);
    static plat::float4x4 makePerspective(float fovDeg, float aspect, float nearZ, float farZ);
    static plat::float4x4 makeTRS(plat::float3 pos, float rotY, float scale);
    // Reads the BGRA8 texture back and writes it as a PNG with every pixel opaque; false on any failure,
    // with why in `whyNot` when given.
    static bool writeBGRA8TextureToPNG(const std::shared_ptr<plat::gpu::Texture>& texture,
                                       const std::filesystem::path& outputURL, std::string* whyNot = nullptr);

    // Makes the next frame fail at the named step, for tests of the error path.
    enum class InjectedFault { none, renderEncoder, readback };
    void injectFaultForTesting(InjectedFault fault) { fault_ = fault; }

    const std::shared_ptr<plat::gpu::Device> device;

private:
    // Draws the frame and hands it to `write` (false, with why, when it was not written); `file` names it.
    std::vector<KivHeroKitAuditV1040> renderProof(const std::filesystem::path& file,
                                                  const std::function<bool(const plat::Image&, std::string*)>& write,
                                                  std::string* pngWhyNot) const;
    KivMetal4HeroShowcaseRendererV1040(std::shared_ptr<plat::gpu::Device> device, KivHeroAssetFolders folders,
                                       std::shared_ptr<plat::gpu::CommandQueue> commandQueue,
                                       std::shared_ptr<plat::gpu::RenderPipeline> pipeline,
                                       std::shared_ptr<plat::gpu::RenderPipeline> floorPipeline);

    const KivHeroAssetFolders folders_;
    const std::shared_ptr<plat::gpu::CommandQueue> commandQueue_;
    const std::shared_ptr<plat::gpu::RenderPipeline> pipeline_;       // hero_vs + hero_fs
    const std::shared_ptr<plat::gpu::RenderPipeline> floorPipeline_;  // studio_floor_vs + studio_floor_fs
    InjectedFault fault_ = InjectedFault::none;
};
