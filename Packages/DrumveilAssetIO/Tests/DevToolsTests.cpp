// vellam-devtools as a developer runs it: its output and exit status for each tool.
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"
#include "DrumveilAssetIO/Export/KivSteamDeckCrossCompilerV1095.hpp"

#include "Support/ProgramRun.hpp"
#include "Support/ScratchFolder.hpp"
#include "Support/StoppedCommit.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef VELLAM_DEVTOOLS

namespace {

vellamtest::ProgramRun devtools(std::vector<std::string> args) {
    args.insert(args.begin(), VELLAM_DEVTOOLS);
    return vellamtest::runProgram(args);
}

TEST(DevTools, EachToolRunsFromTheCommandLine) {
    vellamtest::ScratchFolder scratch;

    const auto recipe = devtools({"recipe", "TITAN"});
    EXPECT_EQ(recipe.exitStatus, 0) << recipe.output;
    EXPECT_TRUE(recipe.output.ends_with("print(\"RECIPE_READY:Hero_PromptBioCrawler_V1265\")\n")) << recipe.output;

    const auto selfTest = devtools({"clip", "--self-test", (scratch / "self.dvan").string()});
    ASSERT_EQ(selfTest.exitStatus, 0) << selfTest.output;
    EXPECT_EQ(plat::parseJson(selfTest.output).at("fileBytes"), 6264);

    // Frames read from a file of frame records: two frames, 24 + 2 × 208 bytes.
    plat::ordered_json frames = plat::ordered_json::array();
    for (const auto& frame : KivVisionPoseToDVAnimCompilerV1265::selfTestFrames()) {
        frames.push_back(plat::writeRecord(frame));
        if (frames.size() == 2) break;
    }
    plat::writeFileAtomically(scratch / "frames.json", std::string_view(plat::dumpChecked(frames)));
    const auto baked = devtools({"clip", (scratch / "frames.json").string(), "24", (scratch / "two.dvan").string()});
    ASSERT_EQ(baked.exitStatus, 0) << baked.output;
    const auto receipt = plat::parseJson(baked.output);
    EXPECT_EQ(receipt.at("fileBytes"), 440);
    EXPECT_EQ(receipt.at("clipName"), "two");
    EXPECT_EQ(receipt.at("magicValid"), true);

    const auto exported = devtools({"export", "Ombrith", "48001", (scratch / "export").string()});
    EXPECT_EQ(exported.exitStatus, 0) << exported.output;
    const auto audit = devtools({"audit", VELLAM_SOURCE_DIR, std::string(VELLAM_SOURCE_DIR) + "/CMakeLists.txt", "20", "45"});
    EXPECT_EQ(audit.exitStatus, 0) << audit.output;
    EXPECT_EQ(plat::parseJson(audit.output).at("verifiedSpeedupMultiplier"), 2.3);
}

// A clip's folder moved away, and another clip put at its name, the moment the clip is renamed into place
// (the rename held back 1.5 s by strace): the receipt is of the clip the run wrote, read through the file it
// wrote, never of what the path leads to afterwards.
TEST(DevTools, AClipsReceiptIsOfTheFileItWroteThoughItsFolderIsSwapped) {
    namespace fs = std::filesystem;
    if (vellamtest::runProgram({"strace", "-qq", "-o", "/dev/null", "true"}).exitStatus != 0) {
        GTEST_SKIP() << "strace cannot run here (not installed, or tracing is not allowed)";
    }
    vellamtest::ScratchFolder scratch;
    const fs::path out = scratch / "clips", clip = out / "self.dvan", moved = scratch / "clips.real";
    fs::create_directories(out);
    std::atomic<bool> ended = false, swapped = false;
    std::thread swapper([&] {
        while (!ended && !swapped) {
            if (fs::exists(clip)) {
                fs::rename(out, moved);
                plat::writeFileAtomically(clip, std::string_view("DVAN someone else's clip"));
                swapped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // LeakSanitizer cannot run under a tracer.
    const char* options = std::getenv("ASAN_OPTIONS");
    const auto run = vellamtest::runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=renameat,renameat2:delay_exit=1500000",
                                             VELLAM_DEVTOOLS, "clip", "--self-test", clip.string()},
                                            {"ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0"});
    ended = true;
    swapper.join();
    ASSERT_TRUE(swapped) << run.output;
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto receipt = plat::parseJson(run.output);
    EXPECT_EQ(receipt.at("fileBytes"), 6264) << run.output;
    EXPECT_EQ(receipt.at("magicValid"), true) << run.output;
    EXPECT_EQ(fs::file_size(moved / "self.dvan"), 6264u);
}

TEST(DevTools, FailuresAndWrongCommandLinesHaveTheirOwnStatus) {
    vellamtest::ScratchFolder scratch;
    plat::writeFileAtomically(scratch / "bad.json", std::string_view("[{\"timeSec\": \"soon\"}]"));
    std::filesystem::create_directories(scratch / "blocked" / "steam_launch_manifest.json");
    plat::writeFileAtomically(scratch / "dist" / "Pimbleton", std::string_view("in the way"));
    // A link at the folder's lock: no turn can be had there, so nothing is published.
    std::filesystem::create_directories(scratch / "locked");
    std::filesystem::create_symlink("nowhere", scratch / "locked" / ".locked.lock");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // a wrong command line names the argument at fault before the usage
    };
    const std::vector<Case> cases{
        {{"export", "Bad $(title)", "48001", (scratch / "x").string()}, 1, "title"},
        {{"export", "Title", "123", (scratch / "blocked").string()}, 1, "a folder stands in the way of the file"},
        {{"package", (scratch / "dist").string()}, 1, "a file stands in the way of the folder"},
        {{"export", "Title", "123", (scratch / "locked").string()}, 1,
         "vellam-devtools: cannot take turns with other runs publishing into " + (scratch / "locked").string() + ": " +
             (scratch / "locked" / ".locked.lock").string() + " is a symbolic link, not a lock file"},
        {{"clip", (scratch / "bad.json").string(), "30", (scratch / "bad.dvan").string()}, 1, "timeSec"},
        {{"clip", (scratch / "missing.json").string(), "30", (scratch / "bad.dvan").string()}, 1, "cannot read"},
        {{"clip", (scratch / "bad.json").string(), "nan", (scratch / "bad.dvan").string()}, 2, "frame rate \"nan\""},
        {{"clip", "--self-test"}, 2, "--self-test takes the output file"},
        {{"export", "Ombrith", "48001x", (scratch / "x").string()}, 2, "Steam app id \"48001x\""},
        {{"export", "Ombrith"}, 2, "export takes 3 arguments, not 1"},
        {{"audit", "/", "/x", "20"}, 2, "audit takes 4 arguments, not 3"},
        {{"audit", "/", "/x", "20", "fast"}, 2, "monolithic build time \"fast\""},
        {{"recipe"}, 2, "recipe takes a prompt"},
        {{"recipe", "TITAN", "--jsn"}, 2, "not \"--jsn\""},
        {{"unknown\x1b[2J"}, 2, "unknown command \"unknown\\x1B[2J\""},
        {{}, 2, "no command given"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        const auto run = devtools(c.args);
        EXPECT_EQ(run.exitStatus, c.status) << shown << "\n" << run.output;
        EXPECT_TRUE(run.output.starts_with("vellam-devtools: ")) << shown << "\n" << run.output;
        // Words, never an internal domain and number ("plat.file (17): "), which need not be the cause.
        EXPECT_FALSE(std::regex_search(run.output, std::regex(R"(: [A-Za-z][\w.]* \(-?[0-9]+\): )"))) << shown << "\n" << run.output;
        const size_t said = run.output.find(c.said);
        EXPECT_NE(said, std::string::npos) << shown << "\n" << run.output;
        if (c.status == 2) {
            EXPECT_LT(said, run.output.find("usage:")) << shown << "\n" << run.output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "x"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "bad.dvan"));
    // A failed export or package leaves its folder as it was.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "blocked"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "dist"), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "locked"), {}), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch / "locked" / ".locked.lock"));
}

// Names that are not UTF-8 cannot go into the JSON receipts and manifests: each is refused with a message
// and status 1 (never the JSON library's exception and an abort), and nothing is left half written.
TEST(DevTools, NamesThatAreNotUTF8AreRefusedBeforeAnythingIsWritten) {
    vellamtest::ScratchFolder scratch;
    plat::ordered_json frames = plat::ordered_json::array();
    frames.push_back(plat::writeRecord(KivVisionPoseToDVAnimCompilerV1265::selfTestFrames().front()));
    plat::writeFileAtomically(scratch / "frames.json", std::string_view(plat::dumpChecked(frames)));
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path notWritten;
        const char* key;
    };
    const std::vector<Case> cases{
        {{"recipe", "tree\xff", "--json"}, {}, "prompt"},
        {{"export", "Title", "123", (scratch / "export\xff").string()}, scratch / "export\xff", "cmakeProjectPath"},
        {{"package", (scratch / "dist\xfe\n").string()}, scratch / "dist\xfe\n", "distRootPath"},
        {{"clip", "--self-test", (scratch / "self\xc3.dvan").string()}, scratch / "self\xc3.dvan", "outputPath"},
        {{"clip", (scratch / "frames.json").string(), "30", (scratch / "named.dvan").string(), "name\xff"},
         scratch / "named.dvan", "clipName"},
    };
    for (const auto& c : cases) {
        const auto run = devtools(c.args);
        EXPECT_EQ(run.exitStatus, 1) << c.args[0] << "\n" << run.output;
        EXPECT_NE(run.output.find("not UTF-8"), std::string::npos) << c.args[0] << "\n" << run.output;
        EXPECT_NE(run.output.find(c.key), std::string::npos) << c.args[0] << "\n" << run.output;
        // One clean line: the bad bytes are shown escaped.
        EXPECT_EQ(run.output.find_first_of("\xff\xfe"), std::string::npos) << c.args[0];
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.args[0] << "\n" << run.output;
        if (!c.notWritten.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.notWritten)) << c.args[0];
        }
    }
}

