/*
 * Tests how a head tracker turns camera frames into parallax offsets, from the plain arithmetic up
 * to starting and stopping capture. The tracker receives one function that opens a camera and one
 * that creates a face detector, so a scripted FakeCamera can feed it drawn faces while detection
 * runs for real. Offsets arrive through a callback on a worker thread and are collected by a
 * Recorder. Since start and stop do their work on that thread, the tests call waitUntilIdle before
 * they check results.
 */
#include "VellamoorSense/VellamHeadParallaxTracker.hpp"

#include "Platform/Vision/Tests/DrawnFace.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace {

using Offset = std::pair<float, float>;

TEST(HeadOffset, FaceCentreMapsToMirroredXAndUpwardY) {
    struct Case {
        plat::FaceRect face;  // rows top-down
        Offset expected;
    };
    // The offset comes from the face's centre, not its corner. For {0.65, 0.15, 0.2, 0.2} the
    // centre is (0.75, 0.25), giving (0.75 - 0.5) * -2 = -0.5 and (0.5 - 0.25) * 2 = 0.5. The last
    // row would reach 1.8 and -1.6 without the clamp.
    const Case cases[] = {
        {{0.4, 0.4, 0.2, 0.2}, {0.0f, 0.0f}},      // centred
        {{-0.1, 0.4, 0.2, 0.2}, {1.0f, 0.0f}},     // on the left edge
        {{0.9, 0.4, 0.2, 0.2}, {-1.0f, 0.0f}},     // on the right edge
        {{0.4, -0.1, 0.2, 0.2}, {0.0f, 1.0f}},     // on the top edge (first rows)
        {{0.4, 0.9, 0.2, 0.2}, {0.0f, -1.0f}},     // on the bottom edge
        {{0.65, 0.15, 0.2, 0.2}, {-0.5f, 0.5f}},   // right of centre and above
        {{-0.5, 1.2, 0.2, 0.2}, {1.0f, -1.0f}},    // outside the image: clamped
    };
    for (const auto& c : cases) {
        const auto [x, y] = VellamHeadParallaxTracker::headOffset(c.face);
        EXPECT_FLOAT_EQ(x, c.expected.first) << c.face.x << "," << c.face.y;
        EXPECT_FLOAT_EQ(y, c.expected.second) << c.face.x << "," << c.face.y;
    }
}

// Plays its frames, optionally waiting at a gate before the first one, then reports the end of capture.
class FakeCamera final : public plat::CameraDevice {
public:
    FakeCamera(std::vector<plat::CameraFrame> frames, std::shared_future<void> gate)
        : frames_(std::move(frames)), gate_(std::move(gate)) {}
    bool read(plat::CameraFrame& frame) override {
        // A default-made shared_future has no state and must not be waited on; it stands for "no
        // gate". Once the gate opens it stays open, so later reads pass straight through.
        if (gate_.valid()) gate_.wait();
        if (next_ >= frames_.size()) return false;
        frame = frames_[next_++];
        return true;
    }

private:
    std::vector<plat::CameraFrame> frames_;
    std::shared_future<void> gate_;
    std::size_t next_ = 0;
};

// Must be created on the test's own thread, because testThread is taken at construction and
// compared with the thread of each callback.
struct Recorder {
    std::mutex mutex;
    std::vector<Offset> offsets;
    bool onWorkerThread = true;
    std::thread::id testThread = std::this_thread::get_id();
    void operator()(float x, float y) {
        // Callbacks come from the worker while the test thread may read the list, so both sides
        // use this mutex. One call from the wrong thread turns onWorkerThread false for good.
        std::lock_guard lock(mutex);
        onWorkerThread = onWorkerThread && std::this_thread::get_id() != testThread;
        offsets.emplace_back(x, y);
    }
};

std::vector<plat::CameraFrame> framesWithFacesAt(const std::vector<std::pair<int, int>>& centres) {
    std::vector<plat::CameraFrame> frames;
    for (auto [x, y] : centres) frames.push_back(vellam_test::frameWithFace(x, y));
    return frames;
}

// The same mapping as headOffset, but starting from pixels and without the clamp, so it suits
// centres inside the frame only.
Offset expectedOffset(int x, int y) {
    return {(static_cast<float>(x) / vellam_test::kFrameWidth - 0.5f) * -2.0f,
            (0.5f - static_cast<float>(y) / vellam_test::kFrameHeight) * 2.0f};
}

void expectOffsetsNear(const std::vector<Offset>& actual, const std::vector<Offset>& expected) {
    // A fatal assertion in a helper leaves the helper, not the test that called it. Callers that
    // index the list afterwards must check its size again.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The detector finds the drawn face only approximately, hence the wide tolerance.
        EXPECT_NEAR(actual[i].first, expected[i].first, 0.04f) << "offset " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 0.04f) << "offset " << i;
    }
}

