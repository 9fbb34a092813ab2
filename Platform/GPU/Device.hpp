#pragma once
// The GPU device: one per process, created on first use by `Device::systemDefault()`.
// - Vulkan 1.3 with dynamic rendering, synchronization2 and push descriptors; one queue of a
//   graphics+compute family shared by every CommandQueue object behind a submit mutex.
// - No usable Vulkan device (no loader, no driver, no 1.3 device with push descriptors) gives a
//   null device; callers treat that as "no device" and everything that can run without one runs.
//   Why none was made (the failing call and its VkResult, or what each device lacks) goes to the
//   failure record and is kept for the caller (`create`'s whyNot, `systemDefaultFailure`).
// - Every GPU object holds the device through shared ownership, so the device outlives them.
// - A completion thread waits on submitted command buffers in submit order, runs their completed
//   handlers and then releases what they kept alive.
// - The default device stays for the life of the process, as the platform's own does: the driver's
//   window-system libraries are unloaded with the last device and would strand what they registered
//   with the X connection (reported as leaks at exit).
// - The default device may be made on a worker thread (prepareSystemDefault); every other call may
//   come from any thread. That thread is never waited for at exit: it may be deep inside the
//   driver's start-up, which the driver's own static destructors would pull from under it, so a
//   process that ends while it runs ends without them (`systemDefaultInPreparation`).
// - Validation (VK_LAYER_KHRONOS_validation with synchronization validation) is switched on with
//   `enableValidation` before the first device is made; tests do so and fail on any message.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include "Platform/GPU/PipelineCacheHeader.hpp"
#include "Platform/GPU/Types.hpp"

namespace plat::gpu {

class Buffer;
class CommandBuffer;
class CommandQueue;
class ComputePipeline;
class Heap;
class IOQueue;
class Library;
class PipelineCache;
class RenderPipeline;
class Sampler;
class Texture;

struct DeviceOptions {
    bool validation = false;
};

// What the device offers beyond the layer's baseline, for reports that describe the machine. Read from
// the physical device when asked; nothing here is enabled on the logical device.
struct DeviceCapabilities {
    std::string name;
    std::string driverName;            // the driver's own name ("llvmpipe", "radv", "NVIDIA", ...)
    bool unifiedMemory = false;        // an integrated or CPU device: one memory serves CPU and GPU
    bool rayQuery = false;             // VK_KHR_ray_query
    bool rayTracingPipeline = false;   // VK_KHR_ray_tracing_pipeline (with its callable shaders)
    bool pipelineLibraries = false;    // VK_KHR_pipeline_library: pipelines linked from compiled parts
    bool fragmentBarycentric = false;  // VK_KHR_fragment_shader_barycentric
    uint64_t deviceLocalBytes = 0;     // the device-local heaps together
    uint64_t maxBufferBytes = 0;       // maintenance4's maxBufferSize
    uint32_t maxComputeSharedMemoryBytes = 0;
};

// What the device choice looks at in one physical device.
struct DeviceCandidate {
    std::string name;  // as the driver gives it, for reports of why it was passed over
    uint32_t apiVersion = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool pushDescriptors = false;          // VK_KHR_push_descriptor
    std::optional<uint32_t> queueFamily;   // the first graphics+compute family
    bool dynamicRendering = false;
    bool synchronization2 = false;
};
// What keeps a device from being used, the first of: Vulkan below 1.3, no push descriptors, no
// graphics+compute queue family, no dynamic rendering, no synchronization2; empty when it has all.
std::string deviceCandidateShortfall(const DeviceCandidate& candidate);
// How much a device is preferred: discrete 4, integrated 3, virtual 2, any other (a CPU device) 1;
// -1 when it has a shortfall.
int scoreDeviceCandidate(const DeviceCandidate& candidate);
// The best-scoring usable candidate, the first of equals; nothing when none is usable.
std::optional<size_t> chooseDeviceCandidate(std::span<const DeviceCandidate> candidates);

// The name Vulkan gives a result code ("VK_ERROR_INCOMPATIBLE_DRIVER"); the number for one it does
// not list.
std::string vkResultName(VkResult result);

class Device : public std::enable_shared_from_this<Device> {
public:
    // The process-wide default device, made once; nullptr when the machine has no usable device.
    // Waits for the device when prepareSystemDefault has started making it.
    static std::shared_ptr<Device> systemDefault();
    // Starts making the default device on a thread of its own (loading the driver is slow), so that
    // other start-up work runs meanwhile; does nothing once started.
    static void prepareSystemDefault();
    // Why the default device could not be made, in one line; empty when it was. Waits as
    // systemDefault does.
    static std::string systemDefaultFailure();
    // The default device is being made on its own thread right now. A process that ends meanwhile
    // must end without static destructors (std::_Exit after flushing its output).
    static bool systemDefaultInPreparation();
    // A separate device (tests and tools); nullptr when none can be made, with why in `whyNot`.
    static std::shared_ptr<Device> create(const DeviceOptions& options, std::string* whyNot = nullptr);

