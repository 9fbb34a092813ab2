/*
 * Checks the values and the saved form of the cinema camera types: lens presets, music state
 * names, blur, footage scores and the eye gaze of characters. Most tests walk a table of inputs
 * with expected results, chosen at limits such as clamps, caps and the wrap of an angle. The JSON
 * tests go both ways: written records must read back equal with fixed bytes, and bad or incomplete
 * input must throw `JsonError`.
 */
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CinemaLens, PresetsCarryTheirOpticsAndRoundTrip) {
    struct Case { KivCinemaLensMMV950 lens; float mm; float fStop; float fovDeg; };
    // The expected angles fit 2 * atan(12 / mm), the vertical view of a frame 24 mm high: for 24
    // mm that is 2 * atan(0.5) = 53.13 degrees.
    const Case cases[] = {{KivCinemaLensMMV950::wide24mm, 24, 4.0f, 53.13f},
                          {KivCinemaLensMMV950::cinema35mm, 35, 2.0f, 37.85f},
                          {KivCinemaLensMMV950::standard50mm, 50, 1.4f, 26.99f},
                          {KivCinemaLensMMV950::portrait85mm, 85, 1.2f, 16.07f}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.lens), c.mm);
        EXPECT_EQ(fStopAperture(c.lens), c.fStop);
        // The table holds angles rounded to two decimals, so the tolerance only has to cover that
        // rounding.
        EXPECT_NEAR(verticalFOVDegrees(c.lens), c.fovDeg, 0.006f);
        EXPECT_EQ(cinemaLensFromRawValue(c.mm), c.lens);
        EXPECT_EQ(cinemaLensFromJSON(plat::parseJson(cinemaLensToJSON(c.lens).dump())), c.lens);
    }
    // A whole focal length keeps its decimal point in the written JSON.
    EXPECT_EQ(cinemaLensToJSON(KivCinemaLensMMV950::cinema35mm).dump(), "35.0");
    // Covers numbers that match no preset, values of the wrong type, and magnitudes beyond float
    // (1e39) or even double (1e400). Parsing and conversion both sit inside the check, so either
    // may be the one that throws.
    for (const char* bad : {"36", "24.5", "\"35\"", "null", "-24", "1e39", "-1e300", "1e400"}) {
        EXPECT_THROW(cinemaLensFromJSON(plat::parseJson(bad)), plat::JsonError) << bad;
    }
    // Lookup is by exact value, not by nearest preset: 35.0001f is a different float from 35.
    EXPECT_FALSE(cinemaLensFromRawValue(35.0001f).has_value());
}

TEST(MusicIntensityState, TextsAreTheCaseNamesInOrder) {
    const auto all = kMusicIntensityStateTextV950.allCases();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(kMusicIntensityStateTextV950.text(all[0]), "ambientExploration");
    EXPECT_EQ(kMusicIntensityStateTextV950.text(all[5]), "victoryResolve");
    EXPECT_EQ(kMusicIntensityStateTextV950.fromText("tensionPulse"), KivMusicIntensityStateV950::tensionPulse);
    // The lookup is case-sensitive.
    EXPECT_FALSE(kMusicIntensityStateTextV950.fromText("TensionPulse").has_value());
}

}  // namespace

