#include "Platform/Audio/Audio.hpp"
#include "Platform/Core/FailureLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using plat::AudioFormat;
using plat::AudioPlayerNode;
using plat::NullAudioOutput;
using plat::PcmBuffer;

// A stereo buffer whose left channel holds `first`, `first + 1`, … / 1000 and right channel the negatives.
std::shared_ptr<PcmBuffer> ramp(uint32_t frames, int first, AudioFormat format = {}) {
    auto buffer = PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        buffer->channelData(0)[i] = static_cast<float>(first + static_cast<int>(i)) / 1000.0f;
        if (format.channelCount > 1) buffer->channelData(1)[i] = -static_cast<float>(first + static_cast<int>(i)) / 1000.0f;
    }
    buffer->setFrameLength(frames);
    return buffer;
}

std::shared_ptr<PcmBuffer> constant(uint32_t frames, float value, AudioFormat format) {
    auto buffer = PcmBuffer::make(format, frames);
    for (uint32_t c = 0; c < format.channelCount; ++c) std::fill_n(buffer->channelData(c), frames, value);
    buffer->setFrameLength(frames);
    return buffer;
}

float left(const std::vector<float>& block, std::size_t frame) { return block[2 * frame]; }
float right(const std::vector<float>& block, std::size_t frame) { return block[2 * frame + 1]; }

bool silent(const std::vector<float>& block) {
    return std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
}

TEST(PcmBuffer, RefusesInvalidFormatsAndSizesAndClampsLength) {
    EXPECT_EQ(PcmBuffer::make({44100.0, 0}, 16), nullptr);
    EXPECT_EQ(PcmBuffer::make({44100.0, 3}, 16), nullptr);
    EXPECT_EQ(PcmBuffer::make({0.0, 2}, 16), nullptr);
    EXPECT_EQ(PcmBuffer::make({44100.0, 2}, 0), nullptr);
    EXPECT_EQ(PcmBuffer::make({44100.0, 2}, PcmBuffer::kMaxFrameCapacity + 1), nullptr);
    auto buffer = PcmBuffer::make({16000.0, 1}, 8);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->channelData(1), nullptr);
    buffer->setFrameLength(100);
    EXPECT_EQ(buffer->frameLength(), 8u);
}

TEST(AudioMixer, QueuedBuffersPlayBackToBackThenSilence) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    ASSERT_TRUE(node->isAttached());
    ASSERT_TRUE(node->scheduleBuffer(ramp(100, 1)));
    ASSERT_TRUE(node->scheduleBuffer(ramp(50, 501)));
    EXPECT_EQ(node->pendingBufferCount(), 2u);

    // Nothing plays before play().
    EXPECT_TRUE(silent(output.renderFrames(64)));
    node->play();
    EXPECT_TRUE(node->isPlaying());
    const auto block = output.renderFrames(200);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_FLOAT_EQ(left(block, i), static_cast<float>(1 + i) / 1000.0f) << i;
        ASSERT_FLOAT_EQ(right(block, i), -static_cast<float>(1 + i) / 1000.0f) << i;
    }
    for (std::size_t i = 0; i < 50; ++i) ASSERT_FLOAT_EQ(left(block, 100 + i), static_cast<float>(501 + i) / 1000.0f);
    for (std::size_t i = 150; i < 200; ++i) ASSERT_EQ(left(block, i), 0.0f);
    EXPECT_EQ(node->pendingBufferCount(), 0u);
    EXPECT_EQ(output.recording().size(), 2u * (64 + 200));
}

TEST(AudioMixer, StopDropsTheQueueAtOnceAndTheNextPlayStartsAfresh) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    EXPECT_TRUE(node->scheduleBuffer(ramp(1000, 1)));
    EXPECT_TRUE(node->scheduleBuffer(ramp(1000, 1)));
    node->play();
    EXPECT_FALSE(silent(output.renderFrames(10)));
    node->stop();
    EXPECT_FALSE(node->isPlaying());
    EXPECT_EQ(node->pendingBufferCount(), 0u);
    EXPECT_TRUE(silent(output.renderFrames(500)));

    EXPECT_TRUE(node->scheduleBuffer(ramp(10, 700)));
    node->play();
    const auto block = output.renderFrames(10);
    EXPECT_FLOAT_EQ(left(block, 0), 0.7f);
    EXPECT_FLOAT_EQ(left(block, 9), 0.709f);
}