    // Validation for every device made after this call; each validation error or warning is handed
    // to `onMessage` (on the thread that made the failing call).
    static void enableValidation(std::function<void(std::string_view)> onMessage);
    static bool validationRequested();

    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return name_; }
    bool validationActive() const { return validationActive_; }
    // Largest compute workgroup (maxComputeWorkGroupInvocations).
    uint32_t maxThreadsPerThreadgroup() const { return properties_.limits.maxComputeWorkGroupInvocations; }
    uint32_t maxPushConstantBytes() const { return properties_.limits.maxPushConstantsSize; }
    bool supportsFloat16() const { return float16_; }
    bool supportsAnisotropy() const { return anisotropy_; }
    bool supportsDepthBiasClamp() const { return depthBiasClamp_; }
    // Cull mode and winding can be set per draw (dynamic state); without it the encoder's cull calls
    // do nothing and every triangle is drawn.
    bool supportsCullControl() const { return setCullMode_ && setFrontFace_; }
    // The device can present to a window (swapchain extension enabled).
    bool supportsSwapchain() const { return swapchain_; }
    DeviceCapabilities capabilities() const;
    // What pipeline-cache data made on this device carries in its header.
    PipelineCacheIdentity pipelineCacheIdentity() const;

    std::shared_ptr<CommandQueue> newCommandQueue(std::string label = {});
    // Zero length, a length beyond the device's buffer limit or an allocation failure gives nullptr.
    std::shared_ptr<Buffer> newBuffer(uint64_t length, StorageMode mode, std::string label = {});
    std::shared_ptr<Buffer> newBuffer(const void* bytes, uint64_t length, StorageMode mode, std::string label = {});
    // One block of memory that buffers are placed in; nullptr for size 0 or when the memory is refused.
    std::shared_ptr<Heap> newHeap(uint64_t size, StorageMode mode, std::string label = {});
    std::shared_ptr<Texture> newTexture(const TextureDescriptor& descriptor);
    std::shared_ptr<Sampler> newSampler(const SamplerDescriptor& descriptor);
    // Compiles every function of a GLSL library; a compile error gives nullptr and the log.
    std::shared_ptr<Library> newLibrary(std::string_view source, std::string* errorLog = nullptr);
    std::shared_ptr<ComputePipeline> newComputePipeline(const ComputePipelineDescriptor& descriptor,
                                                        std::string* errorLog = nullptr);
    std::shared_ptr<RenderPipeline> newRenderPipeline(const RenderPipelineDescriptor& descriptor,
                                                      std::string* errorLog = nullptr);
    std::shared_ptr<PipelineCache> newPipelineCache(std::span<const uint8_t> initialData = {});
    std::shared_ptr<IOQueue> newIOQueue();

    void waitIdle();

    // Tests only: while set, every submission is refused as a lost device refuses it (the command buffer
    // ends with status error), so that callers' failure paths can be exercised on a working device.
    void refuseSubmissionsForTesting(bool refuse) { refuseSubmissions_ = refuse; }

