// The video writer, each file read back with the probe: fixed and variable rate, audio from another
// thread, a picture that begins after its sound, colours, refused settings and calls, file placement and a
// failing disk.
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/AddressSpaceLimit.hpp"
#include "Tests/Support/FileSizeLimit.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using plat::Image;
using plat::VideoErrorCode;
using plat::VideoWriter;
using plat::VideoWriterSettings;
using plat::probeVideoFile;

// Each instance owns one fresh directory and deletes it with everything inside when it goes out of
// scope. The tests declare it before their writers, so the writers are destroyed first, while
// their folder still exists.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X's in the buffer it is given, so the template has to be a
        // writable string and not a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_video_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    // Counts direct children only: a subfolder is one entry however much it holds, so files inside
    // one need a count of their own.
    size_t entryCount() const { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {})); }

private:
    std::filesystem::path path_;
};

// The colour arguments come in b, g, r order, the byte order of the pixels in memory.
Image solidFrame(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
    // Built as a read-back comes, with padded rows, so the repacked frame is what the writer sees.
    const size_t bytesPerRow = size_t(width) * 4 + 16;
    // Each row carries 16 bytes of zero padding after its pixels: at a width of 96 that is 384
    // bytes of picture in a stride of 400.
    std::vector<uint8_t> rows(bytesPerRow * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows advance by the padded stride and not by width * 4; in a 96-wide frame, pixel
            // (2, 1) is at byte 400 + 8 = 408.
            uint8_t* p = rows.data() + size_t(y) * bytesPerRow + size_t(x) * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    }
    return *Image::fromRows(width, height, bytesPerRow, rows, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
}

// A moving gradient, so the encoder has something to code between key frames.
Image movingFrame(int width, int height, int index) {
    // The loop below writes only three bytes of each pixel; the solid frame supplies the alpha of
    // 255 that an opaque image needs.
    Image image = solidFrame(width, height, 0, 0, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = image.pixel(x, y);
            // The casts wrap modulo 256, which puts sharp edges into the gradient: x = 95 in frame
            // 24 gives 285 + 120 = 405, stored as 149.
            p[0] = static_cast<uint8_t>(x * 3 + index * 5), p[1] = static_cast<uint8_t>(y * 2), p[2] = static_cast<uint8_t>(index * 9);
        }
    }
    return image;
}

// One tick of the time base lasts one frame, so tests can pass the frame's index as its time: at
// 10 fps, tick 24 is 2.4 s. The key frame interval equals the rate, which allows at most a second
// between key frames. No audio track is set; tests that want sound add one.
VideoWriterSettings smallSettings(int fps) {
    VideoWriterSettings s;
    s.width = 96;
    s.height = 64;
    s.timeBase = {1, fps};
    s.frameRate = {fps, 1};
    s.bitRate = 400'000;
    s.keyFrameInterval = fps;
    return s;
}

// Runs f and returns the code of the DomainError it throws, so that a refusal can be compared in
// one line. An error from another domain is recorded as a failure, but its code is still returned;
// an exception of another type passes through to the test.
template <typename F>
VideoErrorCode videoErrorOf(F&& f) {
    try {
        f();
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.domain(), VideoWriter::kErrorDomain) << e.what();
        return static_cast<VideoErrorCode>(e.code());
    }
    // Reached only when f returned normally. The value returned after it merely lets the caller's
    // comparison go on, since the failure is already recorded.
    ADD_FAILURE() << "no error";
    return VideoErrorCode{};
}