// What earlier runs left in and beside the folder, met by the next `package` as a user runs it: a stage
// made by hand (another user can leave one in a shared folder) whose "kept" folder is a link to a folder
// elsewhere, and a run of a publisher killed before its commit. The package moves nothing from
// elsewhere, says what it kept, and removes the killed run's stage at once.
TEST(DevTools, APackagePutsRightOnlyWhatAKilledRunOfItsOwnLeft) {
    namespace fs = std::filesystem;
    const auto identity = [](const fs::path& path) {
        struct stat entry {};
        ::lstat(path.c_str(), &entry);
        return std::to_string(entry.st_dev) + " " + std::to_string(entry.st_ino) + " " + std::to_string(entry.st_size) + " " +
               std::to_string(entry.st_mtim.tv_sec) + " " + std::to_string(entry.st_mtim.tv_nsec);
    };
    for (const bool beside : {false, true}) {
        vellamtest::ScratchFolder scratch;
        const fs::path dest = scratch / "dist", outside = scratch / "elsewhere";
        plat::writeFileAtomically(dest / "a.txt", std::string_view("the user's a"));
        plat::writeFileAtomically(outside / "a.txt", std::string_view("not the folder's"));
        const fs::path stage = (beside ? scratch.path() : dest) / ".dist.part-AbC123";
        plat::writeFileAtomically(stage / "tree" / "zz.txt", std::string_view("not moved in yet"));
        plat::writeFileAtomically(stage / "publishing",
                                  "vellam-staged-folder-record 1\nover f " + identity(dest / "a.txt") + " a.txt\n");
        fs::create_directory_symlink(outside, stage / "kept");
        const auto run = devtools({"package", dest.string()});
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(plat::readFileBytes(outside / "a.txt").value_or(std::vector<uint8_t>{}).size(), 16u) << run.output;
        EXPECT_EQ(plat::readFileBytes(dest / "a.txt").value_or(std::vector<uint8_t>{}).size(), 12u) << run.output;
        EXPECT_EQ(run.output.find("put back"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("kept a.txt: a link stands where its earlier file was kept, and is not followed"), std::string::npos)
            << run.output;

        const pid_t killed = ::fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            plat::StagedFolder killedRun(dest);
            killedRun.fill([](const plat::OpenFolder& tree) { tree.writeFile("Ombrith/steam_appid.txt", std::string_view("never published")); });
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        const auto next = devtools({"package", dest.string()});
        EXPECT_EQ(next.exitStatus, 0) << next.output;
        for (const auto& folder : {scratch.path(), dest}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".dist.part-")) << entry.path() << " stays\n" << next.output;
            }
        }
    }
}

