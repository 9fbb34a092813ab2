#pragma once
// One probe kernel made ready to run frame after frame: a command queue, the kernel's pipeline and the
// buffer it rewrites in place (262,144 elements in private storage, never touched by the CPU). The frame
// pacing benchmark and the sustained thermal profiler time these frames.
// - Thread: synchronous; each frame is committed and waited for before `runFrame` returns, so a frame's
//   time is the full round trip of one command buffer.
// - Failure: `make` gives nothing without a device or when the queue, kernel, pipeline or buffer cannot
//   be made (the reason is dropped: the callers report "no frames"). A frame whose command buffer or
//   encoder cannot be made encodes nothing and still returns.

#include <cstdint>
#include <memory>

namespace plat::gpu {
class Buffer;
class CommandQueue;
class ComputePipeline;
class Device;
}  // namespace plat::gpu

class DSRFrameProbe {
public:
    enum class Kernel {
        framePacing,  // "dsr_frame_probe": four 32-bit floats per element (4 MiB)
        sustained,    // "dsr_sustained_probe": four 16-bit floats per element (2 MiB)
    };
    static constexpr uint32_t kElements = 262144;

    static std::unique_ptr<DSRFrameProbe> make(const std::shared_ptr<plat::gpu::Device>& device, Kernel kernel);

    void runFrame(uint32_t frame);

private:
    DSRFrameProbe() = default;
    std::shared_ptr<plat::gpu::CommandQueue> queue_;
    std::shared_ptr<plat::gpu::ComputePipeline> pipeline_;
    std::shared_ptr<plat::gpu::Buffer> buffer_;
};
