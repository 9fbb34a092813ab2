/*
 * Runs the face detector over frames with a face drawn at a known spot and checks that the
 * reported box lands there, then covers the cases that must yield nothing. Those are an empty
 * scene, malformed frames, a missing or broken cascade file and a machine without a camera.
 * Failure is expected as a null pointer or an empty list, with the reason in the failure log or an
 * optional string.
 */
#include "Platform/Vision/Camera.hpp"
#include "Platform/Vision/Tests/DrawnFace.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <functional>

namespace {

TEST(FaceDetector, FindsADrawnFaceWhereItWasDrawnWithRowsTopDown) {
    auto detector = plat::FaceDetector::create();
    ASSERT_NE(detector, nullptr) << "the cascade of opencv-data is missing";
    struct Case {
        int x, y, width;
    };
    for (const Case c : {Case{160, 120, 80}, Case{60, 70, 60}, Case{260, 170, 100}, Case{60, 170, 80}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " width " << c.width);
        auto faces = detector->detectFaces(vellam_test::frameWithFace(c.x, c.y, c.width));
        ASSERT_EQ(faces.size(), 1u);
        const auto& f = faces[0];
        // The box is in fractions of the frame: x 0.375 with width 0.25 has its centre at half the
        // frame's width. Scaling back to pixels lets 4 pixels be the tolerance on both axes.
        EXPECT_NEAR((f.x + f.width / 2) * vellam_test::kFrameWidth, c.x, 4.0);
        EXPECT_NEAR((f.y + f.height / 2) * vellam_test::kFrameHeight, c.y, 4.0);
    }
}

TEST(FaceDetector, FindsNothingInAnEmptySceneOrAMalformedFrame) {
    auto detector = plat::FaceDetector::create();
    ASSERT_NE(detector, nullptr);
    EXPECT_TRUE(detector->detectFaces(vellam_test::frameWithFace(0, 0, -1)).empty());
    plat::CameraFrame truncated = vellam_test::frameWithFace(160, 120);
    // One byte short of what width and height promise, so the last pixel is incomplete.
    truncated.bgr.resize(truncated.bgr.size() - 1);
    EXPECT_TRUE(detector->detectFaces(truncated).empty());
    EXPECT_TRUE(detector->detectFaces(plat::CameraFrame{}).empty());
}

TEST(FaceDetector, MissingCascadeGivesNoDetector) {
    EXPECT_EQ(plat::FaceDetector::create("/nonexistent/cascade.xml"), nullptr);
}

TEST(VisionModule, AFileThatIsNoCascadeGivesNothingAndSaysWhy) {
    ASSERT_NE(plat::FaceDetector::create(), nullptr) << "the module and its cascade are part of the build";
    const vellamtest::ScratchFolder scratch;
    const auto file = scratch / "cascade.xml";
    // The unnamed stream closes at the end of this statement, so the text is on disk before a
    // factory opens it.
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>not a cascade";
    struct Case {
        const char* entry;
        std::function<bool()> createsNothing;
    };
    const Case cases[] = {
        {"createFaceDetector", [&] { return plat::FaceDetector::create(file) == nullptr; }},
        {"createPersonSegmenter", [&] { return plat::PersonSegmenter::create(file) == nullptr; }},
    };
    for (const auto& c : cases) {
        // Earlier calls in this process may have logged failures too, so only the growth by one is
        // compared.
        const uint64_t before = plat::failureCount("plat.vision");
        EXPECT_TRUE(c.createsNothing()) << c.entry;
        EXPECT_EQ(plat::failureCount("plat.vision"), before + 1) << c.entry;
        const auto recent = plat::recentFailures();
        ASSERT_FALSE(recent.empty());
        EXPECT_EQ(recent.back().where, "plat.vision");
        // rfind from position 0 can match only at the start: the reason has to begin with the
        // entry's name and a colon.
        EXPECT_EQ(recent.back().reason.rfind(std::string(c.entry) + ": ", 0), 0u) << recent.back().reason;
    }
}

}  // namespace

namespace {

TEST(Camera, WithoutVideoDevicesThereIsNoCamera) {
    for (int i = 0; i < 8; ++i) {
        if (std::filesystem::exists("/dev/video" + std::to_string(i))) GTEST_SKIP() << "this machine has a camera";
    }
    EXPECT_EQ(plat::openDefaultCamera(), nullptr);
    std::string whyNot;
    EXPECT_EQ(plat::openDefaultCamera(&whyNot), nullptr);
    EXPECT_EQ(whyNot, "no camera found");
}

}  // namespace
