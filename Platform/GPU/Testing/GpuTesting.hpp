#pragma once
// For test programs only: switches on the Vulkan validation layer (with synchronization
// validation) before the first device is made, and turns every validation message into a
// failure of the test that caused it. Include it in any test file that touches the GPU.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "Platform/GPU/Device.hpp"

namespace plat::gpu::testing {

inline const bool kValidationInstalled = [] {
    // The loader unloads the layer and the driver with their instance; kept mapped, their frames
    // keep their library names in leak reports, so what they keep for the process's life matches
    // the suppressions.
    for (const char* library : {"libVkLayer_khronos_validation.so", "libvulkan_lvp.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    Device::enableValidation([](std::string_view message) {
        ADD_FAILURE() << "Vulkan validation: " << message;
    });
    return true;
}();

// The process's default device, or nullptr; tests GTEST_SKIP when it is nullptr.
inline std::shared_ptr<Device> defaultDevice() {
    (void)kValidationInstalled;
    return Device::systemDefault();
}

}  // namespace plat::gpu::testing

#define VELLAM_REQUIRE_GPU(device)                                                   \
    auto device = ::plat::gpu::testing::defaultDevice();                             \
    if (!device) GTEST_SKIP() << "no Vulkan 1.3 device with push descriptors here: " << ::plat::gpu::Device::systemDefaultFailure()
