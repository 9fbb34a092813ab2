// The umbrella header compiles on its own (it comes first) and names every header of the package.
#include "DrumveilSiliconRuntime/DrumveilSiliconRuntime.hpp"

#include "Support/UmbrellaHeader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(RuntimeUmbrellaHeader, IncludesEveryHeaderOfThePackage) {
    EXPECT_THAT(vellamtest::headersMissingFromUmbrella(VELLAM_SOURCE_DIR "/DrumveilSiliconRuntime/Sources",
                                                       "DrumveilSiliconRuntime"),
                testing::IsEmpty());
}
