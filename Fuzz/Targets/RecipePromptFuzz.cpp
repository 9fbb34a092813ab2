// The Blender recipe compiler takes any prompt text: whatever its bytes, the script echoes it on one
// comment line of well-formed UTF-8 without NUL, line breaks or a source-encoding declaration, keeps
// the prompt as given in the recipe, and ends with the print of its stem.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string prompt(vellamfuzz::textOf({data, size}));
    const auto recipe = KivPromptToBlenderRecipeV1265::compileRecipe(prompt);
    vellamfuzz::check(recipe.prompt == prompt, "the recipe does not keep the prompt as given");
    const std::string& script = recipe.blenderPythonScript;
    const size_t first = script.find('\n');
    const size_t second = script.find('\n', first + 1);
    vellamfuzz::check(first != std::string::npos && second != std::string::npos, "the script has no prompt line");
    const std::string line = script.substr(first + 1, second - first - 1);
    vellamfuzz::check(line.starts_with("# Prompt: "), "the second line is not the prompt comment");
    vellamfuzz::check(plat::isWellFormedUTF8(line), "the prompt line is not UTF-8");
    for (std::string_view bad : {std::string_view("\0", 1), std::string_view("\r"), std::string_view("\v"),
                                 std::string_view("\f"), std::string_view("\xC2\x85"), std::string_view("\xE2\x80\xA8"),
                                 std::string_view("\xE2\x80\xA9"), std::string_view("coding:"), std::string_view("coding=")}) {
        vellamfuzz::check(line.find(bad) == std::string::npos, "the prompt line holds a break, NUL or an encoding declaration");
    }
    vellamfuzz::check(script.ends_with("print(\"RECIPE_READY:" + recipe.assetStem + "\")"), "the script does not end with its print");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    return {bytesOf(""), bytesOf("Zombie Pharmacy"), bytesOf("TITAN\r\nboss"), bytesOf("a\xE2\x80\xA8" "b"),
            bytesOf(std::string_view("nul\0byte", 8)), bytesOf("\xFF\xC3 shop"), bytesOf("# -*- coding: latin-1 -*-")};
}
