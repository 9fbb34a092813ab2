// The device: validation settings, making the instance, choosing the physical device and making the
// logical one, then the completion thread, submissions and the pools every GPU object goes through.
#include "Platform/GPU/Device.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/MemoryRoom.hpp"
#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/IOQueue.hpp"
#include "Platform/GPU/Resources.hpp"
#include "Platform/GPU/Shaders.hpp"

namespace plat::gpu {

namespace {

// Smallest buffer acquireTransientChunk makes: a request for 1,000 bytes gets 65,536, while one
// for 100,000 gets exactly 100,000.
constexpr uint64_t kTransientChunkBytes = 64 * 1024;

// Reached through a function so that callers from other translation units' static initialisers
// (test programs switch validation on that way) find it constructed.
struct ValidationSettings {
    // Guards both fields below. Callers may switch validation on from one thread while a driver
    // thread is reporting a message through onDebugMessage.
    std::mutex mutex;
    std::function<void(std::string_view)> handler;
    bool requested = false;
};

// A CPU device (lavapipe) allocates and frees megabytes of binning and vertex memory on its queue
// thread in every frame. glibc would hand those pages back to the kernel each time (trim, or a fresh
// mmap for large blocks), and every frame would then pay a page fault per 4 KiB to get them again;
// that was a fifth of the queue thread's time. Freed memory stays in the heap instead. The device's
// threads, started after this, share the main heap: a thread's own heap is given back whole once
// its memory is all free, whatever the trim threshold, which some runs then paid in every frame that
// drew the shadow map (frames of 90 ms instead of 35).
void keepFreedMemoryInTheHeap() {
    // The initialiser of a function-local static runs once per process, so a second CPU device
    // changes nothing. The settings apply to the whole process's heap, not just to the driver's
    // allocations.
    static const bool once = [] {
        // Blocks below 32 MiB come from the heap and stay there when freed; a 40 MiB block still
        // gets its own mapping and goes back to the kernel. On 64-bit systems 32 MiB is the most
        // glibc accepts here. Setting it also turns off glibc's own adjustment of the threshold.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        // Up to 1 GiB of free memory may sit at the top of the heap before glibc trims it.
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
        mallopt(M_ARENA_MAX, 1);
        return true;
    }();
    (void)once;
}

ValidationSettings& validationSettings() {
    static ValidationSettings settings;
    return settings;
}

// Called by Vulkan on whichever thread made the offending call. It looks the handler up at each
// message, so a handler replaced through enableValidation takes effect at once for instances that
// already report.
VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // The severity bits grow with gravity (info is 0x10, warning 0x100, error 0x1000), so one
    // comparison drops everything below a warning.
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
    std::function<void(std::string_view)> handler;
    {
        // The handler is copied under the lock and called after it is released. Called under it, a
        // handler that itself used enableValidation or validationRequested would deadlock, as the
        // mutex is not recursive.
        auto& settings = validationSettings();
        std::lock_guard lock(settings.mutex);
        handler = settings.handler;
    }
    if (handler) handler(data && data->pMessage ? data->pMessage : "(no message)");
    // VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would make it abort.
    return VK_FALSE;
}

// Asks for the count first, then for the entries. A failed count reads as "not there", which
// createInstance turns into running without validation.
bool hasLayer(const char* name) {
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    return std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return std::strcmp(l.layerName, name) == 0; });
}

