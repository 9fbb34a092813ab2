/*
 * Runs the benchmark blocks at tiny sizes and checks what they report. Measured times vary from
 * run to run, so most checks cover iteration counts, dimensions, worker counts and whether rates
 * are positive and finite; exact figures are expected only where they follow from given or
 * reported values. Tests that write files first create a PrivateTemporaryFolder, which redirects
 * TMPDIR so that the benchmarks work in a throwaway tree that can be inspected for leftovers.
 * Storage is tested through the full block and through storageRoundTrip, which takes the file name
 * directly.
 */
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"

#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace DSRBenchmarkSuite::detail;
namespace fs = std::filesystem;

// The literal dimensions, iteration counts and payload size expected in the tests follow from
// these sizes and have to change with them.
const DSRBenchmarkSizes kTiny = DSRBenchmarkSizes::tiny();

// Sets only the physical core count, the one input the worker counts are tested against.
DSRHardwareCapabilityManifest manifestWithCores(int64_t physical) {
    DSRHardwareCapabilityManifest manifest;
    manifest.cpu.physicalCoreCount = physical;
    return manifest;
}

// Rejects NaN, zero and negative rates, and also infinity, which a division by a zero time would
// give.
bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// Points TMPDIR at a fresh folder of the test's own (and the runtime folder away) for the test's life.
class PrivateTemporaryFolder {
public:
    // Environment variables belong to the whole process, so the old values are saved before
    // anything is changed.
    PrivateTemporaryFolder() {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, distinct from one set to an empty string, so
            // that the destructor can restore either state exactly.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // temp_directory_path reads TMPDIR, so the folder is created under the old value before
        // the variable is pointed at it. mkdtemp replaces the X characters in place, hence the
        // writable string.
        std::string pattern = (fs::temp_directory_path() / "dsr_suite_test_XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", root_.c_str(), 1);
    }
    // Restores the variables first, then deletes the tree, including anything a test left behind.
    ~PrivateTemporaryFolder() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
        // With an error code, remove_all reports a failed deletion without throwing, which inside
        // a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    // The per-user folder the benchmarks use inside it.
    fs::path userFolder() const { return root_ / ("vellamoor-" + std::to_string(::geteuid())); }
    // A folder that was never created counts as empty, so this also holds when a benchmark gave up
    // early.
    bool userFolderEmpty() const { return !fs::exists(userFolder()) || fs::is_empty(userFolder()); }

private:
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether a file in `folder` can be switched to direct I/O, asked independently of the benchmark.
bool directIOWorksIn(const fs::path& folder) {
    const fs::path probe = folder / "probe.bin";
    // O_EXCL makes the open fail if the name already exists, so the probe cannot disturb another
    // file. A missing folder gives false as well.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags, so the current ones are read first and O_DIRECT is added
    // to them. File systems without direct I/O refuse the change.
    const bool works = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    return works;
}

// Reads the whole file; one that cannot be opened gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SuiteCPUBenchmarks, BlocksReportWhatRanWithWorkersFromTheCoreCount) {
    const struct {
        int64_t physicalCores, simdWorkers, matrixWorkers;
    } cases[] = {{0, 2, 2}, {1, 2, 2}, {12, 12, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.physicalCores);
        const auto simd = benchmarkPureSIMDCPU(manifestWithCores(c.physicalCores), kTiny);
        EXPECT_FALSE(simd.backend.empty());
        EXPECT_EQ(simd.opsPerWorker, 4096 * 32);
        EXPECT_EQ(simd.singleThreadStats.iterations, 3);
        EXPECT_EQ(simd.concurrentStats.iterations, 2);
        EXPECT_EQ(simd.concurrentWorkers, c.simdWorkers);
        // Tiny rounds are mostly hand-out and join, so the speed-up can be far below 1, yet it was measured.
        EXPECT_TRUE(positiveFinite(simd.singleThreadGFLOPS) && positiveFinite(simd.concurrentGFLOPS));
        EXPECT_TRUE(positiveFinite(simd.concurrencySpeedupX)) << simd.concurrencySpeedupX;

        const auto cpu = benchmarkCPU(manifestWithCores(c.physicalCores), kTiny);
        ASSERT_TRUE(cpu.backend.has_value());
        EXPECT_EQ(cpu.matrixDim, 32);
        EXPECT_EQ(cpu.singleThreadStats.iterations, 3);
        EXPECT_EQ(cpu.concurrentStats.iterations, 2);
        EXPECT_EQ(cpu.concurrentWorkers, c.matrixWorkers);
        EXPECT_TRUE(positiveFinite(cpu.singleThreadGFLOPS) && positiveFinite(cpu.concurrentGFLOPS));
        EXPECT_TRUE(positiveFinite(cpu.concurrencySpeedupX)) << cpu.concurrencySpeedupX;
    }
    // Throughput follows the median sample: the single-thread figure is the work over that time.
    const auto cpu = benchmarkCPU(manifestWithCores(2), kTiny);
    // Multiplying two 32 x 32 matrices counts as 2 x 32 x 32 x 32 = 65536 operations. A median of
    // 0.01 ms would give 65536 / 0.00001 s = 6.5536 GFLOPS, reported as 6.55. The lower limit of
    // one microsecond keeps the divisor above zero.
    const double expected = 2.0 * 32 * 32 * 32 / (std::max(cpu.singleThreadStats.p50Ms / 1000.0, 0.000001) * 1.0e9);
    EXPECT_EQ(cpu.singleThreadGFLOPS, std::round(expected * 100.0) / 100.0);
}