TEST(AudioMixer, LoopingBufferRepeatsUntilStopped) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    EXPECT_TRUE(node->scheduleBuffer(ramp(3, 1), /*loops=*/true));
    EXPECT_TRUE(node->scheduleBuffer(ramp(3, 900)));  // behind a loop: never plays
    node->play();
    const auto block = output.renderFrames(10);
    for (std::size_t i = 0; i < 10; ++i) ASSERT_FLOAT_EQ(left(block, i), static_cast<float>(1 + i % 3) / 1000.0f);
    EXPECT_EQ(node->pendingBufferCount(), 2u);
    node->stop();
    EXPECT_TRUE(silent(output.renderFrames(10)));
}

TEST(AudioMixer, VolumeScalesNodesSumAndTheMixClampsToUnity) {
    NullAudioOutput output;
    auto a = output.mixer().makePlayerNode({});
    auto b = output.mixer().makePlayerNode({});
    EXPECT_TRUE(a->scheduleBuffer(constant(4, 0.5f, {})));
    EXPECT_TRUE(b->scheduleBuffer(constant(4, 0.25f, {})));
    a->setVolume(0.5f);
    a->play();
    b->play();
    auto block = output.renderFrames(4);
    EXPECT_FLOAT_EQ(left(block, 0), 0.5f);  // 0.25 + 0.25

    a->setVolume(7.0f);  // clamped to 1
    EXPECT_FLOAT_EQ(a->volume(), 1.0f);
    EXPECT_TRUE(a->scheduleBuffer(constant(4, 0.9f, {})));
    EXPECT_TRUE(b->scheduleBuffer(constant(4, 0.9f, {})));
    block = output.renderFrames(4);
    EXPECT_FLOAT_EQ(left(block, 0), 1.0f);
    EXPECT_FLOAT_EQ(right(block, 3), 1.0f);
}

TEST(AudioMixer, ResamplesMonoNodesToTheOutputRateOnBothChannels) {
    NullAudioOutput output;  // 44.1 kHz stereo
    auto node = output.mixer().makePlayerNode({22050.0, 1});
    EXPECT_TRUE(node->scheduleBuffer(constant(1000, 0.5f, {22050.0, 1})));
    node->play();
    const auto block = output.renderFrames(2100);
    for (std::size_t i = 0; i < 2000; ++i) {
        ASSERT_FLOAT_EQ(left(block, i), 0.5f) << i;
        ASSERT_FLOAT_EQ(right(block, i), 0.5f) << i;
    }
    for (std::size_t i = 2000; i < 2100; ++i) ASSERT_EQ(left(block, i), 0.0f) << i;

    // A 16 kHz sine comes out as the same tone: interpolation between neighbours stays on the curve.
    auto voice = output.mixer().makePlayerNode({16000.0, 2});
    auto sine = PcmBuffer::make({16000.0, 2}, 1600);
    for (uint32_t i = 0; i < 1600; ++i) {
        sine->channelData(0)[i] = sine->channelData(1)[i] = 0.5f * std::sin(2.0f * 3.14159265f * 200.0f * static_cast<float>(i) / 16000.0f);
    }
    sine->setFrameLength(1600);
    node->stop();
    EXPECT_TRUE(voice->scheduleBuffer(sine));
    voice->play();
    const auto tone = output.renderFrames(4410);
    for (std::size_t i = 0; i < 4400; ++i) {
        const double expected = 0.5 * std::sin(2.0 * 3.14159265358979 * 200.0 * static_cast<double>(i) / 44100.0);
        ASSERT_NEAR(left(tone, i), expected, 0.01) << i;
    }
}

