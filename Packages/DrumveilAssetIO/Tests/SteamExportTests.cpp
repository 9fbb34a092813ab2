// The portable export and the four-title layout: every generated file against its golden file, the kernel
// proof, the title refusals, and the generated files as their own tools read them (cmake, bash, spirv-val).
#include "DrumveilAssetIO/Export/KivSteamDeckCrossCompilerV1095.hpp"
#include "DrumveilAssetIO/Export/KivSteamSlangCrossPlatformExporterV1010.hpp"

#include "Support/GoldenFile.hpp"
#include "Support/ProgramRun.hpp"
#include "Support/ScratchFolder.hpp"
#include "Support/StoppedCommit.hpp"
#include "Support/SwappedDestination.hpp"
#include "Support/TreeSnapshot.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace steamexporttests {
namespace {

namespace fs = std::filesystem;
namespace Exporter = KivSteamSlangCrossPlatformExporterV1010;
namespace Packager = KivSteamDeckCrossCompilerV1095;

std::string readText(const fs::path& path) {
    const auto bytes = plat::readFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

std::vector<uint8_t> readBytes(const fs::path& path) { return plat::readFileBytes(path).value_or(std::vector<uint8_t>{}); }

// The generated files with the export folder's own path written as "<dir>", as the golden files hold them.
std::string withFolderAsPlaceholder(std::string text, const std::string& folder) {
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
        text.replace(at, folder.size(), "<dir>");
    }
    return text;
}

// The proof's figures in the manifest are the kernels' own, pinned: a change to a kernel shows there too.
TEST(SteamPortableExportGolden, WritesTheFourFilesAsTheGoldenFilesWithAVerifiedProof) {
    vellamtest::ScratchFolder scratch;
    const fs::path folder = scratch / "a" / "b" / "c";  // created with its parents
    const auto bundle = Exporter::exportSteamPortableBundle("Pellbrook Gloamfall", 48001, folder);

    const std::string golden = VELLAM_GOLDEN_DIR "/PortableExport/";
    vellamtest::expectMatchesGoldenFile(golden + "CMakeLists.txt.golden", readText(folder / "CMakeLists.txt"));
    vellamtest::expectMatchesGoldenFile(golden + "drumveil_pbr_rhi.slang.golden",
                                        readText(folder / "drumveil_pbr_rhi.slang"));
    EXPECT_EQ(readText(folder / "steam_appid.txt"), "48001\n");

    EXPECT_TRUE(bundle.portableSimCoreVerified);
    EXPECT_TRUE(bundle.snapshotExactRoundTrip);
    EXPECT_GT(bundle.lunarCarryYards, 1200);
    EXPECT_GT(bundle.tarnwhistleGFLOPS, 50000);
    const fs::path plain = fs::absolute(folder).lexically_normal();
    const std::string manifest = readText(folder / "steam_launch_manifest.json");
    vellamtest::expectMatchesGoldenFile(golden + "steam_launch_manifest.json.golden",
                                        withFolderAsPlaceholder(manifest, plain.string()));
    EXPECT_EQ(plat::readRecord<KivSteamExportBundleV1010>(plat::parseJson(manifest)), bundle);
}

TEST(SteamPortableExport, RepeatedExportsAreByteIdentical) {
    vellamtest::ScratchFolder scratch;
    Exporter::exportSteamPortableBundle("Tarnwhistle", 48002, scratch / "one");
    Exporter::exportSteamPortableBundle("Tarnwhistle", 48002, scratch / "one");  // rewrites in place
    Exporter::exportSteamPortableBundle("Tarnwhistle", 48002, scratch / "two");
    for (const char* name : {"drumveil_pbr_rhi.slang", "CMakeLists.txt", "steam_appid.txt"}) {
        EXPECT_EQ(readBytes(scratch / "one" / name), readBytes(scratch / "two" / name)) << name;
    }
    std::string one = readText(scratch / "one" / "steam_launch_manifest.json");
    std::string two = readText(scratch / "two" / "steam_launch_manifest.json");
    // Only the folder's own path differs.
    for (std::string* text : {&one, &two}) {
        for (const std::string& f : {(scratch / "one").string(), (scratch / "two").string()}) {
            for (size_t at = text->find(f); at != std::string::npos; at = text->find(f)) text->replace(at, f.size(), "<dir>");
        }
    }
    EXPECT_EQ(one, two);
}

TEST(SteamPortableExport, RefusesTitlesThatWouldBreakTheGeneratedFilesBeforeWritingAnything) {
    const std::vector<std::string> refused{
        "Bad\"Quote", "Back\\slash", "Cost $5", "${HOME}", "Paren(thesis", "Close)", "Hash#tag", "List;item",
        "[[bracket", "Line\nbreak", "Tab\tin", std::string("Nul\0in", 6), "Del\x7f", "C1\xC2\x85", "Sep\xE2\x80\xA8",
        "Bad\xFFUTF8"};
    for (const auto& title : refused) {
        vellamtest::ScratchFolder scratch;
        try {
            Exporter::exportSteamPortableBundle(title, 48001, scratch / "out");
            ADD_FAILURE() << "accepted: " << title;
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.domain(), kSteamExportErrorDomain) << title;
            EXPECT_EQ(e.code(), static_cast<int64_t>(KivSteamExportErrorCode::unsafeTitle)) << title;
        }
        EXPECT_FALSE(fs::exists(scratch / "out")) << title;
    }
}