TEST(HeadParallaxTracker, ReportsTheFaceOfEveryThirdFrameAndCountsAcrossRestarts) {
    // Most frames that should be skipped show the face at (60, 60), far from the expected places,
    // so looking at a wrong frame would show up in the offsets.
    std::vector<std::vector<plat::CameraFrame>> sessions = {
        // frames 1–4: only the third is looked at
        framesWithFacesAt({{60, 60}, {60, 60}, {260, 70}, {60, 60}}),
        // frames 5 and 6: the count runs on, so the second frame of this capture is the sixth
        framesWithFacesAt({{60, 60}, {100, 180}}),
    };
    // Counts the openings and also picks the session to play. It and the sessions are captured by
    // reference, so they are declared before the tracker and outlive it.
    int opened = 0;
    VellamHeadParallaxTracker tracker(
        [&]() -> std::unique_ptr<plat::CameraDevice> {
            return std::make_unique<FakeCamera>(sessions.at(static_cast<std::size_t>(opened++)), std::shared_future<void>{});
        },
        [] { return plat::FaceDetector::create(); });
    auto recorder = std::make_shared<Recorder>();
    // The callback holds its own shared pointer, so the recorder lives as long as the callback
    // does.
    tracker.setOnHeadOffset([recorder](float x, float y) { (*recorder)(x, y); });

    tracker.start();
    ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(tracker.frameCounter(), 4);
    EXPECT_FALSE(tracker.isRunning());  // the fake camera's stream ended
    tracker.start();
    ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(tracker.frameCounter(), 6);
    EXPECT_EQ(opened, 2);

    std::lock_guard lock(recorder->mutex);
    EXPECT_TRUE(recorder->onWorkerThread);
    expectOffsetsNear(recorder->offsets, {expectedOffset(260, 70), expectedOffset(100, 180)});
    ASSERT_EQ(recorder->offsets.size(), 2u);
    EXPECT_LT(recorder->offsets[0].first, 0.0f);   // right of centre
    EXPECT_GT(recorder->offsets[0].second, 0.0f);  // above centre
}

TEST(HeadParallaxTracker, CentredFaceReportsZeroAndFramesWithoutAFaceReportNothing) {
    VellamHeadParallaxTracker tracker(
        [] {
            // Frames 3 and 6 are the ones looked at. The third has a centred face and the sixth
            // has none, so exactly one offset of zero is expected.
            std::vector<plat::CameraFrame> frames = {vellam_test::frameWithFace(0, 0, -1),
                                                     vellam_test::frameWithFace(0, 0, -1),
                                                     vellam_test::frameWithFace(160, 120),
                                                     vellam_test::frameWithFace(0, 0, -1),
                                                     vellam_test::frameWithFace(0, 0, -1),
                                                     vellam_test::frameWithFace(0, 0, -1)};
            return std::make_unique<FakeCamera>(std::move(frames), std::shared_future<void>{});
        },
        [] { return plat::FaceDetector::create(); });
    auto recorder = std::make_shared<Recorder>();
    tracker.setOnHeadOffset([recorder](float x, float y) { (*recorder)(x, y); });
    tracker.start();
    ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
    std::lock_guard lock(recorder->mutex);
    expectOffsetsNear(recorder->offsets, {{0.0f, 0.0f}});
}

TEST(HeadParallaxTracker, NoCameraOrNoCascadeLeavesItNotRunning) {
    int opened = 0;
    auto recorder = std::make_shared<Recorder>();
    {
        VellamHeadParallaxTracker tracker([&] { ++opened; return std::unique_ptr<plat::CameraDevice>(); },
                                          [] { return plat::FaceDetector::create(); });
        tracker.setOnHeadOffset([recorder](float x, float y) { (*recorder)(x, y); });
        tracker.start();
        ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
        EXPECT_FALSE(tracker.isRunning());
        // Stopping a tracker that never got going must be harmless and still let it become idle.
        tracker.stop();
        ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
        EXPECT_EQ(opened, 1);
    }
    {
        VellamHeadParallaxTracker tracker([&] { ++opened; return std::unique_ptr<plat::CameraDevice>(); },
                                          [] { return plat::FaceDetector::create("/nonexistent.xml"); });
        tracker.start();
        ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
        EXPECT_FALSE(tracker.isRunning());
        EXPECT_EQ(opened, 1);  // no detector: the camera is not even opened
    }
    EXPECT_TRUE(recorder->offsets.empty());
}

TEST(HeadParallaxTracker, SecondStartWhileRunningDoesNothingAndStopEndsCapture) {
    // The gate holds the worker in its first read, so capture is certain to be running during the
    // second start and the stop. Without it the three frames could be over before either call.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    int opens = 0;
    VellamHeadParallaxTracker tracker(
        [&]() -> std::unique_ptr<plat::CameraDevice> {
            ++opens;
            return std::make_unique<FakeCamera>(framesWithFacesAt({{160, 120}, {160, 120}, {160, 120}}), opened);
        },
        [] { return plat::FaceDetector::create(); });
    tracker.start();
    // The running state is set by the worker some time after start() returns, so it is polled,
    // with a limit that keeps a failure from hanging the test.
    for (int i = 0; i < 3000 && !tracker.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tracker.isRunning());
    tracker.start();             // returns at once on the hint
    tracker.configureAndRun();   // decided again on the worker: already running
    tracker.stop();
    // Opened only after stop() has been queued, and before the wait, since a worker still blocked
    // in read could not become idle.
    gate.set_value();
    ASSERT_TRUE(tracker.waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_FALSE(tracker.isRunning());
    EXPECT_EQ(opens, 1);
    EXPECT_LE(tracker.frameCounter(), 1);  // the queued stop went before the following frames
}

}  // namespace