TEST(AudioMixer, RefusesWrongFormatsFullQueuesAndRunsOutOfSlotsQuietly) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    EXPECT_FALSE(node->scheduleBuffer(constant(4, 0.1f, {22050.0, 2})));
    EXPECT_FALSE(node->scheduleBuffer(nullptr));
    for (std::size_t i = 0; i < AudioPlayerNode::kMaxQueuedBuffers; ++i) ASSERT_TRUE(node->scheduleBuffer(constant(4, 0.1f, {})));
    EXPECT_FALSE(node->scheduleBuffer(constant(4, 0.1f, {})));
    node->play();
    output.renderFrames(4);  // one finished: room for one more
    EXPECT_TRUE(node->scheduleBuffer(constant(4, 0.1f, {})));

    EXPECT_FALSE(output.mixer().makePlayerNode({44100.0, 6})->isAttached());
    std::vector<std::unique_ptr<AudioPlayerNode>> nodes;
    while (nodes.size() + 1 < plat::AudioMixer::kMaxNodes) nodes.push_back(output.mixer().makePlayerNode({}));
    auto extra = output.mixer().makePlayerNode({});
    EXPECT_FALSE(extra->isAttached());
    EXPECT_FALSE(extra->scheduleBuffer(constant(4, 0.1f, {})));
    extra->play();
    EXPECT_FALSE(extra->isPlaying());
    nodes.pop_back();  // frees a slot
    EXPECT_TRUE(output.mixer().makePlayerNode({})->isAttached());
}

TEST(AudioMixer, PlayedBuffersAreFreedByTheControlSideNotTheAudioThread) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    std::weak_ptr<PcmBuffer> watch;
    {
        auto buffer = ramp(8, 1);
        watch = buffer;
        EXPECT_TRUE(node->scheduleBuffer(std::move(buffer)));
    }
    node->play();
    output.renderFrames(16);
    EXPECT_FALSE(watch.expired());  // played out, but the render pass did not free it
    EXPECT_EQ(node->pendingBufferCount(), 0u);
    EXPECT_TRUE(node->scheduleBuffer(ramp(8, 1)));
    EXPECT_TRUE(watch.expired());
}

TEST(AudioMixer, ControlCallsRaceARenderingThreadSafely) {
    // Under the sanitizers this catches a buffer or slot freed while the audio thread reads it.
    NullAudioOutput output;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        while (!done.load()) output.mixer().render(block.data(), 256);
    });
    for (int round = 0; round < 300; ++round) {
        auto node = output.mixer().makePlayerNode(round % 2 ? AudioFormat{} : AudioFormat{22050.0, 1});
        for (int i = 0; i < 4; ++i) (void)node->scheduleBuffer(constant(64, 0.1f, node->format()), i == 3 && round % 3 == 0);
        node->play();
        if (round % 5 == 0) node->stop();
        node->setVolume(0.3f);
    }
    done.store(true);
    audio.join();
}

