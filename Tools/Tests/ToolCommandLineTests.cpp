// The developer tools as a user runs them: a wrong command line, a folder that cannot be used or output
// that cannot be written is a message and exit status 1 or 2, never an abort or a success; a refusal
// costs no rendering.
#include "Tests/Support/ProgramRun.hpp"
#include "Tests/Support/ScratchFolder.hpp"
#include "Tests/Support/TreeSnapshot.hpp"

#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/BlasThreadStart.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <gtest/gtest.h>

#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program as a user runs it in a shell after `ulimit -f <blocks>` (512-byte blocks): the limit set in
// the child alone, SIGXFSZ left at its default (runProgram starts the shell so), so a write past the limit
// ends the program unless the program itself ignores the signal. Its standard output goes to the file
// `output` when one is given.
std::vector<std::string> underFileSizeLimit(int blocks, const std::vector<std::string>& program,
                                            const std::string& output = {}) {
    // The file is the shell's $0, the program and its arguments "$@".
    std::vector<std::string> shell{"/bin/sh", "-c",
                                   "ulimit -f " + std::to_string(blocks) + " && exec \"$@\"" + (output.empty() ? "" : " > \"$0\""),
                                   output.empty() ? "sh" : output};
    shell.insert(shell.end(), program.begin(), program.end());
    return shell;
}

// The test's own ASAN_OPTIONS with leak checking off, for a rendering run: it leaves, at exit, two blocks
// made by a module unloaded by then, which LeakSanitizer can neither name nor be told by name to pass
// over; what such a case is about is the tool's output.
std::vector<std::string> withoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(options ? options : "") + ":detect_leaks=0"};
}

}  // namespace

#if defined(VELLAM_RENDER_STILLS_TOOL) && defined(VELLAM_HERO_KIT_TOOL) && defined(VELLAM_FRAME_AUDIT_TOOL)

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;
    fs::path notMade;
};

void expectRefused(const Case& c) {
    const auto run = vellamtest::runProgram(c.args);
    EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
    // Words, never an internal domain and number ("plat.file (17): "), which need not be the cause.
    EXPECT_FALSE(std::regex_search(run.output, std::regex(R"(: [A-Za-z][\w.]* \(-?[0-9]+\): )"))) << c.name << "\n" << run.output;
    const size_t usage = run.output.find("usage:");
    if (usage != std::string::npos) {
        EXPECT_LT(run.output.find(c.said), usage) << c.name;
    }
    EXPECT_EQ(run.output.find(".png  ("), std::string::npos) << c.name << ": something was rendered";
    if (!c.notMade.empty()) {
        EXPECT_FALSE(fs::exists(c.notMade)) << c.name;
    }
}

TEST(ToolCommandLines, RenderStillsRefusesBadSizesAndFoldersBeforeRendering) {
    vellamtest::ScratchFolder scratch;
    plat::writeFileAtomically(scratch / "file", std::string_view("not a folder"));
    const std::string tool = VELLAM_RENDER_STILLS_TOOL;
    const std::string out = (scratch / "stills").string();
    // What stands at a folder's lock name that no run can hold: the refusal names it in words.
    fs::create_directories(scratch / "linked");
    fs::create_symlink("nowhere", scratch / "linked" / ".linked.lock");
    fs::create_directories(scratch / "piped");
    ASSERT_EQ(::mkfifo((scratch / "piped" / ".piped.lock").c_str(), 0644), 0);
    const auto refusedAtLock = [&](const char* folder, const char* what) {
        return "vellam-render-stills: cannot take turns with other runs publishing into " + (scratch / folder).string() + ": " +
               (scratch / folder / ("." + std::string(folder) + ".lock")).string() + " is " + what + ", not a lock file";
    };
    const Case cases[] = {
        {"a width that is not a number", {tool, out, "wide", "720"}, 2, "the width \"wide\"", scratch / "stills"},
        {"a height with trailing text", {tool, out, "1280", "720px"}, 2, "the height \"720px\"", scratch / "stills"},
        {"a size beyond the limit", {tool, out, "99999999999", "720"}, 2, "the width \"99999999999\"", scratch / "stills"},
        {"a size of zero", {tool, out, "1280", "0"}, 2, "the height \"0\"", scratch / "stills"},
        {"one size only", {tool, out, "1280"}, 2, "a width and a height", scratch / "stills"},
        {"no folder", {tool}, 2, "no output folder", {}},
        {"a folder under a file", {tool, (scratch / "file" / "stills").string()}, 1, "vellam-render-stills: ", {}},
        {"a link at the folder's lock", {tool, (scratch / "linked").string()}, 1, refusedAtLock("linked", "a symbolic link"), {}},
        {"a named pipe at the folder's lock", {tool, (scratch / "piped").string()}, 1, refusedAtLock("piped", "a named pipe"), {}},
    };
    for (const auto& c : cases) expectRefused(c);
}

TEST(ToolCommandLines, HeroKitRefusesAFolderItsReceiptsCannotNameBeforeWriting) {
    vellamtest::ScratchFolder scratch;
    const std::string tool = VELLAM_HERO_KIT_TOOL;
    const Case cases[] = {
        {"a folder that is not UTF-8", {tool, (scratch / "kit\xff").string()}, 1, "not UTF-8", scratch / "kit\xff"},
        {"no folder", {tool}, 2, "no output folder given", {}},
        {"two folders", {tool, "a", "b"}, 2, "one output folder only", {}},
    };
    for (const auto& c : cases) expectRefused(c);
}

// A file name in another encoding is shown in the report repaired (U+FFFD), and the report is written.
TEST(ToolCommandLines, FrameAuditReportsAFileNameThatIsNotUTF8Repaired) {
    vellamtest::ScratchFolder scratch;
    plat::Image image(64, 48);
    const fs::path png = scratch / "shot\xe9.png";
    ASSERT_TRUE(plat::writePNG(image, png));
    const auto run = vellamtest::runProgram({VELLAM_FRAME_AUDIT_TOOL, png.string()});
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.output;
    const size_t start = run.output.find('{');
    ASSERT_NE(start, std::string::npos) << run.output;
    const auto report = plat::parseJson(std::string_view(run.output).substr(start, run.output.rfind('}') - start + 1));
    EXPECT_EQ(report.at("ocrCritic").at("imageName"), "shot\uFFFD.png");
}

