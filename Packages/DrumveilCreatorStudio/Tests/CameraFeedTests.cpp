// The creator camera feed on fake sources: access and start messages, the running/stopped states, and the
// finished frames (mirror, cut-out, unsegmented fallback, settings taking effect on the next frame).
#include "DrumveilCreatorStudio/Capture/KivCreatorCameraFeedV1045.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Auth = KivCameraAuthorizationV1045;
using Mode = KivFacecamBackgroundModeV1045;
using Feed = KivCreatorCameraFeedV1045;
constexpr auto kWait = std::chrono::seconds(20);

// 8 × 4 frames: pixel x has blue = 10 x, green = 100, red = 200, so a flip shows in the blue byte.
plat::CameraFrame testFrame() {
    plat::CameraFrame frame{8, 4, std::vector<uint8_t>(8 * 4 * 3)};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = frame.bgr.data() + (y * 8 + x) * 3;
            p[0] = uint8_t(10 * x), p[1] = 100, p[2] = 200;
        }
    }
    return frame;
}

struct Rig {
    Auth status = Auth::authorized;
    bool cameraOpens = true;
    bool cameraDelivers = true;
    std::atomic<int> opens{0};
    std::atomic<int> segmentations{0};
    std::mutex maskLock;
    std::optional<KivFacecamMaskV1045> mask;  // what segmentation answers, under maskLock
    std::function<void(bool)> pendingAnswer;   // an access request waiting for the user

    class Camera final : public plat::CameraDevice {
    public:
        explicit Camera(bool delivers) : delivers_(delivers) {}
        bool read(plat::CameraFrame& frame) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (!delivers_) return false;
            frame = testFrame();
            return true;
        }

    private:
        bool delivers_;
    };

    KivCreatorCameraSourcesV1045 sources() {
        KivCreatorCameraSourcesV1045 s;
        s.authorizationStatus = [this] { return status; };
        s.requestAccess = [this](std::function<void(bool)> answer) { pendingAnswer = std::move(answer); };
        s.openCamera = [this](std::string* whyNot) -> std::unique_ptr<plat::CameraDevice> {
            ++opens;
            if (!cameraOpens) {
                if (whyNot) *whyNot = "/dev/video0: Permission denied";
                return nullptr;
            }
            return std::make_unique<Camera>(cameraDelivers);
        };
        s.segmentPerson = [this](const plat::CameraFrame&) {
            ++segmentations;
            std::lock_guard lock(maskLock);
            return mask;
        };
        return s;
    }
};

struct Report {
    std::promise<std::pair<bool, std::string>> promise;
    std::future<std::pair<bool, std::string>> future = promise.get_future();
    std::string why;  // set before the promise
    Feed::Completion completion() {
        return [this](bool ok, std::string message, std::string reason) {
            why = std::move(reason);
            promise.set_value({ok, std::move(message)});
        };
    }
    std::pair<bool, std::string> get() {
        if (future.wait_for(kWait) != std::future_status::ready) return {false, "no report"};
        return future.get();
    }
};

// The newest finished frames, as the owner's handler receives them.
struct Frames {
    std::mutex mutex;
    std::vector<std::shared_ptr<const plat::Image>> images;
    Feed::FrameHandler handler() {
        return [this](std::shared_ptr<const plat::Image> image) {
            std::lock_guard lock(mutex);
            images.push_back(std::move(image));
        };
    }
    std::shared_ptr<const plat::Image> waitForNext(size_t after) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex);
                if (images.size() > after) return images.back();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return images.size();
    }
};

