// The umbrella header compiles on its own (it comes first) and names every header of the package.
#include "DrumveilCreatorStudio/DrumveilCreatorStudio.hpp"

#include "Support/UmbrellaHeader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(StudioUmbrellaHeader, IncludesEveryHeaderOfThePackage) {
    EXPECT_THAT(vellamtest::headersMissingFromUmbrella(VELLAM_SOURCE_DIR "/Packages/DrumveilCreatorStudio/Sources",
                                                       "DrumveilCreatorStudio"),
                testing::IsEmpty());
}
