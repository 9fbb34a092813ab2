#pragma once
// Suite fixtures that share the slow GPU set-up across a test suite.

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

// One device and one mesh vault for a whole test suite: the vault's material synthesis is the slow
// part. Tests skip where there is no Vulkan device.
class MeshVaultSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        device_ = plat::gpu::testing::defaultDevice();
        if (device_) vault_ = std::make_shared<VellamoorMeshVault>(device_);
    }
    static void TearDownTestSuite() {
        vault_.reset();
        device_.reset();
    }
    void SetUp() override {
        if (!device_) GTEST_SKIP() << "no Vulkan 1.3 device with push descriptors here";
    }

    static inline std::shared_ptr<plat::gpu::Device> device_;
    static inline std::shared_ptr<VellamoorMeshVault> vault_;
};

// Adds one world of `Seed` and one renderer of it.
template <uint32_t Seed>
class RenderedBoardSuite : public MeshVaultSuite {
protected:
    static void SetUpTestSuite() {
        MeshVaultSuite::SetUpTestSuite();
        if (!device_) return;
        world_ = std::make_unique<VellamoorWorld>(Seed, device_);
        world_->convergeCameraImmediately();
        renderer_ = VellamoorMetalRenderer::create(device_, *world_, vault_);
    }
    static void TearDownTestSuite() {
        renderer_.reset();
        world_.reset();
        MeshVaultSuite::TearDownTestSuite();
    }
    void SetUp() override {
        MeshVaultSuite::SetUp();
        if (IsSkipped()) return;
        ASSERT_NE(renderer_, nullptr);
    }

    static inline std::unique_ptr<VellamoorWorld> world_;
    static inline std::unique_ptr<VellamoorMetalRenderer> renderer_;
};
