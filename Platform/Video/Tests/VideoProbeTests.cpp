// Reading a written movie back: the video track's own frames and duration (not the container's, which the
// audio stretches), from a file and from bytes alike; bytes that are no movie give nothing.
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/LargestAllocation.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(VideoProbe, VideoTrackFiguresAreItsOwnAndBytesReadLikeTheFile) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg";
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_probe_XXXXXX").string();
    const std::filesystem::path dir = ::mkdtemp(tmpl.data());
    const auto file = dir / "probe.mp4";
    plat::VideoWriterSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.timeBase = {1, 60};
    settings.frameRate = {60, 1};
    settings.audio = plat::AudioTrackSettings{};
    {
        plat::VideoWriter writer(file, settings);
        const plat::Image frame = plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        // Two seconds of audio under 30 frames (half a second) of video.
        writer.appendAudio(std::vector<int16_t>(size_t(2 * 44100 * 2), 0));
        for (int i = 0; i < 30; ++i) writer.appendFrame(frame, i);
        writer.finish();
        EXPECT_GT(writer.timings().videoEncodeSeconds, 0.0);
    }
    const auto probe = plat::probeVideoFile(file);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->videoTrackCount, 1);
    EXPECT_EQ(probe->audioTrackCount, 1);
    EXPECT_GT(probe->durationSeconds, 1.9);
    ASSERT_TRUE(probe->firstVideoTrack);
    EXPECT_EQ(probe->firstVideoTrack->width, 64);
    EXPECT_EQ(probe->firstVideoTrack->height, 48);
    EXPECT_EQ(probe->firstVideoTrack->frameCount, 30);
    EXPECT_NEAR(probe->firstVideoTrack->durationSeconds, 0.5, 1e-9);
    EXPECT_NEAR(probe->firstVideoTrack->nominalFPS, 60.0, 0.05);

    const auto bytes = plat::readFileBytes(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(plat::probeVideoBytes(*bytes), probe);
    const std::vector<uint8_t> truncated(bytes->begin(), bytes->begin() + 200);
    EXPECT_FALSE(plat::probeVideoBytes(truncated).has_value() && plat::probeVideoBytes(truncated)->firstVideoTrack &&
                 plat::probeVideoBytes(truncated)->firstVideoTrack->frameCount > 0);
    EXPECT_FALSE(plat::probeVideoBytes(std::vector<uint8_t>(64, 0x41)));
    EXPECT_FALSE(plat::probeVideoFile(dir / "missing.mp4"));
    std::filesystem::remove_all(dir);
}

// A 3 KB movie whose H.264 sequence header claims 8192 x 8192 pixels over a 64 x 64 picture's frames
// (x264's stream with its header rewritten): libavformat decoded frames of it to learn their figures,
// taking 64 MB for each plane of every picture and 220 MB in all. The probe makes no picture; the figures
// are still the container's.
TEST(VideoProbe, AStreamClaimingHugePicturesIsProbedWithoutMakingThem) {
    const auto bytes = plat::readFileBytes(std::filesystem::path(VELLAM_SOURCE_DIR) / "Tests/FuzzRegressions/video-probe" /
                                           "sequence-header-claiming-8192-by-8192");
    ASSERT_TRUE(bytes);
    const bool counting = vellamtest::LargestAllocationWatch::counting();
    vellamtest::LargestAllocationWatch watch;
    const auto probe = plat::probeVideoBytes(*bytes);
    const size_t largest = watch.largestBytes();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->firstVideoTrack);
    EXPECT_EQ(probe->firstVideoTrack->width, 8192);
    EXPECT_EQ(probe->firstVideoTrack->height, 8192);
    EXPECT_EQ(probe->firstVideoTrack->frameCount, 30);
    if (!counting) GTEST_SKIP() << "no allocator hooks in this build to count with";
    EXPECT_LT(largest, size_t(1) << 20);
}

}  // namespace