#ifdef VELLAM_CMAKE_COMMAND
// The generated project as the real cmake reads it, for titles with spaces and with characters that stay
// allowed; configuring prints the message line with the title unchanged.
TEST(SteamPortableExport, GeneratedProjectConfiguresWithCMake) {
    for (const std::string title : {"Pellbrook Gloamfall", "Ünder Moor: O'Brien & Co. 50% <Off>!"}) {
        vellamtest::ScratchFolder scratch;
        Exporter::exportSteamPortableBundle(title, 48004, scratch / "src");
        const auto run = vellamtest::runProgram(
            {VELLAM_CMAKE_COMMAND, "-S", (scratch / "src").string(), "-B", (scratch / "build").string()});
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_NE(run.output.find("DrumveilFab v1010 Portable Target: " + title + " (Vulkan SPIR-V"), std::string::npos)
            << run.output;
    }
}
#endif

TEST(SteamFourTitlePackagerGolden, LaysOutEveryTitleAndTheDriverScriptAsTheGoldenFiles) {
    vellamtest::ScratchFolder scratch;
    const fs::path root = scratch / "dist";
    const auto receipt = Packager::packageAllFourTitlesForSteamAndSteamDeck(root);

    EXPECT_EQ(receipt.distRootPath, root.string());
    EXPECT_TRUE(receipt.allFourTitlesReady);
    EXPECT_TRUE(receipt.allSPIRVMagicValid);
    EXPECT_EQ(receipt.buildDriverScriptPath, (root / "build_steam_all_4_titles.sh").string());
    const std::string golden = VELLAM_GOLDEN_DIR "/SteamDist/";
    vellamtest::expectMatchesGoldenFile(golden + "build_steam_all_4_titles.sh.golden",
                                        readText(root / "build_steam_all_4_titles.sh"));

    const std::vector<uint8_t> module = Packager::synthesizeMinimalValidSPIRV13Module();
    const std::vector<uint8_t> expectedModule{0x03, 0x02, 0x23, 0x07, 0x00, 0x03, 0x01, 0x00, 0x4B, 0x56, 0x44, 0x00,
                                              0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x02, 0x00,
                                              0x01, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(module, expectedModule);

    const std::vector<std::pair<std::string, std::string>> folders{
        {"Ombrith", "Ombrith"}, {"Tarnwhistle", "Tarnwhistle"}, {"Pimbleton", "Pimbleton"},
        {"Pellbrook Gloamfall", "Pellbrook_Gloamfall"}};
    const std::vector<double> prices{9.99, 9.99, 14.99, 24.99};
    ASSERT_EQ(receipt.packagedTitles.size(), 4u);
    std::set<std::string> namesInRoot;
    for (const auto& entry : fs::directory_iterator(root)) namesInRoot.insert(entry.path().filename().string());
    EXPECT_EQ(namesInRoot, (std::set<std::string>{"Ombrith", "Tarnwhistle", "Pimbleton", "Pellbrook_Gloamfall",
                                                  "build_steam_all_4_titles.sh"}));
    for (size_t i = 0; i < 4; ++i) {
        const auto& [title, folderName] = folders[i];
        const int64_t id = 48001 + static_cast<int64_t>(i);
        const fs::path folder = root / folderName;
        const std::string vdfName = "app_build_" + std::to_string(id) + ".vdf";
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"drumveil_pbr_rhi.slang", "CMakeLists.txt", "steam_appid.txt",
                                                "steam_launch_manifest.json", "drumveil_pbr_vulkan13.spv", vdfName,
                                                "steam_deck_profile.json"}))
            << title;
        EXPECT_EQ(readBytes(folder / "drumveil_pbr_vulkan13.spv"), expectedModule) << title;
        for (const std::string& name : {vdfName, std::string("steam_deck_profile.json")}) {
            vellamtest::expectMatchesGoldenFile(golden + folderName + "/" + name + ".golden", readText(folder / name));
        }
        EXPECT_EQ(readText(folder / "steam_appid.txt"), std::to_string(id) + "\n");
        EXPECT_EQ(receipt.packagedTitles[i],
                  (KivSteamTitleDistEntryV1095{title, id, prices[i], (folder / "steam_deck_profile.json").string(),
                                               (folder / vdfName).string(), 48, true}));
    }
    // The first title's depots are the other titles' application ids: not usable for an upload as they stand.
    EXPECT_NE(readText(root / "Ombrith" / "app_build_48001.vdf").find("\"48002\" { "), std::string::npos);
    // The deck profile is JSON as written, the title unescaped (titles are checked first).
    EXPECT_NO_THROW(plat::parseJson(readText(root / "Pellbrook_Gloamfall" / "steam_deck_profile.json")));

    plat::expectStrictRecord(receipt);
}