namespace {

using Cine = KivVirtualCinematographerV950;

TEST(Cinematographer, BlurIsZeroInFocusAndCappedAtOne) {
    struct Case { KivCinemaLensMMV950 lens; float focus; float depth; float blur; };
    // The third row focuses exactly at the subject's depth and gives 0; the last focuses at 0.1
    // with the subject at 50 and reaches the cap of 1.
    const Case cases[] = {{KivCinemaLensMMV950::standard50mm, 3, 6, 0.0545f},
                          {KivCinemaLensMMV950::portrait85mm, 2, 10, 0.453f},
                          {KivCinemaLensMMV950::cinema35mm, 4, 4, 0.0f},
                          {KivCinemaLensMMV950::portrait85mm, 0.1f, 50, 1.0f}};
    for (const auto& c : cases) {
        // The function takes depth before focus, the reverse of the table's columns.
        EXPECT_NEAR(Cine::circleOfConfusion01(c.depth, c.focus, c.lens), c.blur, 0.0006f) << c.depth;
    }
}

TEST(Cinematographer, FootageScoresFollowCompositionDistanceAndRarity) {
    struct Case { plat::float2 uv; float distance, rarity, velocity; int64_t score; const char* verdict; };
    // The first and last rows differ only in velocity: -50 turns 700 into -1400, so scores are
    // signed and not stopped at zero.
    const Case cases[] = {
        {{0.333f, 0.333f}, 12, 0, 0, 700, "BROADCAST GRADE FOOTAGE"},
        {{0.5f, 0.5f}, 12, 1, 0, 2450, "PULITZER / VIRAL FRONT-PAGE SHOT!"},
        {{0.0f, 0.0f}, 100, 0, 0, 28, "B-ROLL COVERAGE"},
        {{0.333f, 0.333f}, 12, 0, -50, -1400, "B-ROLL COVERAGE"},
    };
    for (const auto& c : cases) {
        const auto s = Cine::scoreFootageFrame(c.uv, c.distance, c.rarity, c.velocity);
        EXPECT_EQ(s.totalViralScore, c.score) << c.uv.x;
        // The payout follows the sign as well: -1400 gives -5600.
        EXPECT_EQ(s.estimatedPayoutUSD, 4 * c.score);
        EXPECT_EQ(s.verdict, c.verdict);
    }
    const auto s = Cine::scoreFootageFrame({0.0f, 0.0f}, 100, 0, 0);
    EXPECT_EQ(s.compositionScore01, 0.0f);
    // Even at distance 100 the proximity part is 0.1, not 0, and the third row above still scores
    // 28 with a composition of 0.
    EXPECT_EQ(s.proximityScore01, 0.1f);
    EXPECT_EQ(KivDocumentaryShotScoreV950::fromJSON(plat::parseOrderedJson(plat::dumpChecked(s.toJSON()))), s);
    // `rfind` with position 0 tests only the start of the text. It fixes the key order and the
    // short form 0.1, not the longer digits of a float widened to double.
    EXPECT_EQ(plat::dumpChecked(s.toJSON()).rfind("{\"compositionScore01\":0.0,\"proximityScore01\":0.1,", 0), 0u);
    auto missing = s.toJSON();
    missing.erase("verdict");
    EXPECT_THROW(KivDocumentaryShotScoreV950::fromJSON(missing), plat::JsonError);
}

TEST(Cinematographer, EyeGazeFollowsThePlayerBlinksAndDartsUnderStress) {
    const plat::float3 head{0, 1, 0};
    // The facing vector holds the ground-plane direction as x and z, so its second component is
    // world z.
    const plat::float2 facingMinusZ{0, -1};
    struct Case { plat::float3 eye; float time, stress; float yaw, pitch, blink, dart; };
    // Yaw is limited to 0.55 and pitch to 0.35 either way, with up positive. In the full-dart row
    // the player is straight ahead, so the yaw of 0.24 is the dart alone.
    const Case cases[] = {
        {{0, 1, -5}, 0, 0, 0, 0, 0, 0},                                   // straight ahead, level
        {{5, 1, 0}, 0, 0, 0.55f, 0, 0, 0},                                // to the side: pi/2 clamped
        {{-5, 1, 0}, 0, 0, -0.55f, 0, 0, 0},
        {{0, 100, -1}, 0, 0, 0, 0.35f, 0, 0},                             // far above
        {{0, -100, -1}, 0, 0, 0, -0.35f, 0, 0},
        {{0, 1, -5}, 3.71f, 0, 0, 0, 1, 0},                               // mid-blink
        {{0, 1, -5}, 3.62f, 0, 0, 0, 0, 0},
        {{0, 1, -5}, 7.6f + 3.71f, 0, 0, 0, 1, 0},                        // the cycle repeats
        {{0, 1, -5}, plat::kPiF / 10.4f, 1, 0.24f, 0, 0, 0.24f},          // full dart
        {{0, 1, -5}, plat::kPiF / 10.4f, 0.55f, 0, 0, 0, 0},              // no dart at 0.55
        {{0, 1, 5}, 0, 0, -0.55f, 0, 0, 0},  // behind: atan2 gives float pi, above 3.1415925, so it wraps to -pi
    };
    for (const auto& c : cases) {
        const auto g = Cine::evaluateNPCEyeGaze(head, facingMinusZ, c.eye, c.time, c.stress);
        EXPECT_NEAR(g.eyeYawRad, c.yaw, 2e-4f) << c.eye.x << "," << c.eye.y << "," << c.eye.z << " t=" << c.time;
        EXPECT_NEAR(g.eyePitchRad, c.pitch, 1e-6f) << c.eye.y;
        EXPECT_NEAR(g.blinkClosed01, c.blink, 2e-3f) << c.time;
        EXPECT_NEAR(g.suspiciousDartOffsetRad, c.dart, 1e-5f) << c.stress;
    }
    // Facing +x turns the frame: a player straight along +x is straight ahead.
    const auto g = Cine::evaluateNPCEyeGaze(head, {1, 0}, {5, 1, 0}, 0, 0);
    EXPECT_NEAR(g.eyeYawRad, 0, 1e-6f);
}

TEST(Cinematographer, ShotScoreJsonBytes) {
    const KivDocumentaryShotScoreV950 s{0.78f, 0.1f, 3.5f, 2450, 9800, "PULITZER / VIRAL FRONT-PAGE SHOT!"};
    // Pins the exact bytes: keys in declaration order, and floats in their short form, so 0.78f is
    // written as 0.78.
    EXPECT_EQ(plat::dumpChecked(s.toJSON()), R"({"compositionScore01":0.78,"proximityScore01":0.1,"rarityMultiplier":3.5,"totalViralScore":2450,)"
              R"("estimatedPayoutUSD":9800,"verdict":"PULITZER / VIRAL FRONT-PAGE SHOT!"})");
}

TEST(Cinematographer, ShotScorePassesTheStrictRecordChecks) {
    // The negative payout sends a sign through the integer fields of the record too.
    plat::expectStrictRecord(KivDocumentaryShotScoreV950{0.78f, 0.1f, 3.5f, 2450, -9800, "B-ROLL COVERAGE"});
}

}  // namespace
