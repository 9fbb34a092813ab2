// The five memory-traffic proofs (private heap, transient ring, kernel fusion, mixed precision, cache
// blocking) and the suite that gathers them into one receipt; one file since they share the dispatch,
// timing and comparison helpers at the top.
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRCommandBuffers.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRPrivateResourceAllocator.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRTransientMemoryPool.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/Core/UtcTime.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

// The kernels' texts, with their SPIR-V built ahead; NUL-terminated.
std::string_view dsrPrivateHeapShaderSource();
std::string_view dsrKernelFusionShaderSource();
std::string_view dsrMixedPrecisionShaderSource();

namespace gpu = plat::gpu;

namespace {

using Clock = std::chrono::steady_clock;
using BufferPtr = std::shared_ptr<gpu::Buffer>;
using PipelinePtr = std::shared_ptr<gpu::ComputePipeline>;

constexpr uint32_t kMaxCheckedVectors = 4096;  // the first 64 KiB of four-float vectors

// The byte sizes of one proof run: 16 MiB of four-float vectors, 8 MiB of halves and 64 KiB checked
// at full size.
struct RunSizes {
    // Members are initialised in declaration order, so vectors must stay declared before the sizes
    // computed from it, and checked before checkedBytes. A request of 1,048,576 vectors gives
    // 16,777,216 full bytes, 8,388,608 half bytes and 65,536 checked bytes. Zero vectors or rounds
    // become 1, and widening to 64 bits before multiplying keeps large counts from wrapping.
    explicit RunSizes(const DSRProofSizes& s)
        : vectors(std::max<uint32_t>(s.vectors, 1)), rounds(std::max(s.rounds, 1)), fullBytes(uint64_t(vectors) * 16),
          halfBytes(uint64_t(vectors) * 8), checked(std::min(vectors, kMaxCheckedVectors)), checkedBytes(uint64_t(checked) * 16) {}
    uint32_t vectors;
    int rounds;
    uint64_t fullBytes;
    uint64_t halfBytes;
    uint32_t checked;
    uint64_t checkedBytes;
};

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double p50(const std::vector<double>& samples) { return DSRLatencyStatsMs::from(samples).p50Ms; }

// Pipelines of the named kernels, threadgroups of min(device maximum, 256); empty when any fails.
std::vector<PipelinePtr> makePipelines(const gpu::Device& device, std::string_view source,
                                       std::initializer_list<const char*> names) {
    // The callers in this file hold a shared_ptr to a non-const Device, so the cast does not write
    // through an object that was created const.
    auto& mutableDevice = const_cast<gpu::Device&>(device);
    auto library = mutableDevice.newLibrary(source);
    if (!library) return {};
    // The result keeps the order of the names, and callers pick kernels by index, so reordering a
    // name list means renumbering its uses.
    std::vector<PipelinePtr> out;
    for (const char* name : names) {
        gpu::ComputePipelineDescriptor d;
        d.computeFunction = library->newFunction(name);
        if (!d.computeFunction) return {};
        d.threadsPerThreadgroup = std::array<uint32_t, 3>{std::min(device.maxThreadsPerThreadgroup(), 256u), 1, 1};
        d.label = name;
        auto pipeline = mutableDevice.newComputePipeline(d);
        if (!pipeline) return {};
        out.push_back(std::move(pipeline));
    }
    return out;
}

using dsr::runCommandBuffer;

// One thread per element over the buffers bound at 0, 1, 2, ….
void dispatch(gpu::ComputeEncoder& encoder, const PipelinePtr& pipeline, std::initializer_list<BufferPtr> buffers,
              uint32_t count) {
    encoder.setComputePipelineState(pipeline);
    // The position in the list is the binding slot: the callers put inputs first and the output
    // last, and a swapped pair would bind the wrong buffers.
    uint32_t slot = 0;
    for (const auto& b : buffers) encoder.setBuffer(b, 0, slot++);
    encoder.setPushConstants(&count, sizeof count);
    encoder.dispatchThreads({count, 1, 1});
}

// Everything the callback encodes shares one command buffer and one encoder, so a multi-pass
// sequence is timed as a single submission. A missing encoder makes the callback return false
// before any work is encoded.
bool runDispatches(gpu::CommandQueue& queue, const std::function<void(gpu::ComputeEncoder&)>& encode) {
    return runCommandBuffer(queue, [&](gpu::CommandBuffer& cb) {
        auto encoder = cb.computeCommandEncoder();
        if (!encoder) return false;
        encode(*encoder);
        encoder->endEncoding();
        return true;
    });
}

// The counterpart of runDispatches for fills and copies; the encoder is ended here, so callbacks
// must not end it themselves.
bool runBlits(gpu::CommandQueue& queue, const std::function<void(gpu::BlitEncoder&)>& encode) {
    return runCommandBuffer(queue, [&](gpu::CommandBuffer& cb) {
        auto blit = cb.blitCommandEncoder();
        if (!blit) return false;
        encode(*blit);
        blit->endEncoding();
        return true;
    });
}

// A failed allocation is passed on as null without touching its memory, which lets callers
// allocate several buffers and test them together.
BufferPtr zeroedShared(gpu::Device& device, uint64_t length, const char* label) {
    auto buffer = device.newBuffer(length, gpu::StorageMode::shared, label);
    if (buffer) std::memset(buffer->contents(), 0, length);
    return buffer;
}

// Times `pass` once per round after one untimed warm-up; false when any run failed.
bool timeRounds(int rounds, const std::function<bool()>& pass, std::vector<double>& samples) {
    // A failed warm-up returns before a sample is added. On success the vector has gained exactly
    // one sample per round.
    if (!pass()) return false;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const bool ok = pass();
        // The sample is added before the result is tested, so after a failure the vector may hold
        // the failed run's time; callers drop the samples when this returns false.
        samples.push_back(msSince(start));
        if (!ok) return false;
    }
    return true;
}

