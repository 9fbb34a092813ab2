// Each archetype's recipe run in Debian's Blender, headless: the objects it leaves in the scene. Under
// the CTest label "blender" (scripts/test -LE blender leaves it out); without Blender it skips.
#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"

#include "Support/ProgramRun.hpp"
#include "Support/ScratchFolder.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BlenderRecipeInBlender, EachArchetypeBuildsItsNamedBoxes) {
    if (vellamtest::runProgram({"blender", "--version"}).exitStatus != 0) GTEST_SKIP() << "Blender is not installed";
    vellamtest::ScratchFolder scratch;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"corner bodega", "['awning', 'header', 'neon_sign', 'wall_L', 'wall_R']"},
        {"zombie boss", "['acid_sac_L', 'acid_sac_R', 'leg_-1.1_-0.85', 'leg_-1.1_0.0', 'leg_-1.1_0.85', 'leg_1.1_-0.85', "
                        "'leg_1.1_0.0', 'leg_1.1_0.85', 'thorax']"},
        {"", "['hazard_bar', 'jersey_base', 'strobe_lamp']"},
    };
    for (const auto& [prompt, objects] : cases) {
        const auto recipe = KivPromptToBlenderRecipeV1265::compileRecipe(prompt);
        const auto script = scratch / "recipe.py";
        plat::writeFileAtomically(script, std::string_view(recipe.blenderPythonScript));
        // After the recipe: every object's name, and the lowest point of all their meshes in world space.
        const std::string report =
            "import bpy, runpy\n"
            "runpy.run_path(" + std::string("'") + script.string() + "')\n"
            "low = min((o.matrix_world @ v.co).z for o in bpy.data.objects for v in o.data.vertices)\n"
            "print()\n"
            "print('OBJECTS', sorted(o.name for o in bpy.data.objects))\n"
            "print('LOWEST %.6f' % low)\n";
        const auto run = vellamtest::runProgram(
            {"blender", "--background", "--factory-startup", "--python-exit-code", "1", "--python-expr", report});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_NE(run.output.find("RECIPE_READY:" + recipe.assetStem), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("OBJECTS " + objects + "\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("LOWEST 0.000000\n"), std::string::npos) << run.output;
    }
}

}  // namespace