// A file that cannot be audited is named with the reader's reason: here a header claiming 8000 x 8000
// pixels over 11 bytes of image data, which the reader refuses before taking memory for them.
TEST(ToolCommandLines, FrameAuditSaysWhyAFileCannotBeRead) {
    vellamtest::ScratchFolder scratch;
    const std::vector<uint8_t> liar = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x1f, 0x40, 0x00, 0x00, 0x1f, 0x40, 0x08, 0x06, 0x00, 0x00, 0x00, 0x06, 0xf1, 0xad, 0xf4, 0x00,
        0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00,
        0x01, 0x24, 0xfc, 0x04, 0x72, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    plat::writeFileAtomically(scratch / "liar.png", liar);
    const Case cases[] = {
        {"a header claiming more than its data holds", {VELLAM_FRAME_AUDIT_TOOL, (scratch / "liar.png").string()}, 2,
         "liar.png: the PNG's header claims 8000 x 8000 pixels, more than its 11 bytes of image data can hold", {}},
        {"a file that is not there", {VELLAM_FRAME_AUDIT_TOOL, (scratch / "gone.png").string()}, 2, "gone.png: cannot be read", {}},
    };
    for (const auto& c : cases) expectRefused(c);
}

}  // namespace

#endif

#if defined(VELLAM_RENDER_STILLS_TOOL) && defined(VELLAM_HERO_KIT_TOOL) && defined(VELLAM_FRAME_AUDIT_TOOL) && \
    defined(VELLAM_DEVTOOLS_TOOL) && defined(VELLAM_HARDWARE_TOOL)

namespace {

namespace fs = std::filesystem;

// No raw control byte and no byte that is not UTF-8 (the cases use none that is) in what a tool said.
bool saidCleanly(const std::string& output) {
    for (const char c : output) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b >= 0x7F) return false;
    }
    return true;
}

// Output that does not arrive (a full device, a closed descriptor, a file size limit) is a failure
// said on standard error, never exit status 0; a closed standard output is refused before the work.
TEST(ToolOutput, EveryToolSaysWhenItsOutputCannotBeWritten) {
    vellamtest::ScratchFolder scratch;
    plat::Image image(64, 48);
    const fs::path png = scratch / "shot.png";
    ASSERT_TRUE(plat::writePNG(image, png));
    using Out = vellamtest::StandardOutput;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Out out;
        int status;
        const char* said;
        fs::path notMade;
    };
    const std::string full = "standard output could not be written: No space left on device";
    const std::string closed = "standard output is closed";
    const std::string devtools = VELLAM_DEVTOOLS_TOOL;
    const std::string hardware = VELLAM_HARDWARE_TOOL;
    const std::string source = VELLAM_SOURCE_DIR;
    const Case cases[] = {
        {"the manifest", {hardware, "manifest", "--no-gpu"}, Out::full, 1, full.c_str(), {}},
        {"a recipe record", {devtools, "recipe", "TITAN", "--json"}, Out::full, 1, full.c_str(), {}},
        {"a recipe script", {devtools, "recipe", "TITAN"}, Out::full, 1, full.c_str(), {}},
        {"an export's manifest", {devtools, "export", "Ombrith", "48001", (scratch / "export").string()}, Out::full, 1,
         full.c_str(), {}},
        {"an audit", {devtools, "audit", source, source + "/CMakeLists.txt", "20", "45"}, Out::full, 1, full.c_str(), {}},
        {"a frame audit", {VELLAM_FRAME_AUDIT_TOOL, png.string()}, Out::full, 2, full.c_str(), {}},
        {"the manifest, closed", {hardware, "manifest", "--no-gpu"}, Out::closed, 1, closed.c_str(), {}},
        {"a recipe, closed", {devtools, "recipe", "TITAN", "--json"}, Out::closed, 1, closed.c_str(), {}},
        {"an export, closed", {devtools, "export", "Ombrith", "48001", (scratch / "closed").string()}, Out::closed, 1,
         closed.c_str(), scratch / "closed"},
        {"a frame audit, closed", {VELLAM_FRAME_AUDIT_TOOL, png.string()}, Out::closed, 2, closed.c_str(), {}},
        {"stills, closed", {VELLAM_RENDER_STILLS_TOOL, (scratch / "stills").string()}, Out::closed, 1, closed.c_str(),
         scratch / "stills"},
        {"a hero kit, closed", {VELLAM_HERO_KIT_TOOL, (scratch / "kit").string()}, Out::closed, 1, closed.c_str(),
         scratch / "kit"},
    };
    for (const auto& c : cases) {
        const auto run = vellamtest::runProgram(c.args, {}, c.out);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
        if (!c.notMade.empty()) {
            EXPECT_FALSE(fs::exists(c.notMade)) << c.name;
        }
    }

    // Standard output into a file under a file size limit: the write stops part way with its reason.
    struct Limited {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Limited limitedCases[] = {
        {"the manifest", {hardware, "manifest", "--no-gpu"}, 1},
        {"a recipe record", {devtools, "recipe", "TITAN", "--json"}, 1},
        {"a frame audit", {VELLAM_FRAME_AUDIT_TOOL, png.string()}, 2},
    };
    for (const auto& c : limitedCases) {
        const auto run = vellamtest::runProgram(underFileSizeLimit(1, c.args, (scratch / "listing.txt").string()));
        EXPECT_EQ(run.exitStatus, c.status) << c.name << " under a file size limit\n" << run.output;
        EXPECT_NE(run.output.find("standard output could not be written: File too large"), std::string::npos)
            << c.name << " under a file size limit\n" << run.output;
    }
}

