// The shared file steps: what a move to a free name says when every name it may take is taken.
#include "Platform/Core/Files/FileSteps.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Tests/Support/FailedFileSteps.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace filestepstests {
namespace {

// Every name taken, as in a folder that holds clip.mp4 and clip_2.mp4 … clip_10000.mp4 (the kernel says
// EEXIST for each), without making ten thousand files: the file stays where it is, and the error says
// why in words with the name and the folder whole, its errno still EEXIST.
TEST(FileSteps, NoFreeNameIsSaidInWordsAndTheFileStays) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "file-steps-no-free-name" / "Videos with a long name" / "DrumveilClips";
    std::filesystem::remove_all(folder.parent_path().parent_path());
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / ".clip.mp4.tmp-Ab3dE9") << "made"; }
    const plat::UniqueFd folderFd = plat::filesteps::openFolder(folder);
    ASSERT_TRUE(folderFd);
    int code = 0;
    std::string message;
    {
        const testsupport::FailedFileSteps everyNameTaken({{plat::filesteps::Step::renameWithoutReplacing, EEXIST}});
        try {
            plat::filesteps::moveToFreeName(folderFd.get(), ".clip.mp4.tmp-Ab3dE9", folder / "clip.mp4");
            ADD_FAILURE() << "moved although every name is taken";
        } catch (const plat::DomainError& e) {
            code = int(e.code());
            message = e.message();
        }
    }
    EXPECT_EQ(code, EEXIST);
    EXPECT_EQ(message, "no free name for clip.mp4 in " + folder.string() + ": every name up to clip_10000.mp4 is taken");
    EXPECT_TRUE(std::filesystem::exists(folder / ".clip.mp4.tmp-Ab3dE9"));
    std::filesystem::remove_all(folder.parent_path().parent_path());
}

}  // namespace
}  // namespace filestepstests
