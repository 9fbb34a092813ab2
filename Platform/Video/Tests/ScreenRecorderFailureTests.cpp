// A recording whose file cannot be written on (a full file system, a file size limit): it says so while it
// runs, within about a fragment of the failure, stops taking frames, and keeps what it wrote as a file
// that plays, its picture and sound ending together. And a recording whose folder is replaced by a link
// as it runs: it is placed in the folder it began in.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/SoundPlacement.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Tests/Support/ChildProcess.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/FileSizeLimit.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <string_view>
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

struct Recording {
    double framesPerSecond = 25;
    int width = 160, height = 120;
    double seconds = 30;                       // the longest it runs without a failure
    std::function<void(double time)> atFrame;  // before each frame is shown
};

// Noise frames (no encoder fits them in less) at the rate asked of the recording's clock, with the game's
// sound, until the failure is said or the time asked has passed; then the stop.
Outcome recordUntilItFails(const std::filesystem::path& folder, const Recording& how = {}) {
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
    for (int i = 0; i < std::lround(how.framesPerSecond * how.seconds); ++i) {
        const double time = i / how.framesPerSecond;
        if (how.atFrame) how.atFrame(time);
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
        plat::Image frame(how.width, how.height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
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

// Where a kept recording's picture and sound end; both end together, within a tick of the grid and an AAC
// frame of the track's rate.
std::pair<double, double> expectTracksEndTogether(const std::filesystem::path& file, int sampleRate) {
    const double picture = plat::testing::trackEnd(file, AVMEDIA_TYPE_VIDEO);
    const double sound = plat::testing::trackEnd(file, AVMEDIA_TYPE_AUDIO);
    EXPECT_LE(sound, picture + 1024.0 / sampleRate + 0.001) << "sound past the picture";
    EXPECT_LE(picture, sound + 1.0 / 60 + 0.001) << "picture past the sound";
    return {picture, sound};
}

// Records noise into a folder that has room for about three seconds of it, on a file system of that size
// or under a file size limit of it, and checks what the failure said and kept.
void checkWhatAFailureSaysAndKeeps(bool fullFileSystem) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    constexpr size_t kRoom = 3 << 20;  // about three seconds of noise
    const char* const reason = fullFileSystem ? "No space left on device" : "File too large";
    const auto folder = std::filesystem::path(::testing::TempDir()) / "screen-recorder-failure";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::optional<Outcome> outcome;
    std::optional<plat::VideoFileProbe> kept;
    if (fullFileSystem) {
        SmallFileSystem small(folder, kRoom);
        if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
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
    EXPECT_NE(outcome->failure->find(reason), std::string::npos) << *outcome->failure;
    // The stop names what was kept: the recording up to its last whole fragment, which reads.
    EXPECT_EQ(outcome->error, *outcome->failure);
    ASSERT_TRUE(kept && kept->firstVideoTrack) << outcome->saved;
    EXPECT_GE(kept->firstVideoTrack->frameCount, 25);
    EXPECT_EQ(kept->audioTrackCount, 1);
    // Said as the fragment after the kept ones was cut (a second on), and no frame is wanted after it.
    // (The encoder holds a few frames back, and the sound is laid half a second behind its time, to
    // see whether it comes late: the last fragment that fit ends where the later of the two tracks
    // has reached, that much before its cut.)
    const double keptUntil = kept->firstVideoTrack->packets.back().presentationSeconds;
    std::printf("failure said %.2f s after the last kept frame\n", outcome->failedAt - keptUntil);
    EXPECT_LE(outcome->failedAt, keptUntil + plat::VideoWriter::kFragmentSeconds + 0.5 + plat::SoundPlacement::kLookAheadSeconds);
    EXPECT_EQ(outcome->framesAfter, 0);
    if (const auto errors = plat::testing::ffmpegErrors(outcome->saved); errors && !fullFileSystem) {
        EXPECT_EQ(*errors, "");
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path() != outcome->saved) ADD_FAILURE() << "left " << entry.path();
    }
    std::filesystem::remove_all(folder);
}

TEST(ScreenRecorderFailure, SaysAtOnceAndKeepsWhatItWrotePastAFileSizeLimit) { checkWhatAFailureSaysAndKeeps(false); }

// A suite of its own, with a CTest entry of its own: without root it shows there as skipped.
TEST(ScreenRecorderFailureOnAFullFileSystem, SaysAtOnceAndKeepsWhatItWrote) { checkWhatAFailureSaysAndKeeps(true); }

// At a frame a second or a few (a loaded machine) the sound goes on between frames: what a failure keeps
// still ends its picture and its sound together, within a packet of either (a tick of the grid, an AAC
// frame).
TEST(ScreenRecorderFailure, AKeptFileEndsItsPictureAndSoundTogetherAtLowFrameRates) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    for (const double framesPerSecond : {1.0, 2.0, 5.0}) {
        SCOPED_TRACE(std::to_string(framesPerSecond) + " frames a second");
        const auto folder = std::filesystem::path(::testing::TempDir()) / "screen-recorder-slow-failure";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Outcome outcome;
        {
            const vellamtest::FileSizeLimit limit(3 << 20);
            outcome = recordUntilItFails(folder, {.framesPerSecond = framesPerSecond, .width = 480, .height = 360, .seconds = 60, .atFrame = {}});
        }
        ASSERT_TRUE(outcome.failure) << "never said";
        ASSERT_FALSE(outcome.saved.empty()) << outcome.error;
        const auto [picture, sound] = expectTracksEndTogether(outcome.saved, 44100);
        std::printf("%.0f frames a second: the kept picture ends at %.3f s, the sound at %.3f s\n", framesPerSecond, picture, sound);
        EXPECT_GT(picture, 2.0);
        std::filesystem::remove_all(folder);
    }
}

// ---- What is on the disk as a recording goes, and what a kill keeps -------------------------------------

// A loaded machine's recording: a frame a second of the recording's clock, which moves a tenth of a
// second at a time, with the game's sound or a microphone alone (16 kHz, which gives only when asked).
class SlowRecording {
public:
    SlowRecording(const std::filesystem::path& folder, bool microphone)
        : microphone_(microphone), recorder_(std::chrono::seconds(10), [this] { return base_ + std::chrono::microseconds(now_.load()); }) {
        if (microphone) {
            recorder_.setMicrophoneTrack(16000);
        } else {
            recorder_.setGameSound(&output_.mixer());
        }
        std::atomic<int> said{0};
        recorder_.startRecording(folder, [&](const std::string& error) { said = error.empty() ? 1 : 2; });
        while (said == 0) std::this_thread::sleep_for(1ms);
        started_ = said == 1;
    }
    bool started() const { return started_; }
    // The clock to `step` tenths of a second: the game's sound rendered up to then (or a tenth of a
    // second from the microphone, when it gives), a frame on each whole second, and the worker given a
    // moment to take the sound.
    void advance(int step, bool microphoneGives = true) {
        const double time = step / 10.0;
        now_ = std::llround(time * 1e6);
        if (microphone_ && step > 0 && microphoneGives) recorder_.appendMicrophone(std::vector<int16_t>(1600, 1000));
        for (; !microphone_ && double(rendered_) / 44100 < time; rendered_ += 1024) {
            output_.renderFrames(1024, base_ + std::chrono::microseconds(std::llround(double(rendered_) / 44100 * 1e6)));
        }
        if (step % 10 == 0) {
            plat::Image frame(160, 90, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
            for (size_t b = 0; b < frame.pixels.size(); ++b) frame.pixels[b] = uint8_t(b * 7 + size_t(step));
            recorder_.appendFrame(std::move(frame), base_ + std::chrono::microseconds(now_.load()));
        }
        std::this_thread::sleep_for(25ms);  // past the worker's sound step
        std::atomic<bool> reached{false};
        recorder_.startRecording({}, [&](const std::string&) { reached = true; });
        while (!reached) std::this_thread::sleep_for(100us);
    }

private:
    const bool microphone_;
    plat::NullAudioOutput output_{plat::NullAudioOutput::Clock::manual, {}, 0};
    const Clock::time_point base_ = Clock::now();
    std::atomic<int64_t> now_{0};
    int64_t rendered_ = 0;
    plat::ScreenRecorder recorder_;
    bool started_ = false;
};

// Twelve seconds of a slow recording with the game's sound, or a microphone alone that stops giving
// anything four seconds in (unplugged): the file on the disk holds, in its whole fragments, all but the
// last two seconds and a half of both tracks, which end together.
TEST(ScreenRecorderOnDisk, WhatWasRecordedIsOnTheDiskWithinTwoSecondsBothTracksEndingTogether) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    constexpr double kRecorded = 12, kMicrophoneStops = 4;
    for (const bool microphone : {false, true}) {
        SCOPED_TRACE(microphone ? "a microphone alone that stops" : "the game's sound");
        const vellamtest::ScratchFolder scratch("recording_on_disk");
        const auto folder = scratch / "clips";
        std::filesystem::create_directories(folder);
        SlowRecording recording(folder, microphone);
        ASSERT_TRUE(recording.started());
        for (int step = 0; step <= std::lround(kRecorded * 10); ++step) recording.advance(step, step <= kMicrophoneStops * 10);
        // The hidden file as it is now, cut to its whole fragments (as a kill would leave it to be kept).
        std::optional<std::vector<uint8_t>> bytes;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) bytes = plat::readFileBytes(entry.path());
        ASSERT_TRUE(bytes) << "nothing on the disk";
        bytes->resize(size_t(plat::wholeFragmentBytes(*bytes)));
        const auto copy = scratch / "on-disk.mp4";
        plat::writeFileInPlace(copy, *bytes);
        const auto [picture, sound] = expectTracksEndTogether(copy, microphone ? 16000 : 44100);
        std::printf("%s, %.1f s recorded: on the disk the picture to %.3f s, the sound to %.3f s\n",
                    microphone ? "a microphone alone that stops" : "the game's sound", kRecorded, picture, sound);
        EXPECT_GE(picture, kRecorded - 2.5);
        EXPECT_GE(sound, kRecorded - 2.5);
    }
}

