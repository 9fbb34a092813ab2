/*
 * Exercises the on-disk cache of compiled compute pipelines: how archives are named, when a lookup
 * hits or misses, what is cleaned up and how failures surface. A lookup turns the device, a key
 * and the shader source into a file name, tries that archive, and otherwise builds the pipeline
 * and writes the archive for next time. The tests observe this through the hit flag, the names and
 * bytes in the folder, the error codes and the failure log. Each works in its own folder below a
 * temporary directory, so archives from one test cannot turn a miss in another into a hit.
 */
#include "DrumveilSiliconRuntime/Resources/DSRPipelineBinaryCache.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace pipelinebinarycachetests {
namespace {

namespace fs = std::filesystem;

// The archive name depends on this text, so the tests share one copy; even an added space leads to
// a different archive.
constexpr const char* kSource = R"GLSL(
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif
layout(std430, binding = BUFFER_SLOT(0)) buffer Out { uint values[]; };
kernel void dsr_cache_probe() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u; }
)GLSL";

// Removes what an earlier run left but does not create the folder, so that a test can check that
// the cache does.
fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("dsr_cache_" + name);
    fs::remove_all(dir);
    return dir;
}

// Returned as a set because directory order is unspecified. The folder must exist, or the iterator
// throws.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A file that cannot be read gives an empty vector, which then fails the comparison instead of
// ending the test.
std::vector<uint8_t> bytesOf(const fs::path& file) { return plat::readFileBytes(file).value_or(std::vector<uint8_t>{}); }

// Gives 0 when the call does not throw and -1 for an error from another domain, so neither passes
// for the expected code. Exceptions of other types go through to the test.
int64_t errorCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const plat::DomainError& e) {
        return e.domain() == "DrumveilSiliconRuntime" ? e.code() : -1;
    }
    return 0;
}

TEST(PipelineBinaryCache, ArchiveNamesAndKeys) {
    const struct {
        const char* name;
        bool ours;
    } names[] = {
        {"dsr_pbr_eval_0123456789abcdef01234567.metallib.archive", true},
        {"dsr__0123456789abcdef01234567.metallib.archive", true},
        {"dsr_pbr_eval_0123456789abcdef01234567.metallib.archive.tmp-a1B2c3", true},
        {"dsr_pbr_eval_0123456789ABCDEF01234567.metallib.archive", false},
        {"dsr_pbr_eval_0123456789abcdef0123456.metallib.archive", false},
        {"dsr_pbr_eval0123456789abcdef01234567.metallib.archive", false},
        {"notes.txt", false},
        {"dsr_living_world_x.json", false},
    };
    // An archive name is dsr_, a key that may be empty, an underscore, 24 lower-case hex digits
    // and the fixed ending, optionally followed by a temporary suffix. Upper-case digits, 23
    // digits or a missing underscore make it someone else's file, which clearing must not touch.
    for (const auto& n : names) EXPECT_EQ(DSRPipelineBinaryCache::isArchiveFileName(n.name), n.ours) << n.name;

    VELLAM_REQUIRE_GPU(device);
    const DSRPipelineBinaryCache cache(freshFolder("names"));
    const auto url = cache.archiveURL(*device, "pbr_eval", kSource);
    EXPECT_EQ(url.parent_path(), cache.cacheDirectory());
    EXPECT_TRUE(DSRPipelineBinaryCache::isArchiveFileName(url.filename().string())) << url;
    // The key and the source each change the name, while the same inputs give it again. Without
    // that, a changed shader would load the archive of the old one.
    EXPECT_NE(cache.archiveURL(*device, "pbr_eval", std::string(kSource) + " "), url);
    EXPECT_NE(cache.archiveURL(*device, "pbr_evam", kSource), url);
    EXPECT_EQ(cache.archiveURL(*device, "pbr_eval", kSource), url);
    // The key becomes part of a file name, so separators that could lead out of the cache folder
    // are refused.
    for (const char* bad : {"../up", "a/b", "/abs"}) {
        EXPECT_EQ(errorCode([&] { (void)cache.archiveURL(*device, bad, kSource); }), DSRPipelineBinaryCache::kErrorBadKey) << bad;
    }
    // The length is given explicitly because a view made from the literal alone would stop at the
    // zero byte and hold just a valid "a".
    EXPECT_EQ(errorCode([&] { (void)cache.archiveURL(*device, std::string_view("a\0b", 3), kSource); }),
              DSRPipelineBinaryCache::kErrorBadKey);
}

// An archive write killed midway leaves its temporary; the cache clears it when opened (a cache that only
// hits never writes that archive again), and touches no other file's.
TEST(PipelineBinaryCache, OpeningClearsTheTemporariesOfKilledWrites) {
    const fs::path dir = freshFolder("leftovers");
    fs::create_directories(dir);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const struct {
        const char* name;
        bool stale;
        bool removed;
    } files[] = {
        {"dsr_pbr_eval_0123456789abcdef01234567.metallib.archive.tmp-a1B2c3", true, true},
        {"dsr_pbr_eval_0123456789abcdef01234567.metallib.archive.tmp-Fresh1", false, false},
        {"dsr_pbr_eval_0123456789abcdef01234567.metallib.archive", true, false},
        {"notes.txt.tmp-a1B2c3", true, false},
    };
    for (const auto& f : files) {
        plat::writeFileInPlace(dir / f.name, std::vector<uint8_t>{1, 2, 3});
        // Age separates the two temporaries: one dated five minutes back counts as abandoned,
        // while a fresh one may belong to a write still going on in another process.
        if (f.stale) fs::last_write_time(dir / f.name, old);
    }
    // Construction alone does the clearing; no lookup follows.
    const DSRPipelineBinaryCache cache(dir);
    for (const auto& f : files) EXPECT_EQ(!fs::exists(dir / f.name), f.removed) << f.name;
    fs::remove_all(dir);
}

