// The suite's benchmarks that need a device or a disk: GPU dispatch and streaming, shader compile against
// a warm pipeline archive, and uncached storage transfers with the IO queue's read into a GPU buffer.
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRCommandBuffers.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRPipelineBinaryCache.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/GPU/GPU.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The stream kernel's text, with its SPIR-V built ahead.
std::string_view dsrStreamShaderSource();

namespace gpu = plat::gpu;

namespace DSRBenchmarkSuite::detail {

namespace {

using Clock = std::chrono::steady_clock;
using BufferPtr = std::shared_ptr<gpu::Buffer>;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// ---- GPU

using dsr::runCommandBuffer;

struct StreamRun {
    double gbps = 0;
    DSRLatencyStatsMs stats;
};

// The stream kernel over three buffers of one storage mode: one untimed warm-up, then timed dispatches.
// Zero bandwidth with an empty summary when the buffers cannot be made or any dispatch fails.
StreamRun runStream(gpu::Device& device, gpu::CommandQueue& queue, const std::shared_ptr<gpu::ComputePipeline>& pipeline,
                    gpu::StorageMode mode, const DSRBenchmarkSizes& sizes) {
    const uint64_t elements = uint64_t(std::max<int64_t>(sizes.gpuStreamBytes, 16)) / 16;
    const uint64_t bytes = elements * 16;
    const BufferPtr a = device.newBuffer(bytes, mode, "dsr stream a");
    const BufferPtr b = device.newBuffer(bytes, mode, "dsr stream b");
    const BufferPtr out = device.newBuffer(bytes, mode, "dsr stream out");
    if (!a || !b || !out || elements > UINT32_MAX) return {};
    // Zeroed, so whatever the memory held before (denormals, NaNs) cannot change the kernel's speed.
    const bool zeroed = runCommandBuffer(queue, [&](gpu::CommandBuffer& cb) {
        auto blit = cb.blitCommandEncoder();
        if (!blit) return false;
        for (const auto& buffer : {a, b, out}) blit->fillBuffer(buffer, 0, bytes, 0);
        blit->endEncoding();
        return true;
    });
    if (!zeroed) return {};

    const uint32_t count = static_cast<uint32_t>(elements);
    const auto dispatch = [&] {
        return runCommandBuffer(queue, [&](gpu::CommandBuffer& cb) {
            auto encoder = cb.computeCommandEncoder();
            if (!encoder) return false;
            encoder->setComputePipelineState(pipeline);
            encoder->setBuffer(a, 0, 0);
            encoder->setBuffer(b, 0, 1);
            encoder->setBuffer(out, 0, 2);
            encoder->setPushConstants(&count, sizeof count);
            encoder->dispatchThreads({count, 1, 1});
            encoder->endEncoding();
            return true;
        });
    };
    if (!dispatch()) return {};
    std::vector<double> samples;
    for (int64_t i = 0; i < sizes.gpuStreamSamples; ++i) {
        const auto start = Clock::now();
        if (!dispatch()) return {};
        samples.push_back(msSince(start));
    }
    StreamRun run;
    run.stats = DSRLatencyStatsMs::from(samples);
    run.gbps = plat::roundMeasured(double(bytes) * 3.0 / (std::max(run.stats.p50Ms / 1000.0, 0.000001) * 1.0e9),
                                DSRStoredDecimals::throughput);
    return run;
}

// ---- shader compile

// The compile benchmark's kernel: a GGX-style lighting term per element, built but never dispatched.
// Kept as text (no build-time SPIR-V), so the cold build really compiles it.
constexpr std::string_view kPBREvalSource = R"glsl(
#ifdef VELLAM_STAGE_COMPUTE
layout(local_size_x_id = 0) in;
#endif
layout(push_constant) uniform Count { uint count; } pc;
layout(std430, binding = BUFFER_SLOT(0)) buffer Data { vec4 data[]; };

kernel void dsr_pbr_eval_kernel() {
    uint gid = gl_GlobalInvocationID.x;
    if (gid >= pc.count) return;
    vec4 v = data[gid];
    vec3 n = normalize(v.xyz + vec3(0.001, 1.0, 0.001));
    vec3 l = normalize(vec3(0.35, 0.75, 0.55));
    float ndl = max(dot(n, l), 0.0);
    float rough = clamp(v.w, 0.04, 1.0);
    float a = rough * rough;
    float d = (a * a) / (3.14159 * pow(ndl * ndl * (a * a - 1.0) + 1.0, 2.0));
    data[gid] = vec4(n * ndl * d, rough);
}
)glsl";

// ---- storage

constexpr int64_t kDirectIOBlock = 4096;

// Switches a descriptor to direct I/O; false where the file system refuses it.
bool enableDirectIO(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

// Transfers all `size` bytes with `transfer` (write or read), looping over partial calls; false on a
// call that moved nothing or failed.
template <typename Transfer>
bool transferAll(int fd, uint8_t* data, size_t size, Transfer transfer) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

double mebibytesPerSecond(double payloadMB, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return plat::roundMeasured(payloadMB / std::max(seconds, 0.000001), DSRStoredDecimals::throughput);
}

struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};

std::string cachingNote(bool direct, double payloadMB) {
    const std::string size = std::to_string(int64_t(payloadMB)) + "MB";
    if (direct) {
        return "POSIX write uses O_DIRECT+fsync and read uses O_DIRECT across " + size +
               "; the drive's own cache (SLC or DRAM) may still accelerate short sequential bursts compared to "
               "multi-GB cold asset reads.";
    }
    return "The file system refused O_DIRECT (or a transfer failed): write was buffered then fsync'd and read "
           "followed a page-cache drop (POSIX_FADV_DONTNEED) across " +
           size + ", so the figures may include page-cache effects.";
}

}  // namespace

