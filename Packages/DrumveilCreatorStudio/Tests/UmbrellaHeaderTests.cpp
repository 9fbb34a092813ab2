// The umbrella header compiles on its own (it comes first) and names every header of the package.
#include "DrumveilCreatorStudio/DrumveilCreatorStudio.hpp"

#include "Support/ScratchFolder.hpp"
#include "Support/UmbrellaHeader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

TEST(StudioUmbrellaHeader, IncludesEveryHeaderOfThePackage) {
    EXPECT_THAT(vellamtest::headersMissingFromUmbrella(VELLAM_SOURCE_DIR "/Packages/DrumveilCreatorStudio/Sources",
                                                       "DrumveilCreatorStudio"),
                testing::IsEmpty());
}

// The umbrella names a subfolder's headers through the folder's header beside it; a header it does not
// name vouches for nothing, and a header its folder's header leaves out is missing.
TEST(StudioUmbrellaHeader, FolderHeadersNameTheirFolders) {
    vellamtest::ScratchFolder scratch("umbrella");
    ASSERT_FALSE(scratch.path().empty());
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories((scratch / name).parent_path());
        std::ofstream(scratch / name, std::ios::binary) << text;
    };
    write("Pkg/Pkg.hpp", "#pragma once\n#include \"Pkg/Named.hpp\"\n");
    write("Pkg/Named.hpp", "#pragma once\n#include \"Pkg/Named/A.hpp\"\n");
    write("Pkg/Named/A.hpp", "#pragma once\n");
    write("Pkg/Named/B.hpp", "#pragma once\n");
    write("Pkg/Unnamed.hpp", "#pragma once\n#include \"Pkg/Unnamed/C.hpp\"\n");
    write("Pkg/Unnamed/C.hpp", "#pragma once\n");
    EXPECT_THAT(vellamtest::headersMissingFromUmbrella(scratch.path(), "Pkg"),
                testing::ElementsAre("Pkg/Named/B.hpp", "Pkg/Unnamed.hpp", "Pkg/Unnamed/C.hpp"));
}
