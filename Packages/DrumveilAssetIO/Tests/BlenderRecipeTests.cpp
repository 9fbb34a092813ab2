// The prompt-to-Blender recipe: archetype choice for a table of prompts, the script as its golden file, and
// every script compiled by Python and run against a stand-in bpy that records the boxes it makes.
#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"

#include "Support/GoldenFile.hpp"
#include "Support/ProgramRun.hpp"
#include "Support/ScratchFolder.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace blenderrecipetests {
namespace {

using KivPromptToBlenderRecipeV1265::compileRecipe;

// One prompt with the results expected from it. Both the text checks and the Python run walk the
// same table, so a row added here is tested both ways.
struct PromptCase {
    const char* what;
    // A std::string and not a C string, because one row holds a NUL byte that would end a C string
    // early.
    std::string prompt;
    std::string archetype;
    std::string promptLine;  // the script's second line
};

// These names are also the keys of the expectation maps in the tests below, which are read with
// at(); an archetype without an entry there throws instead of passing unnoticed.
const std::string kStore = "walkin_nyc_storefront";
const std::string kBoss = "bio_horror_boss";
const std::string kBarricade = "tactical_street_barricade";

const std::vector<PromptCase>& promptCases() {
    // The prompt is echoed in a Python comment, so a line break left in it would turn the rest
    // into code. Each break, CR LF counting as one, becomes a space, and NUL or invalid bytes
    // become U+FFFD. Python also obeys an encoding declaration in a comment on the first two
    // lines, so "coding:" and "coding=" are split by a space. Literals such as "\xA8" "b" are
    // written in two parts because the hex escape would otherwise take the b as a further digit.
    static const std::vector<PromptCase> cases{
        {"storefront keywords come first", "Zombie Pharmacy", kStore, "# Prompt: Zombie Pharmacy"},
        {"a keyword inside a word", "Workshop crate", kStore, "# Prompt: Workshop crate"},
        {"case is ignored, the line keeps it", "TITAN", kBoss, "# Prompt: TITAN"},
        {"boss keyword", "a subway crawler", kBoss, "# Prompt: a subway crawler"},
        {"empty", "", kBarricade, "# Prompt: "},
        {"no keyword", "concrete jersey barrier", kBarricade, "# Prompt: concrete jersey barrier"},
        {"two lines", "red bodega\nat night", kStore, "# Prompt: red bodega at night"},
        {"CR LF is one break", "boss\r\nfight\rend", kBoss, "# Prompt: boss fight end"},
        {"Unicode separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xC2\x85" "d\vE\fF", kBarricade, "# Prompt: a b c d E F"},
        {"NUL", std::string("zom\0bie", 7), kBarricade, "# Prompt: zom\xEF\xBF\xBD" "bie"},
        {"invalid UTF-8", "shop \xFF\xC3", kStore, "# Prompt: shop \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an encoding declaration", "titan -*- coding: nosuch -*-", kBoss, "# Prompt: titan -*- coding : nosuch -*-"},
        {"vim-style declaration", "vim: set fileencoding=latin-1", kBarricade, "# Prompt: vim: set fileencoding =latin-1"},
        {"text that looks like code", "\"); import os; os.system('x') #", kBarricade,
         "# Prompt: \"); import os; os.system('x') #"},
    };
    return cases;
}

TEST(BlenderRecipe, ChoosesTheArchetypeAndEchoesThePromptOnOneLine) {
    // The stem and triangle budget follow from the archetype alone, so rows in the table name only
    // the archetype.
    const std::map<std::string, std::pair<std::string, int64_t>> stems{
        {kStore, {"Arch_PromptBodega_V1265", 2400}},
        {kBoss, {"Hero_PromptBioCrawler_V1265", 4800}},
        {kBarricade, {"Prop_PromptBarricade_V1265", 1200}}};
    for (const auto& c : promptCases()) {
        const auto recipe = compileRecipe(c.prompt);
        EXPECT_EQ(recipe.archetype, c.archetype) << c.what;
        EXPECT_EQ(recipe.assetStem, stems.at(c.archetype).first) << c.what;
        EXPECT_EQ(recipe.targetTriangleBudget, stems.at(c.archetype).second) << c.what;
        EXPECT_TRUE(recipe.groundedY0Enforced);
        // The recipe keeps the prompt exactly as given, line breaks and bad bytes included; only
        // the echo in the script is altered.
        EXPECT_EQ(recipe.prompt, c.prompt) << c.what;
        const std::string& script = recipe.blenderPythonScript;
        const size_t first = script.find('\n');
        // Cuts out what lies between the first and second newline. With newlines at 10 and 30 it
        // takes 19 characters from index 11.
        EXPECT_EQ(script.substr(first + 1, script.find('\n', first + 1) - first - 1), c.promptLine) << c.what;
        // The script ends in this print without a final newline. The Python run below looks for
        // the line it prints as the sign that the script reached its end.
        const std::string last = "\nprint(\"RECIPE_READY:" + recipe.assetStem + "\")";
        EXPECT_TRUE(script.ends_with(last)) << c.what;
    }
}

// An empty prompt matches no keyword and so falls to the barricade. The golden file therefore
// holds the echo line with nothing after "# Prompt: ".
TEST(BlenderRecipeGolden, BarricadeScriptMatchesItsGoldenFile) {
    vellamtest::expectMatchesGoldenFile(VELLAM_GOLDEN_DIR "/recipe_tactical_street_barricade.py.golden",
                                        compileRecipe("").blenderPythonScript);
}

// Blender's bpy as far as the recipes use it: it checks the arguments the recipes must pass and records
// each cube's location and the scale applied to its mesh.
constexpr std::string_view kStandInBpy = R"(import types
objects = []
class _Object:
    def __init__(self, location):
        self.name = "Cube"
        self.location = tuple(location)
        self.scale = (1.0, 1.0, 1.0)
        self.mesh_scale = None
class _Context:
    active_object = None
context = _Context()
def _read_factory_settings(use_empty=False):
    assert use_empty is True
    objects.clear()
    context.active_object = None
def _primitive_cube_add(size=2.0, location=(0.0, 0.0, 0.0)):
    assert size == 1.0
    o = _Object(location)
    objects.append(o)
    context.active_object = o
def _transform_apply(location=True, rotation=True, scale=True):
    assert (location, rotation, scale) == (False, False, True)
    o = context.active_object
    o.mesh_scale = tuple(o.scale)
    o.scale = (1.0, 1.0, 1.0)
ops = types.SimpleNamespace(
    wm=types.SimpleNamespace(read_factory_settings=_read_factory_settings),
    mesh=types.SimpleNamespace(primitive_cube_add=_primitive_cube_add),
    object=types.SimpleNamespace(transform_apply=_transform_apply))
)";

