#pragma once
// A package's umbrella header (<Sources>/<Package>/<Package>.hpp) is its whole interface in one include:
// every other header below the package's folder must be named in it, however deep its subfolder.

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
    std::ifstream in(umbrella, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