// The result of `run` as the error code it threw (0 for none, -1 for another exception); with a file
// size limit it runs in a child process whose writes past 1 KiB fail with EFBIG instead of a signal.
int64_t failureCode(const std::function<void()>& run, bool limitFileSize) {
    if (!limitFileSize) {
        try {
            run();
        } catch (const plat::DomainError& e) {
            return e.code();
        } catch (...) {
            return -1;
        }
        return 0;
    }
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) {
        const rlimit small{1024, 1024};
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
        int64_t code = 0;
        try {
            run();
        } catch (const plat::DomainError& e) {
            code = e.code();
        } catch (...) {
            code = 255;
        }
        ::_exit(static_cast<int>(code & 0xff));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -3;
    return WEXITSTATUS(status);
}

// Each way an export or a package can fail leaves the scratch folder byte for byte as it was: no new
// file or folder (hidden ones included), what was there before whole, and an error that says why.
TEST(SteamExportFailures, AFailedExportOrPackageLeavesTheTreeAsItWas) {
    const auto exportInto = [](const fs::path& folder) { Exporter::exportSteamPortableBundle("Title", 123, folder); };
    const auto packageInto = [](const fs::path& root) { Packager::packageAllFourTitlesForSteamAndSteamDeck(root); };
    const auto unrelated = [](const fs::path& folder) {
        plat::writeFileAtomically(folder / "unrelated.txt", std::string_view("theirs"));
    };
    const auto previousPackage = [&](const fs::path& root) {
        packageInto(root);
        unrelated(root);
        // Changed, so that a file replaced and then taken back shows.
        plat::writeFileAtomically(root / "Ombrith" / "steam_appid.txt", std::string_view("earlier\n"));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& out)> arrange;
        std::function<void(const fs::path& out)> run;
        bool limitFileSize;
        int64_t code;
    };
    const Case cases[] = {
        {"export: a folder in the way of the manifest",
         [&](const fs::path& out) { unrelated(out); fs::create_directories(out / "steam_launch_manifest.json"); },
         exportInto, false, EISDIR},
        {"export: the file size limit, over an earlier export",
         [&](const fs::path& out) { Exporter::exportSteamPortableBundle("Title", 99, out); unrelated(out); },
         exportInto, true, EFBIG},
        {"export: the file size limit, into a folder and parents not there yet", [](const fs::path&) {},
         [&](const fs::path& out) { exportInto(out / "new" / "folder"); }, true, EFBIG},
        {"export: the destination is a file", [](const fs::path& out) { plat::writeFileAtomically(out, std::string_view("x")); },
         exportInto, false, ENOTDIR},
        {"export: a parent is a file", [](const fs::path& out) { plat::writeFileAtomically(out, std::string_view("x")); },
         [&](const fs::path& out) { exportInto(out / "deeper"); }, false, ENOTDIR},
        {"package: a file in the way of the third title's folder",
         [&](const fs::path& out) { unrelated(out); plat::writeFileAtomically(out / "Pimbleton", std::string_view("x")); },
         packageInto, false, ENOTDIR},
        {"package: a folder in the way of the second title's module",
         [](const fs::path& out) { fs::create_directories(out / "Tarnwhistle" / "drumveil_pbr_vulkan13.spv"); },
         packageInto, false, EISDIR},
        {"package: a folder in the way of the driver script, over an earlier package",
         [&](const fs::path& out) {
             previousPackage(out);
             fs::remove(out / "build_steam_all_4_titles.sh");
             fs::create_directories(out / "build_steam_all_4_titles.sh");
         },
         packageInto, false, EISDIR},
        {"package: the file size limit, over an earlier package", previousPackage, packageInto, true, EFBIG},
    };
    for (const Case& c : cases) {
        vellamtest::ScratchFolder scratch;
        const fs::path out = scratch / "out";
        c.arrange(out);
        const auto before = vellamtest::treeSnapshot(scratch.path());
        EXPECT_EQ(failureCode([&] { c.run(out); }, c.limitFileSize), c.code) << c.name;
        EXPECT_EQ(vellamtest::treeSnapshot(scratch.path()), before) << c.name;
    }
}