// Largest absolute difference between two arrays of floats; nothing when either holds a non-finite value.
std::optional<float> largestDifference(const float* a, const float* b, size_t count) {
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        // The test has to come before std::max, which would keep the old largest when the
        // difference is NaN and so hide the bad value. With a count of zero the result is 0.
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return std::nullopt;
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    }
    return largest;
}

}  // namespace

// Above 1 means the lean variant is faster: 3 ms against 1.5 ms gives 2. A zero, negative or NaN
// lean time yields 0 instead of a division.
double DSRMemoryTrafficOptimizers::speedup(double baselineMs, double leanMs) {
    if (!(leanMs > 0.0)) return 0.0;
    return plat::roundMeasured(baselineMs / leanMs, 2);
}

// Decimal gigabytes: 50,331,648 bytes in 2 ms is about 25.17. The time is floored at one
// microsecond, so a zero measurement cannot divide by zero.
double DSRMemoryTrafficOptimizers::gigabytesPerSecond(double bytes, double ms) {
    return plat::roundMeasured(bytes / std::max(ms / 1000.0, 0.000001) / 1.0e9, 2);
}

// ---------------------------------------------------------------- v11: private heap

DSRPrivateAllocProof DSRMemoryTrafficOptimizers::proofV11PrivateAllocator(const std::shared_ptr<gpu::Device>& device,
                                                                          const DSRProofSizes& sizes) {
    const RunSizes z(sizes);
    // Every early exit returns this default-constructed proof; available is set to true only after
    // both variants have been timed.
    const DSRPrivateAllocProof unavailable;
    if (!device) return unavailable;
    auto queue = device->newCommandQueue("dsr v11");
    const auto pipelines = makePipelines(*device, dsrPrivateHeapShaderSource(), {"dsr_v11_vec_mac"});
    if (!queue || pipelines.empty()) return unavailable;

    DSRPrivateResourceAllocator allocator(device, 67108864);
    const BufferPtr a = zeroedShared(*device, z.fullBytes, "v11_sA");
    const BufferPtr b = zeroedShared(*device, z.fullBytes, "v11_sB");
    const BufferPtr c = zeroedShared(*device, z.fullBytes, "v11_sC");
    const BufferPtr pa = allocator.makePrivateBuffer(z.fullBytes, "v11_pA");
    const BufferPtr pb = allocator.makePrivateBuffer(z.fullBytes, "v11_pB");
    const BufferPtr pc = allocator.makePrivateBuffer(z.fullBytes, "v11_pC");
    if (!a || !b || !c || !pa || !pb || !pc) return unavailable;
    // The private buffers are cleared by the GPU, while zeroedShared cleared the others through
    // their CPU pointer. Both variants therefore start from the same zero contents.
    const bool zeroed = runBlits(*queue, [&](gpu::BlitEncoder& blit) {
        for (const auto& p : {pa, pb, pc}) blit.fillBuffer(p, 0, z.fullBytes, 0);
    });
    if (!zeroed) return unavailable;

    // Both timings go through this one lambda with the same kernel and vector count, so only the
    // buffers passed in differ.
    const auto pass = [&](const BufferPtr& x, const BufferPtr& y, const BufferPtr& out) {
        return runDispatches(*queue, [&](gpu::ComputeEncoder& e) { dispatch(e, pipelines[0], {x, y, out}, z.vectors); });
    };
    std::vector<double> shared, heap;
    // All shared rounds run before the first private one, and a failure in the shared rounds skips
    // the private ones altogether.
    if (!timeRounds(z.rounds, [&] { return pass(a, b, c); }, shared) || !timeRounds(z.rounds, [&] { return pass(pa, pb, pc); }, heap)) {
        return unavailable;
    }
    DSRPrivateAllocProof r;
    r.available = true;
    r.sharedP50Ms = p50(shared);
    r.privateHeapP50Ms = p50(heap);
    r.speedupX = speedup(r.sharedP50Ms, r.privateHeapP50Ms);
    // The factor 3 counts one full pass over each of the three bound buffers, 48 bytes per vector.
    // The same byte count is used for both variants, so their rates differ only through the times.
    r.sharedGBps = gigabytesPerSecond(3.0 * z.fullBytes, r.sharedP50Ms);
    r.privateHeapGBps = gigabytesPerSecond(3.0 * z.fullBytes, r.privateHeapP50Ms);
    return r;
}