    // ---- for the layer's own classes ----
    VkInstance vkInstance() const { return instance_; }
    VkDevice vkDevice() const { return device_; }
    uint32_t queueFamilyIndex() const { return queueFamily_; }
    VkPhysicalDevice vkPhysicalDevice() const { return physical_; }
    const VkPhysicalDeviceProperties& properties() const { return properties_; }
    PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet() const { return pushDescriptorSet_; }
    PFN_vkCmdSetCullMode setCullModeCommand() const { return setCullMode_; }
    PFN_vkCmdSetFrontFace setFrontFaceCommand() const { return setFrontFace_; }
    // Memory type for a resource: host-visible and coherent for shared storage, device-local first
    // for private storage. UINT32_MAX when none fits.
    uint32_t memoryTypeFor(uint32_t typeBits, StorageMode mode) const;
    // The size of the memory heap a memory type draws from.
    uint64_t memoryHeapSizeOf(uint32_t memoryType) const {
        return memory_.memoryHeaps[memory_.memoryTypes[memoryType].heapIndex].size;
    }
    uint64_t maxBufferBytes() const { return maxBufferBytes_; }
    // The usage every buffer is made with (any buffer binds, copies and feeds draws as Metal's can).
    static VkBufferUsageFlags bufferUsage();

    // A recycled command pool, command buffer and fence.
    struct Submission {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
    };
    std::unique_ptr<Submission> acquireSubmission();
    void recycleSubmission(std::unique_ptr<Submission> submission);
    // Semaphores a submission waits for (a swapchain image being free) and signals (rendering done).
    struct SubmitSync {
        VkSemaphore wait = VK_NULL_HANDLE;
        VkPipelineStageFlags2 waitStages = 0;
        VkSemaphore signal = VK_NULL_HANDLE;
    };
    // Hands a recorded command buffer to the queue; its fence is watched by the completion thread.
    VkResult submit(const std::shared_ptr<CommandBuffer>& commandBuffer, VkCommandBuffer vkCommandBuffer,
                    VkFence fence, const SubmitSync* sync = nullptr);
    // Queues a swapchain image for presentation once `wait` is signalled.
    VkResult present(VkSwapchainKHR swapchain, uint32_t imageIndex, VkSemaphore wait);
    // Host-visible 64 KiB chunks for inline bytes (setBytes), reused after their command buffer ends.
    struct TransientChunk {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t* mapped = nullptr;
        uint64_t length = 0;
    };
    TransientChunk acquireTransientChunk(uint64_t minimumLength);
    void recycleTransientChunk(TransientChunk chunk);

private:
    Device() = default;
    bool initialise(const DeviceOptions& options);
    // The steps of initialise; each false when the machine cannot give what it needs, with why in
    // failure_.
    bool fail(std::string why);
    bool createInstance(const DeviceOptions& options);
    bool choosePhysicalDevice();
    bool createLogicalDevice();

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queueFamily_ = 0;
    VkPhysicalDeviceProperties properties_{};
    VkPhysicalDeviceMemoryProperties memory_{};
    PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet_ = nullptr;
    PFN_vkCmdSetCullMode setCullMode_ = nullptr;
    PFN_vkCmdSetFrontFace setFrontFace_ = nullptr;
    std::string name_;
    std::string failure_;
    bool validationActive_ = false;
    bool float16_ = false;
    bool anisotropy_ = false;
    bool depthBiasClamp_ = false;
    bool swapchain_ = false;
    uint64_t maxBufferBytes_ = 0;

    std::mutex submitMutex_;
    std::atomic<bool> refuseSubmissions_{false};

    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Submission>> freeSubmissions_;
    std::vector<TransientChunk> freeChunks_;

    // Shared with the completion thread, which may outlive the device by a moment when the last
    // owner lets go on that thread.
    struct Pending {
        std::shared_ptr<CommandBuffer> commandBuffer;
        VkFence fence;
    };
    struct CompletionState {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Pending> pending;
        bool stopping = false;
    };
    std::shared_ptr<CompletionState> completion_ = std::make_shared<CompletionState>();
    static void completionLoop(std::shared_ptr<CompletionState> state, VkDevice device);
    std::thread completionThread_;
};

}  // namespace plat::gpu
