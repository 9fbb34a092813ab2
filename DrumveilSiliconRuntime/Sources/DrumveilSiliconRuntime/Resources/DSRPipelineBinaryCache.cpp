/*
 * Builds compute pipelines through a folder of pipeline-cache archives. A build hashes what
 * identifies the pipeline into an archive path, seeds a device pipeline cache with that archive
 * when its bytes are usable, compiles the source, creates the pipeline and, after a miss, writes
 * the cache's data back. The source is compiled on a hit too, because the archive feeds only the
 * pipeline creation step. Name building and name recognition share the same constants, which is
 * how clearing and the startup cleanup tell the cache's files from others.
 */
#include "DrumveilSiliconRuntime/Resources/DSRPipelineBinaryCache.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Shaders.hpp"
#include "Platform/System/HostFacts.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// archiveURL puts names together from these constants and isArchiveFileName takes them apart, so
// after a change here clearCache no longer recognises files written under the old pattern.
constexpr std::string_view kPrefix = "dsr_";
constexpr std::string_view kSuffix = ".metallib.archive";
// Must stay even: archiveURL turns half as many digest bytes into hex, two digits for each byte.
constexpr size_t kDigestDigits = 24;
// Pipeline-cache data of one pipeline is kilobytes to a few megabytes; more is not ours.
constexpr uint64_t kMaxArchiveBytes = uint64_t(256) << 20;

[[noreturn]] void fail(int64_t code, const std::string& message) {
    throw plat::DomainError("DrumveilSiliconRuntime", code, message);
}

// The key goes into the file name unchanged, so a '/' would add a path component and a NUL would
// end the name early in system calls. An empty key passes.
void checkKey(std::string_view key) {
    if (key.find('/') != std::string_view::npos || key.find('\0') != std::string_view::npos) {
        fail(DSRPipelineBinaryCache::kErrorBadKey, "Cache key with path characters");
    }
}

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The archive's bytes when they exist, can be read and were made by this driver and device.
std::optional<std::vector<uint8_t>> usableArchive(const std::filesystem::path& path, const gpu::Device& device) {
    // The error_code overload turns a missing folder or a denied lookup into a plain miss instead
    // of an exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto bytes = plat::readFileBytes(path, kMaxArchiveBytes);
    // The file name already depends on device and driver names, but a name proves nothing about
    // the content, so the bytes are also matched against the device's cache identity before the
    // driver gets them.
    if (!bytes || !gpu::pipelineCacheDataMatches(*bytes, device.pipelineCacheIdentity())) return std::nullopt;
    return bytes;
}

}  // namespace

DSRPipelineBinaryCache::DSRPipelineBinaryCache(std::optional<std::filesystem::path> cacheDirectory)
    : cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory)
                                     : plat::cacheHomeFolder() / "DrumveilSiliconRuntime" / "BinaryArchives") {
    std::error_code ignored;
    std::filesystem::create_directories(cacheDirectory_, ignored);
    // An archive write killed midway leaves its temporary; a cache that only hits would keep it for ever.
    plat::removeAbandonedTemporaries(cacheDirectory_, &isArchiveFileName);
}

// A change in this text changes every digest. After a system or kernel update the old archives are
// no longer found, and they stay on disk until clearCache removes them.
std::string DSRPipelineBinaryCache::osVersionText() {
    std::string text = plat::host::readOsPrettyName("/").value_or("unknown");
    if (auto kernel = plat::host::kernelRelease()) text += ", kernel " + *kernel;
    return text;
}