TEST(CameraFeed, StartReportsTheAccessAndCameraOutcomeWithItsMessage) {
    struct Case {
        const char* name;
        Auth status;
        std::optional<bool> userAnswer;  // for notDetermined
        bool cameraOpens, cameraDelivers;
        bool ok;
        std::string_view message;
        int opens;
        std::string_view why;  // beside "No front camera detected": the camera layer's reason
    };
    const Case cases[] = {
        {"authorized, camera works", Auth::authorized, {}, true, true, true, Feed::kLiveCameraActive, 1, ""},
        {"authorized, no camera", Auth::authorized, {}, false, true, false, Feed::kNoFrontCamera, 1, "/dev/video0: Permission denied"},
        {"authorized, camera gives no frame", Auth::authorized, {}, true, false, false, Feed::kNoFrontCamera, 1, Feed::kNoPicture},
        {"restricted", Auth::restricted, {}, true, true, false, Feed::kRestricted, 0, ""},
        {"denied", Auth::denied, {}, true, true, false, Feed::kRestricted, 0, ""},
        {"asked, refused", Auth::notDetermined, false, true, true, false, Feed::kPermissionDenied, 0, ""},
        {"asked, granted", Auth::notDetermined, true, true, true, true, Feed::kLiveCameraActive, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.status = c.status;
        rig.cameraOpens = c.cameraOpens;
        rig.cameraDelivers = c.cameraDelivers;
        Feed feed(rig.sources());
        Report report;
        feed.start(report.completion());
        if (c.userAnswer) {
            ASSERT_TRUE(rig.pendingAnswer);
            rig.pendingAnswer(*c.userAnswer);
        }
        const auto [ok, message] = report.get();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(report.why, c.why);
        ASSERT_TRUE(feed.waitForQueuedWork(kWait));
        EXPECT_EQ(rig.opens.load(), c.opens);
        EXPECT_EQ(feed.isRunning(), c.ok);
        EXPECT_EQ(feed.isConfigured(), c.ok);
    }
    // The messages carry em dashes.
    EXPECT_EQ(Feed::kRestricted, "Camera restricted \xE2\x80\x94 using Studio Preview");
}

TEST(CameraFeed, StartsStopsAndRetriesTheConfigurationAfterAFailure) {
    Rig rig;
    rig.cameraOpens = false;
    Feed feed(rig.sources());
    Report failed;
    feed.start(failed.completion());
    EXPECT_EQ(failed.get().second, Feed::kNoFrontCamera);

    rig.cameraOpens = true;  // plugged in: the next start configures from the beginning
    Report live;
    feed.start(live.completion());
    EXPECT_EQ(live.get(), std::make_pair(true, std::string(Feed::kLiveCameraActive)));
    Report again;
    feed.start(again.completion());  // already running: reported live, the camera not opened again
    EXPECT_EQ(again.get(), std::make_pair(true, std::string(Feed::kLiveCameraActive)));
    EXPECT_EQ(rig.opens.load(), 2);

    feed.stop();
    ASSERT_TRUE(feed.waitForQueuedWork(kWait));
    EXPECT_FALSE(feed.isRunning());
    EXPECT_TRUE(feed.isConfigured());
    feed.stop();  // stopped already: nothing
    ASSERT_TRUE(feed.waitForQueuedWork(kWait));
    Report restarted;
    feed.start(restarted.completion());
    EXPECT_TRUE(restarted.get().first);
    EXPECT_EQ(rig.opens.load(), 3);
}

TEST(CameraFeed, AFeedGoneWhileTheUserIsAskedReportsNothing) {
    Rig rig;
    rig.status = Auth::notDetermined;
    std::atomic<int> reports{0};
    {
        Feed feed(rig.sources());
        feed.start([&](bool, std::string, std::string) { ++reports; });
    }
    ASSERT_TRUE(rig.pendingAnswer);
    rig.pendingAnswer(true);
    EXPECT_EQ(reports.load(), 0);
    EXPECT_EQ(rig.opens.load(), 0);
}

TEST(CameraFeed, FinishedFramesFollowTheModeAndMirroringFromTheNextFrameOn) {
    Rig rig;
    // The person is the left half of the unmirrored frame.
    rig.mask = KivFacecamMaskV1045{4, 2, {255, 255, 0, 0, 255, 255, 0, 0}};
    Frames frames;  // outlives the feed, whose worker calls into it
    Feed feed(rig.sources());
    feed.setOnFrameReady(frames.handler());
    feed.updateSettings(Mode::fullCamera, true);
    Report live;
    feed.start(live.completion());
    ASSERT_TRUE(live.get().first);

    // Full camera, mirrored: the flipped frame, opaque, and no segmentation.
    auto image = frames.waitForNext(0);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 8);
    EXPECT_EQ(image->pixel(0, 0)[0], 70);  // was the last column
    EXPECT_EQ(image->pixel(7, 0)[0], 0);
    EXPECT_EQ(image->pixel(0, 0)[3], 255);
    EXPECT_EQ(rig.segmentations.load(), 0);

    // Cut-out, mirrored: the person (the frame's left half) now shows on the right; the rest is clear. The
    // frame in progress when the settings change may still have the old ones; the one after has the new.
    feed.updateSettings(Mode::cutoutNoBackground, true);
    image = frames.waitForNext(frames.count() + 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 1)[3], 0);
    EXPECT_EQ(image->pixel(7, 1)[3], 255);
    EXPECT_EQ(image->pixel(7, 1)[0], 0);  // the frame's first column, mirrored to the last
    EXPECT_GT(rig.segmentations.load(), 0);

    // Segmentation finds nobody: the frame comes through unsegmented (and unmirrored now).
    {
        std::lock_guard lock(rig.maskLock);
        rig.mask.reset();
    }
    feed.updateSettings(Mode::studioBlur, false);
    image = frames.waitForNext(frames.count() + 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0)[0], 0);
    EXPECT_EQ(image->pixel(7, 3)[0], 70);
    EXPECT_EQ(image->pixel(3, 3)[3], 255);
}

TEST(CameraFeed, LinuxAccessIsDeniedOnlyWhenCameraNodesExistButNoneMayBeOpened) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "feed-dev";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // No node: access is not the question (configuration then finds no camera).
    EXPECT_EQ(KivCreatorCameraSourcesV1045::deviceAuthorization(folder), Auth::authorized);
    { std::ofstream(folder / "video0") << ""; }
    std::filesystem::permissions(folder / "video0", std::filesystem::perms::none);
    if (::access((folder / "video0").c_str(), R_OK) == 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "running as a user whom file permissions do not stop";
    }
    EXPECT_EQ(KivCreatorCameraSourcesV1045::deviceAuthorization(folder), Auth::denied);
    { std::ofstream(folder / "video1") << ""; }
    EXPECT_EQ(KivCreatorCameraSourcesV1045::deviceAuthorization(folder), Auth::authorized);
    std::filesystem::remove_all(folder);
}

}  // namespace
