// The renderer in a real window: an SDL2 window with a Vulkan swapchain under Xvfb (started here
// when no display is set), frames drawn through the view, an offscreen capture between them, a
// resize, and a clean close.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

extern char** environ;

namespace {

// A private X server for the test when the environment has no display. Xvfb picks a free display
// number itself and writes it to the pipe.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) {
            ready_ = true;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ready_ = true;
        ownsDisplay_ = true;
    }
    ~VirtualDisplay() {
        if (ownsDisplay_) unsetenv("DISPLAY");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
    bool ownsDisplay_ = false;
};

}  // namespace

TEST(RendererWindow, DrawsFramesIntoAWindowAndClosesCleanly) {
    VELLAM_REQUIRE_GPU(device);
    if (!device->supportsSwapchain()) GTEST_SKIP() << "the device cannot present";
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 192, 120,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        std::string error;
        auto view = plat::gpu::DrawingView::create(device, window, &error);
        ASSERT_NE(view, nullptr) << error;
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
        EXPECT_EQ(still.image->width, 96u);
        // A resized window: the swapchain and the targets follow.
        SDL_SetWindowSize(window, 160, 100);
        for (int frame = 0; frame < 3; ++frame) {
            pump();
            view->drawNow();
        }
        device->waitIdle();

        ASSERT_EQ(steps.size(), 7u);
        // Each step comes before its frame takes a ring slot; the capture took one too.
        EXPECT_EQ(ringAtStep, (std::vector<int>{0, 1, 2, 0, 2, 0, 1}));
        for (float dt : steps) {
            EXPECT_GE(dt, 0.001f);
            EXPECT_LE(dt, 0.05f);
        }
        ASSERT_EQ(overlaid.size(), 8u);  // seven frames and the capture
        EXPECT_EQ(overlaid[4], (std::pair{96, 64}));
        EXPECT_EQ(overlaid.back(), view->drawableSize());
        EXPECT_EQ(renderer->hdrColorTex()->width(), static_cast<uint32_t>(std::max(view->drawableSize().first, 64)));
        EXPECT_EQ(renderer->frameRingIndex(), 8 % 3);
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
