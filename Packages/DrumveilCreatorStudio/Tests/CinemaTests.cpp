#include "DrumveilCreatorStudio/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CinemaLens, PresetsCarryTheirOpticsAndRoundTrip) {
    struct Case { KivCinemaLensMMV950 lens; float mm; float fStop; float fovDeg; };
    const Case cases[] = {{KivCinemaLensMMV950::wide24mm, 24, 4.0f, 53.13f},
                          {KivCinemaLensMMV950::cinema35mm, 35, 2.0f, 37.85f},
                          {KivCinemaLensMMV950::standard50mm, 50, 1.4f, 26.99f},
                          {KivCinemaLensMMV950::portrait85mm, 85, 1.2f, 16.07f}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.lens), c.mm);
        EXPECT_EQ(fStopAperture(c.lens), c.fStop);
        EXPECT_NEAR(verticalFOVDegrees(c.lens), c.fovDeg, 0.006f);
        EXPECT_EQ(cinemaLensFromRawValue(c.mm), c.lens);
        EXPECT_EQ(cinemaLensFromJSON(plat::parseJson(cinemaLensToJSON(c.lens).dump())), c.lens);
    }
    EXPECT_EQ(cinemaLensToJSON(KivCinemaLensMMV950::cinema35mm).dump(), "35.0");
    for (const char* bad : {"36", "24.5", "\"35\"", "null", "-24"}) {
        EXPECT_THROW(cinemaLensFromJSON(plat::parseJson(bad)), plat::JsonError) << bad;
    }
    EXPECT_FALSE(cinemaLensFromRawValue(35.0001f).has_value());
}

TEST(MusicIntensityState, TextsAreTheCaseNamesInOrder) {
    const auto all = kMusicIntensityStateTextV950.allCases();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(kMusicIntensityStateTextV950.text(all[0]), "ambientExploration");
    EXPECT_EQ(kMusicIntensityStateTextV950.text(all[5]), "victoryResolve");
    EXPECT_EQ(kMusicIntensityStateTextV950.fromText("tensionPulse"), KivMusicIntensityStateV950::tensionPulse);
    EXPECT_FALSE(kMusicIntensityStateTextV950.fromText("TensionPulse").has_value());
}

}  // namespace