DSRGPUBenchmarkResult benchmarkGPU(const std::shared_ptr<gpu::Device>& device, const DSRBenchmarkSizes& sizes) {
    const DSRGPUBenchmarkResult unavailable;
    if (!device) return unavailable;
    auto queue = device->newCommandQueue("dsr gpu benchmark");
    if (!queue) return unavailable;
    auto library = device->newLibrary(dsrStreamShaderSource());
    auto function = library ? library->newFunction("dsr_stream_fma") : nullptr;
    if (!function) return unavailable;
    gpu::ComputePipelineDescriptor descriptor;
    descriptor.computeFunction = function;
    descriptor.threadsPerThreadgroup = std::array<uint32_t, 3>{std::min(device->maxThreadsPerThreadgroup(), 256u), 1, 1};
    descriptor.label = "dsr_stream_fma";
    auto pipeline = device->newComputePipeline(descriptor);
    if (!pipeline) return unavailable;

    std::vector<double> empty;
    for (int64_t i = 0; i < sizes.emptyDispatchSamples; ++i) {
        const auto start = Clock::now();
        // A round trip that did not complete measured nothing: the block says the GPU was not usable.
        if (!runCommandBuffer(*queue, [](gpu::CommandBuffer&) { return true; })) return unavailable;
        empty.push_back(msSince(start));
    }
    const StreamRun shared = runStream(*device, *queue, pipeline, gpu::StorageMode::shared, sizes);
    const StreamRun privateRun = runStream(*device, *queue, pipeline, gpu::StorageMode::gpuPrivate, sizes);

    DSRGPUBenchmarkResult r;
    r.available = true;
    r.emptyDispatchStats = DSRLatencyStatsMs::from(empty);
    r.sharedBufferThroughputGBps = shared.gbps;
    r.privateBufferThroughputGBps = privateRun.gbps;
    r.privateVsSharedRatio =
        shared.gbps > 0 ? plat::roundMeasured(privateRun.gbps / shared.gbps, DSRStoredDecimals::ratioX) : 0.0;
    r.computeStats = privateRun.stats;
    return r;
}

