/*
 * Checks the generated drum, kalimba and sweep sounds from three sides: finished buffers, single
 * samples against their formulas, and playback through a session. The first two call static
 * functions and need no session. In the last, the first sound creates the player node, later
 * sounds join its queue, and taking the sounds from the rig tells which were played and in what
 * order.
 */
#include "SessionRig.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using sessiontest::SessionRig;

TEST(ProceduralSounds, BuffersHaveTheirLengthsBothChannelsAlikeAndStayWithinTheirBounds) {
    struct Case {
        const char* name;
        std::shared_ptr<plat::PcmBuffer> buffer;
        uint32_t frames;
        float bound;
    };
    // Frames are seconds times 44100: 0.48 s gives 21168 for the drum, 0.85 s gives 37485, 0.16 s
    // gives 7056 and 0.62 s gives 27342. Changing a duration changes its count here.
    const Case cases[] = {
        {"drum", VellamProceduralSounds::drum(false), 21168, 0.9f},
        {"intense drum", VellamProceduralSounds::drum(true), 37485, 0.9f},
        {"kalimba", VellamProceduralSounds::kalimba(3), 7056, 0.85f},
        {"rising sweep", VellamProceduralSounds::sweep(true), 27342, 0.85f},
        {"falling sweep", VellamProceduralSounds::sweep(false), 27342, 0.85f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.buffer) << c.name;
        EXPECT_EQ(c.buffer->format(), (plat::AudioFormat{44100.0, 2})) << c.name;
        EXPECT_EQ(c.buffer->frameLength(), c.frames) << c.name;
        EXPECT_EQ(c.buffer->frameCapacity(), c.frames) << c.name;
        const float* l = c.buffer->channelData(0);
        const float* r = c.buffer->channelData(1);
        EXPECT_TRUE(std::equal(l, l + c.frames, r)) << c.name;
        float peak = 0;
        for (uint32_t i = 0; i < c.frames; ++i) peak = std::max(peak, std::fabs(l[i]));
        EXPECT_LE(peak, c.bound) << c.name;
        EXPECT_GT(peak, 0.05f) << c.name << " is audible";
    }
    // The intense drum is the same waveform, only longer.
    const auto plain = VellamProceduralSounds::drum(false);
    const auto intense = VellamProceduralSounds::drum(true);
    EXPECT_TRUE(std::equal(plain->channelData(0), plain->channelData(0) + 21168, intense->channelData(0)));
}

TEST(ProceduralSounds, WaveformsFollowTheirFormulas) {
    using S = VellamProceduralSounds;
    // The first hit alone until 0.19 s, the second one joining after.
    const double t = 0.1;
    EXPECT_DOUBLE_EQ(S::drumSample(t), 0.42 * std::exp(-9.5 * t) * std::sin(2 * M_PI * t * (68 + 48 * std::exp(-18 * t))));
    // The second hit runs on its own clock, which starts at 0.19 s, so 0.25 s is 0.06 s into it.
    const double u = 0.25 - 0.19;
    EXPECT_NEAR(S::drumSample(0.25),
                0.42 * (std::exp(-9.5 * 0.25) * std::sin(2 * M_PI * 0.25 * (68 + 48 * std::exp(-18 * 0.25))) +
                        0.85 * std::exp(-11 * u) * std::sin(2 * M_PI * u * (86 + 35 * std::exp(-20 * u)))),
                1e-12);
    EXPECT_EQ(S::kalimbaSample(0.0, 523.25), 0.0);  // the attack starts from silence
    // 0.31 s is halfway through the 0.62 s sweep, so the sine of the envelope is at its peak of 1
    // and the pitch term is 392 + 260 = 652; for the falling sweep it is 480 - 155 = 325.
    EXPECT_NEAR(S::sweepSample(0.31, true),
                std::sin(0.5 * M_PI) * std::exp(-2.4 * 0.31) * std::sin(2 * M_PI * 0.31 * (392 + 520 * 0.5)) * 0.3, 1e-12);
    EXPECT_NEAR(S::sweepSample(0.31, false),
                std::sin(0.5 * M_PI) * std::exp(-2.4 * 0.31) * std::sin(2 * M_PI * 0.31 * (480 - 310 * 0.5)) * 0.3, 1e-12);

    // Steps below 1 play the lowest note and steps above 6 the highest, so a step outside that
    // range still has a pitch.
    const std::pair<int64_t, double> notes[] = {{-3, 523.25}, {0, 523.25}, {1, 523.25}, {2, 587.33}, {3, 659.25},
                                                {4, 783.99},  {5, 880.0},  {6, 1046.5}, {7, 1046.5}, {40, 1046.5}};
    for (const auto& [step, f] : notes) EXPECT_EQ(S::kalimbaFrequency(step), f) << step;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN fails every ordering comparison, and clamp then gives the upper bound instead of passing
    // it on.
    EXPECT_EQ(S::clamp(nan, -0.85, 0.85), 0.85);
    EXPECT_EQ(S::clamp(-2.0, -0.85, 0.85), -0.85);
    EXPECT_EQ(S::clamp(0.3, -0.85, 0.85), 0.3);
}

TEST(ProceduralSounds, SoundsQueueOneAfterAnotherOnOneNodeOfTheFirstSoundsFormat) {
    SessionRig rig;
    EXPECT_EQ(rig->drumPlayerNode(), nullptr);
    rig->playKalimbaStepNote(2);
    ASSERT_NE(rig->drumPlayerNode(), nullptr);
    EXPECT_TRUE(rig->drumConfigured());
    EXPECT_EQ(rig->drumPlayerNode()->format(), VellamProceduralSounds::format());
    rig->playTribalJungleDrumBeat(true);
    // Step 9 is held to 6, so it is heard as kalimba6 below.
    rig->playKalimbaStepNote(9);
    EXPECT_EQ(rig->drumPlayerNode()->pendingBufferCount(), 3u);
    // Rendered back to back: no overlap, no gap.
    EXPECT_EQ(rig.takeSounds(), (std::vector<std::string>{"kalimba2", "drum!", "kalimba6"}));

    rig->toggleMute();
    rig->playTribalJungleDrumBeat(false);
    rig->playKalimbaStepNote(1);
    EXPECT_EQ(rig->drumPlayerNode()->pendingBufferCount(), 0u);
}
