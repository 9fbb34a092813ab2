#pragma once
// Where the game's resources are: the application's resources folder (installed beside the binary
// as <prefix>/share/vellamoor, or the build's resources folder when run from a build tree) and the
// two developer resource folders, which are settings of the build and serve only a program run from a
// build tree (KivEngineResourceFolders decides which a program is).

#include <filesystem>
#include <optional>
#include <vector>

#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"

namespace VellamResourceFolders {

// The product's and the engine's developer resource folders (build settings) for a program at `place`:
// nothing unless it runs from a build tree.
std::optional<std::filesystem::path> productDeveloperResourceDirectory(const KivEngineResourceFolders::ResourcePlace& place);
std::optional<std::filesystem::path> engineDeveloperResourceDirectory(const KivEngineResourceFolders::ResourcePlace& place);

// The first candidate whose path exists (file or folder); `fallback` when none does. Candidates
// that could not be formed are empty and skipped.
std::filesystem::path firstExisting(const std::vector<std::optional<std::filesystem::path>>& candidates,
                                    const std::filesystem::path& fallback);

}  // namespace VellamResourceFolders
