#pragma once
// One vault, one world of `Seed` and one renderer for a whole test suite: the vault's material
// synthesis is the slow part. Tests skip where there is no Vulkan device.

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

template <uint32_t Seed>
class RenderedBoardSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        device_ = plat::gpu::testing::defaultDevice();
        if (!device_) return;
        vault_ = std::make_shared<VellamoorMeshVault>(device_);
        world_ = std::make_unique<VellamoorWorld>(Seed, device_);
        world_->convergeCameraImmediately();
        renderer_ = VellamoorMetalRenderer::create(device_, *world_, vault_);
    }
    static void TearDownTestSuite() {
        renderer_.reset();
        world_.reset();
        vault_.reset();
        device_.reset();
    }
    void SetUp() override {
        if (!device_) GTEST_SKIP() << "no Vulkan 1.3 device with push descriptors here";
        ASSERT_NE(renderer_, nullptr);
    }

    static inline std::shared_ptr<plat::gpu::Device> device_;
    static inline std::shared_ptr<VellamoorMeshVault> vault_;
    static inline std::unique_ptr<VellamoorWorld> world_;
    static inline std::unique_ptr<VellamoorMetalRenderer> renderer_;
};
