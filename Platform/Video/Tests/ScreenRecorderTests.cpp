// The screen recorder's sound: the game's own mix where no sound device is open, with the microphone
// laid over it when it has a track, decoded back from the movie and listened to.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace screenrecordertests {
namespace {

using namespace std::chrono_literals;

template <class Flag>
bool waitFor(Flag&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// One second of a steady tone, looped by a node until stopped.
std::shared_ptr<plat::PcmBuffer> tone(plat::AudioFormat format, double hertz, float amplitude) {
    const auto frames = static_cast<uint32_t>(format.sampleRate);
    auto buffer = plat::PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * hertz * i / format.sampleRate));
        for (uint32_t c = 0; c < format.channelCount; ++c) buffer->channelData(c)[i] = v;
    }
    buffer->setFrameLength(frames);
    return buffer;
}

TEST(ScreenRecorder, ARecordingCarriesTheGamesSoundWithoutASoundDeviceAndTheMicrophoneOverIt) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    constexpr double kGameHertz = 440, kMicrophoneHertz = 1250;
    struct Case {
        const char* name;
        bool microphone;
    };
    for (const Case& c : {Case{"game only", false}, Case{"game and microphone", true}}) {
        SCOPED_TRACE(c.name);
        const auto folder = std::filesystem::path(::testing::TempDir()) / "screen-recorder-sound";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);

        // What the shared output is on a machine without a sound device: the null output on its real-time clock.
        plat::NullAudioOutput output(plat::NullAudioOutput::Clock::realTime);
        auto node = output.mixer().makePlayerNode(output.mixer().outputFormat());
        ASSERT_TRUE(node->scheduleBuffer(tone(output.mixer().outputFormat(), kGameHertz, 0.4f), true));
        node->play();

        plat::ScreenRecorder recorder;
        recorder.setGameSound(&output.mixer());
        recorder.setMicrophoneTrack(c.microphone ? std::optional<int>(16000) : std::nullopt);
        std::atomic<bool> started{false};
        recorder.startRecording(folder, [&](const std::string& error) {
            EXPECT_EQ(error, "");
            started = true;
        });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));

        // A second and a half of frames at about 25 a second, as the present step hands them in, and the
        // microphone's 64 ms buffers beside them (never slower than it would capture them).
        std::vector<int16_t> microphone(1024);
        size_t phase = 0;
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < 1500ms) {
            plat::Image frame(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
            recorder.appendFrame(std::move(frame), std::chrono::steady_clock::now());
            for (auto& s : microphone) s = int16_t(12000 * std::sin(2 * 3.14159265358979 * kMicrophoneHertz * double(phase++) / 16000));
            recorder.appendMicrophone(microphone);
            std::this_thread::sleep_for(40ms);
        }
        std::atomic<bool> stopped{false};
        std::filesystem::path saved;
        recorder.stopRecording("sound.mp4", [&](const std::string& error, const std::filesystem::path& path) {
            EXPECT_EQ(error, "");
            saved = path;
            stopped = true;
        });
        ASSERT_TRUE(waitFor([&] { return stopped.load(); }));

        const auto probe = plat::probeVideoFile(saved);
        ASSERT_TRUE(probe);
        ASSERT_EQ(probe->audioTrackCount, 1);
        EXPECT_EQ(probe->firstAudioTrack->sampleRate, 44100);
        EXPECT_EQ(probe->firstAudioTrack->channels, 2);
        // The sound runs as long as the pictures, within the tap's pace and the last frame's length.
        EXPECT_NEAR(probe->firstAudioTrack->durationSeconds, probe->firstVideoTrack->durationSeconds, 0.3);

        const auto sound = plat::testing::decodedSound(saved);
        ASSERT_TRUE(sound);
        // Past the encoder's priming, a second of the game's tone at its level, and the microphone's tone at
        // its level (on both channels) only when it has a track.
        const size_t from = size_t(sound->sampleRate) / 10, count = size_t(sound->sampleRate);
        ASSERT_GE(sound->mono.size(), from + count);
        EXPECT_NEAR(sound->toneAmplitude(kGameHertz, from, count), 0.4, 0.06);
        const double microphoneLevel = sound->toneAmplitude(kMicrophoneHertz, from, count);
        if (c.microphone) {
            EXPECT_NEAR(microphoneLevel, 12000.0 / 32768, 0.08);
        } else {
            EXPECT_LT(microphoneLevel, 0.01);
        }
        std::filesystem::remove_all(folder);
    }
}

// A recording driven as the game drives one: frames handed in from the present step at a steady rate,
// and the game's mix rendered as a sound device pulls it, in step with the same clock (the take's own,
// which the recorder reads too, so every time is exact). The tap holds a quarter of a second here, so a
// recording of a second and a half meets a full tap many times over.
class Take {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kHold = 250ms;
    static constexpr double kLowHertz = 440, kHighHertz = 2000;
    static constexpr float kLevel = 0.4f;

