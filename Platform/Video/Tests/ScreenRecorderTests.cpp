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

}  // namespace
}  // namespace screenrecordertests