constexpr const char* kKilledChildFolder = "VELLAM_KILLED_RECORDING_FOLDER";
constexpr const char* kKilledTest = "ScreenRecorderKilled.WhatItRecordedUpToTwoSecondsBeforeTheKillIsKeptBothTracksEndingTogether";
constexpr double kKilledAfter = 15;

// The child: a slow recording with the game's sound that says "recorded" once kKilledAfter seconds are
// recorded, and goes on until it is killed.
[[noreturn]] void recordSlowlyUntilKilled(const std::filesystem::path& folder) {
    SlowRecording recording(folder, false);
    if (!recording.started()) std::_Exit(3);
    for (int step = 0;; ++step) {
        recording.advance(step);
        if (step == std::lround(kKilledAfter * 10)) {
            std::printf("recorded\n");
            std::fflush(stdout);
        }
    }
}

// A recording at a frame a second, killed (SIGKILL, as a crash or the OOM killer ends it) once it has
// recorded kKilledAfter seconds; the next look at its folder keeps what it left. That holds all but the
// last two seconds and a half in both tracks, which end together (within a tick of the grid and an AAC
// frame).
TEST(ScreenRecorderKilled, WhatItRecordedUpToTwoSecondsBeforeTheKillIsKeptBothTracksEndingTogether) {
    if (const char* folder = std::getenv(kKilledChildFolder)) recordSlowlyUntilKilled(folder);
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("killed_recording");
    const auto folder = scratch.path();
    auto child = testsupport::spawnChild({"/proc/self/exe", std::string("--gtest_filter=") + kKilledTest},
                                         {std::string(kKilledChildFolder) + "=" + folder.string()});
    ASSERT_GT(child.pid, 0) << "cannot start the recording child";
    ASSERT_TRUE(testsupport::killOnceSaid(child, "recorded\n", 120s)) << "the child never recorded: " << child.output;
    // Long unchanged, as the next start finds it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    const auto settled = plat::keepRecordingLeftovers(folder, [](auto) { return std::string("killed.mp4"); });
    ASSERT_EQ(settled.size(), 1u);
    ASSERT_FALSE(settled[0].saved.empty()) << "nothing kept";
    const auto [picture, sound] = expectTracksEndTogether(settled[0].saved, 44100);
    std::printf("killed after %.1f s: the kept picture ends at %.3f s, the sound at %.3f s\n", kKilledAfter, picture, sound);
    EXPECT_GE(picture, kKilledAfter - 2.5);
    EXPECT_GE(sound, kKilledAfter - 2.5);
    if (const auto errors = plat::testing::ffmpegErrors(settled[0].saved)) {
        EXPECT_EQ(*errors, "") << "it plays to its end";
    }
}

