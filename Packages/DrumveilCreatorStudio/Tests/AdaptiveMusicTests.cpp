/*
 * Checks the adaptive music engine from three sides: the tempo and gains of each state, the
 * samples it synthesizes, and what reaches the audio output when a score starts. The expected
 * sound comes from `referenceLeft`, a second evaluation of the loop in double precision, driven by
 * the rows of `kStates`. Playback is judged by rendering frames from a null output and comparing
 * them with a loop synthesized again, which works because the same request gives the same samples.
 */
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Fnv1a.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Engine = KivSoundKiv4AdaptiveMusicEngineV950;
using S = KivMusicIntensityStateV950;

// Expected values for one state. The gains stand in the order pad, bass, percussion, lead, and
// `bright` picks between the two frequency sets in `referenceLeft`.
struct StateRow {
    S state;
    double bpm;
    KivMusicStemGainsV950 gains;
    bool bright;
};

const StateRow kStates[] = {
    {S::ambientExploration, 88, {0.48f, 0.24f, 0.08f, 0.14f}, false},
    {S::coastalSerene, 78, {0.42f, 0.14f, 0.0f, 0.18f}, true},
    {S::tensionPulse, 108, {0.52f, 0.78f, 0.48f, 0.30f}, false},
    {S::combatDrive, 128, {0.64f, 0.92f, 0.95f, 0.78f}, false},
    {S::heroicBossBrass, 138, {0.78f, 1.0f, 1.0f, 1.0f}, false},
    {S::victoryResolve, 104, {0.68f, 0.42f, 0.35f, 0.75f}, true},
};

// The loop's left channel at time t, worked out in double precision from the written formulas.
double referenceLeft(const StateRow& row, double t) {
    const double f1 = row.bright ? 261.63 : 220.0, f2 = row.bright ? 174.61 : 146.83, f3 = row.bright ? 220.0 : 174.61;
    const double twoPi = 6.283185307179586, b = row.bpm / 60.0;
    // p counts beats since the start, q is the position within the beat and h the position within
    // the half beat, both in [0, 1). At 128 BPM and t = 1, p = 2.133, so q = 0.133 and h = 0.267.
    const double p = t * b, q = p - std::floor(p), h = 2 * p - std::floor(2 * p);
    const double pad = 0.45 * std::sin(twoPi * f2 * t) + 0.30 * std::sin(twoPi * f3 * t) + 0.25 * std::sin(1.003 * twoPi * f1 * t);
    // The bass sounds an octave below f2, and its envelope restarts on every half beat because it
    // decays with h.
    const double bass = row.gains.bass * 0.55 * std::exp(-4.5 * h) * std::sin(twoPi * f2 / 2 * t);
    // The kick restarts on each beat. Its pitch factor falls from 150 at q = 0 towards 55, and its
    // phase runs in beats rather than seconds because it uses q.
    const double kick = row.gains.perc * 0.5 * std::exp(-9 * q) * std::sin(twoPi * q * (55 + 95 * std::exp(-24 * q)));
    // The lead plays one and two octaves above f1, under a slow swell that moves between 0.24 and
    // 1.0.
    const double lead = row.gains.lead * 0.46 * (std::sin(twoPi * 2 * f1 * t) + 0.42 * std::sin(twoPi * 4 * f1 * t)) *
                        (0.62 + 0.38 * std::sin(2.2 * t));
    return std::clamp(0.55 * (row.gains.pad * pad + bass + kick + lead), -0.95, 0.95);
}

uint64_t fnv1a(const std::vector<float>& samples) {
    plat::Fnv1a64 hash;
    // Hashing the bit patterns makes the check exact: even 0.0 turning into -0.0 would change the
    // result.
    for (float v : samples) hash.littleEndian(std::bit_cast<uint32_t>(v), 4);
    return hash.value();
}

TEST(AdaptiveMusic, TempoAndGainsPerState) {
    for (const StateRow& row : kStates) {
        EXPECT_EQ(Engine::targetBPM(row.state), row.bpm);
        EXPECT_EQ(Engine::stemGains(row.state), row.gains);
    }
}

