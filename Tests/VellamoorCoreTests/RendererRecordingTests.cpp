// A screen recording of the frames a window shows: the renderer's present step hands each finished frame
// (overlay included) to the screen recorder, which encodes it off the main thread with a microphone track.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/Image.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/GPU/Testing/VirtualDisplay.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace rendererrecordingtests {
namespace {

// Waits for a worker's report, pumping nothing: the recorder reports on its own thread.
template <class Flag>
bool waitFor(Flag&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

TEST(RendererRecording, RecordsTheShownFramesWithTheOverlayAndAMicrophoneTrack) {
    VELLAM_REQUIRE_GPU(device);
    plat::gpu::testing::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << "no display and no Xvfb";
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const auto folder = std::filesystem::path(::testing::TempDir()) / "renderer-recording";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        SDL_Window* window = SDL_CreateWindow("Vellamoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 160, 96,
                                              SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        auto view = plat::gpu::DrawingView::create(device, window);
        ASSERT_NE(view, nullptr);
        VellamoorWorld world(0x5EC0u, device);
        world.convergeCameraImmediately();
        auto renderer = VellamoorMetalRenderer::create(device, world);
        ASSERT_NE(renderer, nullptr);
        view->delegate = renderer.get();

        // The overlay: an opaque pure-green block in the top-left corner, as a HUD panel would be.
        const auto [w, h] = view->drawableSize();
        plat::Image overlay(static_cast<int>(w), static_cast<int>(h));
        for (uint32_t y = 0; y < 32; ++y) {
            for (uint32_t x = 0; x < 48; ++x) {
                uint8_t* p = overlay.pixel(x, y);
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
            }
        }
        renderer->overlayImage = [&](int, int) { return VellamOverlayLayer{&overlay, 1}; };

        plat::ScreenRecorder recorder;
        renderer->wantsPresentedFrames = [&] { return recorder.promiseFrame(); };
        renderer->onPresentedFrame = [&](plat::Image&& frame, std::chrono::steady_clock::time_point at) {
            recorder.appendFrame(std::move(frame), at);
        };
        recorder.setMicrophoneTrack(16000);
        std::atomic<bool> started{false};
        std::string startError = "none yet";
        recorder.startRecording(folder, [&](const std::string& error) {
            startError = error;
            started = true;
        });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        ASSERT_EQ(startError, "");

        // Two seconds at about 30 frames per second, with a fake microphone's 440 Hz tone beside them.
        const auto begin = std::chrono::steady_clock::now();
        int frames = 0;
        std::vector<int16_t> tone(16000 / 30);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * 3.14159265 * 440 * double(i) / 16000));
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(2)) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            view->drawNow();
            recorder.appendMicrophone(tone);
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // Stopped at once: the last frames, still on the GPU, are handed over on its completion thread
        // after the stop, which waits for them.
        std::atomic<bool> stopped{false};
        std::string stopError = "none yet";
        std::filesystem::path saved;
        recorder.stopRecording("Vellamoor_CreatorRec_1.mp4", [&](const std::string& error, const std::filesystem::path& path) {
            stopError = error;
            saved = path;
            stopped = true;
        });
        ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
        ASSERT_EQ(stopError, "");
        EXPECT_EQ(saved, folder / "Vellamoor_CreatorRec_1.mp4");

        const auto file = plat::probeVideoFile(saved);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->firstVideoTrack && file->firstAudioTrack);
        const auto& video = *file->firstVideoTrack;
        EXPECT_EQ(video.codec, "h264");
        EXPECT_EQ(file->firstAudioTrack->codec, "aac");
        EXPECT_EQ(video.width, w & ~1);
        EXPECT_EQ(video.height, h & ~1);
        // Every frame shown while recording was either written or counted as dropped (none, unless the
        // recorder's queue was full). A fragment cut between two frames repeats the picture shown at it, so
        // the file may hold up to one frame more a fragment (a slow machine draws a few frames a second).
        EXPECT_EQ(recorder.framesOffered(), frames);
        const int64_t written = recorder.framesOffered() - recorder.framesDropped();
        const auto fragments = int64_t(std::ceil(video.durationSeconds / plat::VideoWriter::kLongestFragmentSeconds));
        EXPECT_GE(video.frameCount, written);
        EXPECT_LE(video.frameCount, written + fragments);
        EXPECT_GT(video.frameCount, frames / 2);
        // The overlay is in the movie: the first frame's top-left block is green (Y high, U and V low).
        const auto yuv = plat::testing::firstFrameYuvAt(saved, 10, 10);
        ASSERT_TRUE(yuv);
        EXPECT_GT((*yuv)[0], 120);
        EXPECT_LT((*yuv)[1], 90);
        EXPECT_LT((*yuv)[2], 90);
        // No temporary file is left beside the recording.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1);

        view.reset();
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace rendererrecordingtests
