// Frames shown through the host copy: each frame's pixels reach the SDL window surface intact
// (rows, channel order, orientation), in the order the frames were drawn, at the window's size after
// a resize; images held undrawn give no drawable instead of a hang; closing with frames in flight
// waits for them.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/HostPresenter.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/GPU/Testing/VirtualDisplay.hpp"
#include "Tests/Support/ChildProcess.hpp"

namespace {

using namespace plat::gpu;

// The pattern of frame `frame`: blue from x, green from y, red from the frame number.
uint32_t patternBGRA(uint32_t x, uint32_t y, uint64_t frame) {
    const uint32_t b = (x * 4) & 255;
    const uint32_t g = (y * 6) & 255;
    const uint32_t r = static_cast<uint32_t>(frame * 20) & 255;
    return b | (g << 8) | (r << 16) | 0xFF000000u;
}

// Draws the pattern into each drawable with a buffer-to-image copy and shows it.
class PatternDelegate : public DrawingViewDelegate {
public:
    explicit PatternDelegate(std::shared_ptr<Device> device)
        : device_(std::move(device)), queue_(device_->newCommandQueue()) {}

    void drawableSizeWillChange(DrawingView&, int, int) override {}
    void draw(DrawingView& view) override {
        auto drawable = view.currentDrawable();
        if (!drawable) {
            ++missed;
            return;
        }
        const uint64_t frame = ++frames;
        const uint32_t w = drawable->texture()->width();
        const uint32_t h = drawable->texture()->height();
        sizes.emplace_back(w, h);
        auto staging = device_->newBuffer(4ull * w * h, StorageMode::shared, "pattern");
        auto* pixels = static_cast<uint32_t*>(staging->contents());
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = patternBGRA(x, y, frame);
        }
        auto commandBuffer = queue_->commandBuffer();
        auto blit = commandBuffer->blitCommandEncoder();
        blit->copyBufferToTexture(staging, 0, 4ull * w, drawable->texture(), 0, 0, {0, 0, w, h});
        blit->endEncoding();
        commandBuffer->presentDrawable(std::move(drawable));
        commandBuffer->commit();
        last = commandBuffer;
    }

    uint64_t frames = 0;
    int missed = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::shared_ptr<CommandBuffer> last;

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<CommandQueue> queue_;
};

void pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
}

// Ticks the paused view until the frame numbered `frame` is on the window (bounded; not a timing
// check).
bool showUntil(DrawingView& view, uint64_t frame) {
    view.paused = true;
    for (int i = 0; i < 4000; ++i) {
        view.tick();
        if (view.swapchain().hostPresenter()->lastShownSequence() >= frame) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Counts the window surface's pixels that differ from frame `frame`'s pattern.
int mismatchedPixels(SDL_Window* window, uint64_t frame, int width, int height) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface->format->BytesPerPixel != 4) return -1;
    if (surface->w != width || surface->h != height) return -2;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            std::memcpy(&value, static_cast<const uint8_t*>(surface->pixels) + size_t(surface->pitch) * y + 4 * x, 4);
            uint8_t r = 0;
            uint8_t g = 0;
            uint8_t b = 0;
            SDL_GetRGB(value, surface->format, &r, &g, &b);
            const uint32_t want = patternBGRA(uint32_t(x), uint32_t(y), frame);
            if (b != (want & 255) || g != ((want >> 8) & 255) || r != ((want >> 16) & 255)) ++wrong;
        }
    }
    return wrong;
}

class HostPresent : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = plat::gpu::testing::defaultDevice();
        if (!device_) GTEST_SKIP() << "no Vulkan 1.3 device with push descriptors here";
        display_ = std::make_unique<plat::gpu::testing::VirtualDisplay>();
        if (!display_->ready()) GTEST_SKIP() << "no display and no Xvfb";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        videoUp_ = true;
        window_ = SDL_CreateWindow("host present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 61, 37,
                                   SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        std::string error;
        view_ = DrawingView::create(device_, window_, &error, PresentPath::hostCopy);
        ASSERT_NE(view_, nullptr) << error;
        ASSERT_TRUE(view_->swapchain().presentsThroughHost());
        delegate_ = std::make_unique<PatternDelegate>(device_);
        view_->delegate = delegate_.get();
        pumpEvents();
    }
    void TearDown() override {
        view_.reset();
        delegate_.reset();
        if (window_) SDL_DestroyWindow(window_);
        if (videoUp_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        display_.reset();
    }

    std::shared_ptr<Device> device_;
    std::unique_ptr<plat::gpu::testing::VirtualDisplay> display_;
    bool videoUp_ = false;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<DrawingView> view_;
    std::unique_ptr<PatternDelegate> delegate_;
};

TEST_F(HostPresent, ShowsFramesInDrawingOrderWithTheirPixels) {
    // Paused: ticks draw nothing of their own but still put completed frames on the window.
    view_->paused = true;
    std::vector<uint64_t> shown;
    for (int i = 0; i < 7; ++i) {
        pumpEvents();
        view_->drawNow();
        view_->tick();
        shown.push_back(view_->swapchain().hostPresenter()->lastShownSequence());
    }
    ASSERT_EQ(delegate_->frames, 7u);
    EXPECT_EQ(delegate_->missed, 0);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]) << "frame " << i;
    // The newest frame reaches the window once complete, even with no frame drawn after it.
    ASSERT_TRUE(showUntil(*view_, 7));
    EXPECT_EQ(view_->swapchain().hostPresenter()->lastShownSequence(), 7u);
    const uint64_t count = view_->swapchain().hostPresenter()->framesShown();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 7u);
    EXPECT_EQ(mismatchedPixels(window_, 7, 61, 37), 0);
    // Nothing new: nothing shown again.
    EXPECT_FALSE(view_->swapchain().showCompletedFrame());
}