TEST(AdaptiveMusic, FourSecondLoopOfEachStateAtItsTempoAndMix) {
    plat::NullAudioOutput output;
    // One engine serves all the rows, so each pass also shows that the state before it leaves no
    // trace in the checked values.
    Engine engine(output.mixer());
    for (const StateRow& row : kStates) {
        SCOPED_TRACE(kMusicIntensityStateTextV950.text(row.state));
        // Synthesizing also moves the engine to the requested state, which is why `currentState`
        // and `targetBPM` are read afterwards.
        const auto loop = engine.synthesizeStemBuffer(row.state, 4.0, 44100.0);
        EXPECT_EQ(engine.currentState(), row.state);
        EXPECT_EQ(engine.targetBPM(), row.bpm);
        ASSERT_EQ(loop.samplesL.size(), 176400u);
        ASSERT_EQ(loop.samplesR.size(), 176400u);

        const auto& snap = loop.snapshot;
        EXPECT_EQ(snap.state, row.state);
        EXPECT_EQ(snap.bpm, row.bpm);
        EXPECT_EQ((KivMusicStemGainsV950{snap.padGain, snap.pulseBassGain, snap.percussionGain, snap.leadBrassGain}), row.gains);
        EXPECT_EQ(snap.sampleRateHz, 44100.0);

        double sum = 0;
        for (std::size_t n = 0; n < loop.samplesL.size(); ++n) {
            ASSERT_LE(std::fabs(loop.samplesL[n]), 0.95f);
            ASSERT_LE(std::fabs(loop.samplesR[n]), 0.95f);
            // Averages the squares of the two channels, so the square root of the mean below is
            // one RMS over the whole stereo loop. Summing in double keeps 176400 small terms from
            // losing precision.
            sum += (double(loop.samplesL[n]) * loop.samplesL[n] + double(loop.samplesR[n]) * loop.samplesR[n]) / 2;
        }
        EXPECT_NEAR(snap.synthesizedPeakRMS, std::sqrt(sum / 176400.0), 1e-6);
        // A silent loop would pass the amplitude limits and the RMS comparison, so this demands
        // audible sound.
        EXPECT_GT(snap.synthesizedPeakRMS, 0.05f);

        // The samples follow the formulas at the state's tempo, key and gains (no kick without percussion
        // gain), beat boundaries included.
        // 32-bit time loses phase late in the loop, so the tolerance grows with t.
        for (std::size_t n : {0u, 1u, 100u, 5000u, 30069u, 44100u, 88200u, 120000u, 176399u}) {
            // Sample 30069 is the first one after a beat boundary at 88 BPM: one beat lasts 60 /
            // 88 * 44100 = 30068.2 samples.
            const double t = double(n) / 44100.0;
            // The allowed error grows from 0.002 at the start to about 0.008 at the last sample,
            // where t is almost 4.
            EXPECT_NEAR(loop.samplesL[n], referenceLeft(row, t), 2e-3 + 1.5e-3 * t) << n;
        }
    }
}

TEST(AdaptiveMusic, ShortOrInvalidRequestsGiveTheMinimumBuffer) {
    plat::NullAudioOutput output;
    Engine engine(output.mixer());
    // 0.01 s at 44100 Hz would be 441 samples, which is raised to the minimum of 1024.
    EXPECT_EQ(engine.synthesizeStemBuffer(S::tensionPulse, 0.01, 44100.0).samplesL.size(), 1024u);
    // A length of 1024.5 samples must not be rounded up to 1025.
    EXPECT_EQ(engine.synthesizeStemBuffer(S::tensionPulse, 1024.5 / 44100.0, 44100.0).samplesR.size(), 1024u);
    EXPECT_EQ(engine.synthesizeStemBuffer(S::tensionPulse, 1.0, 22050.0).samplesL.size(), 22050u);
    // Durations that are not finite or are negative, and rates of zero or less, give the minimum
    // buffer with an RMS of zero instead of failing. The state change still happens, as the tempo
    // of 128 shows.
    for (const auto& [duration, rate] : std::vector<std::pair<double, double>>{
             {NAN, 44100.0}, {INFINITY, 44100.0}, {-1.0, 44100.0}, {1.0, 0.0}, {1.0, -44100.0}}) {
        const auto out = engine.synthesizeStemBuffer(S::combatDrive, duration, rate);
        EXPECT_EQ(out.samplesL.size(), 1024u);
        EXPECT_EQ(out.snapshot.synthesizedPeakRMS, 0.0f);
        EXPECT_EQ(engine.targetBPM(), 128.0);
    }
}

TEST(AdaptiveMusic, SynthesisIsDeterministic) {
    plat::NullAudioOutput output;
    Engine engine(output.mixer());
    // Both calls go to the same engine, so a phase or envelope carried over from the first would
    // show up in the second.
    const auto first = engine.synthesizeStemBuffer(S::heroicBossBrass, 4.0, 44100.0);
    const auto second = engine.synthesizeStemBuffer(S::heroicBossBrass, 4.0, 44100.0);
    EXPECT_EQ(first.samplesL, second.samplesL);
    EXPECT_EQ(first.samplesR, second.samplesR);
    EXPECT_EQ(first.snapshot, second.snapshot);
    // Pinned: the synthesis uses plain IEEE arithmetic only, so every machine gives these bits. A change
    // here means the loop sounds different.
    const auto ambient = engine.synthesizeStemBuffer(S::ambientExploration, 4.0, 44100.0);
    // The shift keeps the channels apart: without it, two equal channels would cancel to zero and
    // swapped channels would go unnoticed.
    EXPECT_EQ(fnv1a(ambient.samplesL) ^ (fnv1a(ambient.samplesR) << 1), 0x7ff53af4a7523a6full);
}

