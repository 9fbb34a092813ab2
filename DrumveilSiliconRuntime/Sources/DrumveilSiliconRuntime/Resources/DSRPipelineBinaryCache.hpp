#pragma once
// Compute pipelines built from GLSL source text, with the driver's compiled binaries kept on disk as
// Vulkan pipeline-cache data: one archive per device, driver, OS version, caller key and source text, so
// a later build of the same pipeline is served from the archive.
// - State: only the folder; everything the cache knows lives there. No lock: each call works on its
//   caller's thread, and archives are written atomically, so concurrent callers never see half a file.
// - Files: "dsr_<key>_<24 hex digits>.metallib.archive"; the digits are the first 12 bytes of the SHA-256
//   of "<device>|<driver>|<OS version>|<key>|<source>". A key that could leave the folder (a separator
//   or NUL) is refused. `clearCache` removes only files of that pattern (and their leftover temporary
//   files), never anything else in the folder.
// - Failure: a source that does not compile, a missing function or a pipeline the device refuses throw
//   plat::DomainError; an archive that cannot be read or was made by another driver counts as absent
//   (a miss, rebuilt and rewritten); a write that fails is ignored (the next call misses again).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat::gpu {
class ComputePipeline;
class Device;
}  // namespace plat::gpu

struct DSRPipelineBuildResult {
    std::shared_ptr<plat::gpu::ComputePipeline> pipeline;
    bool cacheHit = false;  // a usable archive was there before the call
    double elapsedMs = 0;   // the whole call, not rounded
};

class DSRPipelineBinaryCache final {
public:
    // Thrown with domain "DrumveilSiliconRuntime".
    static constexpr int64_t kErrorBadKey = 400;
    static constexpr int64_t kErrorMissingFunction = 404;
    static constexpr int64_t kErrorCompileFailed = 422;
    static constexpr int64_t kErrorPipelineFailed = 500;

    // Without a folder: "DrumveilSiliconRuntime/BinaryArchives" in the user's cache folder
    // ($XDG_CACHE_HOME, else ~/.cache). The folder is created; a failure to create it is ignored.
    explicit DSRPipelineBinaryCache(std::optional<std::filesystem::path> cacheDirectory = std::nullopt);

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }

    // The pipeline of `functionName` in `shaderSource` (threadgroups of min(device maximum, 256)).
    DSRPipelineBuildResult loadOrBuildComputePipeline(const std::shared_ptr<plat::gpu::Device>& device,
                                                      std::string_view key, std::string_view functionName,
                                                      std::string_view shaderSource) const;
    // Where the archive of this combination lives; touches no file. Throws for a key with path characters.
    std::filesystem::path archiveURL(const plat::gpu::Device& device, std::string_view key,
                                     std::string_view shaderSource) const;
    // Removes the cache's own archives from the folder and makes sure the folder exists; ignores failures.
    void clearCache() const;

    // The system's version text that archives are keyed by (os-release's name and the kernel release).
    static std::string osVersionText();
    // True for a file name the cache writes (or its temporary file while writing).
    static bool isArchiveFileName(std::string_view name);

private:
    std::filesystem::path cacheDirectory_;
};