bool DSRPipelineBinaryCache::isArchiveFileName(std::string_view name) {
    // A temporary file of an atomic write: "<archive name>.tmp-XXXXXX".
    if (const auto tmp = name.rfind(".tmp-"); tmp != std::string_view::npos && name.size() - tmp == 11) {
        // The 11 characters are the five of ".tmp-" and six more, whose values are not checked.
        // What remains must still pass the full pattern test below.
        name = name.substr(0, tmp);
    }
    // The length with an empty key: 4 + 1 + 24 + 17 = 46. Refusing shorter names first keeps the
    // subtractions below from wrapping around.
    const size_t fixed = kPrefix.size() + 1 + kDigestDigits + kSuffix.size();
    if (name.size() < fixed || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    // The digits are located from the end because the key may itself contain underscores or hex
    // digits, as in "dsr_a_b_<digits>.metallib.archive".
    const std::string_view digits = name.substr(name.size() - kSuffix.size() - kDigestDigits, kDigestDigits);
    return name[name.size() - kSuffix.size() - kDigestDigits - 1] == '_' && isLowerHex(digits);
}

std::filesystem::path DSRPipelineBinaryCache::archiveURL(const gpu::Device& device, std::string_view key,
                                                         std::string_view shaderSource) const {
    checkKey(key);
    // The order and separators of these parts are a disk format: changing them makes existing
    // archives unreachable. The function name takes no part, so pipelines with equal key and
    // source share one archive path whichever function they use.
    std::string text = device.name();
    text += "|";
    text += device.capabilities().driverName;
    text += "|";
    text += osVersionText();
    text += "|";
    text.append(key);
    text += "|";
    text.append(shaderSource);
    const auto digest = plat::sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    // 24 / 2 = 12 digest bytes give the 24 digits that isArchiveFileName expects.
    const std::string digits = plat::hexLower(std::span<const uint8_t>(digest.data(), kDigestDigits / 2));
    return cacheDirectory_ / (std::string(kPrefix) + std::string(key) + "_" + digits + std::string(kSuffix));
}

DSRPipelineBuildResult DSRPipelineBinaryCache::loadOrBuildComputePipeline(const std::shared_ptr<gpu::Device>& device,
                                                                          std::string_view key,
                                                                          std::string_view functionName,
                                                                          std::string_view shaderSource) const {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // Checked before archiveURL, which takes the device by reference.
    if (!device) fail(kErrorPipelineFailed, "No GPU device");
    const std::filesystem::path url = archiveURL(*device, key, shaderSource);
    const auto archive = usableArchive(url, *device);
    const bool hit = archive.has_value();
    // On a miss the empty span starts the cache without data. On a hit the span points into
    // `archive`, which lives until the function returns.
    auto cache = device->newPipelineCache(hit ? std::span<const uint8_t>(*archive) : std::span<const uint8_t>());
    if (!cache) fail(kErrorPipelineFailed, "The device gave no pipeline cache");

    std::string log;
    auto library = device->newLibrary(shaderSource, &log);
    if (!library) fail(kErrorCompileFailed, "Shader compile failed: " + log);
    auto function = library->newFunction(functionName);
    if (!function) fail(kErrorMissingFunction, "Missing MSL function " + std::string(functionName));

    gpu::ComputePipelineDescriptor descriptor;
    descriptor.computeFunction = function;
    // A device maximum of 128 gives groups of 128, and one of 1024 gives 256.
    descriptor.threadsPerThreadgroup = std::array<uint32_t, 3>{std::min(device->maxThreadsPerThreadgroup(), 256u), 1, 1};
    // Attached before the pipeline is created, so that creation can read the archive's data and
    // add its own for serializedData below.
    descriptor.pipelineCache = cache;
    descriptor.label = std::string(functionName);
    auto pipeline = device->newComputePipeline(descriptor, &log);
    if (!pipeline) fail(kErrorPipelineFailed, "Pipeline creation failed: " + log);

    // Must come after pipeline creation, since the compiled data reaches the cache only then. A
    // hit leaves the file untouched.
    if (!hit) {
        // Also replaces an archive that was there but unusable, so one bad file costs one rebuild.
        try {
            const auto data = cache->serializedData();
            if (!data.empty()) plat::writeFileAtomically(url, std::span<const uint8_t>(data));
        } catch (const plat::DomainError& error) {
            // Not written: the next call is a miss again.
            plat::noteFailure("dsr.pipelineCache", url.string() + " not written: " + error.what());
        }
    }
    // Taken after the write, so the time of a miss includes storing the archive.
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {std::move(pipeline), hit, elapsedMs};
}

void DSRPipelineBinaryCache::clearCache() const {
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and ends the loop at once. Advancing with
    // increment(ec) reports errors the same way instead of throwing.
    for (std::filesystem::directory_iterator it(cacheDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // A directory whose name fits the pattern is left alone.
        if (isArchiveFileName(it->path().filename().string()) && it->is_regular_file(ignored)) {
            std::filesystem::remove(it->path(), ignored);
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(cacheDirectory_, ignored);
}