    Take() : recorder_(kHold, [this] { return base_ + std::chrono::microseconds(now_.load()); }) {
        const plat::AudioFormat format = output_.mixer().outputFormat();
        low_ = output_.mixer().makePlayerNode(format);
        high_ = output_.mixer().makePlayerNode(format);
        EXPECT_TRUE(low_->scheduleBuffer(tone(format, kLowHertz, kLevel), true));
        EXPECT_TRUE(high_->scheduleBuffer(tone(format, kHighHertz, kLevel), true));
        low_->play();
        recorder_.setGameSound(&output_.mixer());
        recorder_.setMicrophoneTrack(std::nullopt);
    }

    // Starts the recording; the take's time 0 is its start.
    bool start(const std::filesystem::path& folder) {
        std::atomic<bool> started{false};
        recorder_.startRecording(folder, [&](const std::string& error) {
            EXPECT_EQ(error, "");
            started = true;
        });
        return waitFor([&] { return started.load(); });
    }
    Clock::time_point at(std::chrono::microseconds time) const { return base_ + time; }
    // The take's clock reads this time from now on.
    void advanceTo(std::chrono::microseconds time) { now_ = time.count(); }
    // The device pulls the mix up to this time of the take, each block stamped with its time.
    void soundUntil(std::chrono::microseconds time) {
        const double rate = output_.mixer().outputFormat().sampleRate;
        const auto until = static_cast<int64_t>(std::llround(std::chrono::duration<double>(time).count() * rate));
        while (rendered_ < until) {
            const auto frames = static_cast<uint32_t>(std::min<int64_t>(until - rendered_, 4096));
            output_.renderFrames(frames, base_ + std::chrono::microseconds(std::llround(double(rendered_) / rate * 1e6)));
            rendered_ += frames;
        }
    }
    // The game's sound turns from the low tone to the high one at the next frame the device pulls.
    void raiseTone() {
        low_->stop();
        high_->play();
    }
    void frame(std::chrono::microseconds time) {
        recorder_.appendFrame(plat::Image(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque), at(time));
    }
    // Holds the recorder's worker up for this long (a handler runs there): a machine too busy to encode.
    void stallRecorder(std::chrono::milliseconds stall) {
        recorder_.startRecording({}, [stall](const std::string&) { std::this_thread::sleep_for(stall); });
    }
    // Returns once the worker has taken everything handed in so far.
    void settle() {
        std::atomic<bool> reached{false};
        recorder_.startRecording({}, [&](const std::string&) { reached = true; });
        EXPECT_TRUE(waitFor([&] { return reached.load(); }));
    }
    std::filesystem::path stop(const std::string& name) {
        std::atomic<bool> stopped{false};
        std::filesystem::path saved;
        recorder_.stopRecording(name, [&](const std::string& error, const std::filesystem::path& path) {
            EXPECT_EQ(error, "");
            saved = path;
            stopped = true;
        });
        EXPECT_TRUE(waitFor([&] { return stopped.load(); }));
        return saved;
    }

private:
    plat::NullAudioOutput output_{plat::NullAudioOutput::Clock::manual, {}, 0};
    std::unique_ptr<plat::AudioPlayerNode> low_, high_;
    const Clock::time_point base_ = Clock::now();
    std::atomic<int64_t> now_{0};  // microseconds of the take
    plat::ScreenRecorder recorder_;
    int64_t rendered_ = 0;
};

// What a written recording holds, in seconds of the recording's time. The track's decoded sound is
// padded to whole AAC frames of 1024 samples: its end is that much late at most.
struct Heard {
    double lastFrame = 0;
    double soundUntil = 0;
    std::optional<double> highToneFrom;  // where the high tone is first at half its level or more
    plat::testing::DecodedSound sound;

    double aacFrame() const { return 1024.0 / sound.sampleRate; }
    double lowToneLevel(double from, double until) const {
        return sound.toneAmplitude(Take::kLowHertz, size_t(from * sound.sampleRate), size_t((until - from) * sound.sampleRate));
    }
};

std::optional<Heard> listen(const std::filesystem::path& path) {
    const auto probe = plat::probeVideoFile(path);
    auto sound = plat::testing::decodedSound(path);
    if (!probe || !probe->firstVideoTrack || probe->firstVideoTrack->packets.empty() || !sound) return std::nullopt;
    Heard heard;
    heard.lastFrame = probe->firstVideoTrack->packets.back().presentationSeconds;
    heard.soundUntil = double(sound->mono.size()) / sound->sampleRate;
    const size_t window = size_t(sound->sampleRate) / 200;  // 5 ms
    for (size_t from = 0; from + window <= sound->mono.size(); from += window) {
        if (sound->toneAmplitude(Take::kHighHertz, from, window) >= Take::kLevel / 2) {
            heard.highToneFrom = double(from) / sound->sampleRate;
            break;
        }
    }
    heard.sound = std::move(*sound);
    return heard;
}