// The small edges of the tools' command lines and messages, each said rather than passed over: outside
// bytes shown escaped, finite figures kept finite, values a tool cannot use refused naming the argument.
TEST(ToolOutput, EdgesAreSaidNotPassedOver) {
    vellamtest::ScratchFolder scratch;
    plat::writeFileAtomically(scratch / "del.json", std::string_view("[\x7f]"));
    plat::writeFileAtomically(scratch / "c1.json", std::string_view("\"\x9b\""));
    DSRPhysicalBenchmarkReceipt receipt;
    receipt.cpu.singleThreadStats.p50Ms = 1e306;
    DSRRegressionGate::saveReceipt(receipt, scratch / "huge.json");
    const fs::path escaped = scratch / "stills\x1b[2J";
    const std::string devtools = VELLAM_DEVTOOLS_TOOL;
    const std::string hardware = VELLAM_HARDWARE_TOOL;
    const std::string source = VELLAM_SOURCE_DIR;
    const std::string project = source + "/CMakeLists.txt";
    const std::string dvan = (scratch / "out.dvan").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
        std::vector<std::string> environment = {};
    };
    const auto noLeakCheck = withoutLeakCheck();
    const Case cases[] = {
        {"DEL in a parse error", {devtools, "clip", (scratch / "del.json").string(), "30", dvan}, 1, "last read: '[\\x7F'"},
        {"a C1 byte in a parse error", {devtools, "clip", (scratch / "c1.json").string(), "30", dvan}, 1,
         "last read: '\"\\x9B'"},
        {"an audit of a huge build time", {devtools, "audit", source, project, "20", "1.7e308"}, 2,
         "the monolithic build time \"1.7e308\" is not a number of seconds from 0 to 604800"},
        {"an audit of a negative build time", {devtools, "audit", source, project, "-1", "45"}, 2,
         "the modular build time \"-1\" is not a number of seconds"},
        {"an audit of a build time of 10^20 s", {devtools, "audit", source, project, "20", "99999999999999999999"}, 2,
         "the monolithic build time \"99999999999999999999\" is not a number of seconds"},
        {"an audit of a week's build", {devtools, "audit", source, project, "0", "604800"}, 0,
         "\"verifiedSpeedupMultiplier\": 604800"},
        {"a gate on a huge metric",
         {hardware, "gate", (scratch / "huge.json").string(), (scratch / "huge.json").string(), "--latency-pct", "5",
          "--memory-pct", "5"},
         0, "\"baselineValue\": 1e+306"},
        {"a clip at 0 fps", {devtools, "clip", (scratch / "del.json").string(), "0", dvan}, 2, "the frame rate \"0\""},
        {"a clip at -30 fps", {devtools, "clip", (scratch / "del.json").string(), "-30", dvan}, 2, "the frame rate \"-30\""},
        {"a negative app id", {devtools, "export", "Ombrith", "-48001", (scratch / "x").string()}, 2,
         "the Steam app id \"-48001\""},
        {"an app id of 0", {devtools, "export", "Ombrith", "0", (scratch / "x").string()}, 2, "the Steam app id \"0\""},
        {"a window shorter than the profiler's", {hardware, "thermal", "--window-sec", "1"}, 2,
         "--window-sec takes a number of seconds from 2"},
        {"an audit of a missing folder", {devtools, "audit", (scratch / "missing").string(), project, "20", "45"}, 1,
         "no folder at"},
        {"an audit of a missing project file", {devtools, "audit", source, (scratch / "missing").string(), "20", "45"}, 1,
         "no project file at"},
        {"stills in a folder named with an escape", {VELLAM_RENDER_STILLS_TOOL, escaped.string(), "16", "16"}, 0,
         "stills\\x1B[2J/default-match.png", noLeakCheck},
        {"stills without a Vulkan driver", {VELLAM_RENDER_STILLS_TOOL, (scratch / "nodriver").string(), "16", "16"}, 1,
         "no Vulkan device: no Vulkan instance: VK_ERROR_", {"VK_ICD_FILENAMES=/nonexistent", "VK_DRIVER_FILES=/nonexistent"}},
    };
    for (const auto& c : cases) {
        const auto run = vellamtest::runProgram(c.args, c.environment);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("non-finite"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_TRUE(saidCleanly(run.output)) << c.name << "\n" << plat::shownText(run.output);
    }
    EXPECT_FALSE(fs::exists(scratch / "x"));
    EXPECT_FALSE(fs::exists(dvan));
}

// One rule for every file a tool writes alone: a link at the file's name, to a folder too, is replaced as
// the link it is and what it leads to is left alone; a real folder there is refused, saying so, and kept.
TEST(ToolOutput, EveryFileWrittenAloneReplacesALinkAtItsNameAndRefusesAFolder) {
    vellamtest::ScratchFolder scratch;
    plat::Image image(64, 48);
    const fs::path png = scratch / "shot.png";
    ASSERT_TRUE(plat::writePNG(image, png));
    // A home of the test's own, its documents folder named in its folder settings too (xdg-user-dir, where
    // it is installed, reads those).
    const fs::path home = scratch / "home", documents = home / "Documents";
    plat::writeFileAtomically(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
    const fs::path reports = documents / "DrumveilRealismQA";
    const std::vector<std::string> ownHome = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()};
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const fs::path& file)> args;
        fs::path file;
        int linkStatus;    // the status when a link stands at the name (a blank frame fails the audit's gates)
        int folderStatus;  // the status when a folder stands at the name
    };
    const Case cases[] = {
        {"a hardware receipt (--out)",
         [](const fs::path& file) { return std::vector<std::string>{VELLAM_HARDWARE_TOOL, "living-world", "--frames", "1", "--no-gpu", "--out", file.string()}; },
         scratch / "receipt.json", 0, 2},
        {"a baked clip", [](const fs::path& file) { return std::vector<std::string>{VELLAM_DEVTOOLS_TOOL, "clip", "--self-test", file.string()}; },
         scratch / "clip.dvan", 0, 1},
        {"a saved frame audit (--save)", [&](const fs::path&) { return std::vector<std::string>{VELLAM_FRAME_AUDIT_TOOL, "--save", png.string()}; },
         reports / "shot.png.qa.json", 1, 2},
    };
    const fs::path elsewhere = scratch / "elsewhere";
    plat::writeFileAtomically(elsewhere / "theirs.txt", std::string_view("theirs"));
    const auto elsewhereBefore = vellamtest::treeSnapshot(elsewhere);
    for (const Case& c : cases) {
        fs::create_directories(c.file.parent_path());
        fs::create_directory_symlink(elsewhere, c.file);
        const auto linked = vellamtest::runProgram(c.args(c.file), ownHome);
        EXPECT_EQ(linked.exitStatus, c.linkStatus) << c.name << ", a link to a folder\n" << linked.output;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file))) << c.name << ": the link is not replaced by the file";
        EXPECT_EQ(vellamtest::treeSnapshot(elsewhere), elsewhereBefore) << c.name;

        fs::remove(c.file);
        plat::writeFileAtomically(c.file / "keep.txt", std::string_view("keep"));
        const auto folder = vellamtest::runProgram(c.args(c.file), ownHome);
        EXPECT_EQ(folder.exitStatus, c.folderStatus) << c.name << ", a folder\n" << folder.output;
        EXPECT_NE(folder.output.find("refusing to write a file over the folder " + c.file.string()), std::string::npos)
            << c.name << ", a folder\n" << folder.output;
        EXPECT_EQ(vellamtest::treeSnapshot(c.file), (std::map<std::string, std::string>{{"keep.txt", "file keep"}})) << c.name;
    }
}

