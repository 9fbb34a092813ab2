// The PBR material arrays against a CPU transcription of the kernel, the full bank's form, and the
// sky from an image or computed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PBRKernelReference.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"

using namespace plat::gpu;

namespace {

std::filesystem::path freshFolder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("vellam_pbr_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void writePng(const std::filesystem::path& file, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    const auto image = plat::Image::fromRows(int(width), int(height), uint64_t(width) * 4, rgba, plat::PixelOrder::rgba,
                                             plat::AlphaMode::straight);
    ASSERT_TRUE(image);
    std::string why;
    ASSERT_TRUE(plat::writePNG(*image, file, &why)) << why;
}

std::array<float, 4> texelAt(const std::vector<uint16_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
    const uint16_t* p = &texels[(size_t(y) * width + x) * 4];
    return {halfToFloat(p[0]), halfToFloat(p[1]), halfToFloat(p[2]), halfToFloat(p[3])};
}

}  // namespace

// Tolerance against the CPU transcription: the GPU may round normalize, pow, sin and the 8-bit
// conversion differently by a few ulps, which moves a channel by at most a step or two; a texel
// right at a hash or voronoi edge may move further. So: every channel within 2/255 in at least
// 99.5 % of the texels, and the mean error below 0.1/255.
TEST(PBRBank, KernelMatchesTheCPUReferenceAtASmallSize) {
    VELLAM_REQUIRE_GPU(device);
    constexpr uint32_t size = 32;
    auto queue = device->newCommandQueue("pbr");
    auto arrays = VellamKivPBRAndIBLBank::synthesizeArrays(device, queue, size);
    ASSERT_TRUE(arrays.has_value());
    EXPECT_GT(arrays->synthesisLatencyMs, 0.0);
    const std::shared_ptr<Texture>* outputs[] = {&arrays->albedo, &arrays->normal, &arrays->orm};
    uint64_t channels = 0, within = 0;
    double errorSum = 0;
    int worst = 0;
    for (int slice = 0; slice < 4; ++slice) {
        std::vector<std::vector<uint8_t>> gpu(3, std::vector<uint8_t>(size * size * 4));
        for (int a = 0; a < 3; ++a) {
            ASSERT_TRUE((*outputs[a])->getBytes(gpu[a].data(), size * 4, {0, 0, size, size}, 0, slice));
        }
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                const auto ref = pbr_reference::texel(x, y, slice, size, size);
                const float* expected[] = {ref.albedo, ref.normal, ref.orm};
                for (int a = 0; a < 3; ++a) {
                    for (int c = 0; c < 4; ++c) {
                        const int got = gpu[a][(y * size + x) * 4 + c];
                        const int want = pbr_reference::toUnorm8(expected[a][c]);
                        const int error = std::abs(got - want);
                        ++channels;
                        within += error <= 2;
                        errorSum += error;
                        worst = std::max(worst, error);
                        if (c == 3) {
                            EXPECT_EQ(got, 255);
                        }
                    }
                }
            }
        }
    }
    EXPECT_GE(static_cast<double>(within) / channels, 0.995) << "worst " << worst;
    EXPECT_LT(errorSum / channels, 0.1) << "worst " << worst;
}

TEST(PBRBank, FullBankHasThreeMippedArraysAndTheProceduralSky) {
    VELLAM_REQUIRE_GPU(device);
    const auto folder = freshFolder("bank");
    auto bank = VellamKivPBRAndIBLBank::create(device, device->newCommandQueue("vault"), folder);
    ASSERT_NE(bank, nullptr);
    for (const auto& array : {bank->albedoArray, bank->normalArray, bank->ormArray}) {
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->width(), 512u);
        EXPECT_EQ(array->height(), 512u);
        EXPECT_EQ(array->arrayLength(), 4u);
        EXPECT_EQ(array->mipmapLevelCount(), 10u);
        EXPECT_EQ(array->pixelFormat(), PixelFormat::rgba8Unorm);
        EXPECT_EQ(array->textureType(), TextureType::type2DArray);
        // Alpha is 1 in every slice, at the top level and down the chain to 1 x 1.
        for (uint32_t slice = 0; slice < 4; ++slice) {
            std::vector<uint8_t> row(512 * 4);
            ASSERT_TRUE(array->getBytes(row.data(), 512 * 4, {0, 300, 512, 1}, 0, slice));
            for (uint32_t x = 0; x < 512; ++x) ASSERT_EQ(row[x * 4 + 3], 255);
            uint8_t last[4];
            ASSERT_TRUE(array->getBytes(last, 4, {0, 0, 1, 1}, 9, slice));
            EXPECT_EQ(last[3], 255);
        }
    }
    // The top level of a slice 1 albedo equals the small-size reference's kind of content: spot-check
    // one texel against the CPU transcription at full size.
    std::vector<uint8_t> texel(4);
    ASSERT_TRUE(bank->albedoArray->getBytes(texel.data(), 4, {100, 200, 1, 1}, 0, 1));
    const auto ref = pbr_reference::texel(100, 200, 1, 512, 512);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(texel[c], pbr_reference::toUnorm8(ref.albedo[c]), 2);
    EXPECT_GT(bank->synthesisLatencyMs, 0.0);
    ASSERT_NE(bank->hdriEnvTexture, nullptr);
    EXPECT_EQ(bank->hdriEnvTexture->width(), 256u);
    EXPECT_EQ(bank->hdriEnvTexture->height(), 128u);
    EXPECT_EQ(bank->hdriEnvTexture->pixelFormat(), PixelFormat::rgba16Float);
    EXPECT_EQ(bank->hdriEnvTexture->mipmapLevelCount(), 1u);
    std::filesystem::remove_all(folder);
}