// The recording's folder moved away and a link to another folder put at its name while it runs: the
// recording is placed, under the stop's name, in the folder it began in, whether it ends as asked or
// after a failure; nothing reaches through the link and nothing else is left. A file that has the stop's
// name already is kept, and the recording gets a numbered name beside it.
TEST(ScreenRecorderPlacement, TheRecordingStaysInTheFolderItBeganInAndReplacesNothing) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    struct Case {
        const char* name;
        bool failing, swapped, nameTaken;
        const char* savedAs;
    };
    const Case cases[] = {
        {"stopped as asked, the folder replaced by a link", false, true, false, "failed.mp4"},
        {"kept after a failure, the folder replaced by a link", true, true, false, "failed.mp4"},
        {"stopped as asked, its name taken", false, false, true, "failed_2.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = std::filesystem::path(::testing::TempDir()) / "screen-recorder-placement";
        std::filesystem::remove_all(base);
        const auto folder = base / "Recordings", moved = base / "moved", outside = base / "outside";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(outside);
        if (c.nameTaken) plat::writeFileAtomically(folder / "failed.mp4", std::string_view("earlier"));
        bool swapped = false;
        Recording how{.seconds = c.failing ? 30.0 : 2.0, .atFrame = [&](double time) {
                          // Once the first frame has opened the file.
                          if (!c.swapped || swapped || time < 0.5) return;
                          std::filesystem::rename(folder, moved);
                          std::filesystem::create_directory_symlink(outside, folder);
                          swapped = true;
                      }};
        Outcome outcome;
        if (c.failing) {
            const vellamtest::FileSizeLimit limit(3 << 20);
            outcome = recordUntilItFails(folder, how);
        } else {
            outcome = recordUntilItFails(folder, how);
        }
        EXPECT_EQ(swapped, c.swapped);
        EXPECT_EQ(bool(outcome.failure), c.failing);
        EXPECT_EQ(outcome.error, outcome.failure.value_or(""));
        EXPECT_EQ(outcome.saved.filename(), c.savedAs);
        const auto placedIn = c.swapped ? moved : folder;
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(placedIn)) left.insert(entry.path().filename().string());
        const std::set<std::string> expected = c.nameTaken ? std::set<std::string>{"failed.mp4", c.savedAs} : std::set<std::string>{c.savedAs};
        EXPECT_EQ(left, expected);
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << "written through the link";
        if (c.nameTaken) {
            EXPECT_EQ(plat::readFileBytes(placedIn / "failed.mp4"), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
        }
        const auto kept = plat::probeVideoFile(placedIn / c.savedAs);
        EXPECT_TRUE(kept && kept->firstVideoTrack && kept->firstVideoTrack->frameCount >= 10);
        std::filesystem::remove_all(base);
    }
}

