// The recording's sound on the picture's clock: a game that stalls (the whole process stopped and
// continued, or its mix alone), and a mix whose clock runs slow or fast.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace screenrecorderclocktests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kLowHertz = 440, kHighHertz = 2000;
constexpr float kLevel = 0.4f;

template <class Flag>
bool waitFor(Flag&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
}

std::shared_ptr<plat::PcmBuffer> tone(plat::AudioFormat format, double hertz) {
    const auto frames = static_cast<uint32_t>(format.sampleRate);
    auto buffer = plat::PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = kLevel * static_cast<float>(std::sin(2 * 3.14159265358979 * hertz * i / format.sampleRate));
        for (uint32_t c = 0; c < format.channelCount; ++c) buffer->channelData(c)[i] = v;
    }
    buffer->setFrameLength(frames);
    return buffer;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The game's sound: a low tone that turns high when asked, in a mix that a device pulls.
class GameSound {
public:
    explicit GameSound(plat::AudioFormat format = {}) : output_(plat::NullAudioOutput::Clock::manual, format, 0) {
        low_ = output_.mixer().makePlayerNode(output_.mixer().outputFormat());
        high_ = output_.mixer().makePlayerNode(output_.mixer().outputFormat());
        EXPECT_TRUE(low_->scheduleBuffer(tone(output_.mixer().outputFormat(), kLowHertz), true));
        EXPECT_TRUE(high_->scheduleBuffer(tone(output_.mixer().outputFormat(), kHighHertz), true));
        low_->play();
    }
    plat::NullAudioOutput& output() { return output_; }
    plat::AudioMixer& mixer() { return output_.mixer(); }
    // From the next frame rendered on.
    void raise() {
        low_->stop();
        high_->play();
    }

private:
    plat::NullAudioOutput output_;
    std::unique_ptr<plat::AudioPlayerNode> low_, high_;
};

// What a written recording holds, in seconds of its time.
struct Heard {
    double pictureEnd = 0;  // the last frame's end
    double soundEnd = 0;    // the last sample's end
    std::optional<double> highFrom;
    plat::testing::DecodedSound sound;

    double aacFrame() const { return 1024.0 / sound.sampleRate; }
    double level(double hertz, double from, double until) const {
        return sound.toneAmplitude(hertz, size_t(from * sound.sampleRate), size_t((until - from) * sound.sampleRate));
    }
};

// The high tone is looked for from `from` on.
std::optional<Heard> listen(const std::filesystem::path& path, double from = 0) {
    const auto probe = plat::probeVideoFile(path);
    auto sound = plat::testing::decodedSound(path);
    if (!probe || !probe->firstVideoTrack || probe->firstVideoTrack->packets.empty() || !sound) return std::nullopt;
    Heard heard;
    heard.pictureEnd = plat::testing::trackEnd(path, AVMEDIA_TYPE_VIDEO);
    heard.soundEnd = plat::testing::trackEnd(path, AVMEDIA_TYPE_AUDIO);
    const size_t window = size_t(sound->sampleRate) / 200;  // 5 ms
    for (size_t at = size_t(from * sound->sampleRate) / window * window; at + window <= sound->mono.size(); at += window) {
        if (sound->toneAmplitude(kHighHertz, at, window) >= kLevel / 2) {
            heard.highFrom = double(at) / sound->sampleRate;
            break;
        }
    }
    heard.sound = std::move(*sound);
    return heard;
}

