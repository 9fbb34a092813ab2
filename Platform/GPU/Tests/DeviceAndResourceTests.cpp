// Device, buffers, textures (upload and readback per format, mip chains), samplers, IO queue.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <vector>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Tests/Support/AddressSpaceLimit.hpp"

using namespace plat::gpu;

namespace {

// Runs the GPU layer through small jobs with known input and compares the resulting bytes,
// statuses or refusals. Tests that need hardware take the process's shared default device or skip,
// the two death tests try to make one in a child process, and the rest call functions that need no
// device. GPU work goes from queue to command buffer to encoder, and must be ended, committed and
// waited for, in that order, before its result is read. Buffers the CPU cannot map go through
// readBack, which copies the whole buffer into a new shared one and returns it after the wait.
std::shared_ptr<Buffer> readBack(const std::shared_ptr<Device>& device, const std::shared_ptr<Buffer>& buffer) {
    auto out = device->newBuffer(buffer->length(), StorageMode::shared, "readback");
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(buffer, 0, out, 0, buffer->length());
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(commandBuffer->status(), CommandBufferStatus::completed);
    return out;
}

}  // namespace

TEST(GpuDevice, DefaultDeviceIsMadeOnceWithValidation) {
    VELLAM_REQUIRE_GPU(device);
    // A second request must give the same object, not an equal one: the comparison is between the
    // two shared pointers.
    EXPECT_EQ(device, Device::systemDefault());
    EXPECT_FALSE(device->name().empty());
    EXPECT_TRUE(device->validationActive()) << "VK_LAYER_KHRONOS_validation is missing (vulkan-validationlayers)";
    EXPECT_GE(device->maxThreadsPerThreadgroup(), 256u);
}