DSRShaderCompileBenchmarkResult benchmarkShaderCompileAndCache(const std::shared_ptr<gpu::Device>& device,
                                                               const DSRBenchmarkSizes&) {
    const DSRShaderCompileBenchmarkResult unavailable;
    if (!device) return unavailable;
    const auto parent = plat::userTemporaryFolder();
    if (!parent) return unavailable;
    // Made here and only here (mkdir fails on any existing name, link or not), so the archives written
    // and then removed are our own.
    const std::filesystem::path folder = *parent / ("dsr_archive_bench_" + plat::Uuid::random().text());
    if (::mkdir(folder.c_str(), 0700) != 0) return unavailable;

    DSRShaderCompileBenchmarkResult r;
    try {
        const DSRPipelineBinaryCache cache(folder);
        const auto first = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_pbr_eval_kernel", kPBREvalSource);
        const auto second = cache.loadOrBuildComputePipeline(device, "pbr_eval", "dsr_pbr_eval_kernel", kPBREvalSource);
        r.available = true;
        r.coldCompileAndPSOMs = plat::roundMeasured(first.elapsedMs, DSRStoredDecimals::timingMs);
        r.warmBinaryArchiveLoadMs = plat::roundMeasured(second.elapsedMs, DSRStoredDecimals::timingMs);
        r.warmSpeedupX = second.elapsedMs > 0
                             ? plat::roundMeasured(first.elapsedMs / second.elapsedMs, DSRStoredDecimals::ratioX)
                             : 0.0;
        r.binaryArchiveCacheHit = second.cacheHit;
    } catch (const plat::DomainError& error) {
        plat::noteFailure("dsr.shaderCompileBenchmark", error.what());
        r = unavailable;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return r;
}

DSRStorageIOBenchmarkResult storageRoundTrip(const std::filesystem::path& file, const std::shared_ptr<gpu::Device>& device,
                                             int64_t payloadBytes, bool allowDirectIO) {
    // Direct I/O moves whole blocks: the payload is a whole number of them.
    const size_t size = size_t(std::max<int64_t>(payloadBytes / kDirectIOBlock, 1) * kDirectIOBlock);
    const double payloadMB = double(size) / 1048576.0;
    DSRStorageIOBenchmarkResult r;
    r.payloadMB = payloadMB;

    std::unique_ptr<uint8_t, AlignedFree> payload(static_cast<uint8_t*>(std::aligned_alloc(kDirectIOBlock, size)));
    bool direct = allowDirectIO;
    bool created = false;
    if (payload) {
        std::memset(payload.get(), 0xA5, size);
        // Exclusive and never through a link: an existing name, planted or not, is left alone.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        created = fd >= 0;
        if (fd >= 0) {
            direct = direct && enableDirectIO(fd);
            const auto start = Clock::now();
            const bool written = transferAll(fd, payload.get(), size, [](int d, uint8_t* p, size_t n) { return ::write(d, p, n); });
            const bool synced = written && ::fsync(fd) == 0;
            if (written) r.sequentialWriteMBps = mebibytesPerSecond(payloadMB, start);
            direct = direct && synced;
            // Buffered, the read would come straight from the pages just written.
            if (!direct) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const int in = created ? ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (in >= 0) {
            if (direct) direct = enableDirectIO(in);
            const auto start = Clock::now();
            if (transferAll(in, payload.get(), size, [](int d, uint8_t* p, size_t n) { return ::read(d, p, n); })) {
                r.sequentialReadMBps = mebibytesPerSecond(payloadMB, start);
            }
            ::close(in);
        }
    }
    const bool transferred = r.sequentialWriteMBps > 0 && r.sequentialReadMBps > 0;
    r.usedFullFsyncAndNoCache = created && direct && transferred;
    r.cachingQualificationNote = cachingNote(*r.usedFullFsyncAndNoCache, payloadMB);
    payload.reset();

    if (device && created) {
        auto queue = device->newIOQueue();
        auto handle = gpu::IOFileHandle::open(file);
        auto buffer = device->newBuffer(size, gpu::StorageMode::shared, "dsr io destination");
        r.metalIOAvailable = queue && handle && buffer;
        if (r.metalIOAvailable) {
            auto commandBuffer = queue->commandBuffer();
            const auto start = Clock::now();
            commandBuffer->loadBuffer(buffer, 0, size, handle, 0);
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
            if (commandBuffer->status() == gpu::IOStatus::complete) r.metalIODirectReadMBps = mebibytesPerSecond(payloadMB, start);
        }
    }
    if (created) ::unlink(file.c_str());
    return r;
}

DSRStorageIOBenchmarkResult benchmarkStorageIO(const std::shared_ptr<gpu::Device>& device, const DSRBenchmarkSizes& sizes) {
    // The disk's own temporary folder: the runtime folder lives in memory and would measure nothing.
    if (const auto folder = plat::userTemporaryFolderOnDisk()) {
        return storageRoundTrip(*folder / ("dsr_io_" + plat::Uuid::random().text() + ".bin"), device, sizes.storagePayloadBytes);
    }
    DSRStorageIOBenchmarkResult r;
    r.payloadMB = double(std::max<int64_t>(sizes.storagePayloadBytes / kDirectIOBlock, 1) * kDirectIOBlock) / 1048576.0;
    r.usedFullFsyncAndNoCache = false;
    r.cachingQualificationNote = cachingNote(false, r.payloadMB);
    return r;
}

}  // namespace DSRBenchmarkSuite::detail