std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// What is played while the game draws: a frame every `interval` of the take's time from `firstFrame` on
// and the sound pulled up to each, the tone raised at `raiseAt`, the recorder held up at `stallAt`, and
// the recording stopped when the frame after the last would come. The take's time runs with the steady
// clock, `fastForward` times faster before the first frame (the sound alone, met in less time).
struct Script {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds until;
    std::chrono::milliseconds firstFrame{0};
    std::optional<std::chrono::milliseconds> raiseAt{};
    std::chrono::milliseconds stallAt{0}, stallFor{0};
    int fastForward = 1;

    std::chrono::microseconds clockAt(std::chrono::microseconds time) const {
        return time < firstFrame ? time / fastForward : firstFrame / fastForward + (time - firstFrame);
    }
};

std::filesystem::path play(Take& take, const Script& script, const std::string& name) {
    bool raised = false, stalled = script.stallFor.count() == 0;
    const auto begun = Take::Clock::now();
    std::chrono::microseconds time{0};
    for (; time <= script.until; time += script.interval) {
        std::this_thread::sleep_until(begun + script.clockAt(time));
        take.advanceTo(time);
        if (!stalled && time >= script.stallAt) {
            take.stallRecorder(script.stallFor);
            stalled = true;
        }
        if (!raised && script.raiseAt && time >= *script.raiseAt) {
            take.soundUntil(*script.raiseAt);
            take.raiseTone();
            raised = true;
        }
        take.soundUntil(time);
        // The last frame goes to an idle worker: on a loaded machine it could find the queue full and be
        // dropped, and the picture would end a frame or more before the stop.
        if (time + script.interval > script.until) take.settle();
        if (time >= script.firstFrame) take.frame(time);
    }
    std::this_thread::sleep_until(begun + script.clockAt(time));
    take.advanceTo(time);
    take.soundUntil(time);
    return take.stop(name);
}

// The sound runs as long as the picture is shown whatever the frame rate: a worker kept busy by a frame
// every 8 or 16 ms (what a machine with a GPU shows) still takes the game's sound before its tap fills.
// The last frame is shown until the stop, one interval after it.
TEST(ScreenRecorderSound, RunsAsLongAsThePictureAtEveryFrameRate) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    for (const auto interval : {8ms, 16ms, 40ms, 200ms}) {
        SCOPED_TRACE(std::to_string(interval.count()) + " ms a frame");
        const auto folder = freshFolder("screen-recorder-frame-rates");
        Take take;
        ASSERT_TRUE(take.start(folder));
        const auto heard = listen(play(take, Script{.interval = interval, .until = 1600ms}, "take.mp4"));
        ASSERT_TRUE(heard);
        const double frame = std::chrono::duration<double>(interval).count();
        EXPECT_NEAR(heard->lastFrame, 1.6, 0.001);
        EXPECT_NEAR(heard->soundUntil, heard->lastFrame + frame, heard->aacFrame());
        // Heard to its end, not fallen silent.
        EXPECT_NEAR(heard->lowToneLevel(heard->lastFrame - 0.1, heard->lastFrame), Take::kLevel, 0.06);
        std::filesystem::remove_all(folder);
    }
}

// What the recording could not take in time is silence in its place, so the sound after it stays with
// its pictures: a worker held up longer than the tap holds, and a first frame that comes later than the
// sound kept for it reaches.
TEST(ScreenRecorderSoundBehind, StaysInTimeWhereTheRecorderFellBehind) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const double pendingSeconds = double(plat::ScreenRecorder::kMaxPendingSamples) / (44100.0 * 2);
    const auto late = std::chrono::milliseconds(std::llround(pendingSeconds * 1000)) + 1000ms;
    struct Case {
        const char* name;
        Script script;
    };
    const Case cases[] = {
        {"a stall of 1 s at 60 Hz", {.interval = 16ms, .until = 2000ms, .raiseAt = 1600ms, .stallAt = 300ms, .stallFor = 1000ms}},
        {"a stall of 1 s at 25 Hz", {.interval = 40ms, .until = 2000ms, .raiseAt = 1600ms, .stallAt = 300ms, .stallFor = 1000ms}},
        {"the first frame a second after the sound kept for it",
         {.interval = 16ms, .until = late + 400ms, .firstFrame = late, .raiseAt = late - 500ms, .fastForward = 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = freshFolder("screen-recorder-behind");
        Take take;
        ASSERT_TRUE(take.start(folder));
        const auto heard = listen(play(take, c.script, "take.mp4"));
        ASSERT_TRUE(heard);
        const double frame = std::chrono::duration<double>(c.script.interval).count();
        EXPECT_NEAR(heard->soundUntil, heard->lastFrame + frame, heard->aacFrame());
        ASSERT_TRUE(heard->highToneFrom);
        EXPECT_NEAR(*heard->highToneFrom, std::chrono::duration<double>(*c.script.raiseAt).count(), heard->aacFrame());
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace screenrecordertests
