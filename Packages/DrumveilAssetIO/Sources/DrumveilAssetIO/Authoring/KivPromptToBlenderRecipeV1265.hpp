#pragma once
// Turns a free-text asset prompt into a Blender Python recipe for one of three fixed archetypes, picked
// by keywords, built from boxes standing on y = 0. Runs no model and no Blender: the script is text for
// a developer to run.
// - Pure; any thread. Every prompt, the empty one included, gives a recipe.
// - The prompt is echoed on one comment line of the script. Whatever its bytes, the script parses:
//   line breaks (CR, LF, CR LF as one, VT, FF, NEL, U+2028, U+2029) become one space, bytes that are
//   not well-formed UTF-8 and NUL become U+FFFD, and "coding:" / "coding=" get a space before the sign
//   so that the comment cannot act as Python's source-encoding declaration (the second line is where
//   Python looks for one). The recipe's `prompt` keeps the prompt exactly as given.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

struct KivBlenderAssetRecipeV1265 {
    std::string prompt;
    std::string assetStem;
    std::string archetype;
    int64_t targetTriangleBudget = 0;
    bool groundedY0Enforced = true;
    std::string blenderPythonScript;

    static constexpr auto jsonFields() {
        using R = KivBlenderAssetRecipeV1265;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("prompt", &R::prompt),
                                plat::field("assetStem", &R::assetStem),
                                plat::field("archetype", &R::archetype),
                                plat::field("targetTriangleBudget", &R::targetTriangleBudget),
                                plat::field("groundedY0Enforced", &R::groundedY0Enforced),
                                plat::field("blenderPythonScript", &R::blenderPythonScript));
    }

    bool operator==(const KivBlenderAssetRecipeV1265&) const = default;
};

namespace KivPromptToBlenderRecipeV1265 {

KivBlenderAssetRecipeV1265 compileRecipe(std::string_view prompt);

// The prompt as it stands on the script's comment line (see above).
std::string promptCommentText(std::string_view prompt);

}  // namespace KivPromptToBlenderRecipeV1265