// A tap hands its reader exactly what the output rendered, in order, across reads and the ring's wrap;
// a reader that falls behind loses the newest frames, never the ones it has not read yet, and reads
// silence in their place, as many frames as were lost, so what follows keeps its time.
TEST(AudioMixer, ATapReadsTheMixAsRenderedAndSilenceForWhatItHadNoRoomFor) {
    NullAudioOutput output;
    auto node = output.mixer().makePlayerNode({});
    ASSERT_TRUE(node->scheduleBuffer(ramp(20000, 1)));
    node->play();
    auto tap = output.mixer().makeTap(4096);
    ASSERT_TRUE(tap->isAttached());
    EXPECT_EQ(tap->format(), output.mixer().outputFormat());

    std::vector<float> rendered, read(2 * 5000, 99.0f);
    for (int pass = 0; pass < 4; ++pass) {  // 3000 frames a pass, read after each: the ring wraps
        const auto block = output.renderFrames(3000);
        rendered.insert(rendered.end(), block.begin(), block.end());
        ASSERT_EQ(tap->read(read.data(), 1000), 1000u);  // bounded by what the caller has room for
        ASSERT_EQ(tap->read(read.data() + 2000, 4000), 2000u);
        ASSERT_EQ(tap->read(read.data(), 4000), 0u);
        ASSERT_TRUE(std::equal(read.begin(), read.begin() + 6000, rendered.end() - 6000)) << "pass " << pass;
    }
    // Unread: 3000 + 3000 frames rendered into room for 4096; the first 4096 are kept, the other 1904
    // come as silence, and so do the 1000 rendered before the reader got to them; reads of any size.
    const auto silentFor = [&](std::size_t frames) { return std::all_of(read.begin(), read.begin() + 2 * std::ptrdiff_t(frames), [](float v) { return v == 0.0f; }); };
    const auto first = output.renderFrames(3000), second = output.renderFrames(3000);
    output.renderFrames(1000);
    ASSERT_EQ(tap->read(read.data(), 4000), 4000u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 6000, first.begin()));
    EXPECT_TRUE(std::equal(read.begin() + 6000, read.begin() + 2 * 4000, second.begin()));
    ASSERT_EQ(tap->read(read.data(), 100), 100u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 2 * 96, second.begin() + 2 * 1000));
    EXPECT_TRUE(std::all_of(read.begin() + 2 * 96, read.begin() + 2 * 100, [](float v) { return v == 0.0f; }));
    ASSERT_EQ(tap->read(read.data(), 5000), 2900u);
    EXPECT_TRUE(silentFor(2900));
    // Once the reader has reached the loss, render writes again: the next block is read right after it.
    const auto third = output.renderFrames(2000);
    ASSERT_EQ(tap->read(read.data(), 5000), 2000u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 4000, third.begin()));
    EXPECT_EQ(tap->read(read.data(), 5000), 0u);

    // Taps run out quietly, and a tap let go frees its place.
    std::vector<std::unique_ptr<plat::AudioMixTap>> taps;
    for (std::size_t i = 1; i < plat::AudioMixer::kMaxTaps; ++i) taps.push_back(output.mixer().makeTap(4096));
    for (const auto& t : taps) EXPECT_TRUE(t->isAttached());
    auto extra = output.mixer().makeTap(4096);
    EXPECT_FALSE(extra->isAttached());
    output.renderFrames(10);
    EXPECT_EQ(extra->read(read.data(), 10), 0u);
    tap.reset();
    EXPECT_TRUE(output.mixer().makeTap(4096)->isAttached());
}

// Each read of a tap gives frames of one render pass and when the first of them was rendered: passes in
// a row follow one another, a gap between them (a device that stalled) shows as one, and frames the ring
// had no room for (silence) keep their pass's time.
TEST(AudioMixer, ATapSaysWhenWhatItReadsWasRendered) {
    NullAudioOutput output(NullAudioOutput::Clock::manual, {}, 0);
    auto tap = output.mixer().makeTap(4096);
    const double rate = output.mixer().outputFormat().sampleRate;
    const auto start = std::chrono::steady_clock::now();
    const auto at = [&](double seconds) { return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)); };
    output.renderFrames(3000, at(0));
    output.renderFrames(3000, at(3000 / rate));  // 1904 of it has no room: silence
    output.renderFrames(1000, at(10.0));         // after a stall of nearly ten seconds
    std::vector<float> read(2 * 8000);
    struct Expected {
        std::size_t frames;
        double at;
    };
    for (const Expected& e : {Expected{3000, 0}, Expected{1000, 3000 / rate}, Expected{2000, 4000 / rate}, Expected{1000, 10.0}}) {
        std::chrono::steady_clock::time_point renderedAt;
        ASSERT_EQ(tap->read(read.data(), e.frames == 1000 && e.at < 1 ? 1000 : 8000, renderedAt), e.frames);
        EXPECT_NEAR(std::chrono::duration<double>(renderedAt - start).count(), e.at, 1e-6);
    }
    std::chrono::steady_clock::time_point renderedAt;
    EXPECT_EQ(tap->read(read.data(), 8000, renderedAt), 0u);
}