TEST(AdaptiveMusic, RealStartsLoopTheStateAndDryRunsOnlyRetune) {
    plat::NullAudioOutput output;
    Engine engine(output.mixer());
    EXPECT_FALSE(engine.isPlaying());
    // A new engine reports 92 although its state is ambientExploration, whose own tempo is 88; the
    // state's tempo applies once a score is started or synthesized.
    EXPECT_EQ(engine.targetBPM(), 92.0);
    EXPECT_EQ(engine.currentState(), S::ambientExploration);

    // A dry run before anything plays: the state changes, nothing else.
    engine.startAdaptiveScore(S::combatDrive, true);
    EXPECT_EQ(engine.targetBPM(), 128.0);
    EXPECT_EQ(engine.currentState(), S::combatDrive);
    EXPECT_FALSE(engine.isPlaying());
    // The player node is not there until a real start, so callers must expect null before that.
    EXPECT_EQ(engine.playerNode(), nullptr);
    for (float v : output.renderFrames(1024)) ASSERT_EQ(v, 0.0f);

    engine.startAdaptiveScore(S::ambientExploration, false);
    EXPECT_TRUE(engine.isPlaying());
    ASSERT_NE(engine.playerNode(), nullptr);
    EXPECT_FLOAT_EQ(engine.playerNode()->volume(), 0.24f);
    EXPECT_EQ(engine.targetBPM(), 88.0);

    const auto ambient = engine.synthesizeStemBuffer(S::ambientExploration, 4.0, 44100.0);
    // The 500 extra frames run past the end of the loop, so frame 176400 must equal sample 0
    // again. Frames are interleaved, left at 2n and right at 2n + 1.
    const auto played = output.renderFrames(176400 + 500);
    // The whole loop at volume 0.24, then again from its start.
    for (std::size_t n = 0; n < 176400 + 500; ++n) {
        ASSERT_EQ(played[2 * n], 0.24f * ambient.samplesL[n % 176400]) << n;
        ASSERT_EQ(played[2 * n + 1], 0.24f * ambient.samplesR[n % 176400]) << n;
    }

    // A dry run while playing: retuned, but the same loop plays on from where it was.
    engine.startAdaptiveScore(S::combatDrive, true);
    EXPECT_EQ(engine.targetBPM(), 128.0);
    EXPECT_TRUE(engine.isPlaying());
    const auto after = output.renderFrames(1000);
    // The render above stopped 500 frames into the second pass, so the next frame has to be sample
    // 500.
    for (std::size_t n = 0; n < 1000; ++n) ASSERT_EQ(after[2 * n], 0.24f * ambient.samplesL[500 + n]) << n;

    // A real start replaces the loop and starts it from the beginning.
    engine.startAdaptiveScore(S::victoryResolve, false);
    const auto victory = engine.synthesizeStemBuffer(S::victoryResolve, 4.0, 44100.0);
    const auto replaced = output.renderFrames(1000);
    for (std::size_t n = 0; n < 1000; ++n) ASSERT_EQ(replaced[2 * n + 1], 0.24f * victory.samplesR[n]) << n;
    EXPECT_EQ(engine.playerNode()->pendingBufferCount(), 1u);  // one looping buffer, the old one dropped
}

TEST(AdaptiveMusic, AScoreWithoutAPlayerIsNotPlaying) {
    plat::NullAudioOutput output;
    std::vector<std::unique_ptr<plat::AudioPlayerNode>> taken;
    // Takes every place in the mixer; the vector keeps the nodes alive, so the engine finds none
    // free for its own player.
    for (size_t i = 0; i < plat::AudioMixer::kMaxNodes; ++i) taken.push_back(output.mixer().makePlayerNode({}));
    Engine engine(output.mixer());
    // The count may already hold failures from earlier tests in the same process, so only its
    // increase is compared.
    const uint64_t before = plat::failureCount("kiv.adaptiveMusic");
    engine.startAdaptiveScore(S::combatDrive, false);
    EXPECT_FALSE(engine.isPlaying()) << "a score nobody plays is reported as playing";
    EXPECT_EQ(plat::failureCount("kiv.adaptiveMusic"), before + 1);
    EXPECT_EQ(engine.targetBPM(), 128.0);  // the state still follows the game
}

}  // namespace
