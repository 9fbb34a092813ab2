#include "Platform/Vision/SharedCamera.hpp"

#include "Platform/Vision/Tests/DrawnFace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <thread>

namespace {

// Frames numbered in their first byte, one per read, as long as the test lets it run; counts how many
// of its kind are open, as a V4L2 device that refuses a second reader would.
struct DeviceLog {
    std::atomic<int> open{0};
    std::atomic<int> mostOpenAtOnce{0};
    std::atomic<int> limit{1 << 30};  // frames before the stream ends
};

class NumberedCamera final : public plat::CameraDevice {
public:
    explicit NumberedCamera(DeviceLog& log) : log_(log) {
        const int now = ++log_.open;
        int most = log_.mostOpenAtOnce.load();
        while (now > most && !log_.mostOpenAtOnce.compare_exchange_weak(most, now)) {
        }
    }
    ~NumberedCamera() override { --log_.open; }
    bool read(plat::CameraFrame& frame) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (next_ >= log_.limit.load()) return false;
        frame.width = 1;
        frame.height = 1;
        frame.bgr = {static_cast<uint8_t>(++next_), 0, 0};
        return true;
    }

private:
    DeviceLog& log_;
    int next_ = 0;
};

TEST(SharedCamera, TwoUsersShareOneOpenDeviceThatClosesWithTheLastUser) {
    DeviceLog log;
    plat::SharedCamera camera([&](std::string*) { return std::make_unique<NumberedCamera>(log); });
    auto parallax = camera.open();
    auto facecam = camera.open();
    ASSERT_TRUE(parallax && facecam);
    EXPECT_EQ(camera.userCount(), 2);
    EXPECT_EQ(camera.deviceOpenCount(), 1);

    // Each user sees frames in order, never the same one twice, and both see the stream.
    plat::CameraFrame a, b;
    ASSERT_TRUE(parallax->read(a));
    ASSERT_TRUE(facecam->read(b));
    plat::CameraFrame a2;
    ASSERT_TRUE(parallax->read(a2));
    EXPECT_GT(a2.bgr[0], a.bgr[0]);

    parallax.reset();
    EXPECT_EQ(log.open.load(), 1);  // the facecam still holds it
    ASSERT_TRUE(facecam->read(b));
    facecam.reset();
    EXPECT_EQ(log.open.load(), 0);
    EXPECT_EQ(camera.userCount(), 0);

    auto again = camera.open();
    ASSERT_TRUE(again);
    EXPECT_EQ(camera.deviceOpenCount(), 2);
    again.reset();
    EXPECT_EQ(log.mostOpenAtOnce.load(), 1);
}

TEST(SharedCamera, NoDeviceGivesNoUserAndAnEndedStreamEndsEveryUser) {
    plat::SharedCamera none([](std::string* whyNot) {
        if (whyNot) *whyNot = "/dev/video0: Device or resource busy";
        return std::unique_ptr<plat::CameraDevice>();
    });
    EXPECT_EQ(none.open(), nullptr);
    std::string whyNot;
    EXPECT_EQ(none.open(&whyNot), nullptr);
    EXPECT_EQ(whyNot, "/dev/video0: Device or resource busy");  // the opener's reason, as it gave it
    EXPECT_EQ(none.userCount(), 0);

    DeviceLog log;
    log.limit = 3;
    plat::SharedCamera camera([&](std::string*) { return std::make_unique<NumberedCamera>(log); });
    auto first = camera.open();
    auto second = camera.open();
    ASSERT_TRUE(first && second);
    plat::CameraFrame frame;
    int read = 0;
    while (first->read(frame)) ++read;
    EXPECT_LE(read, 3);
    EXPECT_FALSE(second->read(frame) && second->read(frame) && second->read(frame) && second->read(frame));
    first.reset();
    second.reset();
    // Dropped users let the next open try the device again.
    log.limit = 1 << 30;
    auto fresh = camera.open();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->read(frame));
    EXPECT_EQ(camera.deviceOpenCount(), 2);
}

TEST(PersonSegmenter, CutsOutThePersonAFaceSeedsAndFindsNoneWithoutAFace) {
    auto segmenter = plat::PersonSegmenter::create();
    if (!segmenter) GTEST_SKIP() << "no vision module or no face cascade on this machine";

    // A face with shoulders below it over a plain backdrop.
    plat::CameraFrame frame = vellam_test::frameWithFace(160, 100, 80);
    cv::Mat image(frame.height, frame.width, CV_8UC3, frame.bgr.data());
    cv::ellipse(image, cv::Point(160, 240), cv::Size(95, 80), 0, 180, 360, cv::Scalar(40, 60, 160), -1, cv::LINE_AA);
    const auto mask = segmenter->segment(frame);
    ASSERT_TRUE(mask);
    ASSERT_LT(mask->width, frame.width);
    ASSERT_EQ(mask->coverage.size(), size_t(mask->width) * size_t(mask->height));
    const auto at = [&](double x, double y) {
        return mask->coverage[size_t(y * mask->height) * size_t(mask->width) + size_t(x * mask->width)];
    };
    EXPECT_GT(at(0.5, 100.0 / 240), 200);  // the face
    EXPECT_GT(at(0.5, 0.92), 200);         // the shoulders
    EXPECT_LT(at(0.04, 0.05), 50);         // the backdrop's corners
    EXPECT_LT(at(0.96, 0.05), 50);

    EXPECT_FALSE(segmenter->segment(vellam_test::frameWithFace(0, 0, -1)));
    EXPECT_FALSE(segmenter->segment(plat::CameraFrame{4, 4, {}}));  // malformed
}

}  // namespace