// The stop's last step failing, as on a share without the no-replace rename or links, or one that refuses
// every move, or a disk whose sync fails: the recording is placed all the same where the share lets it be
// renamed, and otherwise it stays, unlocked, under its hidden name, which the stop names, and the next
// look at the folder saves it. Never is it removed.
TEST(ScreenRecorderPlacement, AFailedLastStepNeverRemovesTheRecording) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    struct Case {
        const char* name;
        std::vector<testsupport::FileStepFailure> failures;
        bool failing;  // kept after a failure as it went
        bool placed;
    };
    const Case cases[] = {
        {"a share without the no-replace rename or links", testsupport::shareWithoutNoReplaceRenameOrLinks(), false, true},
        {"no move at all", testsupport::noMoveAtAll(), false, false},
        {"a failed sync", testsupport::failedSync(), false, false},
        {"kept after a failure, no move at all", testsupport::noMoveAtAll(), true, false},
        {"kept after a failure, its cut refused", {{plat::filesteps::Step::truncate, EIO}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = std::filesystem::path(::testing::TempDir()) / "screen-recorder-last-step";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Outcome outcome;
        {
            const testsupport::FailedFileSteps failing(c.failures);
            if (c.failing) {
                const vellamtest::FileSizeLimit limit(3 << 20);
                outcome = recordUntilItFails(folder);
            } else {
                Recording briefly;
                briefly.seconds = 2.0;
                outcome = recordUntilItFails(folder, briefly);
            }
        }
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename().string());
        ASSERT_EQ(left.size(), 1u) << "the recording is there, alone";
        if (c.placed) {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.saved, folder / "failed.mp4");
        } else {
            EXPECT_NE(outcome.error, "") << "the failure is said";
            EXPECT_EQ(outcome.saved.parent_path(), folder);
            EXPECT_TRUE(plat::isRecordingLeftoverName(outcome.saved.filename().string())) << outcome.saved;
            EXPECT_EQ(*left.begin(), outcome.saved.filename().string());
            if (std::string_view(c.name) == "a failed sync") {
                // Said of the file as it stands, not of the name it never took.
                EXPECT_NE(outcome.error.find("cannot sync " + outcome.saved.string()), std::string::npos) << outcome.error;
                EXPECT_EQ(outcome.error.find("failed.mp4"), std::string::npos) << outcome.error;
            }
            // The next look at the folder, once its writer is seen gone, saves it under a visible name.
            const timespec aMinuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, outcome.saved.c_str(), aMinuteAgo, 0), 0);
            const auto settled = plat::keepRecordingLeftovers(folder, [](auto) { return std::string("found.mp4"); });
            ASSERT_EQ(settled.size(), 1u);
            EXPECT_EQ(settled[0].saved, folder / "found.mp4");
        }
        const auto saved = c.placed ? outcome.saved : folder / "found.mp4";
        const auto kept = plat::probeVideoFile(saved);
        EXPECT_TRUE(kept && kept->firstVideoTrack && kept->firstVideoTrack->frameCount >= 10) << saved;
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace screenrecorderfailuretests
