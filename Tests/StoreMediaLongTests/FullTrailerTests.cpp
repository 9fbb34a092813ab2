// The whole store trailer, 900 frames at 1920 × 1080 from the real renderer, read back and held to the
// store's rule. Too long for CI (labelled "long"; `VELLAM_TEST_LONG=1 scripts/test -L long` runs it).
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

namespace forge = VellamoorSubmissionMediaForge;

TEST(StoreTrailerFull, NineHundredFramesPassTheStoreRule) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg";
    auto device = plat::gpu::testing::defaultDevice();
    if (!device) GTEST_SKIP() << "no Vulkan 1.3 device with push descriptors here";
    VellamoorWorld world(0x7A11E4, device);
    auto renderer = VellamoorMetalRenderer::create(device, world, std::make_shared<VellamoorMeshVault>(device));
    ASSERT_TRUE(renderer);
    const forge::FrameRenderer render = [&](int w, int h) { return renderer->renderOffscreenRetinaFrame(w, h); };
    const auto dir = std::filesystem::path(VELLAM_BINARY_DIR) / "store-media-tests" / "full-trailer";
    const auto receipt = forge::render1080p60AppPreviewTrailer(world, render, dir / forge::kTrailerFileName);
    EXPECT_EQ(receipt.videoFrameCount, 900);
    EXPECT_EQ(receipt.droppedFrames, 0);
    EXPECT_DOUBLE_EQ(receipt.durationSeconds, 15.0);
    EXPECT_TRUE(VellamTrailerPlan{}.passes(receipt)) << plat::dumpChecked(receipt.toJSON(), 2);
}

}  // namespace