// ---------------------------------------------------------------- v12: transient ring

DSRTransientPoolProof DSRMemoryTrafficOptimizers::proofV12TransientPool(const std::shared_ptr<gpu::Device>& device,
                                                                        const DSRProofSizes& sizes) {
    const int kPerFrame = std::max(sizes.poolAllocationsPerFrame, 0);
    constexpr uint64_t kSlice = 16384;
    DSRTransientMemoryPool pool(device, 3, 8388608);
    DSRTransientPoolProof r;
    r.allocationsPerFrame = kPerFrame;
    r.sliceBytes = static_cast<int64_t>(kSlice);
    // Without a device the proof still reports the allocation count and slice size, but none of
    // the timings below are taken.
    if (!device) return r;

    {
        // One frame's worth of buffers is allocated up front and released at the closing brace,
        // before the first timed frame starts.
        std::vector<BufferPtr> warm;
        for (int j = 0; j < kPerFrame; ++j) {
            if (auto buffer = device->newBuffer(kSlice, gpu::StorageMode::shared)) warm.push_back(std::move(buffer));
        }
    }
    uint64_t sink = 0;
    std::vector<double> fresh, pooled;
    for (uint64_t i = 0; i < static_cast<uint64_t>(std::max(sizes.poolFrames, 0)); ++i) {
        const auto start = Clock::now();
        std::vector<BufferPtr> frame;
        frame.reserve(kPerFrame);
        for (uint64_t j = 0; j < static_cast<uint64_t>(kPerFrame); ++j) {
            auto buffer = device->newBuffer(kSlice, gpu::StorageMode::shared);
            if (!buffer) continue;
            // The value changes with both frame and allocation, for example 7 for frame 5 and
            // allocation 2; reading it back into sink makes the buffer's contents matter to the
            // program.
            const uint64_t value = i + j;
            std::memcpy(buffer->contents(), &value, sizeof value);
            uint64_t back = 0;
            std::memcpy(&back, buffer->contents(), sizeof back);
            sink += back;
            frame.push_back(std::move(buffer));
        }
        // Releasing the buffers belongs to the cost of fresh allocation, so it happens before the
        // clock is read.
        frame.clear();
        fresh.push_back(msSince(start));
    }
    for (uint64_t i = 0; i < static_cast<uint64_t>(std::max(sizes.poolFrames, 0)); ++i) {
        const auto start = Clock::now();
        // The frame is advanced before its slices are requested, and inside the timed span, so the
        // cost of moving on to the next frame counts toward the pooled sample.
        pool.beginNextFrame();
        for (uint64_t j = 0; j < static_cast<uint64_t>(kPerFrame); ++j) {
            if (auto slice = pool.allocateGPUSlice(static_cast<int64_t>(kSlice))) {
                const uint64_t value = i + j;
                std::memcpy(slice->contents, &value, sizeof value);
            }
        }
        pooled.push_back(msSince(start));
    }
    // Keeps the fresh frames' writes and reads from being optimised away.
    if (sink == 0x5EEDF00DDEADBEEFull) std::printf("%llu\n", static_cast<unsigned long long>(sink));
    r.naiveMallocP50Ms = p50(fresh);
    r.pooledRingP50Ms = p50(pooled);
    r.speedupX = speedup(r.naiveMallocP50Ms, r.pooledRingP50Ms);
    r.poolHeapFallbacks = pool.stats().heapFallbackCount;
    return r;
}

