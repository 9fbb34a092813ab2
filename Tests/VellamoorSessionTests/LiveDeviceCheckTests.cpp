// The session's side of the live-device check: the frame-rate rule as a table, and a session without a
// renderer that leaves the check undone (its real run, with frames, is the game binary's end-to-end test).
#include "SessionRig.hpp"

#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// HOME and XDG_CONFIG_HOME in a folder of the test's own while it lives, so the user's documents
// folder is never written.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    ~ScopedHome() {
        const char* names[] = {"HOME", "XDG_CONFIG_HOME"};
        for (size_t i = 0; i < 2; ++i) {
            if (saved_[i]) {
                setenv(names[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(LiveDeviceCheck, FrameRateIsTheUpperMedianOfPositiveGpuTimesCappedAt240) {
    struct Case {
        const char* behaviour;
        std::vector<double> gpuMs;
        double lastRenderFrameMs;
        double fps;
    };
    std::vector<double> twentyFour;
    for (int i = 24; i >= 1; --i) twentyFour.push_back(i);  // the 13th smallest is 13 ms
    const Case cases[] = {
        {"24 samples: the 13th smallest", twentyFour, 0, 1000.0 / 13},
        {"5 positive samples among zeros: the 3rd smallest", {0, 50, 0, 10, 40, 0, 20, 30}, 0, 1000.0 / 30},
        {"2.5 ms is 400 fps, capped at 240", {2.5}, 0, 240},
        {"25 ms is 40 fps", {25, 25, 25}, 0, 40},
        {"below 0.5 ms is 240", {0.2, 0.3}, 0, 240},
        {"no sample: the last on-screen frame time", {}, 20, 50},
        {"no sample and a last frame time under 1 ms: 240", {0, 0}, 0.8, 240},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(VellamoorSessionController::liveDeviceMeasuredFPS(c.gpuMs, c.lastRenderFrameMs), c.fps) << c.behaviour;
    }
}

// A renderer whose vault found none of the board's meshes: no frame is judged and nothing is written or
// printed as a verdict; standard error says why in one line.
TEST(LiveDeviceCheck, WithoutTheBoardsMeshesNoFrameIsJudged) {
    VELLAM_REQUIRE_GPU(device);
    const vellamtest::ScratchFolder home("vellam-qa-home");
    ASSERT_FALSE(home.path().empty());
    const ScopedHome ownHome(home.path());
    sessiontest::RigOptions options;
    options.boardMeshFolder = home / "no" / "JungleVault";
    sessiontest::SessionRig rig(options, device);
    ASSERT_NE(rig->renderer(), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rig->executeLiveDeviceRealismQA();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vellamoor: the live-device check is not run: the board's meshes are missing\n");
    EXPECT_TRUE(rig->didRunLiveDeviceQAGate()) << "once per session, whatever it found";
    // Where the check writes its frame and scorecard (the sound library keeps its own files in the home).
    EXPECT_FALSE(std::filesystem::exists(home / "Documents")) << "a frame or scorecard was written";
}

TEST(LiveDeviceCheck, WithoutARendererTheCheckEndsSilently) {
    sessiontest::SessionRig rig;
    testing::internal::CaptureStdout();
    rig->executeLiveDeviceRealismQA();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(rig->didRunLiveDeviceQAGate());
}

}  // namespace