// Memory running out is the tool's message and failure status, never an abort or a hang: each case runs
// a tool under an address-space limit set in the child (the shell's ulimit), with `timeout` ending a
// hang. The limits are ones at which memory runs out in the tool's own code, quickly; lower ones end
// inside libraries that end the process themselves (docs/limits-and-failures.md).
TEST(ToolOutput, RunningOutOfMemoryIsAMessageNotAnAbortOrAHang) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space as it starts, so a sanitized tool "
                    "cannot run under an address-space limit; in this build the worker crew's and the JSON "
                    "readers' failing-allocation tests stand for it";
#else
    vellamtest::ScratchFolder scratch;
    // A frame of lines of letter-sized dark marks on a light ground: the text reader finds many regions
    // and reads them on both of its threads.
    plat::Image image(1280, 720);
    std::fill(image.pixels.begin(), image.pixels.end(), uint8_t{235});
    for (int y = 24; y + 16 < image.height; y += 48) {
        for (int x = 16; x + 10 < image.width; x += 14) {
            if ((x / 14 + y / 48) % 9 == 0) continue;  // gaps between words
            for (int dy = 0; dy < 16; ++dy) {
                for (int dx = 0; dx < 10; ++dx) {
                    if ((dx * 7 + dy * 3 + x) % 5 == 0) continue;
                    uint8_t* p = image.pixel(x + dx, y + dy);
                    p[0] = p[1] = p[2] = 20;
                }
            }
        }
    }
    const fs::path png = scratch / "shot.png";
    ASSERT_TRUE(plat::writePNG(image, png));
    struct Case {
        const char* name;
        int megabytes;
        std::vector<std::string> args;
        int status;
    };
    const std::string hardware = VELLAM_HARDWARE_TOOL;
    const Case cases[] = {
        {"a frame audit's text reading", 192, {VELLAM_FRAME_AUDIT_TOOL, png.string()}, 2},
        {"a frame audit's second text engine", 320, {VELLAM_FRAME_AUDIT_TOOL, png.string()}, 2},
        {"a frame audit's text reading, more room", 448, {VELLAM_FRAME_AUDIT_TOOL, png.string()}, 2},
        {"the quick suite's worker threads", 128, {hardware, "suite", "--quick", "--no-gpu"}, 1},
        {"the quick suite's matrix products", 256, {hardware, "suite", "--quick", "--no-gpu"}, 1},
        {"the quick suite, more room", 384, {hardware, "suite", "--quick", "--no-gpu"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"timeout", "-s", "KILL", "120", "/bin/sh", "-c", "ulimit -v \"$0\" && exec \"$@\"",
                                      std::to_string(c.megabytes * 1024)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = vellamtest::runProgram(args);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << " at " << c.megabytes << " MB\n" << run.output;
        EXPECT_NE(run.output.find(": out of memory"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << c.name << "\n" << run.output;
    }
#endif
}

}  // namespace

#endif

#if defined(VELLAM_PRECOMPILE_SHADERS_TOOL) && defined(VELLAM_APP_ICON_TOOL) && defined(VELLAM_RENDER_STILLS_TOOL) && \
    defined(VELLAM_HERO_KIT_TOOL) && defined(VELLAM_FRAME_AUDIT_TOOL) && defined(VELLAM_DEVTOOLS_TOOL) && \
    defined(VELLAM_HARDWARE_TOOL) && defined(VELLAM_BUNDLE_MESHES_TOOL) && defined(VELLAM_STORE_MEDIA_TOOL)

namespace {

namespace fs = std::filesystem;

// Each way a writing tool's run can fail over an earlier output: the folder is byte for byte as it was
// (nothing new, nothing lost, no hidden stage or temporary left), and the message carries the tool's
// name, the path the user gave and the reason, shown cleanly.
TEST(ToolOutput, AFailedRunLeavesTheEarlierOutputAsItWas) {
    vellamtest::ScratchFolder scratch;
    const fs::path out = scratch / "out";
    const std::string stills = VELLAM_RENDER_STILLS_TOOL, heroKit = VELLAM_HERO_KIT_TOOL;
    const std::string shaders = VELLAM_PRECOMPILE_SHADERS_TOOL, icon = VELLAM_APP_ICON_TOOL;
    const std::string hardware = VELLAM_HARDWARE_TOOL, devtools = VELLAM_DEVTOOLS_TOOL;
    const std::string meshes = VELLAM_BUNDLE_MESHES_TOOL, storeMedia = VELLAM_STORE_MEDIA_TOOL;
    const std::string library = std::string(VELLAM_SOURCE_DIR) +
                                "/Packages/DrumveilAssetIO/Sources/DrumveilAssetIO/HeroKit/KivHeroShowcaseShaders.glsl";
    const auto put = [&](const fs::path& relative, std::string_view text) { plat::writeFileAtomically(out / relative, text); };
    // Where a case's standard output goes, apart from the folder looked at.
    vellamtest::ScratchFolder elsewhere;
    const auto noLeakCheck = withoutLeakCheck();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
    };
    const std::string earlierShader(9930, '/');
    const Case cases[] = {
        {"stills with a folder in the way of the last",
         [&] {
             put("default-match.png", "an earlier still");
             fs::create_directories(out / "realm-astralStarlight.png");
         },
         {stills, out.string(), "16", "16"}, 1,
         {"vellam-render-stills: ", "a folder stands in the way of the file " + (out / "realm-astralStarlight.png").string()}},
        {"stills under a file size limit", [&] { put("default-match.png", "an earlier still"); },
         underFileSizeLimit(2, {stills, out.string(), "96", "96"}), 1,
         {"vellam-render-stills: default-match: no image written to " + (out / "default-match.png").string(),
          "File too large", "nothing published"}},
        {"a hero kit with a folder in the way of the poster",
         [&] {
             put("hero_showcase.png", "an earlier showcase");
             fs::create_directories(out / "poster.png");
         },
         {heroKit, out.string()}, 1,
         {"vellam-hero-kit: ", "a folder stands in the way of the file " + (out / "poster.png").string()}},
        {"a hero kit under a file size limit", [&] { put("hero_showcase.png", "an earlier showcase"); },
         underFileSizeLimit(2, {heroKit, out.string()}), 1,
         {"vellam-hero-kit: hero_showcase.png could not be written: ",
          "cannot write " + (out / "hero_showcase.png").string() + ": File too large", "nothing published"}},
        {"shaders under a file size limit", [&] { put("lib.cpp", earlierShader); },
         underFileSizeLimit(2, {shaders, library, (out / "lib.cpp").string(), "heroShaders"}), 1,
         {"vellam-precompile-shaders: ", "cannot write " + (out / "lib.cpp").string() + ": File too large"}},
        {"shaders from a library named with an escape", [&] { put("lib.cpp", earlierShader); },
         {shaders, (scratch / "in\x1b[2J.glsl").string(), (out / "lib.cpp").string(), "heroShaders"}, 1,
         {"vellam-precompile-shaders: cannot read ", "in\\x1B[2J.glsl: No such file or directory"}},
        {"shaders with a stray argument", [&] { put("lib.cpp", earlierShader); },
         {shaders, library, (out / "lib.cpp").string(), "heroShaders", "\x1b[2J"}, 2, {"unexpected argument \\x1B[2J"}},
        {"an icon in a folder under a file", [&] { put("file", "a file"); },
         {icon, (out / "file" / "icons").string(), "com.t", "16"}, 1,
         {"vellam-app-icon: ", "cannot create folder " + (out / "file" / "icons").string() + ": Not a directory"}},
        {"an icon under a file size limit", [&] { put("com.t.svg", "an earlier icon"); },
         underFileSizeLimit(1, {icon, out.string(), "com.t", "512"}), 1,
         {"vellam-app-icon: ", "cannot write " + (out / "com.t.svg").string() + ": File too large"}},
        {"a receipt's --out under a file size limit", [&] { put("q.json", "an earlier receipt"); },
         underFileSizeLimit(1, {hardware, "living-world", "--no-gpu", "--frames", "2", "--out", (out / "q.json").string()}), 2,
         {"vellam-hardware: ", "cannot write " + (out / "q.json").string() + ": File too large"}},
        {"a package under a file size limit, its listing into a file",
         [&] {
             put("Ombrith/steam_appid.txt", "an earlier app id");
             put("notes.txt", "theirs");
         },
         underFileSizeLimit(1, {devtools, "package", out.string()}, (elsewhere / "listing.txt").string()), 1,
         {"vellam-devtools: ", "File too large"}},
        {"store media under a file size limit", [&] { put("ASC_Metadata_4Lang.json", "an earlier listing"); },
         underFileSizeLimit(0, {storeMedia, out.string()}), 1,
         {"vellam-store-media: ", "cannot write " + (out / "ASC_Metadata_4Lang.json").string() + ": File too large"}},
        {"meshes under a file size limit", [&] { put("JungleVault/Vellam_ZigguratTile_V1.dvmesh", "an earlier mesh"); },
         underFileSizeLimit(0, {meshes, out.string()}), 1,
         {"vellam-bundle-meshes: ", "cannot write " + (out / "JungleVault" / "Vellam_ZigguratTile_V1.dvmesh").string(),
          "File too large"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(out);
        fs::create_directories(out);
        c.arrange();
        const auto before = vellamtest::treeSnapshot(scratch.path());
        const auto run = vellamtest::runProgram(c.args, noLeakCheck);
        EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.output;
        for (const auto& said : c.said) {
            EXPECT_NE(run.output.find(said), std::string::npos) << c.name << ": " << said << "\n" << run.output;
        }
        EXPECT_EQ(run.output.find(".part-"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find(".tmp-"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find(".png  ("), std::string::npos) << c.name << ": a still was said to be written\n" << run.output;
        EXPECT_TRUE(saidCleanly(run.output)) << c.name << "\n" << plat::shownText(run.output);
        EXPECT_EQ(vellamtest::treeSnapshot(scratch.path()), before) << c.name;
    }
}

// A link named like the hidden stage of a tool's folder, inside it (leading to "/") and beside it
// (leading to a folder elsewhere), as anyone can leave one in a shared folder: each of the five tools
// that publish a folder says both and follows neither.
TEST(ToolOutput, EveryPublisherSaysALinkNamedLikeItsStageAndFollowsNone) {
    vellamtest::ScratchFolder scratch;
    const fs::path out = scratch / "out", elsewhere = scratch / "elsewhere";
    const std::string devtools = VELLAM_DEVTOOLS_TOOL;
    const auto noLeakCheck = withoutLeakCheck();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* inTheWay;  // a folder where a file goes, which stops a slow render once the stage is made
    };
    const Case cases[] = {
        {"stills", {VELLAM_RENDER_STILLS_TOOL, out.string(), "16", "16"}, "default-match.png"},
        {"a hero kit", {VELLAM_HERO_KIT_TOOL, out.string()}, "poster.png"},
        {"store media", {VELLAM_STORE_MEDIA_TOOL, out.string()}, "ASC_Metadata_4Lang.json"},
        {"a package", {devtools, "package", out.string()}, nullptr},
        {"an export", {devtools, "export", "Ombrith", "48001", out.string()}, nullptr},
    };
    for (const Case& c : cases) {
        fs::remove_all(scratch.path());
        plat::writeFileAtomically(elsewhere / "victim" / "a.txt", std::string_view("not the folder's"));
        fs::create_directories(out);
        if (c.inTheWay != nullptr) fs::create_directories(out / c.inTheWay);
        const fs::path inside = out / ".out.part-AbC123", beside = scratch / ".out.part-XyZ789";
        fs::create_directory_symlink("/", inside);
        fs::create_directory_symlink(elsewhere / "victim", beside);
        const auto before = vellamtest::treeSnapshot(elsewhere);
        const auto run = vellamtest::runProgram(c.args, noLeakCheck);
        EXPECT_EQ(run.exitStatus, c.inTheWay != nullptr ? 1 : 0) << c.name << "\n" << run.output;
        for (const fs::path& link : {inside, beside}) {
            EXPECT_NE(run.output.find("left " + link.string() + ": it is a link named like a hidden stage, and is not followed"), std::string::npos)
                << c.name << "\n" << run.output;
            EXPECT_TRUE(fs::is_symlink(link)) << c.name << ": " << link;
        }
        EXPECT_EQ(vellamtest::treeSnapshot(elsewhere), before) << c.name;
    }
}

// A user moving the folder, or the one holding it, while a tool renders into its stage: once the stage
// appears, the folder is moved away and a link to a folder elsewhere put at its name. Every file goes into
// the folder the run opened, nothing through the link, and the tool exits 1 saying where its files went.
TEST(ToolOutput, AFolderSwappedForALinkWhileAToolFillsItsStageGetsNothingWrittenThrough) {
    const auto noLeakCheck = withoutLeakCheck();
    struct Tool {
        const char* name;
        std::vector<std::string> args;  // the folder follows
        const char* file;               // one it writes
    };
    const Tool tools[] = {
        {"stills", {VELLAM_RENDER_STILLS_TOOL, "16", "16"}, "default-match.png"},
        {"a hero kit", {VELLAM_HERO_KIT_TOOL}, "hero_showcase_audit.json"},
    };
    struct Swap {
        const char* name;
        bool existing;  // the folder is there when the run begins
        bool parent;    // the folder holding it is swapped instead
    };
    const Swap swaps[] = {{"the folder", true, false}, {"the folder holding a new one", false, true}};
    for (const Tool& tool : tools) {
        for (const Swap& swap : swaps) {
            // The showcase and the poster render at their full size: one case of that run is enough.
            if (tool.file == std::string_view("hero_showcase_audit.json") && swap.parent) continue;
            vellamtest::ScratchFolder scratch;
            const fs::path parent = scratch / "p", out = parent / "out", outside = scratch / "elsewhere";
            plat::writeFileAtomically(outside / "theirs.txt", std::string_view("theirs"));
            fs::create_directories(swap.existing ? out : parent);
            const auto outsideBefore = vellamtest::treeSnapshot(outside);
            const fs::path swapped = swap.parent ? parent : out, movedTo = swapped.string() + ".real";
            const fs::path home = swap.existing ? out : parent;  // where the stage is made
            std::atomic<bool> ended = false, done = false;
            std::thread watcher([&] {
                while (!ended && !done) {
                    std::error_code ignored;
                    for (const auto& entry : fs::directory_iterator(home, ignored)) {
                        if (!entry.path().filename().string().starts_with(".out.part-")) continue;
                        fs::rename(swapped, movedTo);
                        fs::create_directory_symlink(outside, swapped);
                        done = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            std::vector<std::string> args = tool.args;
            args.insert(args.begin() + 1, out.string());
            const auto run = vellamtest::runProgram(args, noLeakCheck);
            ended = true;
            watcher.join();
            const std::string at = std::string(tool.name) + ", " + swap.name;
            ASSERT_TRUE(done) << at << ": the stage was never seen\n" << run.output;
            EXPECT_EQ(vellamtest::treeSnapshot(outside), outsideBefore) << at << ": written through the link\n" << run.output;
            EXPECT_EQ(run.exitStatus, 1) << at << "\n" << run.output;
            const fs::path opened = swap.parent ? movedTo / "out" : movedTo;
            EXPECT_TRUE(fs::exists(opened / tool.file)) << at << "\n" << run.output;
            EXPECT_NE(run.output.find("its files went to " + fs::canonical(opened).string()), std::string::npos) << at << "\n" << run.output;
        }
    }
}

// A run that succeeds replaces its files and leaves the folder's others; one stopped by Ctrl-C at any
// moment leaves the earlier files or the new ones, never a mix, and its hidden stage goes with the next run.
TEST(ToolOutput, StillsArePublishedWholeOrNotAtAll) {
    vellamtest::ScratchFolder scratch;
    const fs::path out = scratch / "out";
    const std::string stills = VELLAM_RENDER_STILLS_TOOL;
    const auto noLeakCheck = withoutLeakCheck();
    const auto arrange = [&] {
        fs::remove_all(out);
        plat::writeFileAtomically(out / "default-match.png", std::string_view("an earlier still"));
        plat::writeFileAtomically(out / "notes.txt", std::string_view("theirs"));
    };
    const auto visible = [&] {
        auto tree = vellamtest::treeSnapshot(out);
        std::erase_if(tree, [](const auto& entry) {
            return entry.first.starts_with(".out.part-") || entry.first.starts_with(".out.born-") || entry.first.starts_with(".out.gone-");
        });
        return tree;
    };
    arrange();
    const auto run = vellamtest::runProgram({stills, out.string(), "16", "16"}, noLeakCheck);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto published = vellamtest::treeSnapshot(out);
    EXPECT_EQ(published.size(), 9u) << "eight stills and the folder's own file, no stage";
    EXPECT_EQ(published.at("notes.txt"), "file theirs");
    EXPECT_TRUE(published.at("default-match.png").starts_with("file \x89PNG"));

    // Interrupted at a few moments of the run: before the device, while rendering, near the end.
    for (const char* after : {"0.2", "1", "2.5"}) {
        arrange();
        const auto earlier = vellamtest::treeSnapshot(out);
        const auto interrupted = vellamtest::runProgram({"timeout", "-s", "INT", after, stills, out.string(), "16", "16"},
                                                        noLeakCheck);
        const auto now = visible();
        EXPECT_TRUE(now == earlier || now == published) << "interrupted after " << after << " s:\n" << interrupted.output;
        for (const auto& entry : fs::directory_iterator(out)) {
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
        }
        { plat::StagedFolder next(out); }
        EXPECT_EQ(vellamtest::treeSnapshot(out), now) << "the next run leaves no stage: after " << after << " s";
    }
}

}  // namespace

#endif

#if defined(VELLAM_TOOL_START_PROBE) && defined(VELLAM_PRECOMPILE_SHADERS_TOOL) && defined(VELLAM_APP_ICON_TOOL) && \
    defined(VELLAM_RENDER_STILLS_TOOL) && defined(VELLAM_HERO_KIT_TOOL) && defined(VELLAM_FRAME_AUDIT_TOOL) && \
    defined(VELLAM_DEVTOOLS_TOOL) && defined(VELLAM_HARDWARE_TOOL) && defined(VELLAM_BUNDLE_MESHES_TOOL) && \
    defined(VELLAM_STORE_MEDIA_TOOL)

namespace {

namespace fs = std::filesystem;

// The dynamic loader this program was started by (its own PT_INTERP), which starts the tools too.
std::string dynamicLoader() {
    std::string path;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                    *static_cast<std::string*>(out) =
                        reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                }
            }
            return 1;  // the first object is the executable
        },
        &path);
    return path;
}

// Started by running the dynamic loader with the tool's path, as a user may to pick a loader or under a
// debugger's wrapper, every tool runs as it does started directly.
TEST(ToolStart, EveryToolRunsStartedThroughTheDynamicLoader) {
    const std::string loader = dynamicLoader();
    ASSERT_FALSE(loader.empty());
    vellamtest::ScratchFolder scratch;
    plat::Image image(64, 48);
    const fs::path png = scratch / "shot.png";
    ASSERT_TRUE(plat::writePNG(image, png));
    const std::string library = std::string(VELLAM_SOURCE_DIR) +
                                "/Packages/DrumveilAssetIO/Sources/DrumveilAssetIO/HeroKit/KivHeroShowcaseShaders.glsl";
    constexpr int kAsStartedDirectly = -2;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"a recipe", {VELLAM_DEVTOOLS_TOOL, "recipe", "a crate"}, 0, "a crate"},
        {"the manifest", {VELLAM_HARDWARE_TOOL, "manifest", "--no-gpu"}, 0, "{"},
        {"shaders", {VELLAM_PRECOMPILE_SHADERS_TOOL, library, (scratch / "lib.cpp").string(), "heroShaders"}, 0, ""},
        {"an icon", {VELLAM_APP_ICON_TOOL, (scratch / "icons").string(), "com.t", "16"}, 0, ""},
        {"a frame audit", {VELLAM_FRAME_AUDIT_TOOL, png.string()}, kAsStartedDirectly, "{"},
        {"stills, a wrong size", {VELLAM_RENDER_STILLS_TOOL, (scratch / "stills").string(), "1", "16"}, 2, "the width \"1\""},
        {"a hero kit, two folders", {VELLAM_HERO_KIT_TOOL, "a", "b"}, 2, "one output folder only"},
        {"store media, no folder", {VELLAM_STORE_MEDIA_TOOL}, 2, "usage: vellam-store-media"},
        {"meshes", {VELLAM_BUNDLE_MESHES_TOOL, (scratch / "resources").string()}, 0, "triangles"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{loader};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = vellamtest::runProgram(args);
        if (c.status == kAsStartedDirectly) {
            EXPECT_EQ(run.exitStatus, vellamtest::runProgram(c.args).exitStatus) << c.name << "\n" << run.output;
        } else {
            EXPECT_EQ(run.exitStatus, c.status) << c.name << "\n" << run.output;
        }
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
    }
}

// What OpenBLAS is told as a tool starts: one thread under a memory limit (its own threads' buffers would
// hang the tool there), nothing and no second start without one, and a count the user gave kept.
TEST(ToolStart, OpenBlasIsToldOneThreadUnderAMemoryLimitOnly) {
    // An address-space or data limit of 64 TiB: a limit in force, yet room for what AddressSanitizer
    // reserves (some 20 TiB) in a sanitized build.
    const std::string limit = std::to_string(uint64_t{1} << 36);  // in KiB
    // The probe without the test's own thread counts for OpenBLAS, under the shell's limits.
    const auto probe = [&](const std::string& limits, const std::vector<std::string>& given, bool throughLoader) {
        std::vector<std::string> args{"env", "-u", "OPENBLAS_NUM_THREADS", "-u", "GOTO_NUM_THREADS", "-u", "OMP_NUM_THREADS"};
        args.insert(args.end(), given.begin(), given.end());
        args.insert(args.end(), {"/bin/sh", "-c", limits + " exec \"$@\"", "sh"});
        if (throughLoader) args.push_back(dynamicLoader());
        args.push_back(VELLAM_TOOL_START_PROBE);
        return vellamtest::runProgram(args);
    };
    const bool severalCores = std::thread::hardware_concurrency() > 1;
    // Where the tests themselves run under a memory limit (a container's cgroup, say), no run is without one.
    const bool limitedHere = plat::memoryLimitInForce();
    struct Case {
        const char* name;
        std::string limits;
        std::vector<std::string> given;
        bool throughLoader;
        const char* variable;
        int threads;  // 0: OpenBLAS's own count, one a core; -1: not looked at
    };
    const std::string addressSpace = "ulimit -v " + limit + " &&";
    const Case cases[] = {
        {"no limit", "", {}, false, "unset", 0},
        {"no limit, through the loader", "", {}, true, "unset", 0},
        {"an address-space limit", addressSpace, {}, false, "1", 1},
        {"a data limit", "ulimit -d " + limit + " &&", {}, false, "1", 1},
        {"a count the user gave", "", {"OPENBLAS_NUM_THREADS=2"}, false, "2", 2},
        {"a count the user gave, under a limit", addressSpace, {"OPENBLAS_NUM_THREADS=2"}, false, "2", 2},
        {"an OpenMP count the user gave, under a limit", addressSpace, {"OMP_NUM_THREADS=2"}, false, "unset", 2},
        // Not started again there (the process's executable is the loader), but started.
        {"a limit, through the loader", addressSpace, {}, true, "unset", -1},
    };
    for (const auto& c : cases) {
        if (limitedHere && c.limits.empty() && c.given.empty() && !c.throughLoader) {
            std::cout << "not tried here, where the tests run under a memory limit: " << c.name << "\n";
            continue;
        }
        const auto run = probe(c.limits, c.given, c.throughLoader);
        EXPECT_EQ(run.exitStatus, 0) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("OPENBLAS_NUM_THREADS=" + std::string(c.variable) + "\n"), std::string::npos)
            << c.name << "\n" << run.output;
        const size_t at = run.output.find("OpenBLAS threads ");
        if (at == std::string::npos) continue;
        const int threads = std::atoi(run.output.c_str() + at + 17);
        if (c.threads == 1) {
            EXPECT_EQ(threads, 1) << c.name << "\n" << run.output;
        } else if (c.threads == 2 && severalCores) {
            EXPECT_EQ(threads, 2) << c.name << "\n" << run.output;
        } else if (c.threads == 0 && severalCores) {
            EXPECT_GT(threads, 1) << c.name << "\n" << run.output;
        }
    }
}

}  // namespace

#endif

#if defined(VELLAM_RENDER_STILLS_TOOL) && defined(VELLAM_HERO_KIT_TOOL) && defined(VELLAM_FRAME_AUDIT_TOOL) && \
    defined(VELLAM_DEVTOOLS_TOOL) && defined(VELLAM_HARDWARE_TOOL) && defined(VELLAM_STORE_MEDIA_TOOL) && \
    defined(VELLAM_PACK_MESHES_TOOL) && defined(VELLAM_RESOURCES_DIR)

namespace {

namespace fs = std::filesystem;

// The program as installed: the same file under `bin` (a hard link where the file system allows, a copy
// elsewhere), so it finds its resources in the installation's share/vellamoor.
std::string installed(const fs::path& program, const fs::path& bin) {
    const fs::path at = bin / program.filename();
    std::error_code linkError;
    fs::create_hard_link(program, at, linkError);
    if (linkError) fs::copy_file(program, at);
    return at.string();
}

}  // namespace

// Tools placed in an installation whose board meshes are gone, some of them gone, or left only as an
// archive that does not read: each that draws the board refuses before it renders, naming the folder it
// looked in, and publishes nothing; the packer an install runs fails too. With the whole folder copied
// there the stills are drawn, so the installation's layout is sound.
TEST(ToolCommandLines, ToolsOfAnInstallWithoutItsBoardMeshesRefuseNamingTheFolder) {
    vellamtest::ScratchFolder scratch;
    // The output folder's parent holds nothing else, so what a run leaves there (a hidden stage) shows.
    const fs::path prefix = scratch / "prefix", outputs = scratch / "outputs", out = outputs / "out";
    const fs::path share = prefix / "share" / "vellamoor", jungle = share / "JungleVault";
    const fs::path built = VELLAM_RESOURCES_DIR;
    fs::create_directories(prefix / "bin");
    fs::create_directories(share);
    fs::create_directories(outputs);
    fs::copy(built / "GoldenVaultPack", share / "GoldenVaultPack", fs::copy_options::recursive);
    const std::string stills = installed(VELLAM_RENDER_STILLS_TOOL, prefix / "bin");
    const std::string heroKit = installed(VELLAM_HERO_KIT_TOOL, prefix / "bin");
    const std::string storeMedia = installed(VELLAM_STORE_MEDIA_TOOL, prefix / "bin");
    const std::string packer = installed(VELLAM_PACK_MESHES_TOOL, prefix / "bin");

    constexpr auto& stems = VellamoorDVMSForge::bespokeVellamStems;
    const auto meshName = [](std::string_view stem) { return std::string(stem) + ".dvmesh"; };
    // The built board meshes from the `from`th on.
    const auto copyMeshes = [&](size_t from) {
        fs::create_directories(jungle);
        for (size_t i = from; i < stems.size(); ++i) fs::copy_file(built / "JungleVault" / meshName(stems[i]), jungle / meshName(stems[i]));
    };
    const auto noFolder = [] {};
    const auto twoMissing = [&] { copyMeshes(2); };
    const auto unreadableArchive = [&] {
        fs::create_directories(jungle);
        plat::writeFileAtomically(jungle / std::string(VellamoorMeshVault::kArchiveName), std::string_view("not a pack archive"));
    };
    const std::string refused = "the board's meshes are missing: ";
    const std::string gone = "cannot open the folder " + jungle.string() + ": No such file or directory";
    const std::string twoGone = "2 of the board's 15 meshes cannot be loaded from " + jungle.string() + ": " + meshName(stems[0]) +
                                " is missing; " + meshName(stems[1]) + " is missing";
    const std::string noneRead = "15 of the board's 15 meshes cannot be loaded from " + jungle.string() + ": " + meshName(stems[0]) +
                                 " is missing; ";
    const std::string archiveUnread = "; the archive JungleRelicVault.dvpak is not a mesh archive this game reads";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"stills, no mesh folder", noFolder, {stills, out.string(), "16", "16"},
         {"vellam-render-stills: " + refused + gone + "; nothing published"}},
        {"stills, two meshes missing", twoMissing, {stills, out.string(), "16", "16"}, {"vellam-render-stills: " + refused + twoGone + ";"}},
        {"stills, only an archive that does not read", unreadableArchive, {stills, out.string(), "16", "16"},
         {"vellam-render-stills: " + refused + noneRead, archiveUnread}},
        {"a hero kit, no mesh folder", noFolder, {heroKit, out.string()}, {"vellam-hero-kit: " + refused + gone + "; nothing published"}},
        {"store media, two meshes missing", twoMissing, {storeMedia, out.string()}, {"vellam-store-media: " + refused + twoGone + ";"}},
        {"the packer, two meshes missing", twoMissing, {packer, jungle.string()}, {"vellam-pack-meshes: " + refused + twoGone + "\n"}},
        {"the packer, only an archive that does not read", unreadableArchive, {packer, jungle.string()},
         {"vellam-pack-meshes: " + refused + noneRead, archiveUnread + "\n"}},
    };
    const auto noLeakCheck = withoutLeakCheck();
    for (const Case& c : cases) {
        fs::remove_all(jungle);
        fs::remove_all(outputs);
        fs::create_directories(outputs);
        c.arrange();
        const auto before = vellamtest::treeSnapshot(share);
        const auto run = vellamtest::runProgram(c.args, noLeakCheck);
        EXPECT_EQ(run.exitStatus, 1) << c.name << "\n" << run.output;
        for (const auto& said : c.said) {
            EXPECT_NE(run.output.find(said), std::string::npos) << c.name << ": " << said << "\n" << run.output;
        }
        EXPECT_EQ(run.output.find(".png  ("), std::string::npos) << c.name << ": a still was said to be written\n" << run.output;
        EXPECT_TRUE(saidCleanly(run.output)) << c.name << "\n" << plat::shownText(run.output);
        // Nothing published, nothing left beside it, nothing of the installation changed.
        EXPECT_TRUE(fs::is_empty(outputs)) << c.name;
        EXPECT_EQ(vellamtest::treeSnapshot(share), before) << c.name;
    }

    fs::remove_all(jungle);
    copyMeshes(0);
    const auto whole = vellamtest::runProgram({stills, out.string(), "16", "16"}, noLeakCheck);
    EXPECT_EQ(whole.exitStatus, 0) << whole.output;
    EXPECT_TRUE(fs::is_regular_file(out / "default-match.png")) << whole.output;
}

#endif