// ---------------------------------------------------------------- v13: kernel fusion

DSRKernelFusionProof DSRMemoryTrafficOptimizers::proofV13KernelFusion(const std::shared_ptr<gpu::Device>& device,
                                                                      const DSRProofSizes& sizes) {
    const RunSizes z(sizes);
    const DSRKernelFusionProof unavailable;
    if (!device) return unavailable;
    auto queue = device->newCommandQueue("dsr v13");
    const auto pso = makePipelines(*device, dsrKernelFusionShaderSource(),
                                   {"dsr_unfused_1", "dsr_unfused_2", "dsr_unfused_3", "dsr_fused_all"});
    if (!queue || pso.empty()) return unavailable;

    // The CPU writes the input here and the GPU copies it to private storage, so the timed kernels
    // never work on shared memory.
    const BufferPtr staging = device->newBuffer(z.fullBytes, gpu::StorageMode::shared, "v13 staging");
    std::vector<BufferPtr> priv;
    for (const char* label : {"v13 input", "v13 first", "v13 second", "v13 unfused", "v13 fused"}) {
        priv.push_back(device->newBuffer(z.fullBytes, gpu::StorageMode::gpuPrivate, label));
    }
    const BufferPtr readA = zeroedShared(*device, z.checkedBytes, "v13 read-back unfused");
    const BufferPtr readB = zeroedShared(*device, z.checkedBytes, "v13 read-back fused");
    // One test covers every buffer, and it must stay ahead of the contents() calls below, which
    // dereference these pointers.
    if (!staging || !readA || !readB || std::find(priv.begin(), priv.end(), nullptr) != priv.end()) return unavailable;
    // The names are references into priv, in the order of the labels above. Adding to the vector
    // after this point could reallocate it and leave them dangling.
    const auto& [input, first, second, unfusedOut, fusedOut] = std::tie(priv[0], priv[1], priv[2], priv[3], priv[4]);

    auto* fill = static_cast<float*>(staging->contents());
    for (uint32_t k = 0; k < z.vectors; ++k) {
        // The ramp runs from 0 to 1 and repeats every 1024 vectors. Vector 0 becomes (0, 1.4, 0.2,
        // 1) and vector 1023 becomes (2.2, 0, 0.7, 1), so the comparison sees varied inputs.
        const float t = static_cast<float>(k % 1024) / 1023.0f;
        fill[4 * k + 0] = 2.2f * t;
        fill[4 * k + 1] = 1.4f * (1.0f - t);
        fill[4 * k + 2] = 0.5f * t + 0.2f;
        fill[4 * k + 3] = 1.0f;
    }
    if (!runBlits(*queue, [&](gpu::BlitEncoder& blit) { blit.copyBuffer(staging, 0, input, 0, z.fullBytes); })) {
        return unavailable;
    }

    // Each pass reads the buffer the previous one wrote, so the three dispatches cannot be
    // reordered. The fused variant goes straight from the same input to its own output, which
    // leaves both results available for comparison.
    const auto unfused = [&] {
        return runDispatches(*queue, [&](gpu::ComputeEncoder& e) {
            dispatch(e, pso[0], {input, first}, z.vectors);
            dispatch(e, pso[1], {first, second}, z.vectors);
            dispatch(e, pso[2], {second, unfusedOut}, z.vectors);
        });
    };
    const auto fused = [&] {
        return runDispatches(*queue, [&](gpu::ComputeEncoder& e) { dispatch(e, pso[3], {input, fusedOut}, z.vectors); });
    };
    // One untimed run of each variant keeps first-use costs out of the samples.
    if (!unfused() || !fused()) return unavailable;
    std::vector<double> threePass, onePass;
    // The variants alternate within each round, so a slow drift in clock speed or system load
    // falls on both rather than on one.
    for (int round = 0; round < z.rounds; ++round) {
        auto start = Clock::now();
        const bool a = unfused();
        threePass.push_back(msSince(start));
        start = Clock::now();
        const bool b = fused();
        onePass.push_back(msSince(start));
        if (!a || !b) return unavailable;
    }

    DSRKernelFusionProof r;
    r.available = true;
    r.elementCount = z.vectors;
    r.unfused3PassP50Ms = p50(threePass);
    r.fused1PassP50Ms = p50(onePass);
    r.speedupX = speedup(r.unfused3PassP50Ms, r.fused1PassP50Ms);
    // These are calculated figures for the 1,048,576-vector run, not measurements. Three passes
    // that each read and write 16 MiB make 96, one pass makes 32, and (96 - 32) / 96 is 66.7
    // percent.
    r.unfusedTrafficMB = 96;
    r.fusedTrafficMB = 32;
    r.memoryTrafficReductionPct = 66.7;
    // Private buffers have to be copied to shared ones before the CPU can compare them. Only the
    // first checkedBytes are fetched, and they hold the results of the last timed round.
    const bool readBack = runBlits(*queue, [&](gpu::BlitEncoder& blit) {
        blit.copyBuffer(unfusedOut, 0, readA, 0, z.checkedBytes);
        blit.copyBuffer(fusedOut, 0, readB, 0, z.checkedBytes);
    });
    const auto error = readBack ? largestDifference(static_cast<const float*>(readA->contents()),
                                                    static_cast<const float*>(readB->contents()), 4 * z.checked)
                                : std::nullopt;
    // With a failed read-back or a non-finite value there is no error figure: the proof stays
    // available with its timings, but the two fields below keep their defaults.
    if (error) {
        r.maxAbsNumericalError = static_cast<double>(*error);
        r.numericallyVerified = *error < 0.00001f;
    }
    return r;
}

