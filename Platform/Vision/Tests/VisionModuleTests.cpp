/*
 * Exercises the loader of the OpenCV module: when the library gets mapped, which files it refuses
 * and with what reason, what callers get without it, and where it is looked for from the program's
 * path. The shared module and the failure log live as long as the process, so the tests compare
 * log counts before and after a call, and the first-use test skips itself if the module is already
 * mapped. The location test needs no real module, only files of the right names in a temporary
 * folder.
 */
#include "Platform/Vision/VisionModule.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Absolute, so that it passes the check for relative paths and is refused for the missing file.
const fs::path kMissingModule = "/nonexistent/lib/vellamoor/vellam-vision-opencv.so";

// The shared objects mapped into this process, as /proc/self/maps lists them.
std::string mappedFiles() {
    // Opened anew on each call, so two calls can be compared as before and after a load.
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

TEST(VisionModule, OpenCvIsLoadedOnlyOnFirstUseFromTheBuildRoot) {
    const std::string moduleName = plat::VisionModule::relativePath().filename().string();
    if (mappedFiles().find(moduleName) != std::string::npos) {
        GTEST_SKIP() << "an earlier test in this process loaded the module";
    }
    // This test program links OpenCV's core and imgproc itself (to draw faces), but not these two.
    for (const char* library : {"libopencv_objdetect", "libopencv_videoio"}) {
        EXPECT_EQ(mappedFiles().find(library), std::string::npos) << library << " is linked in";
    }
    // This call is what triggers the load; the libraries absent above must be mapped afterwards.
    ASSERT_NE(plat::FaceDetector::create(), nullptr);
    const std::string after = mappedFiles();
    EXPECT_NE(after.find(moduleName), std::string::npos);
    for (const char* library : {"libopencv_objdetect", "libopencv_videoio"}) {
        EXPECT_NE(after.find(library), std::string::npos) << library;
    }

    const auto module = plat::VisionModule::shared();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(plat::VisionModule::shared(), module) << "loaded once";
    std::error_code error;
    // equivalent compares the files themselves, not the spelling of their paths, so a symbolic
    // link in either doesn't matter. With the error argument a missing file gives false instead of
    // an exception.
    EXPECT_TRUE(fs::equivalent(module->file(), fs::path(VELLAM_BINARY_DIR) / plat::VisionModule::relativePath(), error))
        << module->file();
}

TEST(VisionModule, RefusesFilesThatAreNoUsableModule) {
    // The real path also feeds two cases: its relative form names a file that loads when given in
    // full, so only the form of the path can be at fault, and its parent is a folder that surely
    // exists.
    const auto real = plat::VisionModule::shared();
    ASSERT_NE(real, nullptr);
    // Each refusal says why, in the dynamic linker's own words where it refused.
    const struct Case {
        const char* what;
        fs::path file;
        std::string reason;  // a part of the reason given
    } cases[] = {
        {"missing file", kMissingModule, "no file at /nonexistent/"},
        // dlopen would resolve a relative path against the working folder.
        {"relative path", fs::relative(real->file()), "not an absolute path"},
        {"not a shared object", fs::path(VELLAM_SOURCE_DIR) / "Platform/Vision/VisionModuleAbi.h", "invalid ELF header"},
        {"a folder", real->file().parent_path(), "no file at"},
        {"no entry point", VELLAM_TEST_MODULE_NoEntry, "undefined symbol: vellam_vision_module_api"},
        {"another interface version", VELLAM_TEST_MODULE_OtherVersion,
         "speaks interface version " + std::to_string(VELLAM_VISION_ABI_VERSION + 1) + ", not " +
             std::to_string(VELLAM_VISION_ABI_VERSION)},
        {"a function missing from the table", VELLAM_TEST_MODULE_IncompleteTable, "a function is missing from its table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t noted = plat::failureCount("plat.vision");
        std::string why;
        EXPECT_EQ(plat::VisionModule::load(c.file, &why), nullptr) << c.file;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(plat::failureCount("plat.vision"), noted + 1);
        // The log and the caller get the same reason; the log only adds a prefix.
        EXPECT_EQ(plat::recentFailures().back().reason, "no vision module: " + why);
    }
    EXPECT_NE(plat::VisionModule::load(real->file()), nullptr) << "the real module, for contrast";
}

TEST(VisionModule, WithoutTheModuleThereIsNoDetectorAndNoCameraAndNothingPrinted) {
    const auto real = plat::VisionModule::shared();
    ASSERT_NE(real, nullptr);
    // Results are kept in variables and checked after the capture ends, because gtest prints its
    // own failure messages to standard output and they would be captured too.
    testing::internal::CaptureStdout();
    const auto missingDetector = plat::createFaceDetectorFromModule(kMissingModule, plat::FaceDetector::defaultCascadePath());
    const auto refusedDetector = plat::createFaceDetectorFromModule(VELLAM_TEST_MODULE_OtherVersion,
                                                                    plat::FaceDetector::defaultCascadePath());
    const auto missingCamera = plat::openDefaultCameraFromModule(kMissingModule);
    const auto refusedCamera = plat::openDefaultCameraFromModule(VELLAM_TEST_MODULE_OtherVersion);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(missingDetector, nullptr);
    EXPECT_EQ(refusedDetector, nullptr);
    EXPECT_EQ(missingCamera, nullptr);
    EXPECT_EQ(refusedCamera, nullptr);
    EXPECT_NE(plat::createFaceDetectorFromModule(real->file(), plat::FaceDetector::defaultCascadePath()), nullptr)
        << "the real module, for contrast";
}

// Owns a fresh folder and deletes it with its contents on destruction. Copying is deleted, as two
// owners would both remove the same folder.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellam-vision-XXXXXX";
        // mkdtemp replaces the six X in place, hence the writable buffer. path_ is set only on
        // success, so an empty path means there is no folder.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code error;
        // The error argument keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, error);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('\n');
}

// The cases fix the order of the search: a module in the program's own install prefix wins over
// the build tree around it, and the nearest folder with a CMakeCache.txt ends the search, even if
// a build root further out has the module. The executables are never created, so the location has
// to follow from the path alone.
TEST(VisionModule, LocatedFromTheExecutableInstalledOrInABuildTree) {
    const fs::path module = plat::VisionModule::relativePath();
    const struct Case {
        const char* what;
        std::vector<fs::path> files;  // made below the temporary folder
        fs::path executable;
        std::optional<fs::path> expected;
    } cases[] = {
        {"installed", {"usr/" / module}, "usr/bin/vellamoor", "usr/" / module},
        {"build tree, program deep inside", {"build/CMakeCache.txt", "build/" / module}, "build/Platform/Vision/Tests",
         "build/" / module},
        {"build tree, program at its root", {"build/CMakeCache.txt", "build/" / module}, "build/Prog", "build/" / module},
        {"installed into a prefix inside a build tree", {"build/CMakeCache.txt", "build/" / module, "build/p/" / module},
         "build/p/bin/vellamoor", "build/p/" / module},
        {"installed without the module", {"usr/share/vellamoor/x"}, "usr/bin/vellamoor", std::nullopt},
        {"nearest build root lacks the module", {"outer/CMakeCache.txt", "outer/" / module, "outer/inner/CMakeCache.txt"},
         "outer/inner/bin/Prog", std::nullopt},
        {"the module in no place the program looks", {module}, "elsewhere/bin/prog", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so files of one layout can't satisfy the next.
        TemporaryFolder root;
        // With an empty root the joined paths would be relative, and touch would write into the
        // working folder.
        ASSERT_FALSE(root.path().empty());
        for (const auto& file : c.files) touch(root.path() / file);
        const auto found = plat::VisionModule::locate(root.path() / c.executable);
        if (c.expected) {
            EXPECT_EQ(found, std::optional(root.path() / *c.expected));
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
    EXPECT_EQ(plat::VisionModule::locate("vellamoor"), std::nullopt) << "a program without a folder";
}

}  // namespace
