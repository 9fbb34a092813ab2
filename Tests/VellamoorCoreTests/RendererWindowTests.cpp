// The renderer in a real window: an SDL2 window with a Vulkan swapchain under Xvfb (started here
// when no display is set), frames drawn through the view, an offscreen capture between them, a
// resize, and a clean close.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/GPU/Testing/VirtualDisplay.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

using plat::gpu::testing::VirtualDisplay;

// Both ways of showing frames: the Vulkan swapchain, and the host copy CPU devices use.
class RendererWindowPaths : public ::testing::TestWithParam<plat::gpu::PresentPath> {};

TEST_P(RendererWindowPaths, DrawsFramesIntoAWindowAndClosesCleanly) {
    VELLAM_REQUIRE_GPU(device);
    const auto path = GetParam();
    if (path == plat::gpu::PresentPath::swapchain && !device->supportsSwapchain())
        GTEST_SKIP() << "the device cannot present";
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 192, 120,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        std::string error;
        auto view = plat::gpu::DrawingView::create(device, window, &error, path);
        ASSERT_NE(view, nullptr) << error;
        EXPECT_EQ(view->swapchain().presentsThroughHost(), path == plat::gpu::PresentPath::hostCopy);
        EXPECT_EQ(view->swapchain().presentMode() == VK_PRESENT_MODE_MAILBOX_KHR ||
                      view->swapchain().presentMode() == VK_PRESENT_MODE_FIFO_KHR,
                  true);
        EXPECT_GE(view->swapchain().imageCount(), 2u);
        EXPECT_GT(view->targetFramesPerSecond(), 0.0);  // Xvfb's unknown rate counts as 60
        EXPECT_LE(view->targetFramesPerSecond(), 120.0);

        VellamoorWorld world(0xF00Du, device);
        world.convergeCameraImmediately();
        auto renderer = VellamoorMetalRenderer::create(device, world);
        ASSERT_NE(renderer, nullptr);
        std::vector<float> steps;
        std::vector<int> ringAtStep;
        renderer->onFrameStep = [&](float dt) {
            steps.push_back(dt);
            ringAtStep.push_back(renderer->frameRingIndex());
            world.step(dt);
        };
        std::vector<std::pair<int, int>> overlaid;
        renderer->onOverlay = [&](plat::gpu::CommandBuffer&, const std::shared_ptr<plat::gpu::Texture>& target, int w,
                                  int h) {
            EXPECT_EQ(target->width(), static_cast<uint32_t>(w));
            overlaid.emplace_back(w, h);
        };
        view->delegate = renderer.get();

        auto pump = [] {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
        };
        for (int frame = 0; frame < 4; ++frame) {
            pump();
            view->drawNow();
        }
        // A capture between drawn frames waits for its ring slot like a frame does.
        auto still = renderer->renderOffscreenRetinaFrame(96, 64);
        ASSERT_TRUE(still.image.has_value());
        EXPECT_EQ(still.image->width, 96);
        // A resized window: the swapchain and the targets follow.
        SDL_SetWindowSize(window, 160, 100);
        for (int frame = 0; frame < 3; ++frame) {
            pump();
            view->drawNow();
        }
        // Paced frames at one a second: the first tick is due and draws; a second tick within that
        // second does not; a paused view draws nothing.
        view->preferredFramesPerSecond = 1;
        EXPECT_EQ(view->targetFramesPerSecond(), 1.0);
        const auto tickStart = std::chrono::steady_clock::now();
        view->tick();
        const size_t afterFirst = steps.size();
        const double wait = view->tick();
        if (std::chrono::steady_clock::now() - tickStart < std::chrono::milliseconds(900)) {
            EXPECT_EQ(steps.size(), afterFirst);
            EXPECT_GT(wait, 0.0);
        }
        view->paused = true;
        view->tick();
        device->waitIdle();

        ASSERT_GE(steps.size(), 8u);
        steps.resize(8);
        ringAtStep.resize(8);
        // Each step comes before its frame takes a ring slot; the capture took one too.
        EXPECT_EQ(ringAtStep, (std::vector<int>{0, 1, 2, 0, 2, 0, 1, 2}));
        for (float dt : steps) {
            EXPECT_GE(dt, 0.001f);
            EXPECT_LE(dt, 0.05f);
        }
        ASSERT_GE(overlaid.size(), 9u);  // eight frames and the capture
        EXPECT_EQ(overlaid[4], (std::pair{96, 64}));
        EXPECT_EQ(overlaid.back(), view->drawableSize());
        EXPECT_EQ(renderer->hdrColorTex()->width(), static_cast<uint32_t>(std::max(view->drawableSize().first, 64)));
        EXPECT_EQ(renderer->frameRingIndex(), static_cast<int>(overlaid.size()) % 3);
        // Completed frames were timed.
        for (int i = 0; i < 200 && renderer->lastRenderFrameMs() == 0.0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(renderer->lastRenderFrameMs(), 0.0);
        EXPECT_NE(renderer->smoothedFPS(), 120.0);

        // Closing: the view and renderer go first, frames still in flight finish on their own.
        view->delegate = nullptr;
        renderer.reset();
        view.reset();
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

INSTANTIATE_TEST_SUITE_P(Paths, RendererWindowPaths,
                         ::testing::Values(plat::gpu::PresentPath::swapchain, plat::gpu::PresentPath::hostCopy),
                         [](const auto& info) {
                             return info.param == plat::gpu::PresentPath::swapchain ? "Swapchain" : "HostCopy";
                         });

// A tier may draw the view's scene smaller than the window and scale it up: the picture still fills
// the window. A capture between its frames draws the scene at the capture's own size.
TEST(RendererWindow, TheViewSceneUnderACapIsScaledUpToFillTheWindow) {
    VELLAM_REQUIRE_GPU(device);
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 256, 160,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        std::string error;
        // The host copy leaves the shown frame readable on the window surface.
        auto view = plat::gpu::DrawingView::create(device, window, &error, plat::gpu::PresentPath::hostCopy);
        ASSERT_NE(view, nullptr) << error;
        VellamoorWorld world(0x71E5u, device);
        world.convergeCameraImmediately();
        auto tier = VellamRenderTier::cpu();
        tier.maxScenePixels = 128 * 80;
        auto renderer = VellamoorMetalRenderer::create(device, world, nullptr, tier);
        ASSERT_NE(renderer, nullptr);
        view->delegate = renderer.get();
        ASSERT_EQ(view->drawableSize(), (std::pair{256, 160}));
        // The presented-frame copy (what a screen recorder gets) is taken of the finished, scaled-up frame.
        std::mutex presentedMutex;
        std::optional<plat::Image> presented;
        renderer->wantsPresentedFrames = [] { return true; };
        renderer->onPresentedFrame = [&](plat::Image&& image, std::chrono::steady_clock::time_point) {
            std::lock_guard lock(presentedMutex);
            presented = std::move(image);
        };

        auto drawShown = [&] {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            view->drawNow();
            device->waitIdle();
            // The completion thread marks the frame done after the device is idle: wait for it, bounded.
            bool shown = false;
            for (int i = 0; i < 4000 && !shown; ++i) {
                shown = view->swapchain().showCompletedFrame();
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_TRUE(shown);
        };
        drawShown();
        EXPECT_EQ(renderer->hdrColorTex()->width(), 128u);
        EXPECT_EQ(renderer->hdrColorTex()->height(), 80u);
        EXPECT_EQ(renderer->viewUpscalePasses(), 1);
        std::optional<plat::Image> copied;
        for (int i = 0; i < 4000 && !copied; ++i) {
            {
                std::lock_guard lock(presentedMutex);
                copied = presented;
            }
            if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(copied.has_value());
        ASSERT_EQ(copied->width, 256);
        ASSERT_EQ(copied->height, 160);
        // The lower right quarter of the window is the board, not the clear colour.
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        ASSERT_EQ(surface->format->BytesPerPixel, 4);
        ASSERT_EQ(SDL_LockSurface(surface), 0);
        int lit = 0;
        int unlikeTheCopy = 0;
        for (int y = surface->h / 2; y < surface->h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) +
                                                                static_cast<ptrdiff_t>(y) * surface->pitch);
            for (int x = surface->w / 2; x < surface->w; ++x) {
                uint8_t r = 0, g = 0, b = 0;
                SDL_GetRGB(row[x], surface->format, &r, &g, &b);
                lit += g > 40 ? 1 : 0;
                const uint8_t* c = copied->pixel(x, y);  // BGRA
                unlikeTheCopy += std::abs(c[0] - b) + std::abs(c[1] - g) + std::abs(c[2] - r) > 3 ? 1 : 0;
            }
        }
        SDL_UnlockSurface(surface);
        EXPECT_GT(lit, surface->w * surface->h / 8);
        EXPECT_EQ(unlikeTheCopy, 0);

        ASSERT_TRUE(renderer->renderOffscreenRetinaFrame(256, 160).image.has_value());
        EXPECT_EQ(renderer->hdrColorTex()->width(), 256u);
        EXPECT_EQ(renderer->viewUpscalePasses(), 1);
        drawShown();
        EXPECT_EQ(renderer->hdrColorTex()->width(), 128u);
        EXPECT_EQ(renderer->viewUpscalePasses(), 2);

        view->delegate = nullptr;
        renderer.reset();
        view.reset();
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A capture between drawn frames must not write the ring slot of a frame the GPU still reads: with
// all three slots held by frames whose completion has not been reported, the capture waits until
// the oldest of them is done, and only then encodes into its slot.
TEST(RendererWindow, CaptureWaitsForTheRingSlotOfAFrameInFlight) {
    VELLAM_REQUIRE_GPU(device);
    if (!device->supportsSwapchain()) GTEST_SKIP() << "the device cannot present";
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 128, 80,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        auto view = plat::gpu::DrawingView::create(device, window);
        ASSERT_NE(view, nullptr);
        VellamoorWorld world(0xF00Eu, device);
        world.convergeCameraImmediately();
        auto renderer = VellamoorMetalRenderer::create(device, world);
        ASSERT_NE(renderer, nullptr);
        view->delegate = renderer.get();

        // Completion is reported in submission order: a command buffer whose handler waits for the
        // gate holds back the report of every frame after it.
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        auto blocker = renderer->commandQueue()->commandBuffer();
        ASSERT_NE(blocker, nullptr);
        blocker->addCompletedHandler([opened](plat::gpu::CommandBuffer&) { opened.wait(); });
        blocker->commit();

        // Which slot each frame used, and whether its completion has been reported.
        std::vector<int> frameSlots;
        std::array<std::atomic<bool>, 3> frameDone{};
        bool capturing = false;
        bool captureSawFrameZeroDone = false;
        renderer->onOverlay = [&](plat::gpu::CommandBuffer& commandBuffer, const std::shared_ptr<plat::gpu::Texture>&,
                                  int, int) {
            const int slot = (renderer->frameRingIndex() + 2) % 3;  // the slot this frame took
            if (capturing) {
                EXPECT_EQ(slot, frameSlots.front());
                captureSawFrameZeroDone = frameDone[0].load();
                return;
            }
            const size_t frame = frameSlots.size();
            frameSlots.push_back(slot);
            commandBuffer.addCompletedHandler([&frameDone, frame](plat::gpu::CommandBuffer&) { frameDone[frame] = true; });
        };
        for (int i = 0; i < 3; ++i) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            view->drawNow();
        }
        ASSERT_EQ(frameSlots, (std::vector<int>{0, 1, 2}));

        std::atomic<bool> captured{false};
        capturing = true;
        std::thread capture([&] {
            auto still = renderer->renderOffscreenRetinaFrame(64, 48);
            EXPECT_TRUE(still.image.has_value());
            captured = true;
        });
        // Not a timing assertion: whatever the machine's speed, the capture cannot finish while the
        // frames' completion is held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(captured.load());
        gate.set_value();
        capture.join();
        EXPECT_TRUE(captured.load());
        EXPECT_TRUE(captureSawFrameZeroDone);

        device->waitIdle();
        view->delegate = nullptr;
        renderer.reset();
        view.reset();
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A frame that could not be encoded (here: a vault without its material bank) is not shown, and the
// failure is noted; the frames in flight are given back, so drawing goes on.
TEST(RendererWindow, AFrameThatWasNotEncodedIsNotShown) {
    VELLAM_REQUIRE_GPU(device);
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 96, 64,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        std::string error;
        auto view = plat::gpu::DrawingView::create(device, window, &error, plat::gpu::PresentPath::hostCopy);
        ASSERT_NE(view, nullptr) << error;
        VellamoorWorld world(0xBA4Cu, device);
        auto bankless = std::make_shared<VellamoorMeshVault>(nullptr);
        ASSERT_EQ(bankless->pbrBank(), nullptr);
        auto renderer = VellamoorMetalRenderer::create(device, world, bankless, VellamRenderTier::cpu());
        ASSERT_NE(renderer, nullptr);
        std::atomic<int> shown{0};
        renderer->wantsPresentedFrames = [] { return true; };
        renderer->onPresentedFrame = [&](plat::Image&&, std::chrono::steady_clock::time_point) { shown += 1; };
        view->delegate = renderer.get();

        const uint64_t before = plat::failureCount("vellam.renderer");
        // More frames than there are in flight: a frame that kept its slot would block the fourth.
        for (int frame = 0; frame < VellamoorMetalRenderer::kFramesInFlight + 2; ++frame) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            view->drawNow();
        }
        device->waitIdle();
        EXPECT_EQ(plat::failureCount("vellam.renderer") - before,
                  static_cast<uint64_t>(VellamoorMetalRenderer::kFramesInFlight + 2));
        EXPECT_EQ(shown.load(), 0) << "a frame with nothing encoded was shown";

        view->delegate = nullptr;
        renderer.reset();
        view.reset();
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
