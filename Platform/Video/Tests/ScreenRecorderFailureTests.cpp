// A recording whose file cannot be written on (a full file system, a file size limit): it says so while it
// runs, within about a fragment of the failure, stops taking frames, and keeps what it wrote as a file
// that plays.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/FileSizeLimit.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace screenrecorderfailuretests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Flag>
bool waitFor(Flag&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
}

// A file system of `bytes` mounted on `folder` while it lives (root only; nothing where it cannot be).
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, size_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("vellam-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

struct Outcome {
    std::optional<std::string> failure;
    double failedAt = 0;      // the recording's time at which it was said
    int64_t framesAfter = 0;  // frames still wanted after it was said
    std::string error;
    std::filesystem::path saved;
};

// Noise frames (no encoder fits them in less) at 25 a second of the recording's clock, with the game's
// sound, until the failure is said or 30 s have passed; then the stop.
Outcome recordUntilItFails(const std::filesystem::path& folder) {
    plat::NullAudioOutput output(plat::NullAudioOutput::Clock::manual, {}, 0);
    const auto base = Clock::now();
    std::atomic<int64_t> now{0};
    plat::ScreenRecorder recorder(std::chrono::seconds(10), [&] { return base + std::chrono::microseconds(now.load()); });
    recorder.setGameSound(&output.mixer());
    Outcome outcome;
    std::atomic<bool> started{false}, failed{false};
    std::string failure;
    recorder.startRecording(
        folder, [&](const std::string& error) { started = error.empty(); },
        [&](const std::string& error) {
            failure = error;
            failed = true;
        });
    if (!waitFor([&] { return started.load(); })) return outcome;
    const auto settle = [&] {
        std::atomic<bool> reached{false};
        recorder.startRecording({}, [&](const std::string&) { reached = true; });
        waitFor([&] { return reached.load(); });
    };
    uint32_t state = 1;
    int64_t rendered = 0;
    for (int i = 0; i < 25 * 30; ++i) {
        const double time = i / 25.0;
        now = std::llround(time * 1e6);
        while (double(rendered) / 44100 < time) {
            output.renderFrames(1024, base + std::chrono::microseconds(std::llround(double(rendered) / 44100 * 1e6)));
            rendered += 1024;
        }
        if (failed) {
            if (!outcome.failure) {
                outcome.failure = failure;
                outcome.failedAt = time;
            }
            outcome.framesAfter += recorder.isCapturing() ? 1 : 0;
            if (time > outcome.failedAt + 1) break;
        }
        plat::Image frame(160, 120, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (uint8_t& b : frame.pixels) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        recorder.appendFrame(std::move(frame), base + std::chrono::microseconds(now.load()));
        settle();
    }
    std::atomic<bool> stopped{false};
    recorder.stopRecording("failed.mp4", [&](const std::string& error, const std::filesystem::path& saved) {
        outcome.error = error;
        outcome.saved = saved;
        stopped = true;
    });
    waitFor([&] { return stopped.load(); });
    return outcome;
}

TEST(ScreenRecorderFailure, SaysAtOnceAndKeepsWhatItWroteOnAFullFileSystemAndPastAFileSizeLimit) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    constexpr size_t kRoom = 3 << 20;  // about three seconds of noise
    struct Case {
        const char* name;
        const char* reason;
        bool fullFileSystem;
    };
    for (const Case& c : {Case{"a full file system", "No space left on device", true}, Case{"a file size limit", "File too large", false}}) {
        SCOPED_TRACE(c.name);
        const auto folder = std::filesystem::path(::testing::TempDir()) / "screen-recorder-failure";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::optional<Outcome> outcome;
        std::optional<plat::VideoFileProbe> kept;
        if (c.fullFileSystem) {
            SmallFileSystem small(folder, kRoom);
            if (!small.mounted()) {
                std::printf("skipped %s: mounting a tmpfs needs root\n", c.name);
                continue;
            }
            outcome = recordUntilItFails(folder);
            kept = plat::probeVideoFile(outcome->saved);  // before the file system goes
        } else {
            {
                const vellamtest::FileSizeLimit limit(kRoom);
                outcome = recordUntilItFails(folder);
            }
            kept = plat::probeVideoFile(outcome->saved);
            EXPECT_LE(std::filesystem::file_size(outcome->saved), kRoom);
        }
        ASSERT_TRUE(outcome->failure) << "never said";
        EXPECT_NE(outcome->failure->find(c.reason), std::string::npos) << *outcome->failure;
        // The stop names what was kept: the recording up to its last whole fragment, which reads.
        EXPECT_EQ(outcome->error, *outcome->failure);
        ASSERT_TRUE(kept && kept->firstVideoTrack) << outcome->saved;
        EXPECT_GE(kept->firstVideoTrack->frameCount, 25);
        EXPECT_EQ(kept->audioTrackCount, 1);
        // Said as the fragment after the kept ones was cut (a second on), and no frame is wanted after it.
        // (The encoder holds a few frames back: the last fragment that fit ends that much before its cut.)
        const double keptUntil = kept->firstVideoTrack->packets.back().presentationSeconds;
        EXPECT_LE(outcome->failedAt, keptUntil + plat::VideoWriter::kFragmentSeconds + 0.5);
        EXPECT_EQ(outcome->framesAfter, 0);
        if (const auto errors = plat::testing::ffmpegErrors(outcome->saved); errors && !c.fullFileSystem) {
            EXPECT_EQ(*errors, "");
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path() != outcome->saved) ADD_FAILURE() << "left " << entry.path();
        }
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace screenrecorderfailuretests
