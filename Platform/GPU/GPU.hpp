#pragma once
// Platform/GPU — our Metal-shaped layer over Vulkan 1.3.
// - One process-wide device (`Device::systemDefault()`), or none: a machine without a usable
//   Vulkan 1.3 device gets nullptr and every caller degrades as if the GPU step failed.
// - Objects are handed out as std::shared_ptr and keep their device alive; command buffers keep
//   everything they use alive until the GPU has finished with it.
// - Binding by slot index as in Metal (buffers, textures and samplers in separate ranges); the
//   layer inserts barriers and layout transitions from each resource's last use.
// - GLSL is compiled at run time with glslang; a compile error gives no library plus its log.
// - Thread rules: the device, queues and libraries may be used from any thread; a command buffer
//   and its encoders belong to one thread until committed; completion handlers run on the
//   device's completion thread.
// - The window's swapchain (`Swapchain`, SDL2 surface) hands out drawables that a command buffer
//   presents; `DrawingView` paces frames and calls its delegate to draw them. On a CPU device the
//   frames skip the Vulkan surface (`HostPresenter`): copied to host memory by their own command
//   buffer and put on the SDL window surface once complete, so frames in flight overlap.
// - `Heap`: one block of device memory that buffers are placed in (first fit, freed ranges merged), for
//   callers that make many buffers. Not yet here: indirect command buffers.

#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/DrawingView.hpp"
#include "Platform/GPU/Half.hpp"
#include "Platform/GPU/IOQueue.hpp"
#include "Platform/GPU/Resources.hpp"
#include "Platform/GPU/Shaders.hpp"
#include "Platform/GPU/Swapchain.hpp"
#include "Platform/GPU/Types.hpp"