// A package over an earlier one, stopped at steps of its publish in a child process: Ctrl-C finds the
// new package whole once the publish is done; a kill outright leaves what the next run of the same root
// takes back to the earlier package, every replaced file restored, before it removes anything, unless
// the kill came after the last move: that package is done.
TEST(SteamExportFailures, AnInterruptedPackageLeavesTheEarlierOrTheNewTree) {
    vellamtest::ScratchFolder scratch;
    const fs::path out = scratch / "out";
    const fs::path earlier = scratch / "earlier";
    Packager::packageAllFourTitlesForSteamAndSteamDeck(earlier);
    plat::writeFileAtomically(earlier / "unrelated.txt", std::string_view("theirs"));
    for (const char* title : {"Ombrith", "Tarnwhistle", "Pimbleton"}) {
        plat::writeFileAtomically(earlier / title / "steam_appid.txt", std::string_view("earlier\n"));
    }
    const auto earlierPackage = [&] {
        fs::remove_all(out);
        fs::copy(earlier, out, fs::copy_options::recursive);
    };
    earlierPackage();
    static int lastStep = -1;
    plat::StagedFolder::setCommitStepHookForTesting([](int at) { lastStep = at; });
    Packager::packageAllFourTitlesForSteamAndSteamDeck(out);
    plat::StagedFolder::setCommitStepHookForTesting(nullptr);
    const auto newTree = vellamtest::treeSnapshot(out);
    struct Mode {
        const char* name;
        int signal;
    };
    for (const Mode mode : {Mode{"Ctrl-C", SIGINT}, Mode{"killed", SIGKILL}}) {
        int step = mode.signal == SIGINT ? 2 : 6;
        for (;; step += 9) {
            earlierPackage();
            const auto before = vellamtest::treeSnapshot(out);
            const auto stop = vellamtest::runStoppingCommitAt(
                step, mode.signal, [&] { Packager::packageAllFourTitlesForSteamAndSteamDeck(out); });
            if (stop == vellamtest::CommitStop::pastTheEnd) break;
            ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << mode.name << " at " << step;
            if (mode.signal == SIGINT) {
                EXPECT_EQ(vellamtest::treeSnapshot(out), newTree) << mode.name << " at step " << step;
                continue;
            }
            { plat::StagedFolder next(out); }
            EXPECT_EQ(vellamtest::treeSnapshot(out), step == lastStep ? newTree : before) << mode.name << " at step " << step;
        }
        EXPECT_GT(step, 40) << mode.name << ": the publish has a step per mark and per move";
    }
}

