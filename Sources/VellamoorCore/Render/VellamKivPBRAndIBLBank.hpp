#pragma once
// The PBR material arrays and the environment sky of the board's shading.
// - The bank is made once, by the mesh vault, on the thread that builds the vault, and never changes;
//   it owns its four textures. Creation blocks until the GPU has finished.
// - Four materials are synthesised by one compute kernel (compiled from source at run time) into
//   three 512 x 512 x 4 RGBA8 texture arrays with full mip chains; nothing is read from disk.
// - The sky is the bundle's equirectangular image, stretched to 1024 x 512, linearised and boosted
//   into RGBA16F; without a usable image it is computed (256 x 128).
// - Failures: no arrays, no kernel, no pipeline or no command buffer gives no bank; a missing or
//   broken sky image falls through to the next candidate and finally to the procedural sky.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace plat::gpu {
class Device;
class CommandQueue;
class Texture;
}  // namespace plat::gpu

class VellamKivPBRAndIBLBank final {
public:
    // Nothing when a texture, the kernel, its pipeline or the command buffer cannot be made.
    static std::unique_ptr<VellamKivPBRAndIBLBank> create(const std::shared_ptr<plat::gpu::Device>& device,
                                                          const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue,
                                                          const std::filesystem::path& vaultDir);

    // The sky texture: the first candidate image that loads, else the procedural sky.
    static std::shared_ptr<plat::gpu::Texture> loadOrBuildHDRI(const std::shared_ptr<plat::gpu::Device>& device,
                                                                const std::filesystem::path& vaultDir);

    const std::shared_ptr<plat::gpu::Texture> albedoArray;
    const std::shared_ptr<plat::gpu::Texture> normalArray;
    const std::shared_ptr<plat::gpu::Texture> ormArray;
    const std::shared_ptr<plat::gpu::Texture> hdriEnvTexture;
    const double synthesisLatencyMs;

    // ---- the pieces, for tests and benchmarks ----
    static constexpr uint32_t kArraySize = 512;
    static constexpr uint32_t kSliceCount = 4;
    static constexpr uint32_t kSkyWidth = 1024, kSkyHeight = 512;
    static constexpr uint32_t kProceduralSkyWidth = 256, kProceduralSkyHeight = 128;

    // The GLSL source holding `cs_forge_jungle_pbr_slices`.
    static std::string_view kernelSource();

    struct Arrays {
        std::shared_ptr<plat::gpu::Texture> albedo, normal, orm;
        double synthesisLatencyMs = 0;
    };
    // Steps 1-4 of the bank at any multiple of 16 (the bank uses 512).
    static std::optional<Arrays> synthesizeArrays(const std::shared_ptr<plat::gpu::Device>& device,
                                                  const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue,
                                                  uint32_t size);

    // The sky image candidates, in order, for a vault folder (bundle candidates only when it has resources).
    static std::vector<std::filesystem::path> skyImageCandidates(const std::filesystem::path& vaultDir);
    // 1024 x 512 RGBA16F texels (as half-float bits) from an image file; nothing when it does not decode.
    static std::optional<std::vector<uint16_t>> skyTexelsFromImage(const std::filesystem::path& file);
    // 256 x 128 RGBA16F texels of the procedural sky.
    static std::vector<uint16_t> proceduralSkyTexels();

    VellamKivPBRAndIBLBank(std::shared_ptr<plat::gpu::Texture> albedo, std::shared_ptr<plat::gpu::Texture> normal,
                           std::shared_ptr<plat::gpu::Texture> orm, std::shared_ptr<plat::gpu::Texture> sky,
                           double latencyMs);
};