// A reader that keeps falling behind a device rendering on its own thread reads every frame rendered,
// each at its place in the mix's time: the looping ramp is where it should be after every loss.
TEST(AudioMixer, ATapReaderThatFallsBehindKeepsTheMixsTime) {
    NullAudioOutput output(NullAudioOutput::Clock::manual, {}, 0);
    auto tap = output.mixer().makeTap(4096);
    auto node = output.mixer().makePlayerNode({});
    ASSERT_TRUE(node->scheduleBuffer(ramp(1000, 1), true));
    node->play();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> rendered{0};
    std::thread device([&] {
        while (!done.load()) {
            output.renderFrames(512);
            rendered += 512;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<float> block(2 * 1000);
    std::size_t position = 0, silentFrames = 0, misplaced = 0;
    std::optional<std::size_t> rampPhase;  // the position's remainder (of 1000) where the ramp starts over
    const auto take = [&] {
        for (std::size_t n; (n = tap->read(block.data(), 1000)) > 0;) {
            for (std::size_t i = 0; i < n; ++i, ++position) {
                const float l = left(block, i);
                if (l == 0.0f && right(block, i) == 0.0f) {
                    ++silentFrames;
                    continue;
                }
                if (!rampPhase) rampPhase = (position % 1000 + 1000 - (static_cast<std::size_t>(std::lround(l * 1000.0f)) - 1) % 1000) % 1000;
                const float expected = static_cast<float>((position % 1000 + 1000 - *rampPhase) % 1000 + 1) / 1000.0f;
                if (l != expected || right(block, i) != -expected) ++misplaced;
            }
        }
    };
    for (const int pause : {0, 2, 40, 0, 1, 120, 0, 3, 250, 1, 0, 60, 2, 0, 180, 1}) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    done = true;
    device.join();
    take();
    EXPECT_EQ(position, rendered.load());
    EXPECT_GT(silentFrames, 44100u / 10);  // it did fall behind: a tenth of a second and more was lost
    EXPECT_EQ(misplaced, 0u);
}

// What the device plays where there is none: the shared output's null clock renders in real time, so a
// tap on its mixer hears a node played there.
TEST(AudioMixer, ATapHearsTheMixOfTheRealTimeNullOutput) {
    NullAudioOutput output(NullAudioOutput::Clock::realTime);
    auto tap = output.mixer().makeTap(44100);
    auto node = output.mixer().makePlayerNode({});
    ASSERT_TRUE(node->scheduleBuffer(constant(100, 0.5f, {}), true));
    node->play();
    std::vector<float> read(2 * 44100);
    std::size_t loud = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (loud < 4410 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t frames = tap->read(read.data(), 44100);
        for (std::size_t i = 0; i < frames; ++i) loud += left(read, i) == 0.5f ? 1 : 0;
    }
    EXPECT_GE(loud, 4410u);
}

TEST(AudioOutput, SharedOutputOpensOrFallsBackToSilenceWithoutFailing) {
    plat::AudioOutput& output = plat::AudioOutput::shared();
    EXPECT_EQ(&output, &plat::AudioOutput::shared());
    auto node = output.mixer().makePlayerNode({});
    ASSERT_TRUE(node->isAttached());
    ASSERT_TRUE(node->scheduleBuffer(constant(441, 0.0f, {})));
    node->play();
    // With or without a device, the buffer is played out (to the speakers or to silence).
    for (int i = 0; i < 500 && node->pendingBufferCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(node->pendingBufferCount(), 0u);
}

// A machine without sound hardware: ALSA is asked for a card that does not exist, and SDL is held to
// its ALSA backend (a sound server would otherwise answer first). The opening runs in a child process
// whose standard output is joined to its standard error; both must stay empty.
TEST(AudioOutputDeathTest, OpeningWithoutASoundCardPrintsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fflush(stdout);  // the test runner's own words, written before the child's
            dup2(STDERR_FILENO, STDOUT_FILENO);
            setenv("SDL_AUDIODRIVER", "alsa", 1);
            setenv("ALSA_CARD", "VellamoorNoSuchCard", 1);
            auto output = plat::SdlAudioOutput::open();
            output.reset();
            std::fflush(nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Where no sound can play, SDL's own words say why, to the caller and the failure record. In a child
// process, as SDL reads its choice of driver once.
TEST(AudioOutputDeathTest, ARefusedOutputKeepsSdlsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "vellamoorbogus", 1);
            std::string why;
            const bool refused = plat::SdlAudioOutput::open({}, &why) == nullptr;
            const bool noted = plat::failureCount("plat.audio") == 1 &&
                               plat::recentFailures().back().reason == "no sound output: " + why;
            std::fprintf(stderr, "%s, %s; %s\n", refused ? "refused" : "opened", noted ? "noted" : "not noted", why.c_str());
            std::fflush(nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "refused, noted; no audio driver: Audio target 'vellamoorbogus' not available");
}

}  // namespace
