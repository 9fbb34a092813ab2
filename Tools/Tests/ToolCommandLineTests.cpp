// The board-stills, hero-kit and frame-audit tools as a user runs them: a wrong command line or a folder
// that cannot be used is a message and exit status 1 or 2, never an abort, and costs no rendering.
#include "Tests/Support/ProgramRun.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    const Case cases[] = {
        {"a width that is not a number", {tool, out, "wide", "720"}, 2, "the width \"wide\"", scratch / "stills"},
        {"a height with trailing text", {tool, out, "1280", "720px"}, 2, "the height \"720px\"", scratch / "stills"},
        {"a size beyond the limit", {tool, out, "99999999999", "720"}, 2, "the width \"99999999999\"", scratch / "stills"},
        {"a size of zero", {tool, out, "1280", "0"}, 2, "the height \"0\"", scratch / "stills"},
        {"one size only", {tool, out, "1280"}, 2, "a width and a height", scratch / "stills"},
        {"no folder", {tool}, 2, "no output folder", {}},
        {"a folder under a file", {tool, (scratch / "file" / "stills").string()}, 1, "vellam-render-stills: ", {}},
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

}  // namespace

#endif