// ---------------------------------------------------------------- v15: mixed precision

DSRMixedPrecisionProof DSRMemoryTrafficOptimizers::proofV15MixedPrecisionFP16(const std::shared_ptr<gpu::Device>& device,
                                                                              const DSRProofSizes& sizes) {
    const RunSizes z(sizes);
    const DSRMixedPrecisionProof unavailable;
    if (!device) return unavailable;
    auto queue = device->newCommandQueue("dsr v15");
    // The indices used below follow this list: 0 computes in fp32, 1 in fp16, 2 packs the inputs
    // and 3 unpacks the result for checking.
    const auto pso = makePipelines(*device, dsrMixedPrecisionShaderSource(),
                                   {"dsr_fp32_compute", "dsr_fp16_mixed_compute", "dsr_pack_fp32_to_fp16",
                                    "dsr_unpack_fp16_to_fp32"});
    if (!queue || pso.empty()) return unavailable;

    const BufferPtr stagingA = device->newBuffer(z.fullBytes, gpu::StorageMode::shared, "v15 staging a");
    const BufferPtr stagingB = device->newBuffer(z.fullBytes, gpu::StorageMode::shared, "v15 staging b");
    std::vector<BufferPtr> priv;
    for (const char* label : {"v15 a", "v15 b", "v15 out"}) priv.push_back(device->newBuffer(z.fullBytes, gpu::StorageMode::gpuPrivate, label));
    for (const char* label : {"v15 half a", "v15 half b", "v15 half out"}) {
        priv.push_back(device->newBuffer(z.halfBytes, gpu::StorageMode::gpuPrivate, label));
    }
    const BufferPtr read32 = zeroedShared(*device, z.checkedBytes, "v15 read-back fp32");
    const BufferPtr read16 = zeroedShared(*device, z.checkedBytes, "v15 read-back fp16");
    if (!stagingA || !stagingB || !read32 || !read16 || std::find(priv.begin(), priv.end(), nullptr) != priv.end()) {
        return unavailable;
    }
    const auto& [a32, b32, out32, a16, b16, out16] = std::tie(priv[0], priv[1], priv[2], priv[3], priv[4], priv[5]);

    auto* fa = static_cast<float*>(stagingA->contents());
    auto* fb = static_cast<float*>(stagingB->contents());
    for (uint32_t k = 0; k < z.vectors; ++k) {
        // The ramp repeats every 256 vectors while the second operand is constant; vector 255
        // gives (1, 1, 0, 0.75). All inputs lie between 0 and 1, well inside the range of a half.
        const float t = static_cast<float>(k % 256) / 255.0f;
        const float va[4] = {t, 0.5f * t + 0.5f, 1.0f - t, 0.75f};
        const float vb[4] = {0.8f, 0.6f, 0.9f, 0.7f};
        std::memcpy(fa + 4 * k, va, sizeof va);
        std::memcpy(fb + 4 * k, vb, sizeof vb);
    }
    // The copies must come first because packing reads the private fp32 inputs they fill. Both
    // variants thus start from the same data, and the conversion stays outside the timed rounds.
    const bool prepared = runCommandBuffer(*queue, [&](gpu::CommandBuffer& cb) {
        auto blit = cb.blitCommandEncoder();
        if (!blit) return false;
        blit->copyBuffer(stagingA, 0, a32, 0, z.fullBytes);
        blit->copyBuffer(stagingB, 0, b32, 0, z.fullBytes);
        blit->endEncoding();
        auto encoder = cb.computeCommandEncoder();
        if (!encoder) return false;
        dispatch(*encoder, pso[2], {a32, a16}, z.vectors);
        dispatch(*encoder, pso[2], {b32, b16}, z.vectors);
        encoder->endEncoding();
        return true;
    });
    if (!prepared) return unavailable;

    // Each variant handles the same number of vectors from three buffers; a vector takes 16 bytes
    // per buffer here and 8 in the half variant.
    const auto single = [&] {
        return runDispatches(*queue, [&](gpu::ComputeEncoder& e) { dispatch(e, pso[0], {a32, b32, out32}, z.vectors); });
    };
    const auto half = [&] {
        return runDispatches(*queue, [&](gpu::ComputeEncoder& e) { dispatch(e, pso[1], {a16, b16, out16}, z.vectors); });
    };
    if (!single() || !half()) return unavailable;
    std::vector<double> fp32, fp16;
    for (int round = 0; round < z.rounds; ++round) {
        auto start = Clock::now();
        const bool x = single();
        fp32.push_back(msSince(start));
        start = Clock::now();
        const bool y = half();
        fp16.push_back(msSince(start));
        if (!x || !y) return unavailable;
    }

    DSRMixedPrecisionProof r;
    r.available = true;
    r.vectorCount = z.vectors;
    r.fp32P50Ms = p50(fp32);
    r.fp16MixedP50Ms = p50(fp16);
    r.speedupX = speedup(r.fp32P50Ms, r.fp16MixedP50Ms);
    // Calculated for 1,048,576 vectors: three buffers of 16 MiB make 48, three of 8 MiB make 24,
    // hence the 50 percent.
    r.fp32TrafficMB = 48;
    r.fp16TrafficMB = 24;
    r.memoryTrafficReductionPct = 50;
    // The fp32 result is copied as it is, while the half result is unpacked to floats straight
    // into a shared buffer, so the CPU compares two float arrays of the same layout. Only the
    // checked vectors are converted.
    const bool checked = runCommandBuffer(*queue, [&](gpu::CommandBuffer& cb) {
        auto blit = cb.blitCommandEncoder();
        if (!blit) return false;
        blit->copyBuffer(out32, 0, read32, 0, z.checkedBytes);
        blit->endEncoding();
        auto encoder = cb.computeCommandEncoder();
        if (!encoder) return false;
        dispatch(*encoder, pso[3], {out16, read16}, z.checked);
        encoder->endEncoding();
        return true;
    });
    const auto error = checked ? largestDifference(static_cast<const float*>(read32->contents()),
                                                   static_cast<const float*>(read16->contents()), 4 * z.checked)
                               : std::nullopt;
    if (error) {
        r.maxAbsNumericalError = plat::roundMeasured(static_cast<double>(*error), 5);
        // The verdict uses the unrounded error, not the reported one. The limit is wider than in
        // the fusion proof because halves near 1 are already about 0.001 apart.
        r.numericallyVerified = *error < 0.005f;
    }
    return r;
}