// Runs the recipe in the same process that imported bpy, so the recipe and the report share one
// module and its object list. The empty print sets the report apart from whatever the recipe
// printed.
constexpr std::string_view kRunner = R"(import json, runpy, sys
import bpy
runpy.run_path(sys.argv[1])
print()
print("OBJECTS " + json.dumps([[o.name, list(o.location), list(o.mesh_scale)] for o in bpy.objects]))
)";

TEST(BlenderRecipe, EveryScriptCompilesAndBuildsItsGroundedBoxes) {
    vellamtest::ScratchFolder scratch;
    // Python puts the folder of the script it starts at the front of the module search path, so
    // having bpy.py beside runner.py is what makes "import bpy" find this one.
    plat::writeFileAtomically(scratch / "bpy.py", kStandInBpy);
    plat::writeFileAtomically(scratch / "runner.py", kRunner);
#ifndef VELLAM_PYTHON3
    GTEST_SKIP() << "python3 was not found when the build was configured";
#else
    const std::string python = VELLAM_PYTHON3;

    // The exact box names for each archetype. The legs carry their position in their name, so the
    // way Python prints those numbers, 0.0 and not 0, is part of what is expected.
    const std::map<std::string, std::set<std::string>> boxes{
        {kStore, {"wall_L", "wall_R", "header", "awning", "neon_sign"}},
        {kBoss, {"thorax", "acid_sac_L", "acid_sac_R", "leg_-1.1_-0.85", "leg_-1.1_0.0", "leg_-1.1_0.85", "leg_1.1_-0.85",
                 "leg_1.1_0.0", "leg_1.1_0.85"}},
        {kBarricade, {"jersey_base", "hazard_bar", "strobe_lamp"}}};
    // py_compile accepts many files, so one process checks the syntax of all the scripts before
    // they are run one by one.
    std::vector<std::string> compile{python, "-m", "py_compile"};
    for (size_t i = 0; i < promptCases().size(); ++i) {
        // Files are numbered, since prompts hold characters unfit for file names. The run loop
        // below rebuilds the same names from the same index.
        const auto script = scratch / ("recipe_" + std::to_string(i) + ".py");
        plat::writeFileAtomically(script, std::string_view(compileRecipe(promptCases()[i].prompt).blenderPythonScript));
        compile.push_back(script.string());
    }
    const auto compiled = vellamtest::runProgram(compile, {"PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(compiled.exitStatus, 0) << compiled.output;

    for (size_t i = 0; i < promptCases().size(); ++i) {
        const auto& c = promptCases()[i];
        const auto recipe = compileRecipe(c.prompt);
        const auto script = scratch / ("recipe_" + std::to_string(i) + ".py");
        // With -s Python leaves the user's own site-packages folder off the search path, so
        // packages installed there have no part in the run.
        const auto run = vellamtest::runProgram({python, "-s", (scratch / "runner.py").string(), script.string()},
                                                {"PYTHONDONTWRITEBYTECODE=1"});
        // An assertion, because the output of a run that failed may have no report to parse.
        ASSERT_EQ(run.exitStatus, 0) << c.what << ": " << run.output;
        EXPECT_TRUE(run.output.starts_with("RECIPE_READY:" + recipe.assetStem + "\n")) << c.what << ": " << run.output;
        const size_t at = run.output.find("OBJECTS ");
        ASSERT_NE(at, std::string::npos) << run.output;
        // Skips the 8 characters of "OBJECTS " and parses the rest; the newline at the end is
        // plain whitespace to JSON.
        const plat::json objects = plat::parseJson(run.output.substr(at + 8));
        std::set<std::string> names;
        // Starts far above any box, so a script that makes no boxes fails the ground check as
        // well. Each object is [name, location, scale], and its underside is the centre height
        // less half the vertical scale: centre 0.5 with scale 1 gives 0.
        double lowest = 1e9;
        for (const auto& o : objects) {
            names.insert(o[0].get<std::string>());
            // Blender is z-up: the recipe's y became z, and each box is a unit cube scaled by its size.
            lowest = std::min(lowest, o[1][2].get<double>() - o[2][2].get<double>() / 2);
        }
        EXPECT_EQ(names, boxes.at(recipe.archetype)) << c.what;
        EXPECT_NEAR(lowest, 0.0, 1e-9) << c.what << ": the lowest box stands on the ground";
    }
#endif
}

TEST(BlenderRecipe, RecordKeysAreTheFieldNamesAndTheReaderIsStrict) {
    plat::expectStrictRecord(compileRecipe("Zombie Pharmacy"));
}

}  // namespace
}  // namespace blenderrecipetests