// Of this process alone (a run beside it keeps its own), unless shared with a death test's child.
std::filesystem::path freshFolder(const std::string& name, bool shared = false) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / (shared ? name : name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Starts a recording in `folder`; false when it has not started within the wait.
bool started(plat::ScreenRecorder& recorder, const std::filesystem::path& folder) {
    std::atomic<bool> done{false};
    recorder.startRecording(folder, [&](const std::string&) { done = true; });
    return waitFor([&] { return done.load(); });
}

// Waits until the recorder's worker has handled all that was asked of it before (a start while one runs
// is refused, and says so in its turn).
void settled(plat::ScreenRecorder& recorder) {
    std::atomic<bool> reached{false};
    recorder.startRecording({}, [&](const std::string&) { reached = true; });
    EXPECT_TRUE(waitFor([&] { return reached.load(); }));
}

// ---- A game that stalls ------------------------------------------------------------------------------

enum class Stall { processStopped, mixStalled };

// What happened, in seconds from the recording's start.
struct Played {
    std::filesystem::path saved;
    double stallFrom = 0, stallUntil = 0, raisedAt = 0;
};

// A game as it runs on the real clock: a device thread pulls the mix in blocks of 1024 frames as time
// passes (late by less than 0.4 s it catches up, as a device's buffer covers a busy machine's
// late wake-ups; after a longer stall it goes on from then, as a device that underran does) and frames are shown at 25
// a second from 0.3 s on (the first present after the start comes late, as on a busy machine: the sound
// has not reached it when the first fragment is due). Six tenths of a second in, the game stalls for 2 s:
// the whole process is stopped (a helper process continues it) or the device alone pulls nothing; 0.8 s
// after the stall the tone turns high, and the recording stops a second later.
Played playWithAStall(const std::filesystem::path& folder, Stall stall) {
    GameSound game;
    // The steady clock; its first reading is the recording's start.
    std::atomic<bool> read{false};
    Clock::time_point startedAt;
    plat::ScreenRecorder recorder(plat::ScreenRecorder::kGameSoundHold, [&] {
        const auto now = Clock::now();
        if (!read.exchange(true)) startedAt = now;
        return now;
    });
    recorder.setGameSound(&game.mixer());
    Played played;
    std::atomic<bool> started{false};
    recorder.startRecording(folder, [&](const std::string& error) {
        EXPECT_EQ(error, "");
        started = true;
    });
    if (!waitFor([&] { return started.load(); })) return played;

    std::atomic<bool> done{false}, raiseWanted{false};
    std::atomic<int64_t> pausedUntil{0}, raisedAt{0};
    std::thread device([&] {
        const auto block = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1024 / game.mixer().outputFormat().sampleRate));
        auto due = Clock::now();
        while (!done) {
            due += block;
            std::this_thread::sleep_until(due);
            const auto now = Clock::now();
            if (now > due + 400ms) due = now;  // stopped for a while: on from now (late by less: caught up)
            if (now.time_since_epoch().count() < pausedUntil.load()) {
                due = now;
                continue;
            }
            if (raiseWanted && raisedAt.load() == 0) {
                game.raise();
                // The block's own time: one pulled late (a busy machine woke this thread late) belongs where
                // its schedule puts it, as the blocks pulled on time after it say.
                raisedAt = due.time_since_epoch().count();
            }
            game.output().renderFrames(1024);
        }
    });
    const auto runFrames = [&](Clock::duration length) {
        const auto until = Clock::now() + length;
        while (Clock::now() < until) {
            recorder.appendFrame(plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque), Clock::now());
            std::this_thread::sleep_for(40ms);
        }
    };
    std::this_thread::sleep_until(startedAt + 300ms);
    runFrames(startedAt + 600ms - Clock::now());
    played.stallFrom = seconds(Clock::now() - startedAt);
    if (stall == Stall::processStopped) {
        // Every thread stops at once, as on a machine that hangs or sleeps; a helper continues the process.
        const pid_t self = ::getpid();
        const pid_t helper = ::fork();
        if (helper == 0) {
            const timespec wait{2, 0};
            ::nanosleep(&wait, nullptr);
            ::kill(self, SIGCONT);
            ::_exit(0);
        }
        ::raise(SIGSTOP);
        ::waitpid(helper, nullptr, 0);
    } else {
        pausedUntil = (Clock::now() + 2s).time_since_epoch().count();
        runFrames(2s);
    }
    played.stallUntil = seconds(Clock::now() - startedAt);
    runFrames(800ms);
    raiseWanted = true;
    runFrames(1000ms);
    done = true;
    device.join();
    played.raisedAt = seconds(Clock::time_point(Clock::duration(raisedAt.load())) - startedAt);
    std::atomic<bool> stopped{false};
    recorder.stopRecording("stall.mp4", [&](const std::string& error, const std::filesystem::path& saved) {
        EXPECT_EQ(error, "");
        played.saved = saved;
        stopped = true;
    });
    waitFor([&] { return stopped.load(); });
    return played;
}