TEST(PBRBank, NoDeviceOrQueueGivesNoBank) {
    EXPECT_EQ(VellamKivPBRAndIBLBank::create(nullptr, nullptr, "/nonexistent"), nullptr);
    EXPECT_EQ(VellamKivPBRAndIBLBank::loadOrBuildHDRI(nullptr, "/nonexistent"), nullptr);
}

TEST(Sky, ProceduralSkyHasItsKnownTexels) {
    const auto texels = VellamKivPBRAndIBLBank::proceduralSkyTexels();
    ASSERT_EQ(texels.size(), 256u * 128u * 4u);
    struct Case {
        uint32_t row, column;
        float r, g, b;
    };
    // Half floats keep about three decimal digits.
    for (const Case& c : {Case{0, 0, 0.637f, 0.806f, 0.284f}, Case{127, 255, 0.18f, 0.32f, 0.70f},
                          Case{35, 82, 5.45f, 4.94f, 3.32f}}) {
        const auto t = texelAt(texels, 256, c.column, c.row);
        EXPECT_NEAR(t[0], c.r, 0.01f) << c.row << "," << c.column;
        EXPECT_NEAR(t[1], c.g, 0.01f) << c.row << "," << c.column;
        EXPECT_NEAR(t[2], c.b, 0.01f) << c.row << "," << c.column;
        EXPECT_EQ(t[3], 1.0f);
    }
    // Row 35, column 82 is the brightest texel (neighbours may round to the same half float).
    const float peak = texelAt(texels, 256, 82, 35)[0];
    for (uint32_t i = 0; i < 256 * 128; ++i) ASSERT_LE(halfToFloat(texels[i * 4]), peak) << i;
}

TEST(Sky, ImageIsStretchedLinearisedAndBoosted) {
    const auto folder = freshFolder("sky");
    struct Case {
        const char* name;
        uint32_t width, height;
        std::vector<uint8_t> rgba;
        float left, right;  // expected linear value at the left and right edges
    };
    const Case cases[] = {
        {"white", 2, 2, std::vector<uint8_t>(16, 255), 3.4f, 3.4f},
        {"grey", 1, 1, {128, 128, 128, 255}, 0.2524f, 0.2524f},
        // Stretched over the whole width: the left half white, the right half black.
        {"white_black", 2, 1, {255, 255, 255, 255, 0, 0, 0, 255}, 3.4f, 0.0f},
        // Premultiplied alpha: a transparent white pixel draws as black.
        {"transparent", 1, 1, {255, 255, 255, 0}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const auto file = folder / (std::string(c.name) + ".png");
        writePng(file, c.width, c.height, c.rgba);
        const auto texels = VellamKivPBRAndIBLBank::skyTexelsFromImage(file);
        ASSERT_TRUE(texels.has_value()) << c.name;
        ASSERT_EQ(texels->size(), 1024u * 512u * 4u);
        for (uint32_t y : {0u, 255u, 511u}) {
            const auto left = texelAt(*texels, 1024, 0, y);
            const auto right = texelAt(*texels, 1024, 1023, y);
            EXPECT_NEAR(left[0], c.left, 0.003f) << c.name;
            EXPECT_NEAR(left[2], c.left, 0.003f) << c.name;
            EXPECT_NEAR(right[1], c.right, 0.003f) << c.name;
            EXPECT_EQ(left[3], 1.0f);
        }
    }
    // Not an image: nothing.
    std::ofstream(folder / "junk.png") << "not a png";
    EXPECT_FALSE(VellamKivPBRAndIBLBank::skyTexelsFromImage(folder / "junk.png").has_value());
    EXPECT_FALSE(VellamKivPBRAndIBLBank::skyTexelsFromImage(folder / "absent.png").has_value());
    std::filesystem::remove_all(folder);
}

TEST(Sky, TheVaultFoldersImageWinsAndABrokenOneFallsThrough) {
    VELLAM_REQUIRE_GPU(device);
    const auto folder = freshFolder("skyvault");
    const auto candidates = VellamKivPBRAndIBLBank::skyImageCandidates(folder);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates.front(), folder / "Sky_TropicalCoveV78.png");
    EXPECT_EQ(candidates.back().filename(), "Sky_TropicalCoveV78.png");
    EXPECT_EQ(candidates.back().parent_path().filename(), "GoldenVaultPack");

    std::ofstream(folder / "Sky_TropicalCoveV78.png") << "damaged";
    auto fallback = VellamKivPBRAndIBLBank::loadOrBuildHDRI(device, folder);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->width(), 256u);

    writePng(folder / "Sky_TropicalCoveV78.png", 1, 1, {128, 128, 128, 255});
    auto sky = VellamKivPBRAndIBLBank::loadOrBuildHDRI(device, folder);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->width(), 1024u);
    EXPECT_EQ(sky->height(), 512u);
    uint16_t texel[4];
    ASSERT_TRUE(sky->getBytes(texel, 8, {512, 256, 1, 1}, 0, 0));
    EXPECT_NEAR(halfToFloat(texel[0]), 0.2524f, 0.001f);
    EXPECT_EQ(halfToFloat(texel[3]), 1.0f);
    std::filesystem::remove_all(folder);
}