// A change the window must show in its next frame (the game closing): the frames drawn before it, still
// on their way, are never put on the window once they complete; the next frame shown is the first drawn
// after it.
TEST_F(HostPresent, FramesDrawnBeforeASkipAreNeverShown) {
    view_->drawNow();
    ASSERT_TRUE(showUntil(*view_, 1));
    view_->drawNow();
    view_->drawNow();
    // Drawing frame 3 may have shown frame 2, had it completed by then; frame 3 cannot have been shown.
    const uint64_t shownBeforeSkip = view_->swapchain().hostPresenter()->lastShownSequence();
    ASSERT_LE(shownBeforeSkip, 2u);
    view_->swapchain().skipFramesDrawnSoFar();
    delegate_->last->waitUntilCompleted();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(view_->swapchain().showCompletedFrame()) << "the frames drawn before the skip are complete and skipped";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(view_->swapchain().hostPresenter()->lastShownSequence(), shownBeforeSkip);
    EXPECT_EQ(mismatchedPixels(window_, shownBeforeSkip, 61, 37), 0);
    view_->drawNow();
    ASSERT_TRUE(showUntil(*view_, 4));
    EXPECT_EQ(view_->swapchain().hostPresenter()->lastShownSequence(), 4u);
    EXPECT_EQ(mismatchedPixels(window_, 4, 61, 37), 0);
}

TEST_F(HostPresent, FollowsTheWindowThroughAResize) {
    view_->drawNow();
    ASSERT_TRUE(showUntil(*view_, 1));
    SDL_SetWindowSize(window_, 96, 40);
    pumpEvents();
    ASSERT_EQ(view_->drawableSize(), (std::pair{96, 40}));
    for (int i = 0; i < 4; ++i) {
        pumpEvents();
        view_->drawNow();
    }
    ASSERT_EQ(delegate_->sizes.size(), 5u);
    EXPECT_EQ(delegate_->sizes.front(), (std::pair{61u, 37u}));
    EXPECT_EQ(delegate_->sizes.back(), (std::pair{96u, 40u}));
    ASSERT_TRUE(showUntil(*view_, 5));
    pumpEvents();
    EXPECT_EQ(mismatchedPixels(window_, 5, 96, 40), 0);
}

TEST_F(HostPresent, GivesNoDrawableWhileEveryImageIsHeldUndrawn) {
    auto& swapchain = view_->swapchain();
    std::vector<std::shared_ptr<Drawable>> held;
    for (uint32_t i = 0; i < swapchain.imageCount(); ++i) {
        held.push_back(swapchain.nextDrawable());
        ASSERT_NE(held.back(), nullptr) << i;
        EXPECT_NE(held.back()->hostPixels(), nullptr);
    }
    EXPECT_EQ(swapchain.nextDrawable(), nullptr);
    held.pop_back();  // dropped without being drawn: its image is free again
    EXPECT_NE(swapchain.nextDrawable(), nullptr);
    // A window without area has nothing to draw into.
    HostPresenter presenter(device_, window_);
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, -1}}) {
        EXPECT_EQ(presenter.nextDrawable(w, h), nullptr) << w << "x" << h;
    }
}

TEST_F(HostPresent, ClosingWithFramesInFlightWaitsForThem) {
    SDL_SetWindowSize(window_, 640, 400);
    pumpEvents();
    for (int i = 0; i < 3; ++i) view_->drawNow();
    auto last = delegate_->last;
    ASSERT_NE(last, nullptr);
    view_.reset();
    last->waitUntilCompleted();
    EXPECT_EQ(last->status(), CommandBufferStatus::completed);
    // The frames' images outlive the view safely; the window goes after it.
    SDL_DestroyWindow(window_);
    window_ = nullptr;
}

TEST(VirtualDisplay, AProgramEndingWithoutItsDestructorsDoesNotKeepItsRunnerWaiting) {
    // A test process ended by a sanitizer's report or a crash runs no destructors, so its server lives on.
    // Its runner reads the test's output to the end: the server must not hold that output open.
    if (std::getenv("VELLAM_VIRTUAL_DISPLAY_CHILD")) {  // the program that ends so
        const auto* display = new plat::gpu::testing::VirtualDisplay(plat::gpu::testing::VirtualDisplay::Use::always);
        std::printf("\nserver %d\n", static_cast<int>(display->serverProcess()));
        std::fflush(stdout);
        _exit(display->ready() ? 0 : 3);
    }
    // Read as a test runner reads it: to the end of the output, then the exit status.
    constexpr auto kLimit = std::chrono::seconds(30);
    const auto started = std::chrono::steady_clock::now();
    auto child = testsupport::spawnChild(
        {"/proc/self/exe", "--gtest_filter=VirtualDisplay.AProgramEndingWithoutItsDestructorsDoesNotKeepItsRunnerWaiting"},
        {"VELLAM_VIRTUAL_DISPLAY_CHILD=1"});
    ASSERT_GT(child.pid, 0);
    testsupport::awaitChildren({&child}, kLimit);
    const bool ended = std::chrono::steady_clock::now() - started < kLimit;
    const std::string& said = child.output;
    const int status = child.status;
    const auto at = said.find("\nserver ");
    const pid_t server = at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(said.c_str() + at + 8));
    if (server > 0) kill(server, SIGTERM);  // left by the program on purpose; not a child of ours to wait for
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_TRUE(ended) << "the output stayed open after the program ended";
}

}  // namespace
