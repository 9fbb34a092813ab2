/*
 * Builds one of two compute probes and runs it on the GPU a frame at a time. The factory hands out
 * a probe only once its queue, pipeline and buffer all exist, so the frame call uses them
 * unchecked.
 */
#include "DrumveilSiliconRuntime/Benchmarks/DSRFrameProbe.hpp"

#include "Platform/GPU/GPU.hpp"

#include <algorithm>
#include <array>
#include <string_view>

// The probes' text, with its SPIR-V built ahead; NUL-terminated.
std::string_view dsrFrameProbeShaderSource();

std::unique_ptr<DSRFrameProbe> DSRFrameProbe::make(const std::shared_ptr<plat::gpu::Device>& device, Kernel kernel) {
    if (!device) return nullptr;
    const bool pacing = kernel == Kernel::framePacing;
    // `std::make_unique` cannot reach the private constructor; an early return below frees the
    // half-built probe.
    std::unique_ptr<DSRFrameProbe> probe(new DSRFrameProbe());
    probe->queue_ = device->newCommandQueue(pacing ? "dsr frame probe" : "dsr sustained probe");
    if (!probe->queue_) return nullptr;
    const auto library = device->newLibrary(dsrFrameProbeShaderSource());
    if (!library) return nullptr;
    plat::gpu::ComputePipelineDescriptor d;
    d.computeFunction = library->newFunction(pacing ? "dsr_frame_probe" : "dsr_sustained_probe");
    if (!d.computeFunction) return nullptr;
    // At most 256, or the device's limit if lower: a limit of 1024 gives 256 and 1,024 groups per
    // frame, a limit of 128 gives 2,048.
    d.threadsPerThreadgroup = std::array<uint32_t, 3>{std::min(device->maxThreadsPerThreadgroup(), 256u), 1, 1};
    d.label = pacing ? "dsr_frame_probe" : "dsr_sustained_probe";
    probe->pipeline_ = device->newComputePipeline(d);
    if (!probe->pipeline_) return nullptr;
    probe->buffer_ = device->newBuffer(uint64_t(kElements) * (pacing ? 16 : 8), plat::gpu::StorageMode::gpuPrivate,
                                       pacing ? "dsr frame probe" : "dsr sustained probe");
    if (!probe->buffer_) return nullptr;
    return probe;
}

void DSRFrameProbe::runFrame(uint32_t frame) {
    auto commandBuffer = queue_->commandBuffer();
    if (!commandBuffer) return;
    auto encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) return;
    encoder->setComputePipelineState(pipeline_);
    encoder->setBuffer(buffer_, 0, 0);
    encoder->setBytes(&frame, sizeof frame, 1);
    // `make` sizes the buffer from the same constant, so threads and elements change together.
    encoder->dispatchThreads({kElements, 1, 1});
    encoder->endEncoding();
    commandBuffer->commit();
    // Frames rewrite one buffer, so the wait also keeps two from overlapping on it.
    commandBuffer->waitUntilCompleted();
}
