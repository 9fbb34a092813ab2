/*
 * Checks the mixer that turns one speaker's mono voice into stereo for a listener, and the voice
 * codec on the same test signal. Nearly every mixer test goes through mix, which fixes the
 * listener at the origin facing -z with +x on the right, so a case states just what it varies.
 * Expected values are worked out again from the formulas for pan, distance, walls, Doppler and
 * echo. A change to a constant in the mixer therefore has to be made here too.
 */
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace spatialvoicetests {
namespace {

using DSP = KivSpatialProximityVoiceDSPV1020;
using plat::float3;

const float3 kRight{1, 0, 0};

std::vector<float> testVoice() { return DSP::generateTestVoiceWave(420, 0.06f, 16000); }

KivSpatialVoiceMixResultV1020 mix(const std::vector<float>& voice, float3 speaker, float3 vel = {}, int64_t walls = 0,
                                  float wet = 0.3f, float radius = 30, float rate = 16000) {
    return DSP::spatializeMonoVoice(voice, rate, {0, 0, 0}, kRight, speaker, vel, walls, wet, radius);
}

TEST(SpatialVoice, PansWithEqualPowerAgainstTheListenersRight) {
    const auto voice = testVoice();
    struct Case { const char* name; float3 speaker; float leftShare, rightShare; };
    // Equal power means the squares of the two shares add up to 1, so the centre is cos(45°),
    // about 0.707 a side, and not 0.5.
    const float centre = std::cos(0.25f * 3.1415926f);
    const Case cases[] = {
        {"at the listener", {0, 0, 0}, centre, centre},
        {"straight ahead", {0, 0, -3}, centre, centre},
        {"to the right", {3, 0, 0}, 0.0f, 1.0f},
        {"to the left", {-3, 0, 0}, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const auto r = mix(voice, c.speaker, {}, 0, 0.0f);
        // A second identical call must match bit for bit, so no filter or echo state may carry
        // over from one call to the next.
        const auto silentRight = mix(voice, c.speaker, {}, 0, 0.0f);
        ASSERT_EQ(r.stereoInterleavedPCM.size(), 2 * voice.size()) << c.name;
        // The louder side carries gain × share of the same mono signal.
        const float louder = std::max(r.leftRMS, r.rightRMS);
        EXPECT_NEAR(r.leftRMS, louder * c.leftShare / std::max(c.leftShare, c.rightShare), 1e-6f) << c.name;
        EXPECT_NEAR(r.rightRMS, louder * c.rightShare / std::max(c.leftShare, c.rightShare), 1e-6f) << c.name;
        EXPECT_EQ(r, silentRight) << "the same arguments give the same bits";
    }
    const auto atListener = mix(voice, {0, 0, 0});
    EXPECT_EQ(atListener.dopplerPitchRatio, 1.0f);
    // The distance is held at 0.35 or more, so even at the listener the gain is 1 / 1.01715, about
    // 0.983, and not 1.
    EXPECT_FLOAT_EQ(atListener.distanceAttenuation, 1.0f / (1.0f + 0.14f * 0.35f * 0.35f));
    // A zero-length right vector cannot say where right is: hard right, as the rule says.
    const auto noRight = DSP::spatializeMonoVoice(voice, 16000, {}, {}, {2, 0, 0}, {}, 0, 0, 30);
    EXPECT_LT(noRight.leftRMS, 1e-6f);
    EXPECT_GT(noRight.rightRMS, 0.01f);
}

TEST(SpatialVoice, FadesWithDistanceAndAtTheHearingRadius) {
    const auto voice = testVoice();
    struct Case { float distance; float attenuation; };
    // With a radius of 30 the extra fade covers 25.5 to 30. At 27.75 it is half done and halves
    // the distance curve, and from 30 on the gain is exactly 0, so the samples can be compared
    // with 0 directly.
    const Case cases[] = {
        {2.0f, 1.0f / (1.0f + 0.14f * 4.0f)},
        {27.75f, 1.0f / (1.0f + 0.14f * (27.75f * 27.75f)) * 0.5f},  // half way through the last 4.5 m
        {30.0f, 0.0f},
        {45.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const auto r = mix(voice, {0, 0, -c.distance}, {}, 0, 0.5f, 30);
        EXPECT_FLOAT_EQ(r.distanceAttenuation, c.attenuation) << c.distance;
        if (c.attenuation == 0.0f) {
            for (float s : r.stereoInterleavedPCM) ASSERT_EQ(s, 0.0f) << c.distance;
            EXPECT_GT(r.echoEnergy, 0.0f) << "the echo is measured before the gain";
        }
    }
}

TEST(SpatialVoice, WallsCloseTheLowPass) {
    struct Case { int64_t walls; float cutoff; };
    // Each wall multiplies the 11000 Hz cutoff by 0.32, with a floor of 480. Two walls give
    // 1126.4; three would give about 360 and are held at 480. A negative count is treated as no
    // walls.
    const Case cases[] = {{0, 11000}, {1, 3520}, {2, 11000 * (0.32f * 0.32f)}, {3, 480},
                          {40, 480},  {-2, 11000}, {INT64_MIN, 11000}, {INT64_MAX, 480}};
    const auto voice = testVoice();
    float previousRMS = 1e9f;
    for (const auto& c : cases) {
        const auto r = mix(voice, {0, 0, -2}, {}, c.walls, 0.0f);
        EXPECT_FLOAT_EQ(r.wallCutoffHz, c.cutoff) << c.walls;
        // Only the first four rows go in rising order of walls. Later ones repeat a cutoff already
        // seen, so their level would not be lower.
        if (c.walls >= 0 && c.walls <= 3) {
            EXPECT_LT(r.leftRMS, previousRMS) << "each wall muffles the voice more: " << c.walls;
            previousRMS = r.leftRMS;
        }
    }
}

TEST(SpatialVoice, DopplerFollowsTheSpeakersMotionWithinItsLimits) {
    const auto voice = testVoice();
    struct Case { float3 vel; float ratio; };
    // The ratio is 343 / (343 + 4.2 × speed away from the listener), held within 0.65 and 1.38.
    // Moving away at 10 gives 343 / 385; sideways motion gives 1. At -1e30 the divisor turns
    // negative, and clamping the plain quotient would give 0.65, so a very fast approach has to be
    // caught before the division.
    const Case cases[] = {{{10, 0, 0}, 343.0f / 385.0f}, {{-10, 0, 0}, 343.0f / 301.0f}, {{-30, 0, 0}, 1.38f},
                          {{100, 0, 0}, 0.65f},          {{0, 0, 50}, 1.0f},              {{-1e30f, 0, 0}, 1.38f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(mix(voice, {5, 0, 0}, c.vel).dopplerPitchRatio, c.ratio) << c.vel.x;
    }
    // Read faster than it was written, the clip's end repeats its last sample.
    const std::vector<float> ramp = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // Coming closer at 40 gives 343 / 175, held at 1.38. Reading five steps at that pace runs past
    // index 4, yet the output keeps two samples for each input sample.
    const auto fast = DSP::spatializeMonoVoice(ramp, 16000, {}, kRight, {0, 0, -1}, {0, 0, 40}, 0, 0, 30);
    EXPECT_EQ(fast.stereoInterleavedPCM.size(), 10u);
}

TEST(SpatialVoice, EchoRingLastsFiftyEightMilliseconds) {
    struct Case { float rate; size_t ring; };
    // The ring is 0.058 × rate, cut down to a whole number: 44100 gives 2557.8 and so 2557.
    const Case cases[] = {{16000, 928}, {48000, 2784}, {44100, 2557}};
    for (const auto& c : cases) {
        std::vector<float> impulse(c.ring + 50, 0.0f);
        impulse[0] = 1.0f;
        const auto dry = mix(impulse, {0, 0, -1}, {}, 0, 0.0f, 30, c.rate);
        const auto wet = mix(impulse, {0, 0, -1}, {}, 0, 1.0f, 30, c.rate);
        size_t first = 0;
        // The dry and wet mixes agree until the impulse first comes back out of the ring. If it
        // never did, the loop would end at the impulse length, 50 past the ring, and the check
        // below would fail.
        while (first < impulse.size() && dry.stereoInterleavedPCM[2 * first] == wet.stereoInterleavedPCM[2 * first]) {
            ++first;
        }
        EXPECT_EQ(first, c.ring) << c.rate;
    }
}

TEST(SpatialVoice, DryMixIsTheLowPassedVoiceGainedAndPanned) {
    const auto voice = testVoice();
    const auto r = mix(voice, {0, 0, -2}, {}, 1, 0.0f);
    EXPECT_EQ(r.echoEnergy, 0.0f);
    // One-pole low-pass: alpha = dt / (dt + RC) with RC = 1 / (2π × cutoff). For one wall, at 3520
    // Hz, that is about 0.58.
    const float alpha = (1.0f / 16000) / ((1.0f / 16000) + 1.0f / (6.283185f * 3520.0f));
    const float gain = r.distanceAttenuation * std::cos(0.25f * 3.1415926f);
    float l = 0;
    for (size_t i = 0; i < voice.size(); ++i) {
        l = l + alpha * (voice[i] - l);
        ASSERT_NEAR(r.stereoInterleavedPCM[2 * i], gain * l, 1e-6f) << i;
    }
    // An empty voice must not divide by its length for the levels, and it still reports the cutoff
    // and attenuation that follow from the positions.
    const auto empty = mix({}, {0, 0, -2});
    EXPECT_TRUE(empty.stereoInterleavedPCM.empty());
    EXPECT_EQ(empty.leftRMS, 0.0f);
    EXPECT_EQ(empty.echoEnergy, 0.0f);
    EXPECT_EQ(empty.wallCutoffHz, 11000.0f);
    EXPECT_EQ(empty.distanceAttenuation, r.distanceAttenuation);
}

TEST(SpatialVoice, HostileValuesNeverGiveNaNOrSamplesBeyondFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    std::vector<float> wild = testVoice();
    wild[3] = nan;
    wild[10] = inf;
    wild[11] = -inf;
    wild[20] = big;
    wild[21] = -big;
    struct Case {
        const char* name;
        std::vector<float> samples;
        float rate;
        float3 listener, right, speaker, vel;
        float wet, radius;
        bool silent;
    };
    const auto voice = testVoice();
    const std::vector<float> loud(900, 40.0f);
    // A bad rate, position or radius gives silence, while a bad velocity, right vector or wetness
    // leaves the voice audible. Positions far apart are finite, but their difference overflows to
    // infinity, so they are silent even with an infinite radius.
    const Case cases[] = {
        {"sample rate 0", voice, 0, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"NaN sample rate", voice, nan, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"infinite sample rate", voice, inf, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"negative sample rate", voice, -16000, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"denormal sample rate", voice, 1e-40f, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"absurd sample rate", voice, 1e30f, {}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"non-finite and huge samples", wild, 16000, {}, kRight, {0, 0, -0.5f}, {}, 1.0f, 30, false},
        {"loud samples with full echo", loud, 16000, {}, kRight, {0, 0, 0}, {}, 1.0f, 30, false},
        {"NaN speaker", voice, 16000, {}, kRight, {nan, 0, 0}, {}, 0.3f, 30, true},
        {"infinite listener", voice, 16000, {0, inf, 0}, kRight, {1, 0, 0}, {}, 0.3f, 30, true},
        {"positions far apart", voice, 16000, {-big, big, 0}, kRight, {big, -big, 0}, {}, 0.3f, inf, true},
        {"NaN velocity", voice, 16000, {}, kRight, {1, 0, 0}, {nan, 0, 0}, 0.3f, 30, false},
        {"infinite velocity", voice, 16000, {}, kRight, {1, 0, 0}, {inf, -inf, 0}, 0.3f, 30, false},
        {"NaN right", voice, 16000, {}, {nan, 0, 0}, {1, 0, 0}, {}, 0.3f, 30, false},
        {"NaN echo wetness", voice, 16000, {}, kRight, {1, 0, 0}, {}, nan, 30, false},
        {"runaway echo wetness", voice, 16000, {}, kRight, {1, 0, 0}, {}, 1e6f, 30, false},
        {"NaN hearing radius", voice, 16000, {}, kRight, {1, 0, 0}, {}, 0.3f, nan, true},
        {"infinite hearing radius", voice, 16000, {}, kRight, {1, 0, 0}, {}, 0.3f, inf, false},
    };
    for (const auto& c : cases) {
        const auto r =
            DSP::spatializeMonoVoice(c.samples, c.rate, c.listener, c.right, c.speaker, c.vel, 0, c.wet, c.radius);
        ASSERT_EQ(r.stereoInterleavedPCM.size(), 2 * c.samples.size()) << c.name;
        bool allZero = true;
        for (float s : r.stereoInterleavedPCM) {
            // Both comparisons are false for NaN, so this one line catches NaN as well as samples
            // out of range.
            ASSERT_TRUE(s >= -1.0f && s <= 1.0f) << c.name << ": " << s;
            allZero = allZero && s == 0.0f;
        }
        EXPECT_EQ(allZero, c.silent) << c.name;
        for (float v : {r.leftRMS, r.rightRMS, r.distanceAttenuation, r.wallCutoffHz, r.dopplerPitchRatio,
                        r.echoEnergy}) {
            EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
    }
}

TEST(SpatialVoice, TestVoiceIsTwoTonesOfTheRequestedLength) {
    const auto wave = DSP::generateTestVoiceWave(420, 0.5f, 16000);
    ASSERT_EQ(wave.size(), 8000u);
    EXPECT_EQ(wave[0], 0.0f);
    EXPECT_FLOAT_EQ(wave[7], 0.55f * std::sin(6.283185f * 420.0f * (7.0f / 16000)) +
                                 0.22f * std::sin(6.283185f * 2.15f * 420.0f * (7.0f / 16000)));
    // 0.06f lies just below 0.06. Multiplied by 16000 in float it rounds to 960, but in double it
    // is 959.99998 and would be cut to 959.
    EXPECT_EQ(testVoice().size(), 960u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float duration, rate; };
    // The last row overflows float to infinity when multiplied, so the length has to be checked
    // before anything is allocated.
    const Case empty[] = {{0, 16000}, {-1, 16000}, {nan, 16000}, {0.06f, 0}, {1e30f, 1e30f}};
    for (const auto& c : empty) EXPECT_TRUE(DSP::generateTestVoiceWave(420, c.duration, c.rate).empty()) << c.duration;
}

TEST(SpatialVoice, TestVoiceSurvivesTheVoiceCodec) {
    using Codec = KivIMAADPCMVoiceCodecV1170;
    const auto voice = testVoice();
    const auto packet = Codec::encodeFloat32Packet(voice, 16000);
    // IMA ADPCM takes 4 bits a sample, so 960 samples fill 480 bytes, and the other 12 come on top
    // of them.
    EXPECT_EQ(packet.size(), 492u);
    const auto decoded = Codec::decodeToFloat32(packet);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->samples.size(), 960u);
    // The codec loses detail, so the samples are not compared for equality. 18 dB allows an error
    // power of about 1/63 of the signal's.
    EXPECT_GE(Codec::measureSNRDB(voice, decoded->samples), 18.0);
}

}  // namespace
}  // namespace spatialvoicetests