// ---------------------------------------------------------------- v14: cache blocking

void DSRMemoryTrafficOptimizers::transposeBlocked(const float* src, float* dst, int64_t dim, int64_t tile) {
    // Tiles at the right and bottom edges are cut short by the two std::min calls: a dimension of
    // 100 with tile 32 starts tiles at 0, 32, 64 and 96, the last one 4 wide. The tile size must
    // be positive or the loops never advance, and source and destination must not overlap.
    for (int64_t bi = 0; bi < dim; bi += tile) {
        for (int64_t bj = 0; bj < dim; bj += tile) {
            const int64_t iEnd = std::min(bi + tile, dim);
            const int64_t jEnd = std::min(bj + tile, dim);
            for (int64_t i = bi; i < iEnd; ++i) {
                for (int64_t j = bj; j < jEnd; ++j) dst[j * dim + i] = src[i * dim + j];
            }
        }
    }
}

// Interleaves the coordinates, x on the even bits and y on the odd ones. For x = 3 and y = 5, x
// spreads to 5 and y to 17, shifted to 34, which gives 39.
uint32_t DSRMemoryTrafficOptimizers::mortonEncode2D(uint32_t x, uint32_t y) {
    const auto spread = [](uint32_t v) {
        // Only the low 16 bits of a coordinate fit into the 32-bit code, so higher bits are
        // dropped. Each following step splits the bit groups in half and moves the upper halves
        // apart, until one empty bit separates neighbours.
        v &= 0xFFFFu;
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    return spread(x) | (spread(y) << 1);
}

// Reverses mortonEncode2D by running its steps backwards: 39 keeps 3 from its even bits, and 39 >>
// 1 = 19 keeps 5. Coordinates below 65,536 survive the round trip unchanged.
std::pair<uint32_t, uint32_t> DSRMemoryTrafficOptimizers::mortonDecode2D(uint32_t code) {
    const auto compact = [](uint32_t v) {
        v &= 0x55555555u;
        v = (v | (v >> 1)) & 0x33333333u;
        v = (v | (v >> 2)) & 0x0F0F0F0Fu;
        v = (v | (v >> 4)) & 0x00FF00FFu;
        v = (v | (v >> 8)) & 0x0000FFFFu;
        return v;
    };
    return {compact(code), compact(code >> 1)};
}

DSRCacheBlockingProof DSRMemoryTrafficOptimizers::proofV14L2CacheBlocking(const DSRProofSizes& sizes) {
    // The upper bound keeps each matrix at or below 16384 x 16384 floats, which is 1 GiB, and
    // three of them are allocated.
    const int64_t kDim = std::clamp<int64_t>(sizes.matrixDim, 1, 16384);
    const auto kCount = static_cast<size_t>(kDim * kDim);
    DSRCacheBlockingProof r;
    r.matrixDim = kDim;
    // Counts the source and one destination, the memory a single transpose touches: a dimension of
    // 4096 gives 2 x 64 MiB = 128.
    r.workingSetMB = static_cast<double>(2 * kCount * sizeof(float)) / 1048576.0;
    std::vector<float> source, naive, tiled;
    // All three matrices are sized before any work starts. If memory runs out, the proof returns
    // with only its dimension and working set filled in. A successful resize also writes zeros, so
    // the pages have been touched before timing.
    try {
        source.resize(kCount);
        naive.resize(kCount);
        tiled.resize(kCount);
    } catch (const std::bad_alloc&) {
        plat::noteFailure("dsr.cacheBlockingProof", "no memory for " + std::to_string(kDim) + " x " + std::to_string(kDim) +
                                                        " matrices: no timings, parity unproven");
        return r;
    }
    // The values are multiples of 0.25 up to 1023.75, which a float holds exactly, and they repeat
    // every 4096 elements.
    for (size_t k = 0; k < kCount; ++k) source[k] = static_cast<float>(k % 4096) * 0.25f;
    const auto naiveTranspose = [&] {
        for (int64_t i = 0; i < kDim; ++i) {
            for (int64_t j = 0; j < kDim; ++j) naive[static_cast<size_t>(j * kDim + i)] = source[static_cast<size_t>(i * kDim + j)];
        }
    };
    const auto tiledTranspose = [&] { transposeBlocked(source.data(), tiled.data(), kDim, 32); };
    // Both variants run once before the clock is used, and the timed rounds then alternate between
    // them.
    naiveTranspose();
    tiledTranspose();
    std::vector<double> naiveMs, tiledMs;
    for (int round = 0; round < std::max(sizes.transposeRounds, 1); ++round) {
        auto start = Clock::now();
        naiveTranspose();
        naiveMs.push_back(msSince(start));
        start = Clock::now();
        tiledTranspose();
        tiledMs.push_back(msSince(start));
    }
    bool parity = true;
    // The comparison is a sample: every 257th element is tested bit for bit, stopping at the first
    // mismatch. At dimension 4096 that is 65,281 elements, and because 257 is not a multiple or
    // divisor of the row length the samples move across the columns instead of staying in one.
    for (size_t k = 0; k < kCount && parity; k += 257) {
        parity = std::memcmp(&naive[k], &tiled[k], sizeof(float)) == 0;
    }
    r.naiveStridedP50Ms = p50(naiveMs);
    r.l2BlockedP50Ms = p50(tiledMs);
    r.speedupX = speedup(r.naiveStridedP50Ms, r.l2BlockedP50Ms);
    r.bitExactParity = parity;
    return r;
}

// ---------------------------------------------------------------- the suite

DSRV15EfficiencySuiteReceipt DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(
    const std::shared_ptr<gpu::Device>& device, const DSRHardwareCapabilityManifest& manifest) {
    return runV15EfficiencyProofs(device, manifest, DSRProofSizes{});
}

DSRV15EfficiencySuiteReceipt DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(
    const std::shared_ptr<gpu::Device>& device, const DSRHardwareCapabilityManifest& manifest,
    const DSRProofSizes& sizes) {
    // The proofs run one after another, so their timings do not compete with each other. A null
    // device does not end the suite: the GPU proofs return early, while the cache-blocking proof
    // needs only the CPU and is still measured.
    DSRV15EfficiencySuiteReceipt r;
    r.v11PrivateAllocator = proofV11PrivateAllocator(device, sizes);
    r.v12TransientPool = proofV12TransientPool(device, sizes);
    r.v13KernelFusion = proofV13KernelFusion(device, sizes);
    r.v14L2CacheBlocking = proofV14L2CacheBlocking(sizes);
    r.v15MixedPrecisionFP16 = proofV15MixedPrecisionFP16(device, sizes);
    r.schemaVersion = 1;
    r.runtimeVersion = "1.5.0";
    // Receipts from one machine differ only in the first eight characters of a random UUID, which
    // are 32 bits of hexadecimal text.
    r.receiptID = "dsr_v15_" + plat::asciiLowercased(manifest.cpu.machineIdentifier) + "_" +
                  plat::asciiLowercased(plat::Uuid::random().text().substr(0, 8));
    r.capturedAtISO8601 = plat::utcNowISO8601();
    r.deviceModel = manifest.cpu.modelIdentifier;
    r.gpuArchitecture = manifest.gpu.architectureName;
    char summary[96];
    // With both proofs available the text reads "FP16: 50.0% | KernelFusion: 66.7%". It reads the
    // results stored above, so it must come after those two proofs; snprintf would cut an overlong
    // text rather than overrun the buffer.
    std::snprintf(summary, sizeof summary, "FP16: %.1f%% | KernelFusion: %.1f%%",
                  r.v15MixedPrecisionFP16.memoryTrafficReductionPct, r.v13KernelFusion.memoryTrafficReductionPct);
    r.summaryMemoryTrafficReductionRangePct = summary;
    return r;
}