// A user moving the folder, or the one holding it, while an export or a package makes and fills its stage:
// nothing is written through the link put in its place, and the run fails, saying where its files went.
TEST(SteamExportFailures, AFolderSwappedForALinkAsTheStageIsMadeOrFilledGetsNothingWrittenThrough) {
    const struct {
        const char* name;
        std::function<void(const fs::path& out)> run;
        fs::path file;
    } publishers[] = {
        {"export", [](const fs::path& out) { Exporter::exportSteamPortableBundle("Title", 123, out); }, "steam_appid.txt"},
        {"package", [](const fs::path& out) { Packager::packageAllFourTitlesForSteamAndSteamDeck(out); }, "Ombrith/steam_appid.txt"},
    };
    for (const auto& publisher : publishers) {
        SCOPED_TRACE(publisher.name);
        vellamtest::expectNoWriteThroughASwap(
            [&](const fs::path& out, std::string&) {
                publisher.run(out);
                return true;
            },
            publisher.file);
    }
}

// The generated shell script as bash parses it, and the SPIR-V module as the validator reads it: a
// well-formed header that is not a valid module (no entry point), which is why the receipt speaks only
// of its magic number.
TEST(SteamFourTitlePackager, DriverScriptParsesAndTheModuleIsAHeaderOnly) {
    vellamtest::ScratchFolder scratch;
    Packager::packageAllFourTitlesForSteamAndSteamDeck(scratch.path());
    const auto bashRun = vellamtest::runProgram({"bash", "-n", (scratch / "build_steam_all_4_titles.sh").string()});
    EXPECT_EQ(bashRun.exitStatus, 0) << bashRun.output;

    const auto dis = vellamtest::runProgram({"spirv-dis", (scratch / "Ombrith" / "drumveil_pbr_vulkan13.spv").string()});
    if (dis.exitStatus == -1) GTEST_SKIP() << "SPIRV-Tools (spirv-dis, spirv-val) are not installed";
    EXPECT_EQ(dis.exitStatus, 0) << dis.output;
    EXPECT_NE(dis.output.find("OpCapability Shader"), std::string::npos) << dis.output;
    EXPECT_NE(dis.output.find("OpMemoryModel Logical GLSL450"), std::string::npos) << dis.output;
    const auto val = vellamtest::runProgram({"spirv-val", (scratch / "Ombrith" / "drumveil_pbr_vulkan13.spv").string()});
    EXPECT_NE(val.exitStatus, 0) << val.output;
}

TEST(SteamExportRecords, KeysAreTheFieldNamesAndReadersAreStrict) {
    plat::expectStrictRecord(KivSteamExportBundleV1010{"T", 48001, "/o", "/o/s", "/o/c", "/o/m", true, 1688.7331899234478, 853262, 627, true});
    plat::expectStrictRecord(KivSteamTitleDistEntryV1095{"T", 48001, 9.99, "/p", "/v", 48, true});
}

}  // namespace
}  // namespace steamexporttests