// After the stall the sound is where its time says (within an AAC frame), the stall itself is silent, and
// the sound ends with the picture; the file reads and converts without an error.
void expectInTime(const Played& played) {
    ASSERT_FALSE(played.saved.empty());
    const auto heard = listen(played.saved);
    ASSERT_TRUE(heard);
    ASSERT_TRUE(heard->highFrom);
    // The high tone starts with the block due when it was raised; the 5 ms window finds it that late.
    EXPECT_NEAR(*heard->highFrom, played.raisedAt, heard->aacFrame()) << "raised at " << played.raisedAt;
    EXPECT_NEAR(heard->soundEnd, heard->pictureEnd, heard->aacFrame());
    EXPECT_LT(heard->level(kLowHertz, played.stallFrom + 0.3, played.stallUntil - 0.3), 0.02);
    EXPECT_NEAR(heard->level(kLowHertz, played.stallUntil + 0.1, played.raisedAt - 0.1), kLevel, 0.06);
    if (const auto errors = plat::testing::ffmpegErrors(played.saved)) {
        EXPECT_EQ(*errors, "");
    } else {
        std::printf("not read by ffmpeg: there is no ffmpeg program\n");
    }
}

TEST(ScreenRecorderStall, TheSoundKeepsThePicturesClockWhenTheMixAloneStalls) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const auto folder = freshFolder("screen-recorder-mix-stall");
    expectInTime(playWithAStall(folder, Stall::mixStalled));
    std::filesystem::remove_all(folder);
}

// In a child process, which stops itself whole; this process listens to what it recorded.
TEST(ScreenRecorderStallDeathTest, TheSoundKeepsThePicturesClockWhenTheProcessIsStopped) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto folder = freshFolder("screen-recorder-process-stall", true);
    const auto times = folder / "times.txt";
    EXPECT_EXIT(
        {
            const Played played = playWithAStall(folder, Stall::processStopped);
            std::ofstream(times) << played.saved.string() << "\n" << played.stallFrom << " " << played.stallUntil << " " << played.raisedAt << "\n";
            std::fflush(nullptr);
            ::_exit(played.saved.empty() || ::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    Played played;
    std::string saved;
    std::ifstream in(times);
    ASSERT_TRUE(std::getline(in, saved));
    played.saved = saved;
    in >> played.stallFrom >> played.stallUntil >> played.raisedAt;
    EXPECT_GT(played.stallUntil - played.stallFrom, 1.9);  // it was stopped
    expectInTime(played);
    std::filesystem::remove_all(folder);
}

// ---- A stop while the worker is behind --------------------------------------------------------------

// A recording with the game's sound on a clock the test moves, whose worker can be held back (a busy
// machine): its clock keeps it waiting.
class HeldBackRecording {
public:
    HeldBackRecording()
        : recorder_(std::chrono::seconds(60), [this] {
              // Only the worker (the one other thread that reads it) is kept waiting.
              while (holding_ && std::this_thread::get_id() != test_) {
                  held_ = true;
                  std::this_thread::sleep_for(1ms);
              }
              return base_ + std::chrono::microseconds(now_.load());
          }) {
        recorder_.setGameSound(&game_.mixer());
    }
    plat::ScreenRecorder& recorder() { return recorder_; }
    Clock::time_point at(double time) const { return base_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time)); }
    // The mix rendered up to `time`, stamped on the clock.
    void renderUntil(double time) {
        const double rate = game_.mixer().outputFormat().sampleRate;
        for (; double(rendered_) / rate < time; rendered_ += 1024) game_.output().renderFrames(1024, at(double(rendered_) / rate));
    }
    // The mix rendered up to `time`, and the clock there.
    void moveTo(double time) {
        renderUntil(time);
        now_ = std::llround(time * 1e6);
    }
    bool holdWorker() {
        holding_ = true;
        return waitFor([&] { return held_.load(); });
    }
    void letWorkerGo() { holding_ = false; }
    bool holding() const { return holding_; }

private:
    GameSound game_;
    const Clock::time_point base_ = Clock::now();
    std::atomic<int64_t> now_{0};  // microseconds of the recording's time
    std::atomic<bool> holding_{false}, held_{false};
    const std::thread::id test_ = std::this_thread::get_id();
    int64_t rendered_ = 0;
    plat::ScreenRecorder recorder_;
};