// A product folder of the package that is a link to a folder elsewhere (a user's own build of it, with
// their steam_appid.txt): the package replaces the link with its own folder and says so; the folder
// elsewhere keeps every file, by content and inode. So does a package killed part way and the next one.
TEST(DevTools, APackageReplacesALinkInItsFolderAndWritesNothingThroughIt) {
    namespace fs = std::filesystem;
    const auto sentinel = [](const fs::path& folder) {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat at {};
            ::lstat(entry.path().c_str(), &at);
            const auto bytes = plat::readFileBytes(entry.path()).value_or(std::vector<uint8_t>{});
            tree[fs::relative(entry.path(), folder).string()] = std::string(bytes.begin(), bytes.end()) + " inode " + std::to_string(at.st_ino);
        }
        return tree;
    };
    for (const bool killedFirst : {false, true}) {
        vellamtest::ScratchFolder scratch;
        const fs::path dest = scratch / "d", outside = scratch / "outside";
        plat::writeFileAtomically(outside / "Ombrith" / "steam_appid.txt", std::string_view("the user's own app id"));
        plat::writeFileAtomically(outside / "Ombrith" / "notes.txt", std::string_view("the user's notes"));
        fs::create_directories(dest);
        fs::create_directory_symlink(outside / "Ombrith", dest / "Ombrith");
        const auto before = sentinel(outside);
        if (killedFirst) {
            // Killed once its own folder stands where the link stood.
            const auto stop = vellamtest::runStoppingCommitWhen(
                [&](int) { return fs::is_directory(fs::symlink_status(dest / "Ombrith")); }, SIGKILL,
                [&] { KivSteamDeckCrossCompilerV1095::packageAllFourTitlesForSteamAndSteamDeck(dest); });
            EXPECT_EQ(stop, vellamtest::CommitStop::stopped);
        }
        const auto run = devtools({"package", dest.string()});
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(sentinel(outside), before) << run.output;
        EXPECT_FALSE(fs::is_symlink(dest / "Ombrith")) << run.output;
        EXPECT_TRUE(fs::is_regular_file(dest / "Ombrith" / "steam_appid.txt")) << run.output;
        EXPECT_EQ(run.output.find("now stands"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("replaced the link Ombrith (to " + (outside / "Ombrith").string() + ") as it stood"), std::string::npos)
            << run.output;
    }
}

}  // namespace

#endif
