#pragma once
// Runtime-internal: GPU work the measurements submit one command buffer at a time and wait for.

#include "Platform/GPU/GPU.hpp"

#include <functional>

namespace dsr {

// One command buffer with what `encode` records (nothing for an empty one), committed and waited for.
// False when none could be made, `encode` refused, or it did not complete, so a pass that never ran is
// not timed as one that did.
inline bool runCommandBuffer(plat::gpu::CommandQueue& queue,
                             const std::function<bool(plat::gpu::CommandBuffer&)>& encode) {
    auto commandBuffer = queue.commandBuffer();
    if (!commandBuffer || !encode(*commandBuffer)) return false;
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    return commandBuffer->status() == plat::gpu::CommandBufferStatus::completed;
}

}  // namespace dsr