// A null layer asks for what the Vulkan implementation and implicitly enabled layers offer. The
// names are copied into strings because the property array ends with this function. Failure gives
// an empty list, so optional extensions are simply left out.
std::vector<std::string> instanceExtensionsAvailable(const char* layer) {
    uint32_t count = 0;
    if (vkEnumerateInstanceExtensionProperties(layer, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> props(count);
    vkEnumerateInstanceExtensionProperties(layer, &count, props.data());
    std::vector<std::string> out;
    for (const auto& p : props) out.emplace_back(p.extensionName);
    return out;
}

bool contains(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Only records the wish: instances already made do not gain the layer. For the system default
// device it has to come before the first prepareSystemDefault, whose thread reads the flag once.
// An empty function leaves validation on but drops its messages.
void Device::enableValidation(std::function<void(std::string_view)> onMessage) {
    auto& settings = validationSettings();
    std::lock_guard lock(settings.mutex);
    settings.handler = std::move(onMessage);
    settings.requested = true;
}

bool Device::validationRequested() {
    auto& settings = validationSettings();
    std::lock_guard lock(settings.mutex);
    return settings.requested;
}

namespace {

// Carries the device and the reason for its absence through one future, so systemDefault and
// systemDefaultFailure answer from the same attempt. On success the failure text stays empty.
struct Made {
    std::shared_ptr<Device> device;
    std::string failure;
};

Made make(const DeviceOptions& options) {
    Made made;
    made.device = Device::create(options, &made.failure);
    return made;
}

// State of the one attempt at a default device. `made` is written inside the call_once on
// `started`, so whoever has returned from prepareSystemDefault can read it without a lock.
// `inPreparation` is atomic because it is polled without going through that call.
struct SystemDefaultSlot {
    std::once_flag started;
    std::shared_future<Made> made;
    std::atomic<bool> inPreparation{false};
};

// Never destroyed, and its maker thread is detached: nothing at exit waits for a driver that is
// still starting up.
SystemDefaultSlot& systemDefaultSlot() {
    static SystemDefaultSlot* const slot = new SystemDefaultSlot();
    return *slot;
}

}  // namespace

// Starts the making on a thread of its own and returns without waiting for the driver. Later calls
// do nothing, whether the attempt succeeded or not, so a failed one is never retried.
void Device::prepareSystemDefault() {
    auto& slot = systemDefaultSlot();
    std::call_once(slot.started, [&slot] {
        std::promise<Made> promise;
        // The future has to be taken before the promise moves into the thread. It is a shared one
        // because several callers may each call get() on it.
        slot.made = promise.get_future().share();
        // Set before the thread starts; set inside it, a caller could return from here and still
        // read false while the work was only about to begin.
        slot.inPreparation = true;
        std::thread([&slot, promise = std::move(promise)]() mutable {
            try {
                promise.set_value(make(DeviceOptions{validationRequested()}));
            } catch (...) {
                // An exception leaving the thread would end the process. Stored here instead, it
                // is rethrown to each caller of systemDefault or systemDefaultFailure.
                promise.set_exception(std::current_exception());
            }
            // Cleared after the promise is filled, so a caller that has seen true and then reads
            // false can fetch the result without blocking.
            slot.inPreparation = false;
        }).detach();
    });
}

// Blocks until the attempt has ended, starting it if need be, and gives null if it failed. The
// slot keeps its own reference to the device, so this device is never destroyed, even when every
// caller has let go.
std::shared_ptr<Device> Device::systemDefault() {
    prepareSystemDefault();
    return systemDefaultSlot().made.get().device;
}

std::string Device::systemDefaultFailure() {
    prepareSystemDefault();
    return systemDefaultSlot().made.get().failure;
}

// Never blocks and never starts the work. False therefore means either that nobody has asked for
// the device yet or that the attempt is over.
bool Device::systemDefaultInPreparation() { return systemDefaultSlot().inPreparation; }

// The device is owned by a shared_ptr from the start, which newCommandQueue and newIOQueue need
// for shared_from_this. When a step of initialise fails, dropping that pointer runs the destructor
// over whatever was made so far. The reason is copied out before that happens; `whyNot` may be
// null.
std::shared_ptr<Device> Device::create(const DeviceOptions& options, std::string* whyNot) {
    std::shared_ptr<Device> device(new Device());
    if (device->initialise(options)) return device;
    noteFailure("plat.gpu", device->failure_);
    if (whyNot) *whyNot = device->failure_;
    return nullptr;
}

namespace {

std::vector<std::string> deviceExtensionsAvailable(VkPhysicalDevice physical) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> props(count);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, props.data());
    std::vector<std::string> out;
    for (const auto& p : props) out.emplace_back(p.extensionName);
    return out;
}

// Used twice by createInstance: chained into the instance's creation and then for the messenger
// that lives as long as the instance. Asking for warnings and errors alone spares the callback the
// chattier levels.
VkDebugUtilsMessengerCreateInfoEXT debugMessengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    info.pfnUserCallback = onDebugMessage;
    return info;
}

// The pointers returned are string literals, not pointers into `available`, so they stay valid
// after that list is gone. Keep it so when adding names.
std::vector<const char*> instanceExtensionsToEnable(bool validation) {
    auto available = instanceExtensionsAvailable(nullptr);
    std::vector<const char*> extensions;
    // Surface extensions cost nothing headless and let a window's swapchain share this device.
    // Wayland's only when a compositor is named: Mesa's Wayland support complains on stderr otherwise.
    for (const char* name : {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface"}) {
        if (contains(available, name)) extensions.push_back(name);
    }
    if (std::getenv("WAYLAND_DISPLAY") && contains(available, "VK_KHR_wayland_surface")) {
        extensions.push_back("VK_KHR_wayland_surface");
    }
    if (validation) {
        // Not looked up in `available`, which was queried without a layer name, while the
        // validation layer brings extensions of its own. The caller passes true only when that
        // layer was found.
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    }
    return extensions;
}

// What the choice needs of one physical device. Queried step by step, each only where the earlier
// ones passed: a pre-1.3 device is never asked for 1.3 features.
DeviceCandidate describeCandidate(VkPhysicalDevice physical) {
    DeviceCandidate candidate;
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical, &props);
    candidate.name = props.deviceName;
    candidate.apiVersion = props.apiVersion;
    candidate.type = props.deviceType;
    if (candidate.apiVersion < VK_API_VERSION_1_3) return candidate;
    candidate.pushDescriptors = contains(deviceExtensionsAvailable(physical), VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
    if (!candidate.pushDescriptors) return candidate;
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
    for (uint32_t i = 0; i < familyCount; ++i) {
        // One family must do both, because the device has a single queue for all its work. The
        // first match wins: with family 0 transfer-only and family 1 graphics and compute, the
        // result is 1.
        const auto needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        if ((families[i].queueFlags & needed) == needed) {
            candidate.queueFamily = i;
            break;
        }
    }
    if (!candidate.queueFamily) return candidate;
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f13;
    // Fills f13 as well, through pNext, which is why the chain has to be linked before the call.
    vkGetPhysicalDeviceFeatures2(physical, &f2);
    candidate.dynamicRendering = f13.dynamicRendering;
    candidate.synchronization2 = f13.synchronization2;
    return candidate;
}

// The core feature structures linked into one chain, as a device fills them and as the logical device
// is made with them; pinned in place because the chain points into itself.
struct FeatureChain {
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan11Features v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    VkPhysicalDeviceFeatures2 all{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};

    // The order is all, v11, v12, v13, with the last pNext left null. Passing &all is thus enough
    // to read or enable all four. A copy would keep pointing into the original's members, hence
    // the deleted copy operations.
    FeatureChain() {
        all.pNext = &v11;
        v11.pNext = &v12;
        v12.pNext = &v13;
    }
    FeatureChain(const FeatureChain&) = delete;
    FeatureChain& operator=(const FeatureChain&) = delete;
};

// The layer's baseline (dynamic rendering, synchronization2) and every optional feature the device has.
void requestFeatures(VkPhysicalDevice physical, FeatureChain& enabled) {
    FeatureChain supported;
    vkGetPhysicalDeviceFeatures2(physical, &supported.all);
    // Set without reading `supported`: a device lacking either was already turned down by
    // deviceCandidateShortfall. The rest are copied from what the device reports, as asking for a
    // feature it lacks makes vkCreateDevice fail.
    enabled.v13.dynamicRendering = VK_TRUE;
    enabled.v13.synchronization2 = VK_TRUE;
    enabled.v13.maintenance4 = supported.v13.maintenance4;
    enabled.v12.shaderFloat16 = supported.v12.shaderFloat16;
    enabled.v12.timelineSemaphore = supported.v12.timelineSemaphore;
    enabled.v11.storageBuffer16BitAccess = supported.v11.storageBuffer16BitAccess;
    enabled.v11.uniformAndStorageBuffer16BitAccess = supported.v11.uniformAndStorageBuffer16BitAccess;
    const VkPhysicalDeviceFeatures& has = supported.all.features;
    VkPhysicalDeviceFeatures& wants = enabled.all.features;
    wants.samplerAnisotropy = has.samplerAnisotropy;
    wants.depthBiasClamp = has.depthBiasClamp;
    wants.shaderStorageImageWriteWithoutFormat = has.shaderStorageImageWriteWithoutFormat;
    wants.shaderStorageImageReadWithoutFormat = has.shaderStorageImageReadWithoutFormat;
    wants.fragmentStoresAndAtomics = has.fragmentStoresAndAtomics;
    wants.vertexPipelineStoresAndAtomics = has.vertexPipelineStoresAndAtomics;
    wants.shaderInt16 = has.shaderInt16;
    wants.shaderInt64 = has.shaderInt64;
    wants.multiDrawIndirect = has.multiDrawIndirect;
    wants.drawIndirectFirstInstance = has.drawIndirectFirstInstance;
}

}  // namespace

// Gives an empty string when the device qualifies, otherwise the first reason it does not, worded
// for the failure message. An API version of 1.2 gives "Vulkan 1.2 (1.3 needed)".
// scoreDeviceCandidate relies on empty meaning fit.
std::string deviceCandidateShortfall(const DeviceCandidate& candidate) {
    if (candidate.apiVersion < VK_API_VERSION_1_3) {
        return "Vulkan " + std::to_string(VK_API_VERSION_MAJOR(candidate.apiVersion)) + "." +
               std::to_string(VK_API_VERSION_MINOR(candidate.apiVersion)) + " (1.3 needed)";
    }
    if (!candidate.pushDescriptors) return "no push descriptors";
    if (!candidate.queueFamily) return "no graphics+compute queue family";
    if (!candidate.dynamicRendering) return "no dynamic rendering";
    if (!candidate.synchronization2) return "no synchronization2";
    return {};
}

// Being fit comes before the kind of device: a discrete GPU without push descriptors scores -1 and
// loses to a CPU device that qualifies, which scores 1.
int scoreDeviceCandidate(const DeviceCandidate& candidate) {
    if (!deviceCandidateShortfall(candidate).empty()) return -1;
    switch (candidate.type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        default: return 1;
    }
}

// Starting at -1 with a strict comparison does two things: an unfit device is never chosen, and
// among equals the first listed wins. Scores of -1, 3, 4, 4 choose index 2; an empty list, or
// nothing but -1, gives no value.
std::optional<size_t> chooseDeviceCandidate(std::span<const DeviceCandidate> candidates) {
    std::optional<size_t> best;
    int bestScore = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int score = scoreDeviceCandidate(candidates[i]);
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

// A code outside the table still gives something to search for: an unlisted -5000 becomes
// "VkResult -5000".
std::string vkResultName(VkResult result) {
    static constexpr std::pair<VkResult, const char*> kNames[] = {
        {VK_SUCCESS, "VK_SUCCESS"},
        {VK_NOT_READY, "VK_NOT_READY"},
        {VK_TIMEOUT, "VK_TIMEOUT"},
        {VK_EVENT_SET, "VK_EVENT_SET"},
        {VK_EVENT_RESET, "VK_EVENT_RESET"},
        {VK_INCOMPLETE, "VK_INCOMPLETE"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
        {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
        {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
        {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
        {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
        {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
        {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
        {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
        {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
        {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
        {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL"},
        {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN"},
        {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
        {VK_ERROR_INVALID_EXTERNAL_HANDLE, "VK_ERROR_INVALID_EXTERNAL_HANDLE"},
        {VK_ERROR_FRAGMENTATION, "VK_ERROR_FRAGMENTATION"},
        {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
        {VK_PIPELINE_COMPILE_REQUIRED, "VK_PIPELINE_COMPILE_REQUIRED"},
        {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
        {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
        {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
        {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
        {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
        {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
        {VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
        {VK_ERROR_NOT_PERMITTED_KHR, "VK_ERROR_NOT_PERMITTED_KHR"},
    };
    for (const auto& [code, name] : kNames) {
        if (code == result) return name;
    }
    return "VkResult " + std::to_string(static_cast<int>(result));
}

// Always returns false, so that a step can report and leave in one statement. create reads
// failure_ afterwards.
bool Device::fail(std::string why) {
    // A driver that runs out of address space says only that it could not start
    // (VK_ERROR_INITIALIZATION_FAILED): under a limit the reason names it.
    failure_ = std::move(why) + memoryLimitNote();
    return false;
}

// Each step uses what the one before stored: the instance, then the physical device and its queue
// family, then the device. The thread starts last, so a failed step leaves no thread to stop. It
// gets its state and the device handle by value and never uses `this`, which may be gone before
// the thread ends.
bool Device::initialise(const DeviceOptions& options) {
    if (!createInstance(options)) return false;
    if (!choosePhysicalDevice()) return false;
    if (!createLogicalDevice()) return false;
    completionThread_ = std::thread(completionLoop, completion_, device_);
    return true;
}

bool Device::createInstance(const DeviceOptions& options) {
    const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
    // Asking for validation on a machine without the layer is not an error: the instance is made
    // without it and validationActive_ is not set.
    const bool validation = options.validation && hasLayer(kValidationLayer);
    std::vector<const char*> extensions = instanceExtensionsToEnable(validation);
    std::vector<const char*> layers;
    if (validation) layers.push_back(kValidationLayer);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Vellamoor";
    app.pEngineName = "Vellamoor";
    // The highest version the program uses. It has to be at least that of the 1.3 functions called
    // later, such as vkQueueSubmit2.
    app.apiVersion = VK_API_VERSION_1_3;

    VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    // Chained into the instance as well, so that instance creation itself is reported.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = debugMessengerInfo();
    if (validation) {
        features.pNext = &messengerInfo;
    }

    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    // The chain is features, then messengerInfo, then null. Both are locals, as are `app`,
    // `enables` and the name lists, and need to live only until vkCreateInstance returns.
    info.pNext = validation ? &features : nullptr;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (const VkResult result = vkCreateInstance(&info, nullptr, &instance_); result != VK_SUCCESS) {
        // After a failure the handle's value is not to be relied on. Null makes the destructor
        // skip vkDestroyInstance.
        instance_ = VK_NULL_HANDLE;
        return fail("no Vulkan instance: " + vkResultName(result));
    }
    if (validation) {
        // An extension function, so it is looked up through the instance. Without it, or if the
        // messenger cannot be made, the device still works; validationActive_ then stays false
        // although the layer is loaded.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger) createMessenger(instance_, &messengerInfo, nullptr, &messenger_);
        validationActive_ = messenger_ != VK_NULL_HANDLE;
    }
    return true;
}

// Describes every device listed, takes the best and stores what later steps need of it.
// `candidates` keeps the order of `physicals`, so the chosen index fits both.
bool Device::choosePhysicalDevice() {
    uint32_t count = 0;
    VkResult result = vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    if (result == VK_SUCCESS && count > 0) result = vkEnumeratePhysicalDevices(instance_, &count, physicals.data());
    // VK_INCOMPLETE: a device went away between the calls; the ones listed are still worth a look.
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return fail("no device listed: " + vkResultName(result));
    // The second call writes back how many handles it really filled in. Trimming to that keeps
    // null handles out of describeCandidate.
    physicals.resize(count);
    if (physicals.empty()) return fail("the Vulkan driver lists no device");
    std::vector<DeviceCandidate> candidates;
    for (VkPhysicalDevice physical : physicals) candidates.push_back(describeCandidate(physical));
    const auto chosen = chooseDeviceCandidate(candidates);
    if (!chosen) {
        // Lists every device with its own reason, for example "no device qualifies: A: no push
        // descriptors; B: Vulkan 1.1 (1.3 needed)".
        std::string why = "no device qualifies:";
        for (size_t i = 0; i < candidates.size(); ++i) {
            why += (i == 0 ? " " : "; ") + candidates[i].name + ": " + deviceCandidateShortfall(candidates[i]);
        }
        return fail(std::move(why));
    }
    physical_ = physicals[*chosen];
    // Always has a value here, since a candidate without a queue family scores -1 and cannot be
    // chosen.
    queueFamily_ = *candidates[*chosen].queueFamily;

    // These copies and name_ have to be filled before capabilities() is called below, as it reads
    // them along with physical_.
    vkGetPhysicalDeviceProperties(physical_, &properties_);
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);
    name_ = properties_.deviceName;
    // Vulkan forbids buffers beyond maintenance4's limit; without the figure, no heap is larger.
    maxBufferBytes_ = capabilities().maxBufferBytes;
    for (uint32_t i = 0; maxBufferBytes_ == 0 && i < memory_.memoryHeapCount; ++i) {
        maxBufferBytes_ = std::max<uint64_t>(maxBufferBytes_, memory_.memoryHeaps[i].size);
    }
    // Done before vkCreateDevice, so that threads a CPU driver starts for the device already run
    // under these heap settings.
    if (properties_.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) keepFreedMemoryInTheHeap();
    return true;
}

bool Device::createLogicalDevice() {
    FeatureChain enabled;
    requestFeatures(physical_, enabled);
    // Half floats count as usable only if shaders can both calculate with them and load and store
    // them in storage buffers; either feature alone leaves this false.
    float16_ = enabled.v12.shaderFloat16 && enabled.v11.storageBuffer16BitAccess;
    anisotropy_ = enabled.all.features.samplerAnisotropy;
    depthBiasClamp_ = enabled.all.features.depthBiasClamp;

    std::vector<const char*> deviceExtensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    // Optional, unlike push descriptors: a device without swapchains still computes and draws
    // offscreen, and swapchain_ records whether there is one.
    if (contains(deviceExtensionsAvailable(physical_), VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
        deviceExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        swapchain_ = true;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // Features go in through the chain, so pEnabledFeatures stays null; Vulkan does not allow both
    // at once.
    deviceInfo.pNext = &enabled.all;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
    if (const VkResult result = vkCreateDevice(physical_, &deviceInfo, nullptr, &device_); result != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        return fail(name_ + ": the device cannot be made: " + vkResultName(result));
    }
    // The only queue. submit, present and waitIdle share it and take submitMutex_ around each use,
    // because Vulkan leaves locking a queue to the caller.
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    pushDescriptorSet_ =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
    // Core in 1.3 (from extended dynamic state); looked up so that a device lacking them still draws.
    setCullMode_ = reinterpret_cast<PFN_vkCmdSetCullMode>(vkGetDeviceProcAddr(device_, "vkCmdSetCullMode"));
    setFrontFace_ = reinterpret_cast<PFN_vkCmdSetFrontFace>(vkGetDeviceProcAddr(device_, "vkCmdSetFrontFace"));
    // device_ is already made at this point; the destructor releases it after this failure.
    if (pushDescriptorSet_ == nullptr) return fail(name_ + ": vkCmdPushDescriptorSetKHR is missing");
    return true;
}

// Also runs on a half-made device, so each handle is tested before use. Children go before
// parents: pooled objects, then the device, then the messenger, then the instance.
Device::~Device() {
    if (completionThread_.joinable()) {
        {
            std::lock_guard lock(completion_->mutex);
            // Set under the mutex, so the change cannot slip between the thread's check of its
            // condition and its going to sleep, which would lose the wake-up and hang the join.
            completion_->stopping = true;
        }
        completion_->changed.notify_all();
        // A thread that joins itself gets an exception, which would end the process when thrown
        // from a destructor.
        if (completionThread_.get_id() == std::this_thread::get_id()) {
            // The last owner let go on the completion thread itself; it exits right after.
            completionThread_.detach();
        } else {
            completionThread_.join();
        }
    }
    if (device_ != VK_NULL_HANDLE) {
        // Vulkan forbids destroying objects the GPU may still be using.
        vkDeviceWaitIdle(device_);
        for (auto& chunk : freeChunks_) {
            vkDestroyBuffer(device_, chunk.buffer, nullptr);
            // Freeing the memory also ends its mapping, so no separate unmap is needed.
            vkFreeMemory(device_, chunk.memory, nullptr);
        }
        freeChunks_.clear();
        for (auto& submission : freeSubmissions_) {
            vkDestroyFence(device_, submission->fence, nullptr);
            vkDestroyCommandPool(device_, submission->pool, nullptr);
        }
        freeSubmissions_.clear();
        vkDestroyDevice(device_, nullptr);
    }
    if (messenger_ != VK_NULL_HANDLE) {
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroyMessenger) destroyMessenger(instance_, messenger_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
}

// Takes submissions in the order they were queued, waits for each fence and tells its command
// buffer how it went. Once stopping is set it still finishes what is pending and leaves only when
// the list is empty.
void Device::completionLoop(std::shared_ptr<CompletionState> state, VkDevice device) {
    for (;;) {
        // Moved out of the list so that the long wait below happens without the mutex; submit
        // could not add work otherwise.
        Pending item;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
            if (state->pending.empty()) return;  // stopping, and nothing left to finish
            item = std::move(state->pending.front());
            state->pending.pop_front();
        }
        // A pending command buffer keeps the device alive through its queue.
        VkResult result;
        do {
            // Waits a second at a time (the figure is in nanoseconds) for as long as the GPU
            // needs. Any other error, such as a lost device, ends the loop and reaches the command
            // buffer as false.
            result = vkWaitForFences(device, 1, &item.fence, VK_TRUE, 1'000'000'000ull);
        } while (result == VK_TIMEOUT);
        item.commandBuffer->completeFromDevice(result == VK_SUCCESS);
        // This may drop the last owner of the device, whose destructor then detaches this
        // thread; from here on only `state` may be touched.
        item.commandBuffer.reset();
    }
}

// The vendor, device and UUID are the values Vulkan itself puts in the header of pipeline cache
// data, so they tell whether saved data belongs to this device and driver.
PipelineCacheIdentity Device::pipelineCacheIdentity() const {
    PipelineCacheIdentity identity;
    identity.vendorID = properties_.vendorID;
    identity.deviceID = properties_.deviceID;
    std::memcpy(identity.pipelineCacheUUID, properties_.pipelineCacheUUID, VK_UUID_SIZE);
    return identity;
}

// Gives the first memory type that fits, or UINT32_MAX. `typeBits` comes from Vulkan's memory
// requirements, one bit per type: 0b1010 allows only types 1 and 3.
uint32_t Device::memoryTypeFor(uint32_t typeBits, StorageMode mode) const {
    const VkMemoryPropertyFlags hostFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    auto find = [&](VkMemoryPropertyFlags required) -> uint32_t {
        for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
            if ((typeBits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & required) == required) return i;
        }
        return UINT32_MAX;
    };
    // No fallback here: the CPU has to be able to map this memory, and coherence is what lets it
    // write without flushing.
    if (mode == StorageMode::shared) return find(hostFlags);
    uint32_t type = find(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local is a preference. find(0) asks for no property at all, so it takes the first
    // type that typeBits allows.
    return type != UINT32_MAX ? type : find(0);
}

// Hands out a command pool, one command buffer and a fence as a unit, reused if possible. With a
// pool to itself, each submission can be recorded without locking against others. Returns null on
// failure.
std::unique_ptr<Device::Submission> Device::acquireSubmission() {
    {
        std::lock_guard lock(poolMutex_);
        if (!freeSubmissions_.empty()) {
            auto submission = std::move(freeSubmissions_.back());
            freeSubmissions_.pop_back();
            return submission;
        }
    }
    auto submission = std::make_unique<Submission>();
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    if (vkCreateCommandPool(device_, &poolInfo, nullptr, &submission->pool) != VK_SUCCESS) return nullptr;
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = submission->pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkAllocateCommandBuffers(device_, &allocInfo, &submission->commandBuffer) != VK_SUCCESS ||
        vkCreateFence(device_, &fenceInfo, nullptr, &submission->fence) != VK_SUCCESS) {
        // The fence may or may not exist, depending on which call failed. Destroying the pool also
        // frees a command buffer allocated from it.
        if (submission->fence) vkDestroyFence(device_, submission->fence, nullptr);
        vkDestroyCommandPool(device_, submission->pool, nullptr);
        return nullptr;
    }
    return submission;
}

// Only for a submission the GPU has finished with, or that never reached it: Vulkan forbids
// resetting a pool or fence still in use. Resetting before it is put back means acquireSubmission
// can hand it out as it is.
void Device::recycleSubmission(std::unique_ptr<Submission> submission) {
    if (!submission) return;
    vkResetCommandPool(device_, submission->pool, 0);
    vkResetFences(device_, 1, &submission->fence);
    std::lock_guard lock(poolMutex_);
    freeSubmissions_.push_back(std::move(submission));
}

// Queues one command buffer and, on success, hands it to the completion thread. On failure nothing
// is added to the pending list, so completeFromDevice will not be called and the caller has to
// deal with the result.
VkResult Device::submit(const std::shared_ptr<CommandBuffer>& commandBuffer, VkCommandBuffer vkCommandBuffer,
                        VkFence fence, const SubmitSync* syncOrNull) {
    // Answers as a lost device would, before the queue or the pending list is touched.
    if (refuseSubmissions_) return VK_ERROR_DEVICE_LOST;
    const SubmitSync sync = syncOrNull ? *syncOrNull : SubmitSync{};
    VkCommandBufferSubmitInfo cbInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cbInfo.commandBuffer = vkCommandBuffer;
    VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    info.commandBufferInfoCount = 1;
    info.pCommandBufferInfos = &cbInfo;
    VkSemaphoreSubmitInfo waitInfo{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    VkSemaphoreSubmitInfo signalInfo{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    // A null semaphore means no wait, and likewise no signal below. `waitStages` names the stages
    // held back until it is signalled; earlier stages may run already.
    if (sync.wait != VK_NULL_HANDLE) {
        waitInfo.semaphore = sync.wait;
        waitInfo.stageMask = sync.waitStages;
        info.waitSemaphoreInfoCount = 1;
        info.pWaitSemaphoreInfos = &waitInfo;
    }
    if (sync.signal != VK_NULL_HANDLE) {
        signalInfo.semaphore = sync.signal;
        signalInfo.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        info.signalSemaphoreInfoCount = 1;
        info.pSignalSemaphoreInfos = &signalInfo;
    }
    VkResult result;
    {
        // Submission order is the order pending fences are watched in.
        std::lock_guard submitLock(submitMutex_);
        // Lock order is submitMutex_, then completion_->mutex. Code that takes both has to keep
        // it; waitIdle lets go of the second before taking the first.
        result = vkQueueSubmit2(queue_, 1, &info, fence);
        if (result == VK_SUCCESS) {
            std::lock_guard lock(completion_->mutex);
            // This shared_ptr keeps the command buffer alive until the GPU is done, even if the
            // caller drops its own.
            completion_->pending.push_back(Pending{commandBuffer, fence});
        }
    }
    if (result == VK_SUCCESS) completion_->changed.notify_all();
    return result;
}

// Returns Vulkan's answer unchanged, so the caller has to handle VK_SUBOPTIMAL_KHR and
// VK_ERROR_OUT_OF_DATE_KHR. A null `wait` sets the count to 0, and Vulkan then ignores the
// pointer.
VkResult Device::present(VkSwapchainKHR swapchain, uint32_t imageIndex, VkSemaphore wait) {
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = wait != VK_NULL_HANDLE ? 1 : 0;
    info.pWaitSemaphores = &wait;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &imageIndex;
    std::lock_guard submitLock(submitMutex_);
    return vkQueuePresentKHR(queue_, &info);
}

// Gives the first free chunk that is long enough, whole, so a small request may receive a large
// one; otherwise makes a new one. The memory stays mapped for the chunk's life. On failure the
// result has a null buffer, which the caller must check.
Device::TransientChunk Device::acquireTransientChunk(uint64_t minimumLength) {
    {
        std::lock_guard lock(poolMutex_);
        for (auto it = freeChunks_.begin(); it != freeChunks_.end(); ++it) {
            if (it->length >= minimumLength) {
                TransientChunk chunk = *it;
                freeChunks_.erase(it);
                return chunk;
            }
        }
    }
    TransientChunk chunk;
    chunk.length = std::max(minimumLength, kTransientChunkBytes);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = chunk.length;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device_, &info, nullptr, &chunk.buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, chunk.buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = memoryTypeFor(req.memoryTypeBits, StorageMode::shared);
    void* mapped = nullptr;
    if (alloc.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(device_, &alloc, nullptr, &chunk.memory) != VK_SUCCESS ||
        vkBindBufferMemory(device_, chunk.buffer, chunk.memory, 0) != VK_SUCCESS ||
        vkMapMemory(device_, chunk.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
        vkDestroyBuffer(device_, chunk.buffer, nullptr);
        // Reached from four different failures, so the memory may not have been allocated yet.
        // Freeing it also undoes a binding or mapping.
        if (chunk.memory) vkFreeMemory(device_, chunk.memory, nullptr);
        return {};
    }
    chunk.mapped = static_cast<uint8_t*>(mapped);
    return chunk;
}

// Puts the chunk back with its buffer and mapping intact; its old contents are not cleared. The
// GPU must be done reading it, since the next acquireTransientChunk may hand it out for writing.
// An empty chunk from a failed acquire is ignored.
void Device::recycleTransientChunk(TransientChunk chunk) {
    if (chunk.buffer == VK_NULL_HANDLE) return;
    std::lock_guard lock(poolMutex_);
    freeChunks_.push_back(chunk);
}

std::shared_ptr<CommandQueue> Device::newCommandQueue(std::string label) {
    return std::make_shared<CommandQueue>(shared_from_this(), std::move(label));
}

void Device::waitIdle() {
    for (;;) {
        {
            std::lock_guard lock(completion_->mutex);
            // The lock is released on every round; holding it would keep the completion thread
            // from taking items, and the list would never empty.
            if (completion_->pending.empty()) break;
        }
        std::this_thread::yield();
    }
    std::lock_guard submitLock(submitMutex_);
    // An empty list only says that the completion thread has taken every item; the last one may
    // still be running on the GPU, and this waits for it. The lock held meanwhile blocks submit
    // and present.
    vkQueueWaitIdle(queue_);
}

// Asks the driver anew on each call, so keep the result rather than calling it in a loop.
// choosePhysicalDevice calls it before the logical device exists, so it must not use device_.
DeviceCapabilities Device::capabilities() const {
    DeviceCapabilities caps;
    caps.name = name_;
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceMaintenance4Properties maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
    // The chain is props, then driver, then maintenance4, so the single query below fills all
    // three.
    driver.pNext = &maintenance4;
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props.pNext = &driver;
    vkGetPhysicalDeviceProperties2(physical_, &props);
    caps.driverName = driver.driverName;
    caps.maxBufferBytes = maintenance4.maxBufferSize;
    caps.maxComputeSharedMemoryBytes = properties_.limits.maxComputeSharedMemorySize;
    // Judged by the kind of device, not by its heaps: integrated GPUs and CPU devices share the
    // system's memory.
    caps.unifiedMemory = properties_.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ||
                         properties_.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    for (uint32_t i = 0; i < memory_.memoryHeapCount; ++i) {
        // Adds up every device-local heap: 8 GiB and 256 MiB local beside 16 GiB of system memory
        // give 8.25 GiB.
        if (memory_.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) caps.deviceLocalBytes += memory_.memoryHeaps[i].size;
    }
    const auto extensions = deviceExtensionsAvailable(physical_);
    const auto has = [&](const char* name) { return contains(extensions, name); };
    // These four say only that the device offers the extension. createLogicalDevice does not
    // enable them, so code that wants to use one has to add it there as well.
    caps.rayQuery = has(VK_KHR_RAY_QUERY_EXTENSION_NAME);
    caps.rayTracingPipeline = has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    caps.pipelineLibraries = has(VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
    caps.fragmentBarycentric = has(VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME);
    return caps;
}

std::shared_ptr<IOQueue> Device::newIOQueue() { return std::make_shared<IOQueue>(shared_from_this()); }

}  // namespace plat::gpu
