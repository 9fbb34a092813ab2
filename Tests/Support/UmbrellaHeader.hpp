#pragma once
// A package's umbrella header (<Sources>/<Package>/<Package>.hpp) is its whole interface in one include:
// every other header below the package's folder must be named in it, however deep its subfolder, or in a
// header beside it (<Package>/<Folder>.hpp, one per subfolder) that the umbrella names.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellamtest {

// The package's headers, as include names ("<Package>/Sub/X.hpp"), that its umbrella header does not
// include; every header when the umbrella cannot be read.
inline std::vector<std::string> headersMissingFromUmbrella(const std::filesystem::path& sourcesFolder,
                                                           const std::string& package) {
    namespace fs = std::filesystem;
    const fs::path umbrella = sourcesFolder / package / (package + ".hpp");
    auto readText = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string umbrellaText = readText(umbrella);
    // The umbrella's text with that of each header beside it that it names.
    std::string text = umbrellaText;
    for (const auto& entry : fs::directory_iterator(sourcesFolder / package)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".hpp" || entry.path() == umbrella) continue;
        const std::string name = entry.path().lexically_relative(sourcesFolder).generic_string();
        if (umbrellaText.find("#include \"" + name + "\"") != std::string::npos) text += readText(entry.path());
    }
    std::vector<std::string> missing;
    for (const auto& entry : fs::recursive_directory_iterator(sourcesFolder / package)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".hpp" || entry.path() == umbrella) continue;
        const std::string name = entry.path().lexically_relative(sourcesFolder).generic_string();
        if (text.find("#include \"" + name + "\"") == std::string::npos) missing.push_back(name);
    }
    std::sort(missing.begin(), missing.end());
    return missing;
}

}  // namespace vellamtest