// A busy machine: the recorder's worker is held (its clock keeps it waiting) while the game shows its last
// frames, the stop comes and the mix renders on for a second after it. Let go, the worker finds in the
// tap the sound rendered after the stop, and a clock long past it: both tracks still end at the stop,
// within a frame of the grid.
TEST(ScreenRecorderStop, BothTracksEndAtTheStopWhenTheWorkerIsBehind) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const auto folder = freshFolder("screen-recorder-behind");
    HeldBackRecording recording;
    plat::ScreenRecorder& recorder = recording.recorder();
    ASSERT_TRUE(started(recorder, folder));
    const auto settle = [&] { settled(recorder); };
    constexpr double kFramesPerSecond = 30, kHeldAt = 2.0, kStop = 2.1, kRenderedAfter = 1.0;
    int frame = 0;
    const auto show = [&](double until, bool settled) {
        for (; frame / kFramesPerSecond < until; ++frame) {
            const double time = frame / kFramesPerSecond;
            recording.moveTo(time);
            recorder.appendFrame(plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque), recording.at(time));
            if (settled) settle();
        }
    };
    show(kHeldAt, true);
    ASSERT_TRUE(recording.holdWorker());
    show(kStop, false);
    recording.moveTo(kStop);
    std::atomic<bool> stopped{false};
    std::filesystem::path saved;
    recorder.stopRecording("behind.mp4", [&](const std::string& error, const std::filesystem::path& path) {
        EXPECT_EQ(error, "");
        saved = path;
        stopped = true;
    });
    recording.moveTo(kStop + kRenderedAfter);
    recording.letWorkerGo();
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
    ASSERT_FALSE(saved.empty());
    constexpr double kFrame = 1.0 / 60;  // of the recording's grid
    EXPECT_NEAR(plat::testing::trackEnd(saved, AVMEDIA_TYPE_VIDEO), kStop, kFrame);
    EXPECT_NEAR(plat::testing::trackEnd(saved, AVMEDIA_TYPE_AUDIO), kStop, kFrame);
    std::filesystem::remove_all(folder);
}

// Every frame the game drew before its stop is in the file, the last one lasting until the stop (at most a
// frame time after it was drawn), as the game meets it: the present step promises each frame as it draws
// it and hands it in as the GPU completes it, three frames later (a slow machine draws few frames a
// second, and a loaded one completes them late), so that STOP comes with three frames still on their
// way. With the game's sound; the recording's worker on time, or held back (a loaded machine: it is let
// go once the stop and the last frames have been handed in).
TEST(ScreenRecorderStop, EveryFrameDrawnBeforeTheStopIsInTheFileAndTheLastLastsUntilIt) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    struct Case {
        double framesPerSecond;
        bool workerHeld;
    };
    for (const Case c : {Case{7, false}, Case{7, true}, Case{2, false}, Case{2, true}, Case{1, false}, Case{1, true}}) {
        SCOPED_TRACE(std::to_string(c.framesPerSecond) + " frames a second" + (c.workerHeld ? ", the worker held back" : ""));
        const auto folder = freshFolder("screen-recorder-last-frames");
        HeldBackRecording recording;
        plat::ScreenRecorder& recorder = recording.recorder();
        ASSERT_TRUE(started(recorder, folder));
        constexpr int kInFlight = 3, kFrames = 12;
        std::vector<double> drawn;
        size_t handedIn = 0;
        const auto handIn = [&] {
            recorder.appendFrame(plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque), recording.at(drawn[handedIn]));
            ++handedIn;
        };
        for (int i = 0; i < kFrames; ++i) {
            const double time = i / c.framesPerSecond;
            recording.moveTo(time);
            if (c.workerHeld && i == kFrames - kInFlight) {
                ASSERT_TRUE(recording.holdWorker());
            }
            ASSERT_TRUE(recorder.promiseFrame());
            drawn.push_back(time);
            if (drawn.size() > kInFlight) handIn();
            if (!recording.holding()) settled(recorder);
        }
        // STOP half a frame time after the last frame was drawn, its last three frames still on their way.
        const double stop = drawn.back() + 0.5 / c.framesPerSecond;
        recording.moveTo(stop);
        std::atomic<bool> stopped{false};
        std::filesystem::path saved;
        recorder.stopRecording("last-frames.mp4", [&](const std::string& error, const std::filesystem::path& path) {
            EXPECT_EQ(error, "");
            saved = path;
            stopped = true;
        });
        if (!c.workerHeld) std::this_thread::sleep_for(50ms);  // the stop is handled meanwhile, unless it waits
        while (handedIn < drawn.size()) handIn();
        recording.letWorkerGo();
        ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(recorder.framesDropped(), 0);
        const auto probe = plat::probeVideoFile(saved);
        ASSERT_TRUE(probe && probe->firstVideoTrack);
        const auto& packets = probe->firstVideoTrack->packets;
        constexpr double kTick = 1.0 / 60;  // of the recording's grid
        for (const double time : drawn) {
            EXPECT_TRUE(std::any_of(packets.begin(), packets.end(), [&](const plat::VideoPacketProbe& p) {
                return std::abs(p.presentationSeconds - time) < kTick / 2;
            })) << "the frame drawn at " << time << " s is missing";
        }
        const double pictureEnd = plat::testing::trackEnd(saved, AVMEDIA_TYPE_VIDEO);
        std::printf("%.0f frames a second%s: the last frame at %.3f s, the picture ends at %.3f s, the sound at %.3f s (stop at %.3f s)\n",
                    c.framesPerSecond, c.workerHeld ? ", held" : "", packets.back().presentationSeconds, pictureEnd,
                    plat::testing::trackEnd(saved, AVMEDIA_TYPE_AUDIO), stop);
        EXPECT_NEAR(packets.back().presentationSeconds, drawn.back(), kTick / 2);
        EXPECT_NEAR(pictureEnd, stop, kTick);
        EXPECT_LE(pictureEnd - packets.back().presentationSeconds, 1 / c.framesPerSecond);
        EXPECT_NEAR(plat::testing::trackEnd(saved, AVMEDIA_TYPE_AUDIO), stop, kTick);
        std::filesystem::remove_all(folder);
    }
}

