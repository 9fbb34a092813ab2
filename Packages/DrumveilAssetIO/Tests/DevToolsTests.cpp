// vellam-devtools as a developer runs it: its output and exit status for each tool.
#include "DrumveilAssetIO/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "Support/ProgramRun.hpp"
#include "Support/ScratchFolder.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/Json.hpp"

#include <gtest/gtest.h>

#include <string>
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

TEST(DevTools, FailuresAndWrongCommandLinesHaveTheirOwnStatus) {
    vellamtest::ScratchFolder scratch;
    plat::writeFileAtomically(scratch / "bad.json", std::string_view("[{\"timeSec\": \"soon\"}]"));
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{"export", "Bad $(title)", "48001", (scratch / "x").string()}, 1},
        {{"clip", (scratch / "bad.json").string(), "30", (scratch / "bad.dvan").string()}, 1},
        {{"clip", (scratch / "missing.json").string(), "30", (scratch / "bad.dvan").string()}, 1},
        {{"clip", (scratch / "bad.json").string(), "nan", (scratch / "bad.dvan").string()}, 2},
        {{"export", "Ombrith", "48001x", (scratch / "x").string()}, 2},
        {{"audit", "/", "/x", "20"}, 2},
        {{"recipe"}, 2},
        {{"unknown"}, 2},
    };
    for (const auto& [args, status] : cases) {
        EXPECT_EQ(devtools(args).exitStatus, status) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "x"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "bad.dvan"));
}

}  // namespace

#endif