TEST(VideoWriter, FixedRateClipReadsBackAsOneH264TrackWithBoundedKeyFrameSpacing) {
    TempFolder tmp;
    // Nothing here creates "clips", so the writer has to make the missing parent folder itself.
    const auto path = tmp.path() / "clips" / "fixed.mp4";
    VideoWriter writer(path, smallSettings(10));
    for (int i = 0; i < 25; ++i) writer.appendFrame(movingFrame(96, 64, i), i);
    EXPECT_EQ(writer.finish(), path);
    EXPECT_EQ(writer.framesWritten(), 25);

    const auto file = probeVideoFile(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->videoTrackCount, 1);
    EXPECT_EQ(file->audioTrackCount, 0);
    ASSERT_TRUE(file->firstVideoTrack);
    const auto& video = *file->firstVideoTrack;
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 96);
    EXPECT_EQ(video.height, 64);
    EXPECT_EQ(video.nominalFPS, 10.0);
    EXPECT_EQ(video.frameCount, 25);
    ASSERT_EQ(video.packets.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_NEAR(video.packets[size_t(i)].presentationSeconds, i / 10.0, 1e-6) << i;
    EXPECT_TRUE(video.packets.front().key);
    // smallSettings(10) sets an interval of 10, so 25 frames need key frames at 0, 10 and 20 at
    // the latest.
    EXPECT_LE(video.longestKeyFrameRun(), 10);
    // The one entry here is the "clips" folder; the next check counts inside it, where a leftover
    // temporary file would show up beside the movie.
    EXPECT_EQ(tmp.entryCount(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary file left";
}

TEST(VideoWriter, VariableRateFramesWithAudioFedFromAnotherThread) {
    TempFolder tmp;
    auto settings = smallSettings(30);
    // Only the time base changes. The nominal rate stays at 30, so frame times are no longer tied
    // to whole frame durations.
    settings.timeBase = {1, 1000};  // capture times in milliseconds
    settings.audio = plat::AudioTrackSettings{44100, 2, 128000};
    const auto path = tmp.path() / "recording.mp4";
    VideoWriter writer(path, settings);

    // Times must rise strictly, but the gaps may be uneven: here they run from 20 ms to 566 ms.
    const std::vector<int64_t> times = {0, 33, 70, 100, 180, 200, 233, 400, 433, 999};
    // The thread holds the writer by reference and calls appendAudio while the main thread calls
    // appendFrame, so the two calls may interleave in any order.
    std::thread audio([&] {
        // One second of a 440 Hz tone in uneven pieces.
        std::vector<int16_t> samples(44100 * 2);
        for (size_t i = 0; i < 44100; ++i) {
            const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
            // Samples are interleaved, left then right, with the same value in both channels.
            samples[2 * i] = v, samples[2 * i + 1] = v;
        }
        size_t at = 0;
        // Pieces count sample frames and add up to 44100; the factor of 2 below turns them into
        // int16 values. None is a multiple of the 1024 samples in an AAC frame, so the writer must
        // carry remainders from call to call.
        for (size_t piece : {700u, 3000u, 1u, 40399u}) {
            writer.appendAudio(std::span<const int16_t>(samples).subspan(at * 2, piece * 2));
            at += piece;
        }
    });
    for (size_t i = 0; i < times.size(); ++i) writer.appendFrame(movingFrame(96, 64, int(i)), times[i]);
    // The join has to come before the count is read and before finish(): until then the other
    // thread may still be appending.
    audio.join();
    EXPECT_EQ(writer.audioSampleFramesWritten(), 44100);
    writer.finish();

    const auto file = probeVideoFile(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->firstVideoTrack && file->firstAudioTrack);
    const auto& video = *file->firstVideoTrack;
    const auto& sound = *file->firstAudioTrack;
    ASSERT_EQ(video.packets.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(video.packets[i].presentationSeconds, times[i] / 1000.0, 1e-6) << i;
    EXPECT_EQ(sound.codec, "aac");
    EXPECT_EQ(sound.sampleRate, 44100);
    EXPECT_EQ(sound.channels, 2);
    // Whole AAC frames of 1024 samples: the second, rounded up to the last frame.
    EXPECT_NEAR(sound.durationSeconds, 1.0, 1024.0 / 44100.0 + 1e-9);
}

TEST(VideoWriter, ColoursArriveInTheirChannelsAsBt709) {
    // BT.709 limited range: Y = 16 + 219 E'y, Cb/Cr = 128 + 224 E'pb/pr.
    struct Case { const char* name; uint8_t b, g, r; int y, cb, cr; };
    // Red, for example: Y = 16 + 219 * 0.2126 = 62.6, stored as 63, and Cr reaches its upper limit
    // of 128 + 112 = 240. Swapping blue and red would give 32, 240, 118 instead, far outside the
    // tolerance. Grey must come out with both chroma values at the neutral 128.
    const Case cases[] = {
        {"red", 0, 0, 255, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},
        {"blue", 255, 0, 0, 32, 240, 118},
        {"grey", 128, 128, 128, 126, 128, 128},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        const auto path = tmp.path() / (std::string(c.name) + ".mp4");
        VideoWriter writer(path, smallSettings(10));
        for (int i = 0; i < 3; ++i) writer.appendFrame(solidFrame(96, 64, c.b, c.g, c.r), i);
        writer.finish();
        // (48, 32) is the middle of the 96 x 64 picture, away from its edges.
        const auto yuv = plat::testing::firstFrameYuvAt(path, 48, 32);
        ASSERT_TRUE(yuv) << c.name;
        // Three steps of slack cover rounding and lossy coding, yet are much smaller than the
        // distance between the colours.
        EXPECT_NEAR((*yuv)[0], c.y, 3) << c.name;
        EXPECT_NEAR((*yuv)[1], c.cb, 3) << c.name;
        EXPECT_NEAR((*yuv)[2], c.cr, 3) << c.name;
    }
}

TEST(VideoWriter, SettingsOutOfRangeAreRefusedBeforeAnyFileExists) {
    struct Case { const char* name; void (*change)(VideoWriterSettings&); };
    // Each case spoils one setting of an otherwise accepted set, so the refusal can only come from
    // that one. The width of 8194 is even, which keeps the size limit apart from the odd-width
    // rule.
    const Case cases[] = {
        {"odd width", [](VideoWriterSettings& s) { s.width = 95; }},
        {"zero height", [](VideoWriterSettings& s) { s.height = 0; }},
        {"too wide", [](VideoWriterSettings& s) { s.width = 8194; }},
        {"no key frames", [](VideoWriterSettings& s) { s.keyFrameInterval = 0; }},
        {"zero time base", [](VideoWriterSettings& s) { s.timeBase = {0, 30}; }},
        {"negative rate", [](VideoWriterSettings& s) { s.frameRate = {-30, 1}; }},
        {"no bit rate", [](VideoWriterSettings& s) { s.bitRate = 0; }},
        {"three channels", [](VideoWriterSettings& s) { s.audio = plat::AudioTrackSettings{44100, 3, 128000}; }},
        {"audio rate", [](VideoWriterSettings& s) { s.audio = plat::AudioTrackSettings{100, 2, 128000}; }},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        auto settings = smallSettings(10);
        c.change(settings);
        // The constructor itself must throw; no frame is appended and finish() is never called.
        EXPECT_EQ(videoErrorOf([&] { VideoWriter(tmp.path() / "x.mp4", settings); }), VideoErrorCode::badSettings) << c.name;
    }
    // Checked once after all cases, so neither a movie nor a temporary file may be left by any of
    // them.
    EXPECT_EQ(tmp.entryCount(), 0u);
}

TEST(VideoWriter, BadCallsAreRefused) {
    TempFolder tmp;
    struct Case { const char* name; VideoErrorCode code; void (*call)(VideoWriter&); };
    // Each call runs on a writer that already holds a frame at time 0. The bad frames use time 5,
    // so their time cannot be the cause of the refusal, while the time case repeats 0: equal to
    // the last is refused too.
    const Case cases[] = {
        {"frame of another size", VideoErrorCode::badInput, [](VideoWriter& w) { w.appendFrame(solidFrame(64, 64, 0, 0, 0), 5); }},
        {"frame pixels too short", VideoErrorCode::badInput,
         [](VideoWriter& w) {
             Image f = solidFrame(96, 64, 0, 0, 0);
             // Width and height stay right and only the buffer is short: 100 bytes where 96 * 64 *
             // 4 = 24576 are needed.
             f.pixels.resize(100);
             w.appendFrame(f, 5);
         }},
        {"frame in RGBA order", VideoErrorCode::badInput,
         [](VideoWriter& w) { w.appendFrame(solidFrame(96, 64, 0, 0, 0).converted(plat::PixelOrder::rgba, plat::AlphaMode::opaque), 5); }},
        {"time not after the last", VideoErrorCode::badInput, [](VideoWriter& w) { w.appendFrame(solidFrame(96, 64, 0, 0, 0), 0); }},
        {"audio without a track", VideoErrorCode::badInput,
         [](VideoWriter& w) {
             // Two samples make a whole stereo frame, so the missing track is the only thing wrong
             // with the call.
             const int16_t s[2] = {0, 0};
             w.appendAudio(s);
         }},
    };
    for (const Case& c : cases) {
        VideoWriter writer(tmp.path() / "bad.mp4", smallSettings(10));
        writer.appendFrame(solidFrame(96, 64, 0, 0, 0), 0);
        EXPECT_EQ(videoErrorOf([&] { c.call(writer); }), c.code) << c.name;
        // A refused input is not a failure of the file: it still completes.
        EXPECT_NO_THROW(writer.finish()) << c.name;
        // The frame is valid and its time is after the last one, so only the earlier finish() can
        // cause this refusal.
        EXPECT_EQ(videoErrorOf([&] { writer.appendFrame(solidFrame(96, 64, 0, 0, 0), 9); }), VideoErrorCode::finished) << c.name;
    }

    auto stereo = smallSettings(10);
    stereo.audio = plat::AudioTrackSettings{};
    VideoWriter writer(tmp.path() / "stereo.mp4", stereo);
    // Three samples are one and a half stereo frames.
    const int16_t three[3] = {1, 2, 3};
    EXPECT_EQ(videoErrorOf([&] { writer.appendAudio(three); }), VideoErrorCode::badInput) << "half a stereo frame";
    EXPECT_EQ(videoErrorOf([&] { writer.finish(); }), VideoErrorCode::badInput) << "no frame yet";
}

TEST(VideoWriter, PlacementReplacesOrKeepsFilesAndNeverTouchesFolders) {
    TempFolder tmp;
    const auto path = tmp.path() / "take.mp4";
    // The text is 10 bytes long, which is how the size checks below tell the old file from a
    // movie.
    plat::writeFileAtomically(path, std::string_view("older take"));

    {
        VideoWriter replacing(path, smallSettings(10));
        replacing.appendFrame(solidFrame(96, 64, 0, 0, 0), 0);
        EXPECT_EQ(plat::readFileBytes(path)->size(), 10u) << "the old file stays until the new one is complete";
        EXPECT_EQ(replacing.finish(), path);
        EXPECT_GT(plat::readFileBytes(path)->size(), 10u);
    }

    auto keeping = smallSettings(10);
    // With keepExisting the writer takes the next free name: take.mp4 is there, so the first pass
    // gets take_2.mp4 and the second take_3.mp4.
    keeping.placement = plat::PendingFile::Placement::keepExisting;
    for (const char* expected : {"take_2.mp4", "take_3.mp4"}) {
        VideoWriter writer(path, keeping);
        writer.appendFrame(solidFrame(96, 64, 0, 0, 0), 0);
        EXPECT_EQ(writer.finish(), tmp.path() / expected);
    }

    const auto folder = tmp.path() / "folder.mp4";
    std::filesystem::create_directories(folder / "inside");
    // A plain try is used because this error comes from the file layer's domain, which
    // videoErrorOf would record as a failure.
    try {
        VideoWriter writer(folder, smallSettings(10));
        ADD_FAILURE() << "a folder was accepted";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.domain(), "plat.file");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));

    {
        // Leaving the scope without finish() must discard what was written, temporary file
        // included.
        VideoWriter abandoned(tmp.path() / "abandoned.mp4", smallSettings(10));
        abandoned.appendFrame(solidFrame(96, 64, 0, 0, 0), 0);
    }
    EXPECT_EQ(tmp.entryCount(), 4u) << "take, take_2, take_3 and the folder; nothing of the abandoned writer";
}

TEST(VideoWriter, AFailingDiskEndsInAnErrorAndLeavesNoFile) {
    TempFolder tmp;
    VideoErrorCode code{};
    {
        // Writes beyond 64 KiB fail with EFBIG in this process (the signal is ignored so the call fails).
        const vellamtest::FileSizeLimit limit(64 * 1024);
        auto settings = smallSettings(30);
        settings.width = 256, settings.height = 256;
        // At 30 fps this rate allows about 208,000 bytes a frame, more than three times the 64 KiB
        // limit, and noise gives the encoder little to save, so the limit is met early.
        settings.bitRate = 50'000'000;
        VideoWriter writer(tmp.path() / "full.mp4", settings);
        Image noise = solidFrame(256, 256, 0, 0, 0);
        uint32_t state = 1;
        code = videoErrorOf([&] {
            for (int i = 0; i < 300; ++i) {
                // A linear congruential generator whose 32-bit state wraps on overflow. The top
                // byte is used because the low bits of such a generator repeat after short
                // periods; the fixed seed gives the same noise on every run.
                for (uint8_t& b : noise.pixels) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                writer.appendFrame(noise, i);
            }
            // Inside the same lambda as the frames, so the write error may surface either in
            // appendFrame or here.
            writer.finish();
        });
    }
    EXPECT_EQ(code, VideoErrorCode::encodeFailed);
    // Counted after the writer is destroyed, since its temporary file may exist until then.
    EXPECT_EQ(tmp.entryCount(), 0u);
}

// A recording's sound track that gets nothing (a microphone that delivers no buffer) holds its picture back
// only so long: the fragments still reach the disk, and a failure keeps what they hold.
TEST(VideoWriter, AFragmentedWriterWhoseSoundGetsNothingStillWritesItsPicture) {
    TempFolder tmp;
    auto settings = smallSettings(10);
    settings.width = 256, settings.height = 256;
    settings.bitRate = 50'000'000;
    settings.fragmented = true;
    // The track is declared but appendAudio is never called, so the writer waits for sound that
    // does not come.
    settings.audio = plat::AudioTrackSettings{44100, 1, 64'000};
    // Declared outside the block because the file is probed after the writer is gone; what
    // keepWritten() returns must survive the writer's destructor.
    std::optional<std::filesystem::path> kept;
    {
        const vellamtest::FileSizeLimit limit(2 << 20);
        VideoWriter writer(tmp.path() / "silent.mp4", settings);
        Image noise = solidFrame(256, 256, 0, 0, 0);
        uint32_t state = 1;
        // Twice the longest hold, and more than the limit takes: the failure comes while frames go on.
        EXPECT_EQ(videoErrorOf([&] {
                      // Ten frames make a second, so the loop covers 4 * kMaxHeldSeconds of
                      // picture. There is no finish() after it: the error has to come from
                      // appendFrame, which shows that data was being written while the sound was
                      // still missing.
                      for (int i = 0; i < int(4 * VideoWriter::kMaxHeldSeconds * 10); ++i) {
                          for (uint8_t& b : noise.pixels) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                          writer.appendFrame(noise, i);
                      }
                  }),
                  VideoErrorCode::encodeFailed);
        kept = writer.keepWritten();
    }
    ASSERT_TRUE(kept);
    const auto file = probeVideoFile(*kept);
    ASSERT_TRUE(file && file->firstVideoTrack);
    // Ten frames are one second of picture at this rate.
    EXPECT_GE(file->firstVideoTrack->frameCount, 10);
}

// A recording whose first frame comes well after its sound begins, and whose sound has not reached that
// frame when the first fragment is due (a busy machine's late first present, a mix that stalls early):
// the picture still starts at its first frame's time, so both tracks end together, in the finished file
// and in one kept to its last whole fragment (after a kill or a failure).
TEST(VideoWriter, APictureThatBeginsAfterTheSoundKeepsItsTimeInEveryFragment) {
    // In ticks of 1/60 s: the picture starts at 0.5 s and both tracks are fed up to 3 s.
    constexpr int kRate = 60, kFirst = 30, kEnd = 180, kSampleRate = 44100;
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "kept to its last whole fragment");
        TempFolder tmp;
        auto settings = smallSettings(kRate);
        settings.fragmented = true;
        settings.audio = plat::AudioTrackSettings{kSampleRate, 1, 64'000};
        std::filesystem::path saved;
        {
            VideoWriter writer(tmp.path() / "late.mp4", settings);
            int64_t sound = 0;
            const auto soundUntil = [&](int tick) {
                // Multiplying before dividing keeps the sum exact: each tick is 735 samples, so
                // tick 6 gives 4410.
                const int64_t until = int64_t(tick) * kSampleRate / kRate;
                // Appends only what is new since the last call, so ticks must not go backwards:
                // the difference would be negative and turn into a huge size.
                writer.appendAudio(std::vector<int16_t>(size_t(until - sound), 1000));
                sound = until;
            };
            // Tick 6: the sound stops at 0.1 s, well before the first frame's 0.5 s.
            soundUntil(kFirst / 5);
            // A second of frames and more with the sound that far behind: a cut is due before it catches up.
            for (int i = kFirst; i < kFirst + kRate + 10; ++i) writer.appendFrame(movingFrame(96, 64, i), i);
            // The first pass hands over the whole backlog at once, from tick 6 to tick 100 or
            // 69090 samples; after that sound and picture advance together, 735 samples a frame.
            for (int i = kFirst + kRate + 10; i < kEnd; ++i) {
                soundUntil(i);
                writer.appendFrame(movingFrame(96, 64, i), i);
            }
            soundUntil(kEnd);
            if (finished) {
                // The last frame appended is at tick 179; passing kEnd gives it an end, so the
                // picture closes at 3 s.
                saved = writer.finish(kEnd);
            } else {
                const auto kept = writer.keepWritten();
                ASSERT_TRUE(kept);
                saved = *kept;
            }
        }
        const double picture = plat::testing::trackEnd(saved, AVMEDIA_TYPE_VIDEO);
        const double sound = plat::testing::trackEnd(saved, AVMEDIA_TYPE_AUDIO);
        if (finished) {
            EXPECT_NEAR(picture, double(kEnd) / kRate, 0.001);
        } else {
            // The end has to lie past 1.5 s, so the kept file holds more than the first second of
            // picture.
            EXPECT_GT(picture, double(kFirst + kRate) / kRate);
        }
        // The tolerance is one video frame plus one AAC frame, about 40 ms. A picture moved to
        // start at zero would end half a second early and fail.
        EXPECT_NEAR(sound, picture, 1.0 / kRate + 1024.0 / kSampleRate);
    }
}

// Under a user's address-space limit too tight for the encoder (the clip's size, its threads), the open
// fails with a reason that names the limit: the encoder itself says no more than that it failed.
TEST(VideoWriterDeathTest, AnOpenThatFailsUnderAnAddressSpaceLimitNamesIt) {
    // In this style the child runs the test binary afresh instead of going on from a plain fork,
    // which matters when threads may exist. The limit is set in the child only, so the other tests
    // keep their address space.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 whether the open fails or succeeds, so the pattern on stderr decides:
    // "opened" does not match it, and neither does a refusal that leaves out the limit. _Exit runs
    // no destructors and flushes nothing, hence the removal and the flush by hand before it.
    EXPECT_EXIT(
        {
            const auto path = std::filesystem::temp_directory_path() / ("vellam_limited_" + std::to_string(::getpid()) + ".mp4");
            vellamtest::limitAddressSpace(uint64_t(24) << 20);
            auto settings = smallSettings(30);
            settings.width = 1080;
            settings.height = 1920;
            try {
                VideoWriter writer(path, settings);
                std::fprintf(stderr, "opened\n");
            } catch (const std::exception& e) {
                std::fprintf(stderr, "refused: %s\n", e.what());
            }
            std::error_code ec;
            std::filesystem::remove(path, ec);
            std::fflush(nullptr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "refused: .* \\(under an address-space limit of [0-9]+ MB\\)");
}

TEST(VideoWriter, EncodersForRecordingsAreAvailableAndSayNothingOnTheConsole) {
    TempFolder tmp;
    // Both console streams go to a file while encoders open, encode, fail and close.
    const auto console = tmp.path() / "console.txt";
    // Flushed before the switch so that text already buffered goes to the real console and is not
    // counted against the encoders.
    std::fflush(stdout), std::fflush(stderr);
    // These copies are the only way back to the original streams once dup2 has replaced them.
    const int saved[2] = {::dup(STDOUT_FILENO), ::dup(STDERR_FILENO)};
    const int capture = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, STDOUT_FILENO), ::dup2(capture, STDERR_FILENO);
    // Set while the streams are redirected but checked after they are restored, so that a failure
    // message reaches the console and not the captured file.
    bool available = false;
    {
        available = VideoWriter::encodersAvailable();
        auto settings = smallSettings(10);
        settings.audio = plat::AudioTrackSettings{};
        VideoWriter writer(tmp.path() / "quiet.mp4", settings);
        // Twelve frames at an interval of 10 take the encoder past a second key frame.
        for (int i = 0; i < 12; ++i) writer.appendFrame(movingFrame(96, 64, i), i);
        const std::vector<int16_t> silence(4410 * 2, 0);
        writer.appendAudio(silence);
        writer.finish();
        // Never finished, and destroyed at the end of this block while the capture is still on, so
        // its clean-up is covered too.
        VideoWriter abandoned(tmp.path() / "abandoned.mp4", settings);
        abandoned.appendFrame(movingFrame(96, 64, 0), 0);
    }
    // Anything the encoders left in the stdio buffers must reach the file before the streams are
    // switched back, or it would escape the size check.
    std::fflush(stdout), std::fflush(stderr);
    ::dup2(saved[0], STDOUT_FILENO), ::dup2(saved[1], STDERR_FILENO);
    ::close(saved[0]), ::close(saved[1]), ::close(capture);
    EXPECT_TRUE(available);
    EXPECT_EQ(std::filesystem::file_size(console), 0u);
}

}  // namespace