// ---- A mix whose clock runs slow or fast ---------------------------------------------------------------

// A minute of a recording's time, met in seconds (ten minutes of the sound's placement alone are met in
// SoundPlacementTests): the recorder, the frames and the mix's stamps on one clock the test moves. The mix (mono, which costs least to encode) renders 0.5 % more or fewer frames
// than that clock's time; frames come every two seconds. Ten seconds before the end the tone turns
// high: it is heard at its time, and the sound ends within 40 ms of the picture.
TEST(ScreenRecorderDrift, AMixRunningSlowOrFastEndsWithThePicture) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    for (const double speed : {0.995, 1.005}) {
        SCOPED_TRACE("the mix's clock at " + std::to_string(speed));
        const auto folder = freshFolder("screen-recorder-drift");
        GameSound game(plat::AudioFormat{44100, 1});
        const auto base = Clock::now();
        std::atomic<int64_t> now{0};  // microseconds of the recording's time
        const auto at = [&](double time) { return base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time)); };
        plat::ScreenRecorder recorder(std::chrono::seconds(60), [&] { return base + std::chrono::microseconds(now.load()); });
        recorder.setGameSound(&game.mixer());
        ASSERT_TRUE(started(recorder, folder));
        const auto settle = [&] { settled(recorder); };

        constexpr double kLength = 60, kRaiseAt = 50;
        const double rate = game.mixer().outputFormat().sampleRate * speed;  // frames a second of the clock
        int64_t rendered = 0;
        std::optional<double> raisedAt;
        for (int frame = 0; frame <= int(kLength / 2); ++frame) {
            const double time = frame * 2.0;
            while (double(rendered) / rate < time) {
                const double renderedAt = double(rendered) / rate;
                if (!raisedAt && renderedAt >= kRaiseAt) {
                    game.raise();
                    raisedAt = renderedAt;
                }
                game.output().renderFrames(1024, at(renderedAt));
                rendered += 1024;
            }
            now = std::llround(time * 1e6);
            recorder.appendFrame(plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque), at(time));
            settle();  // the frame queue never fills, and the worker drains the tap
        }
        now = std::llround((kLength + 0.5) * 1e6);
        while (double(rendered) / rate < kLength + 0.5) {
            game.output().renderFrames(1024, at(double(rendered) / rate));
            rendered += 1024;
        }
        std::atomic<bool> stopped{false};
        std::filesystem::path saved;
        recorder.stopRecording("drift.mp4", [&](const std::string& error, const std::filesystem::path& path) {
            EXPECT_EQ(error, "");
            saved = path;
            stopped = true;
        });
        ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
        const auto heard = listen(saved, kRaiseAt - 1);
        ASSERT_TRUE(heard);
        EXPECT_NEAR(heard->pictureEnd, kLength + 0.5, 0.001);
        EXPECT_NEAR(heard->soundEnd, heard->pictureEnd, 0.040);
        ASSERT_TRUE(heard->highFrom && raisedAt);
        // (The tone is found in windows of 5 ms: that much late at most.)
        EXPECT_NEAR(*heard->highFrom, *raisedAt, heard->aacFrame() + 0.005);
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace screenrecorderclocktests
