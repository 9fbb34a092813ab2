// The prompt-to-Blender recipe: archetype by keyword, then a fixed script of boxes for it.
#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <array>
#include <string>

namespace KivPromptToBlenderRecipeV1265 {

namespace {

// Compiles a prompt into the text of a Blender script by table lookup. The prompt picks one row of
// a constant table, and that row supplies the script's boxes, asset stem and triangle budget. The
// script is then joined in a fixed order: header comments with the cleaned prompt, shared helper
// functions, the row's boxes, and a closing print. Nothing is kept between calls, and the prompt's
// words affect only the choice of row and the echoed comment.
struct Archetype {
    std::string_view name;
    std::array<std::string_view, 4> keywords;  // empty: every other prompt
    // Goes into both the recipe's asset stem and the script's closing print, so a run's output can
    // be matched to its recipe. It lands unescaped in a Python string, so it must hold no quote or
    // backslash.
    std::string_view stem;
    int64_t budget;
    std::string_view part;  // comment line and boxes, each line ending in a line feed
};

// Positions are box centres and sizes are full extents, both as (x, height, depth). A box stands
// on the ground when its centre height is half its size: the walls have 2.2 and 4.4, so they reach
// from 0 to 4.4.
constexpr std::string_view kStorefrontPart =
    "# Grounded NYC Corner Bodega w/ open doorway, awning & flickering neon header\n"
    "add_box(\"wall_L\", (-3.2, 2.2, 0.0), (1.4, 4.4, 6.2), (0.36, 0.26, 0.22), rough=0.82)\n"
    "add_box(\"wall_R\", (3.2, 2.2, 0.0), (1.4, 4.4, 6.2), (0.36, 0.26, 0.22), rough=0.82)\n"
    "add_box(\"header\", (0.0, 3.8, 0.0), (7.8, 1.4, 6.4), (0.24, 0.24, 0.27), rough=0.72)\n"
    "add_box(\"awning\", (0.0, 3.2, 3.5), (7.4, 0.35, 1.4), (0.86, 0.14, 0.16), rough=0.55)\n"
    "add_box(\"neon_sign\", (0.0, 3.9, 3.35), (4.6, 0.55, 0.16), (0.12, 0.94, 1.0), rough=0.2, em=True)\n";

// Only the legs touch the ground: 0.55 - 1.1 / 2 = 0, while the thorax starts at 1.25 - 0.475 =
// 0.775. The two loops make 2 × 3 = 6 legs, and the numbers in their names keep those names
// distinct.
constexpr std::string_view kBossPart =
    "# Armored 6-Limb Subway Bio-Crawler Boss w/ Glowing Acid Sacs (Exact Y=0.00 Grounding!)\n"
    "add_box(\"thorax\", (0.0, 1.25, 0.0), (1.6, 0.95, 2.2), (0.20, 0.24, 0.19), rough=0.62)\n"
    "add_box(\"acid_sac_L\", (-0.65, 1.55, -0.35), (0.55, 0.55, 0.75), (0.36, 1.0, 0.18), rough=0.18, em=True)\n"
    "add_box(\"acid_sac_R\", (0.65, 1.55, -0.35), (0.55, 0.55, 0.75), (0.36, 1.0, 0.18), rough=0.18, em=True)\n"
    "for sx in (-1.1, 1.1):\n"
    "    for sz in (-0.85, 0.0, 0.85):\n"
    "        add_box(f\"leg_{sx}_{sz}\", (sx, 0.55, sz), (0.24, 1.1, 0.24), (0.14, 0.16, 0.18), rough=0.45, metal=0.6)\n";

// The base fills heights 0 to 0.90 (0.45 ± 0.45); the other two boxes sit higher.
constexpr std::string_view kBarricadePart =
    "# Rain-Weathered ConEd Concrete Barricade + Amber Strobe Beacon (Exact Y=0.00!)\n"
    "add_box(\"jersey_base\", (0.0, 0.45, 0.0), (3.2, 0.90, 0.72), (0.42, 0.44, 0.46), rough=0.88)\n"
    "add_box(\"hazard_bar\", (0.0, 1.05, 0.0), (3.0, 0.22, 0.18), (0.94, 0.62, 0.10), rough=0.42)\n"
    "add_box(\"strobe_lamp\", (1.2, 1.32, 0.0), (0.24, 0.28, 0.24), (1.0, 0.48, 0.08), rough=0.15, em=True)\n";

// Tested in this order; the last one takes every prompt the others do not.
constexpr std::array<Archetype, 3> kArchetypes{{
    {"walkin_nyc_storefront", {"bodega", "storefront", "shop", "pharmacy"}, "Arch_PromptBodega_V1265", 2400, kStorefrontPart},
    {"bio_horror_boss", {"boss", "crawler", "titan", "zombie"}, "Hero_PromptBioCrawler_V1265", 4800, kBossPart},
    {"tactical_street_barricade", {}, "Prop_PromptBarricade_V1265", 1200, kBarricadePart},
}};

// Blender's up axis is z, so add_box swaps the second and third numbers of place and size. The
// cube has edge 1, which makes the scale equal the size: (1.4, 4.4, 6.2) becomes (1.4, 6.2, 4.4).
// Applying the scale writes it into the mesh. The scene is emptied before the first box, so
// default objects neither remain nor take a name.
constexpr std::string_view kPreamble =
    "import bpy, math\n"
    "\n"
    "def clear_scene():\n"
    "    bpy.ops.wm.read_factory_settings(use_empty=True)\n"
    "\n"
    "def add_box(name, loc, dim, rgb, rough=0.6, metal=0.1, em=False):\n"
    "    bpy.ops.mesh.primitive_cube_add(size=1.0, location=(loc[0], loc[2], loc[1]))\n"
    "    obj = bpy.context.active_object\n"
    "    obj.name = name\n"
    "    obj.scale = (dim[0], dim[2], dim[1])\n"
    "    bpy.ops.object.transform_apply(location=False, rotation=False, scale=True)\n"
    "    return obj\n"
    "\n"
    "clear_scene()\n";

// Matches keywords anywhere, even inside a word: "workshop" counts as "shop". The first matching
// row wins, so "zombie shop" gives the storefront, not the boss. The reference returned points
// into the constant table and stays valid.
const Archetype& archetypeFor(std::string_view prompt) {
    // The keywords are ASCII, and no other character lower-cases to an ASCII letter that could complete one.
    const std::string lower = plat::asciiLowercased(prompt);
    for (const Archetype& a : kArchetypes) {
        for (std::string_view keyword : a.keywords) {
            // Searching for an empty text succeeds at once, so without this test an unused keyword
            // slot would claim every prompt.
            if (!keyword.empty() && lower.find(keyword) != std::string::npos) return a;
        }
    }
    return kArchetypes.back();
}

}  // namespace

std::string promptCommentText(std::string_view prompt) {
    // Repaired first, so the byte patterns below can only match whole characters and the fallback
    // may copy longer characters byte by byte.
    const std::string text = plat::repairedUTF8(prompt);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const std::string_view rest = std::string_view(text).substr(i);
        // Must come before the test for a lone CR, or the pair would become two spaces.
        if (rest.starts_with("\r\n")) {
            out += ' ';
            i += 2;
        } else if (rest[0] == '\r' || rest[0] == '\n' || rest[0] == '\v' || rest[0] == '\f') {
            out += ' ';
            i += 1;
        } else if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
            out += ' ';
            i += rest[0] == '\xC2' ? 2 : 3;
        } else if (rest[0] == '\0') {
            out += "\xEF\xBF\xBD";
            i += 1;
        } else if (rest.starts_with("coding:") || rest.starts_with("coding=")) {
            // Consumes seven bytes and writes eight: "coding:x" becomes "coding :x". The scan
            // moves bytewise, so "encoding=utf-8" is caught too, at its third byte.
            out += "coding ";
            out += rest[6];
            i += 7;
        } else {
            out += rest[0];
            i += 1;
        }
    }
    return out;
}

KivBlenderAssetRecipeV1265 compileRecipe(std::string_view prompt) {
    const Archetype& a = archetypeFor(prompt);
    std::string script;
    script += "# Auto-Generated by DrumveilFab v1265 Prompt-to-Blender Recipe Compiler ($0 Cloud)\n";
    script += "# Prompt: " + promptCommentText(prompt) + "\n";
    script += "# Style Bible: Exact Y=0.000 Grounding | DVMS v2 Multi-Material Meshlets | Triangle Budget <= " +
              std::to_string(a.budget) + "\n";
    // The helpers must precede the boxes that call them. The print comes last, so the ready line
    // appears only once every box has been made.
    script += kPreamble;
    script += a.part;
    script += "print(\"RECIPE_READY:" + std::string(a.stem) + "\")";

    KivBlenderAssetRecipeV1265 recipe;
    recipe.prompt = std::string(prompt);
    recipe.assetStem = std::string(a.stem);
    recipe.archetype = std::string(a.name);
    recipe.targetTriangleBudget = a.budget;
    recipe.groundedY0Enforced = true;
    recipe.blenderPythonScript = std::move(script);
    return recipe;
}

}  // namespace KivPromptToBlenderRecipeV1265