// The throughput figures of both CPU blocks from their timings: the speed-up is the concurrent
// throughput over the single worker's own, and no figure that was measured is stored as 0.
TEST(SuiteCPUBenchmarks, ThroughputFiguresFromTimings) {
    struct Case {
        const char* name;
        double singleOperations;
        std::vector<double> singleMs;
        double concurrentOperations;
        std::vector<double> concurrentMs;
        double singleGFLOPS, concurrentGFLOPS, speedupX;
    };
    const double product = 2.0 * 512 * 512 * 512;
    // First row: the median of the unsorted samples is 11 ms, so 268435456 operations give 24.4
    // GFLOPS; four times the work in 13.2 ms gives 81.34, and the ratio is 3.33. Second row: the
    // ratio is about 0.0008 and is raised to 0.01, so that it does not read as unmeasured. Third
    // row: the speed-up of 4 comes from unrounded rates, as 0.03 / 0.01 would give 3. Without any
    // work the figures stay 0.
    const Case cases[] = {
        {"four products in 1.2 times one", product, {12.0, 10.0, 11.0}, 4 * product, {13.2, 13.2}, 24.4, 81.34, 3.33},
        // Tiny rounds on a busy machine: the hand-out dwarfs the work.
        {"rounds far slower than one worker", 65536, {0.01, 0.01, 0.01}, 4 * 65536, {50.0, 50.0}, 6.55, 0.01, 0.01},
        {"a single worker slower than 0.01 GFLOPS", 65536, {10.0}, 4 * 65536, {10.0}, 0.01, 0.03, 4.0},
        {"no work", 0, {1.0}, 0, {1.0}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = throughputFigures(c.singleOperations, c.singleMs, c.concurrentOperations, c.concurrentMs);
        EXPECT_EQ(f.singleThreadStats, DSRLatencyStatsMs::from(c.singleMs));
        EXPECT_EQ(f.concurrentStats, DSRLatencyStatsMs::from(c.concurrentMs));
        EXPECT_EQ(f.singleThreadGFLOPS, c.singleGFLOPS);
        EXPECT_EQ(f.concurrentGFLOPS, c.concurrentGFLOPS);
        EXPECT_EQ(f.concurrencySpeedupX, c.speedupX);
    }
}

TEST(SuiteCPUBenchmarks, MemoryAndNeuralBlocks) {
    const auto memory = benchmarkMemory(kTiny);
    EXPECT_EQ(memory.allocChurnIterations, 16);
    EXPECT_TRUE(positiveFinite(memory.buffer4MBBandwidthGBps) && positiveFinite(memory.buffer64MBBandwidthGBps));
    EXPECT_GE(memory.allocChurnMs, 0.0);
    EXPECT_GT(memory.physFootprintBeforeMB, 0.0);  // Linux reads the footprint from /proc
    // The peak has to cover both the reading before and the one after, whichever is larger.
    EXPECT_GE(memory.physFootprintPeakMB, memory.physFootprintBeforeMB);
    EXPECT_GE(memory.physFootprintPeakMB, memory.physFootprintAfterMB);

    const auto neural = benchmarkLocalNeuralInference(kTiny);
    EXPECT_FALSE(neural.backend.empty());
    // Comparing the three sizes as one vector prints them all together on a mismatch.
    EXPECT_EQ((std::vector<int64_t>{neural.inputDim, neural.hiddenDim, neural.batchSize}), (std::vector<int64_t>{16, 16, 4}));
    EXPECT_EQ(neural.inferenceStats.iterations, 3);
    EXPECT_TRUE(positiveFinite(neural.effectiveGOPS));
    EXPECT_GE(neural.marshalingOverheadMs, 0.0);
    EXPECT_EQ(neural.cloudTokenCostUSD, 0.0);
}

TEST(SuiteDeviceBenchmarks, WithoutADeviceGPUAndShaderAreUnavailableAndStorageStillMeasures) {
    PrivateTemporaryFolder temporary;
    // Equality with a default result covers every field, so no stray figure may accompany an
    // unavailable block.
    EXPECT_EQ(benchmarkGPU(nullptr, kTiny), DSRGPUBenchmarkResult{});
    EXPECT_EQ(benchmarkShaderCompileAndCache(nullptr, kTiny), DSRShaderCompileBenchmarkResult{});

    const auto storage = benchmarkStorageIO(nullptr, kTiny);
    EXPECT_EQ(storage.payloadMB, 0.25);
    EXPECT_TRUE(positiveFinite(storage.sequentialWriteMBps) && positiveFinite(storage.sequentialReadMBps));
    EXPECT_FALSE(storage.metalIOAvailable);
    // The direct read rate must be absent, not 0, when there is no device to measure it with.
    EXPECT_FALSE(storage.metalIODirectReadMBps.has_value());
    // The probe has to run after the benchmark, which creates the per-user folder; before that it
    // would find no folder and answer false. It removes its own file, so the emptiness check below
    // still holds.
    EXPECT_EQ(storage.usedFullFsyncAndNoCache, directIOWorksIn(temporary.userFolder()));
    EXPECT_TRUE(storage.cachingQualificationNote.has_value());
    EXPECT_TRUE(temporary.userFolderEmpty());  // the test file is gone
}

TEST(SuiteDeviceBenchmarks, OnTheDeviceEveryBlockIsMeasured) {
    VELLAM_REQUIRE_GPU(device);
    PrivateTemporaryFolder temporary;
    const auto g = benchmarkGPU(device, kTiny);
    EXPECT_TRUE(g.available);
    EXPECT_EQ(g.emptyDispatchStats.iterations, 3);
    EXPECT_EQ(g.computeStats.iterations, 3);
    EXPECT_TRUE(positiveFinite(g.sharedBufferThroughputGBps) && positiveFinite(g.privateBufferThroughputGBps));
    // Recomputed from the two reported throughputs and rounded to two decimals, so 12 over 8 would
    // be 1.5.
    EXPECT_EQ(g.privateVsSharedRatio, std::round(g.privateBufferThroughputGBps / g.sharedBufferThroughputGBps * 100.0) / 100.0);

    const auto s = benchmarkShaderCompileAndCache(device, kTiny);
    EXPECT_TRUE(s.available);
    EXPECT_TRUE(s.binaryArchiveCacheHit);  // the second build found the first one's archive
    EXPECT_TRUE(positiveFinite(s.coldCompileAndPSOMs) && positiveFinite(s.warmBinaryArchiveLoadMs));
    // Only a usable figure is required, not one above 1, since timings of such small work say
    // little about the real gain.
    EXPECT_TRUE(positiveFinite(s.warmSpeedupX));

    const auto io = benchmarkStorageIO(device, kTiny);
    EXPECT_TRUE(io.metalIOAvailable);
    // Fatal when absent, because the next line dereferences the optional.
    ASSERT_TRUE(io.metalIODirectReadMBps.has_value());
    EXPECT_TRUE(positiveFinite(*io.metalIODirectReadMBps));
    EXPECT_TRUE(positiveFinite(io.sequentialWriteMBps) && positiveFinite(io.sequentialReadMBps));
    // The archive folder and the test file are removed.
    EXPECT_TRUE(temporary.userFolderEmpty());
}

// A round trip that never ran must not read as a fast one.
TEST(SuiteDeviceBenchmarks, SubmissionsThatNeverCompleteMakeTheGPUBlockUnavailable) {
    VELLAM_REQUIRE_GPU(device);
    device->refuseSubmissionsForTesting(true);
    const auto g = benchmarkGPU(device, kTiny);
    // Switched off again right after the run, so that later use of the device can submit work.
    device->refuseSubmissionsForTesting(false);
    EXPECT_EQ(g, DSRGPUBenchmarkResult{});
}

TEST(SuiteStorageBenchmark, RecordsWhetherDirectIOWasReallyUsed) {
    PrivateTemporaryFolder temporary;
    const fs::path folder = temporary.root();
    for (const bool allowDirect : {true, false}) {
        SCOPED_TRACE(allowDirect);
        // 65536 bytes are 16 blocks of 4096, a length that suits the alignment direct I/O usually
        // demands.
        const auto r = storageRoundTrip(folder / "dsr_io_test.bin", nullptr, 65536, allowDirect);
        EXPECT_TRUE(positiveFinite(r.sequentialWriteMBps) && positiveFinite(r.sequentialReadMBps));
        // Direct I/O must be reported exactly when it was both allowed and possible in this
        // folder.
        EXPECT_EQ(r.usedFullFsyncAndNoCache, allowDirect && directIOWorksIn(folder));
        ASSERT_TRUE(r.cachingQualificationNote.has_value());
        // The note and the flag must agree in both directions: the text names O_DIRECT only if it
        // was in use.
        EXPECT_EQ(r.cachingQualificationNote->find("O_DIRECT+fsync") != std::string::npos, *r.usedFullFsyncAndNoCache);
        // The file has to be gone for the second pass too, which creates the same name anew.
        EXPECT_FALSE(fs::exists(folder / "dsr_io_test.bin"));
    }
}

TEST(SuiteStorageBenchmark, NeverWritesThroughAnExistingNameOrLink) {
    PrivateTemporaryFolder temporary;
    const fs::path victim = temporary.root() / "victim.txt";
    std::ofstream(victim) << "keep";
    const fs::path link = temporary.root() / "planted_link.bin";
    fs::create_symlink(victim, link);
    // Tries the link first and then the plain file, as either one means the name is already taken.
    for (const fs::path& name : {link, victim}) {
        SCOPED_TRACE(name);
        const auto r = storageRoundTrip(name, nullptr, 65536);
        EXPECT_EQ(r.sequentialWriteMBps, 0.0);
        EXPECT_EQ(r.sequentialReadMBps, 0.0);
        // An empty optional does not equal false, so the flag must have been set, even for a
        // refused run.
        EXPECT_EQ(r.usedFullFsyncAndNoCache, false);
    }
    EXPECT_EQ(fileText(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(link));  // not ours, so not removed either
}

TEST(SuiteStorageBenchmark, AnUnusableTemporaryFolderGivesZeroRates) {
    PrivateTemporaryFolder temporary;
    // A file where the folder should be: the per-user folder cannot be made inside it.
    const fs::path notAFolder = temporary.root() / "plain_file";
    std::ofstream(notAFolder) << "x";
    ::setenv("TMPDIR", notAFolder.c_str(), 1);
    // With a device present as well, the unusable folder must leave the direct read unavailable.
    std::shared_ptr<plat::gpu::Device> device = plat::gpu::testing::defaultDevice();
    const auto r = benchmarkStorageIO(device, kTiny);
    EXPECT_EQ(r.sequentialWriteMBps, 0.0);
    EXPECT_EQ(r.sequentialReadMBps, 0.0);
    EXPECT_FALSE(r.metalIOAvailable);
    EXPECT_FALSE(r.metalIODirectReadMBps.has_value());
    EXPECT_EQ(r.usedFullFsyncAndNoCache, false);
    // The payload size comes from the configuration, so it is reported even though nothing was
    // written.
    EXPECT_EQ(r.payloadMB, 0.25);
}

}  // namespace