TEST(GpuDevice, ChoiceTakesTheStrongestUsableKindAndTheFirstOfEquals) {
    // Builds a candidate that meets each requirement, so a copy with one field changed fails for
    // that one reason. Family index 0 is a real family; only an empty optional means there is
    // none.
    const auto usable = [](VkPhysicalDeviceType type) {
        DeviceCandidate c;
        c.apiVersion = VK_API_VERSION_1_3;
        c.type = type;
        c.pushDescriptors = true;
        c.queueFamily = 0;
        c.dynamicRendering = true;
        c.synchronization2 = true;
        return c;
    };
    const DeviceCandidate cpu = usable(VK_PHYSICAL_DEVICE_TYPE_CPU);
    const DeviceCandidate integrated = usable(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
    const DeviceCandidate virtualGpu = usable(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU);
    DeviceCandidate discrete = usable(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU);
    // The faulty candidates are copies of the discrete one, the strongest kind. When such a copy
    // loses to a plain CPU device, the missing requirement has outweighed the kind, not merely
    // lowered the rank.
    DeviceCandidate oldDiscrete = discrete;
    oldDiscrete.apiVersion = VK_API_VERSION_1_2;
    DeviceCandidate noPush = discrete;
    noPush.pushDescriptors = false;
    DeviceCandidate noFamily = discrete;
    noFamily.queueFamily.reset();
    DeviceCandidate noDynamicRendering = discrete;
    noDynamicRendering.dynamicRendering = false;
    DeviceCandidate noSync2 = discrete;
    noSync2.synchronization2 = false;

    struct Case {
        const char* what;
        std::vector<DeviceCandidate> candidates;
        // Index into candidates, not a score; nullopt where nothing may be chosen. For
        // {virtualGpu, integrated} it is 1, so the stronger kind wins although it comes second.
        std::optional<size_t> chosen;
    };
    const std::vector<Case> cases{
        {"none", {}, std::nullopt},
        {"a CPU device alone", {cpu}, 0},
        {"discrete over integrated over CPU", {cpu, integrated, discrete}, 2},
        {"integrated over virtual", {virtualGpu, integrated}, 1},
        {"virtual over CPU", {cpu, virtualGpu}, 1},
        {"equals: the first", {integrated, integrated}, 0},
        {"a 1.2 discrete device loses to a CPU device", {oldDiscrete, cpu}, 1},
        {"without push descriptors", {noPush, cpu}, 1},
        {"without a graphics+compute family", {noFamily, cpu}, 1},
        {"without dynamic rendering", {noDynamicRendering, cpu}, 1},
        {"without synchronization2", {noSync2, cpu}, 1},
        {"nothing usable", {oldDiscrete, noPush, noFamily, noDynamicRendering, noSync2}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseDeviceCandidate(c.candidates), c.chosen) << c.what;
    }
    // An unusable candidate scores exactly -1, and the CPU device, the weakest usable kind in the
    // table, must still score above it.
    EXPECT_EQ(scoreDeviceCandidate(noSync2), -1);
    EXPECT_GT(scoreDeviceCandidate(cpu), scoreDeviceCandidate(noSync2));

    // What a passed-over device lacks, as the failure record and the "no device" line give it.
    const struct {
        DeviceCandidate candidate;
        std::string shortfall;
    } shortfalls[] = {
        {discrete, ""},
        {cpu, ""},
        {oldDiscrete, "Vulkan 1.2 (1.3 needed)"},
        {noPush, "no push descriptors"},
        {noFamily, "no graphics+compute queue family"},
        {noDynamicRendering, "no dynamic rendering"},
        {noSync2, "no synchronization2"},
    };
    for (const auto& c : shortfalls) {
        EXPECT_EQ(deviceCandidateShortfall(c.candidate), c.shortfall);
        // Ties the two functions together: a negative score must come with a reason and a usable
        // score with an empty one. A new requirement therefore has to be added to both the score
        // and the shortfall text.
        EXPECT_EQ(scoreDeviceCandidate(c.candidate) < 0, !c.shortfall.empty()) << c.shortfall;
    }
}

// Known codes give their enumerator's spelling. The last case is a number that is no enumerator,
// and must come back as the number itself so that an unfamiliar driver result can still be read
// from a log.
TEST(GpuDevice, ResultCodesKeepTheirVulkanNames) {
    const struct {
        VkResult result;
        const char* name;
    } cases[] = {
        {VK_SUCCESS, "VK_SUCCESS"},
        {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
        {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
        {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
        {static_cast<VkResult>(-123456), "VkResult -123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(vkResultName(c.result), c.name);
}

// A machine whose Vulkan loader finds no driver: no device, and why, for the caller and the failure
// record. In a child process, which has made no device yet and reads the loader's settings afresh.
TEST(GpuDeviceDeathTest, WithoutADriverTheReasonCarriesTheLoadersResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child works out three facts and prints them as one line, which the parent matches: no
    // device was made, exactly one failure was recorded with the same reason, and that reason
    // holds the loader's result. The environment is changed only inside the child, so later tests
    // in this process still find their driver.
    EXPECT_EXIT(
        {
            setenv("VK_ICD_FILENAMES", "/nonexistent/vellamoor-no-driver.json", 1);
            setenv("VK_DRIVER_FILES", "/nonexistent/vellamoor-no-driver.json", 1);
            const uint64_t noted = plat::failureCount("plat.gpu");
            const bool none = Device::systemDefault() == nullptr;
            const std::string why = Device::systemDefaultFailure();
            const bool recorded = plat::failureCount("plat.gpu") == noted + 1 && plat::recentFailures().back().reason == why;
            std::fprintf(stderr, "%s, %s: %s\n", none ? "none" : "made", recorded ? "noted" : "not noted", why.c_str());
            std::fflush(nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "none, noted: no Vulkan instance: VK_ERROR_INCOMPATIBLE_DRIVER");
}

// Under a user's address-space limit too tight for the driver, the reason names the limit: the driver
// itself says no more than that it could not start. In a fresh copy of the program, which has made no
// device yet.
TEST(GpuDeviceDeathTest, UnderAnAddressSpaceLimitTheReasonNamesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made before EXPECT_EXIT and alive until the test ends. The threadsafe style runs the test
    // body again in the new process, so the object exists there too when the limited block runs.
    const vellamtest::AllocationsMayFailInCopies likeTheCLibrary;
    // The limit of 16 MiB is set inside the child, as it would otherwise starve the remaining
    // tests. The pattern leaves the driver's own words and the number of megabytes open and
    // insists only on the closing note about the limit.
    EXPECT_EXIT(
        {
            vellamtest::limitAddressSpace(uint64_t(16) << 20);
            std::string why;
            const bool none = Device::create(DeviceOptions{}, &why) == nullptr;
            std::fprintf(stderr, "%s: %s\n", none ? "none" : "made", why.c_str());
            std::fflush(nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "none: .* \\(under an address-space limit of [0-9]+ MB\\)");
}

TEST(GpuBuffers, SharedAndPrivateStorageRoundTrip) {
    VELLAM_REQUIRE_GPU(device);
    // A length of zero gives nullptr rather than an empty buffer, so callers must test the result.
    EXPECT_EQ(device->newBuffer(0, StorageMode::shared), nullptr);

    std::vector<uint32_t> words(1000);
    // Counts from 7 to 1006, so no word is zero and memory that was never written cannot pass for
    // the data.
    std::iota(words.begin(), words.end(), 7u);
    auto shared = device->newBuffer(words.data(), words.size() * 4, StorageMode::shared, "words");
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->contents(), nullptr);
    EXPECT_EQ(shared->label(), "words");
    EXPECT_EQ(std::memcmp(shared->contents(), words.data(), words.size() * 4), 0);

    // Private storage has no CPU address, yet initial data is accepted. The upload can be checked
    // only by copying the buffer back on the GPU.
    auto gpuOnly = device->newBuffer(words.data(), words.size() * 4, StorageMode::gpuPrivate);
    ASSERT_NE(gpuOnly, nullptr);
    EXPECT_EQ(gpuOnly->contents(), nullptr);
    auto back = readBack(device, gpuOnly);
    EXPECT_EQ(std::memcmp(back->contents(), words.data(), words.size() * 4), 0);
}

TEST(GpuBuffers, FillAndPartialCopyKeepOrder) {
    VELLAM_REQUIRE_GPU(device);
    auto a = device->newBuffer(64, StorageMode::gpuPrivate);
    auto b = device->newBuffer(64, StorageMode::shared);
    // Gives the target a background other than the fill value, so bytes written outside the copied
    // range would show. The copy takes bytes 8 to 23 of a and puts them at 16 to 31 of b.
    std::memset(b->contents(), 0x11, 64);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->fillBuffer(a, 0, 64, 0xAB);
    blit->copyBuffer(a, 8, b, 16, 16);  // must see the fill: the layer orders the two
    blit->endEncoding();
    bool handlerRan = false;
    // The handler writes to a local variable by reference, so it must have run before the test
    // returns. The flag is read only after both waits, and it is true only if the status was
    // already final when the handler ran.
    commandBuffer->addCompletedHandler([&](CommandBuffer& cb) { handlerRan = cb.status() == CommandBufferStatus::completed; });
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    device->waitIdle();
    EXPECT_TRUE(handlerRan);
    const auto* bytes = static_cast<const uint8_t*>(b->contents());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], (i >= 16 && i < 32) ? 0xAB : 0x11) << i;
}

// One row of the format table: the name becomes the ending of the test's name, so a failure tells
// which format broke.
struct FormatCase {
    PixelFormat format;
    const char* name;
};

class GpuTextureFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GpuTextureFormats, UploadAndReadBackAreExact) {
    VELLAM_REQUIRE_GPU(device);
    const auto format = GetParam().format;
    TextureDescriptor d;
    d.format = format;
    // An odd width gives rows with no convenient alignment: 7 bytes for r8Unorm, 28 for
    // rgba8Unorm. Code that assumed aligned rows would shift the lines after the first.
    d.width = 7;
    d.height = 5;
    d.usage = usageShaderRead | usageRenderTarget;
    auto texture = device->newTexture(d);
    ASSERT_NE(texture, nullptr);
    const uint32_t pixel = bytesPerPixel(format);
    std::vector<uint8_t> bytes(7 * 5 * pixel);
    if (format == PixelFormat::depth32Float) {
        for (size_t i = 0; i < 35; ++i) {
            // Depth values stay from 0 to 34/35, within the range of 0 to 1 that depth normally
            // has.
            const float v = static_cast<float>(i) / 35.0f;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    } else if (format == PixelFormat::rgba16Float) {
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            // The 140 components run from -3 to 31.75 in steps of a quarter, each of which a half
            // holds exactly. Real numbers are used instead of arbitrary bytes, which could form
            // NaNs whose bits need not survive a copy.
            const uint16_t h = floatToHalf(static_cast<float>(i) * 0.25f - 3.0f);
            std::memcpy(&bytes[i * 2], &h, 2);
        }
    } else if (format == PixelFormat::r32Float || format == PixelFormat::rgba32Float) {
        for (size_t i = 0; i < bytes.size() / 4; ++i) {
            const float v = static_cast<float>(i) * 1.5f - 20.0f;
            std::memcpy(&bytes[i * 4], &v, 4);
        }
    } else {
        // Since 37 is odd, the byte values repeat only after 256 steps, so swapped channels or
        // shifted rows change the comparison. Integer and normalized formats may hold whatever
        // bytes come out.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // Rows padded on the CPU side, as callers with aligned bitmaps pass them.
    const uint64_t padded = 7 * pixel + 24;
    // The gaps between rows hold 0xEE. If the upload ignored the given row length and read the
    // rows as packed, these bytes would land in the image and fail the exact comparison below.
    std::vector<uint8_t> source(padded * 5, 0xEE);
    for (int row = 0; row < 5; ++row) std::memcpy(&source[row * padded], &bytes[row * 7 * pixel], 7 * pixel);
    ASSERT_TRUE(texture->replaceRegion({0, 0, 7, 5}, 0, 0, source.data(), padded));

    // The read asks for packed rows, so it must write exactly 35 pixels; the 16 bytes behind them
    // show a write that runs on too far.
    std::vector<uint8_t> back(bytes.size() + 16, 0xCD);  // guard bytes after the image
    ASSERT_TRUE(texture->getBytes(back.data(), 7 * pixel, {0, 0, 7, 5}, 0, 0));
    EXPECT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
    for (size_t i = bytes.size(); i < back.size(); ++i) EXPECT_EQ(back[i], 0xCD);

    // A sub-region read starts at its own origin.
    std::vector<uint8_t> corner(2 * 2 * pixel);
    // The region covers columns 5 and 6 of rows 3 and 4, the last corner of the image. Its rows
    // begin at pixels 3 * 7 + 5 = 26 and 4 * 7 + 5 = 33 of the full image.
    ASSERT_TRUE(texture->getBytes(corner.data(), 2 * pixel, {5, 3, 2, 2}, 0, 0));
    EXPECT_EQ(std::memcmp(corner.data(), &bytes[(3 * 7 + 5) * pixel], 2 * pixel), 0);
    EXPECT_EQ(std::memcmp(corner.data() + 2 * pixel, &bytes[(4 * 7 + 5) * pixel], 2 * pixel), 0);

    // Regions outside the texture are refused.
    EXPECT_FALSE(texture->getBytes(back.data(), 7 * pixel, {1, 0, 7, 5}, 0, 0));
    // The rectangle would fit level 0; it is the mip level, 1, that is refused here.
    EXPECT_FALSE(texture->replaceRegion({0, 0, 7, 5}, 1, 0, source.data(), padded));
}

// A new format needs a row here, and a branch in the test if arbitrary bytes are not proper values
// for it. GoogleTest takes only letters, digits and underscores in the generated names, and each
// must be unique.
INSTANTIATE_TEST_SUITE_P(Formats, GpuTextureFormats,
                         ::testing::Values(FormatCase{PixelFormat::rgba8Unorm, "rgba8Unorm"},
                                           FormatCase{PixelFormat::bgra8Unorm, "bgra8Unorm"},
                                           FormatCase{PixelFormat::r8Unorm, "r8Unorm"},
                                           FormatCase{PixelFormat::rgba16Float, "rgba16Float"},
                                           FormatCase{PixelFormat::r32Float, "r32Float"},
                                           FormatCase{PixelFormat::rgba32Float, "rgba32Float"},
                                           FormatCase{PixelFormat::rgba32Uint, "rgba32Uint"},
                                           FormatCase{PixelFormat::depth32Float, "depth32Float"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpuTextures, MipChainOfAnArrayAveragesEveryLevelAndSlice) {
    VELLAM_REQUIRE_GPU(device);
    TextureDescriptor d;
    d.type = TextureType::type2DArray;
    d.format = PixelFormat::rgba8Unorm;
    d.width = 16;
    d.height = 8;
    d.arrayLength = 2;
    // The larger side decides the count: 16, 8, 4, 2, 1 makes 5 levels, while the height reaches 1
    // a level earlier and stays there.
    d.mipLevelCount = TextureDescriptor::fullMipLevelCount(16, 8);
    ASSERT_EQ(d.mipLevelCount, 5u);
    EXPECT_EQ(TextureDescriptor::fullMipLevelCount(512, 512), 10u);
    EXPECT_EQ(TextureDescriptor::fullMipLevelCount(1, 1), 1u);
    auto texture = device->newTexture(d);
    ASSERT_NE(texture, nullptr);
    // Slice 0: a 1-pixel checker of 0 and 200 (averages to 100); slice 1: flat (10, 20, 30, 255).
    std::vector<uint8_t> checker(16 * 8 * 4), flat(16 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = ((x + y) % 2) ? 200 : 0;
            uint8_t* p = &checker[(y * 16 + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
            uint8_t* q = &flat[(y * 16 + x) * 4];
            q[0] = 10; q[1] = 20; q[2] = 30; q[3] = 255;
        }
    // Only level 0 of each slice is filled. The smaller levels get their content from
    // generateMipmaps, which has to treat both slices.
    ASSERT_TRUE(texture->replaceRegion({0, 0, 16, 8}, 0, 0, checker.data(), 16 * 4));
    ASSERT_TRUE(texture->replaceRegion({0, 0, 16, 8}, 0, 1, flat.data(), 16 * 4));
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->generateMipmaps(texture);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();

    for (uint32_t level = 1; level < 5; ++level) {
        // The clamp matters at level 4, where 8 >> 4 is 0 but the level is still one pixel high.
        // The sizes read are 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
        const uint32_t w = std::max(1u, 16u >> level), h = std::max(1u, 8u >> level);
        std::vector<uint8_t> pixels(w * h * 4);
        ASSERT_TRUE(texture->getBytes(pixels.data(), w * 4, {0, 0, w, h}, level, 0));
        for (uint32_t i = 0; i < w * h; ++i) {
            // Each 2 x 2 block holds two pixels of 0 and two of 200, so level 1 is already an even
            // 100 and later levels keep it. The tolerance of 1 allows for rounding in the filter.
            EXPECT_NEAR(pixels[i * 4], 100, 1) << "level " << level;
            EXPECT_EQ(pixels[i * 4 + 3], 255);
        }
        // Averages of equal pixels must stay exact, so there is no tolerance here. A mix with the
        // checker slice would also show as a changed colour.
        ASSERT_TRUE(texture->getBytes(pixels.data(), w * 4, {0, 0, w, h}, level, 1));
        for (uint32_t i = 0; i < w * h; ++i) {
            EXPECT_EQ(pixels[i * 4 + 0], 10);
            EXPECT_EQ(pixels[i * 4 + 1], 20);
            EXPECT_EQ(pixels[i * 4 + 2], 30);
        }
    }
}

TEST(GpuTextures, InvalidDescriptorsGiveNothing) {
    VELLAM_REQUIRE_GPU(device);
    TextureDescriptor d;
    d.width = 0;
    EXPECT_EQ(device->newTexture(d), nullptr);
    d.width = 4;
    d.height = 4;
    d.mipLevelCount = 4;  // a 4 x 4 chain has 3 levels
    EXPECT_EQ(device->newTexture(d), nullptr);
    // Makes the mip count valid again, so that the array length is the only reason left for the
    // refusal.
    d.mipLevelCount = 1;
    d.arrayLength = 2;  // 2-D textures have one slice
    EXPECT_EQ(device->newTexture(d), nullptr);
}

TEST(GpuSamplers, TheRenderersThreeSamplersAreMade) {
    VELLAM_REQUIRE_GPU(device);
    SamplerDescriptor aniso;
    aniso.minFilter = aniso.magFilter = SamplerFilter::linear;
    aniso.mipFilter = SamplerMipFilter::linear;
    aniso.maxAnisotropy = 8;
    aniso.addressModeS = aniso.addressModeT = SamplerAddressMode::repeat;
    SamplerDescriptor clampLinear;
    clampLinear.minFilter = clampLinear.magFilter = SamplerFilter::linear;
    SamplerDescriptor shadow;
    shadow.compareFunction = CompareFunction::lessEqual;
    for (const auto& d : {aniso, clampLinear, shadow}) {
        auto sampler = device->newSampler(d);
        ASSERT_NE(sampler, nullptr);
        // The sampler must report the descriptor it was made from, including the fields left at
        // their defaults.
        EXPECT_EQ(sampler->descriptor(), d);
    }
}

TEST(GpuHalf, ConvertsWithRoundToNearestEven) {
    EXPECT_EQ(floatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(floatToHalf(-2.0f), 0xC000);
    EXPECT_EQ(floatToHalf(65504.0f), 0x7BFF);
    // Halves near 1 are 1/1024 apart. This value lies midway between 0x3C00 and 0x3C01 and goes
    // down to the even one; the next lies midway between 0x3C01 and 0x3C02 and goes up, so neither
    // plain truncation nor rounding halves upward passes both.
    EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048.0f), 0x3C00);  // halfway: to even
    EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048.0f), 0x3C02);
    EXPECT_FLOAT_EQ(halfToFloat(0x3555), 0.333251953125f);
}

TEST(GpuIOQueue, LoadsFileRangesIntoSharedAndPrivateBuffers) {
    VELLAM_REQUIRE_GPU(device);
    // One name per process: test runs of other checkouts on the machine share the temporary folder.
    const auto path =
        std::filesystem::temp_directory_path() / ("vellam_io_queue_test_" + std::to_string(::getpid()) + ".bin");
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a load opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    auto io = device->newIOQueue();
    auto shared = device->newBuffer(4096, StorageMode::shared);
    auto gpuOnly = device->newBuffer(10000, StorageMode::gpuPrivate);
    auto commands = io->commandBuffer();
    // Both offsets are nonzero and differ, so mixing them up would show: file bytes 1000 to 4999
    // go to buffer bytes 96 to 4095, ending exactly at the buffer's end.
    commands->loadBuffer(shared, 96, 4000, path, 1000);
    commands->loadBuffer(gpuOnly, 0, 10000, path, 0);
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->status(), IOStatus::complete);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(shared->contents()) + 96, data.data() + 1000, 4000), 0);
    auto back = readBack(device, gpuOnly);
    EXPECT_EQ(std::memcmp(back->contents(), data.data(), data.size()), 0);

    auto pastEnd = io->commandBuffer();
    // Asking for 4096 bytes where 1000 remain must fail the command buffer; a short read does not
    // count as success.
    pastEnd->loadBuffer(shared, 0, 4096, path, 9000);  // the file ends 1000 bytes in
    pastEnd->commit();
    pastEnd->waitUntilCompleted();
    EXPECT_EQ(pastEnd->status(), IOStatus::error);

    auto missing = io->commandBuffer();
    // A path that cannot be opened is reported through the final status, after commit and wait,
    // just like a failed read.
    missing->loadBuffer(shared, 0, 16, path.string() + ".absent", 0);
    missing->commit();
    missing->waitUntilCompleted();
    EXPECT_EQ(missing->status(), IOStatus::error);

    // Through an open handle, into private buffers placed in a heap: one written in place (where the
    // device lets the host write its memory) and one taken as memory the host cannot write, so the
    // staging copy runs. The completed handler sees the final status before the waiter wakes.
    auto handle = IOFileHandle::open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size(), data.size());
    auto heap = device->newHeap(1 << 16, StorageMode::gpuPrivate);
    ASSERT_NE(heap, nullptr);
    auto inPlace = heap->newBuffer(5000);
    auto placed = heap->newBuffer(5000);
    ASSERT_NE(inPlace, nullptr);
    ASSERT_NE(placed, nullptr);
    placed->setHostWriteAddress(nullptr);
    // Starts as pending, so a handler that never ran cannot be mistaken for one that saw
    // completion.
    IOStatus seen = IOStatus::pending;
    auto viaHandle = io->commandBuffer();
    viaHandle->loadBuffer(inPlace, 0, 5000, handle, 0);
    viaHandle->loadBuffer(placed, 0, 5000, handle, 5000);
    viaHandle->addCompletedHandler([&](IOCommandBuffer& done) { seen = done.status(); });
    viaHandle->commit();
    viaHandle->waitUntilCompleted();
    EXPECT_EQ(seen, IOStatus::complete);
    back = readBack(device, inPlace);
    EXPECT_EQ(std::memcmp(back->contents(), data.data(), 5000), 0);
    back = readBack(device, placed);
    EXPECT_EQ(std::memcmp(back->contents(), data.data() + 5000, 5000), 0);
    std::filesystem::remove(path);
}

TEST(GpuIOQueue, RefusesFilesThatAreNotRegular) {
    const auto fifo = std::filesystem::temp_directory_path() / ("vellam_io_fifo_" + std::to_string(::getpid()));
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // No device is needed, as opening a file handle does not involve one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(IOFileHandle::open(fifo), nullptr);  // returns at once instead of waiting for a writer
    std::filesystem::remove(fifo);
    EXPECT_EQ(IOFileHandle::open(std::filesystem::temp_directory_path()), nullptr);
}

TEST(GpuIOQueue, MayBeReleasedByItsOwnCompletedHandler) {
    VELLAM_REQUIRE_GPU(device);
    // One name per process: test runs of other checkouts on the machine share the temporary folder.
    const auto path =
        std::filesystem::temp_directory_path() / ("vellam_io_queue_release_test_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).write("0123456789abcdef", 16);
    auto io = device->newIOQueue();
    auto buffer = device->newBuffer(16, StorageMode::gpuPrivate);
    auto commands = io->commandBuffer();
    commands->loadBuffer(buffer, 0, 16, path, 0);
    // The queue's pointer is moved into a shared slot, so the test keeps no second reference that
    // would hold the queue alive. The handler and the test share the slot, which lets the test see
    // afterwards that it was emptied.
    auto owner = std::make_shared<std::shared_ptr<IOQueue>>(std::move(io));
    // If the slot held the last reference, the queue is destroyed while its own handler is still
    // running. Its teardown must therefore not wait for that handler to finish, or the test would
    // hang.
    commands->addCompletedHandler([owner](IOCommandBuffer&) { owner->reset(); });
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->status(), IOStatus::complete);
    EXPECT_EQ(*owner, nullptr);
    std::filesystem::remove(path);
}