TEST(PipelineBinaryCache, MissThenHitBadFileAndClear) {
    VELLAM_REQUIRE_GPU(device);
    const fs::path dir = freshFolder("hits");
    const DSRPipelineBinaryCache cache(dir);
    ASSERT_TRUE(fs::is_directory(dir));
    const auto url = cache.archiveURL(*device, "pbr_eval", kSource);

    const auto cold = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_cache_probe", kSource);
    ASSERT_NE(cold.pipeline, nullptr);
    EXPECT_FALSE(cold.cacheHit);
    EXPECT_GT(cold.elapsedMs, 0.0);
    // Exactly one file means that the write also left no temporary behind.
    EXPECT_EQ(namesIn(dir), std::set<std::string>{url.filename().string()});
    const auto written = bytesOf(url);
    // The archive carries the identity of the device that made it, which is how data from another
    // device can be told apart.
    EXPECT_TRUE(plat::gpu::pipelineCacheDataMatches(written, device->pipelineCacheIdentity()));

    const auto warm = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_cache_probe", kSource);
    ASSERT_NE(warm.pipeline, nullptr);
    EXPECT_TRUE(warm.cacheHit);
    EXPECT_EQ(bytesOf(url), written);  // a hit leaves the archive as it was

    // A bad archive (garbage, or a truncated header) is rebuilt and rewritten, not an error for ever.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>(100, 0x5A), std::vector<uint8_t>(written.begin(), written.begin() + 20)}) {
        // Each bad file replaces the good archive that the previous step left, so both rebuilds
        // start from a damaged one.
        plat::writeFileAtomically(url, std::span<const uint8_t>(bad));
        const auto rebuilt = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_cache_probe", kSource);
        ASSERT_NE(rebuilt.pipeline, nullptr);
        EXPECT_FALSE(rebuilt.cacheHit);
        EXPECT_TRUE(plat::gpu::pipelineCacheDataMatches(bytesOf(url), device->pipelineCacheIdentity()));
    }

    // Errors write nothing.
    EXPECT_EQ(errorCode([&] { cache.loadOrBuildComputePipeline(device, "other", "no_such_kernel", kSource); }),
              DSRPipelineBinaryCache::kErrorMissingFunction);
    EXPECT_EQ(errorCode([&] { cache.loadOrBuildComputePipeline(device, "other", "k", "kernel void k() { nope; }"); }),
              DSRPipelineBinaryCache::kErrorCompileFailed);
    // Still only the pbr_eval archive: neither the missing function nor the failed compilation
    // left a file for the other key.
    EXPECT_EQ(namesIn(dir).size(), 1u);
    // The same call was shown to throw just above, so the catch block is reached and only the
    // wording is left to check.
    try {
        cache.loadOrBuildComputePipeline(device, "other", "no_such_kernel", kSource);
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.message(), "Missing MSL function no_such_kernel");
    }

    // Clearing removes the cache's own files only.
    plat::writeFileAtomically(dir / "notes.txt", std::string_view("keep me"));
    plat::writeFileAtomically(dir / "dsr_living_world_1.json", std::string_view("{}"));
    cache.clearCache();
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"dsr_living_world_1.json", "notes.txt"}));
    // A miss after clearing shows that hits come from the file and not from a pipeline kept in
    // memory.
    EXPECT_FALSE(cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_cache_probe", kSource).cacheHit);
    fs::remove_all(dir);
}

TEST(PipelineBinaryCache, AnArchiveThatCannotBeWrittenIsNoted) {
    VELLAM_REQUIRE_GPU(device);
    const fs::path dir = freshFolder("unwritable");
    const DSRPipelineBinaryCache cache(dir);
    const auto url = cache.archiveURL(*device, "pbr_eval", kSource);
    // A folder holding a file where the archive belongs: it neither reads nor can be replaced.
    fs::create_directories(url);
    plat::writeFileAtomically(url / "keep", std::string_view("x"));
    // The failure log is shared with other code in the process, so the test compares the count
    // before and after instead of expecting a fixed number.
    const uint64_t before = plat::failureCount("dsr.pipelineCache");
    // Failing to store the archive costs only the next start: the caller still gets its pipeline,
    // and the problem goes to the log.
    const auto built = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_cache_probe", kSource);
    EXPECT_NE(built.pipeline, nullptr);
    EXPECT_FALSE(built.cacheHit);
    EXPECT_EQ(plat::failureCount("dsr.pipelineCache"), before + 1);
    EXPECT_NE(plat::recentFailures().back().reason.find(url.filename().string() + " not written: "), std::string::npos)
        << plat::recentFailures().back().reason;
    fs::remove_all(dir);
}

TEST(PipelineBinaryCache, DefaultFolderIsInTheUserCache) {
    const fs::path home = freshFolder("xdg");
    const char* before = std::getenv("XDG_CACHE_HOME");
    // Copied at once, because the setenv call below may invalidate the pointer that getenv
    // returned.
    const std::string saved = before ? before : "";
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    const DSRPipelineBinaryCache cache;
    // Restored before the checks, so later tests see the old environment even if a check fails.
    // The pointer is tested, not the string, so a variable that was set but empty is not turned
    // into an unset one.
    if (before) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    // The variable already has its old value here, so this also shows that the folder was settled
    // at construction.
    EXPECT_EQ(cache.cacheDirectory(), home / "DrumveilSiliconRuntime" / "BinaryArchives");
    EXPECT_TRUE(fs::is_directory(cache.cacheDirectory()));
    fs::remove_all(home);
}

}  // namespace
}  // namespace pipelinebinarycachetests
