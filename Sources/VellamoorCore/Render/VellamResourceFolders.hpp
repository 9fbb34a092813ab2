#pragma once
// Where the game's resources are: the application's resources folder (installed beside the binary
// as <prefix>/share/vellamoor, or the build's resources folder when run from a build tree) and the
// two developer resource folders, which are settings of the build.

#include <filesystem>
#include <optional>
#include <vector>

namespace VellamResourceFolders {

// The application's resources folder, found relative to the running executable; nothing when the
// executable has none.
std::optional<std::filesystem::path> bundleResourceDirectory();

// The product's and the engine's developer resource folders (build settings).
std::filesystem::path productDeveloperResourceDirectory();
std::filesystem::path engineDeveloperResourceDirectory();

// The first candidate whose path exists (file or folder); `fallback` when none does. Candidates
// that could not be formed are empty and skipped.
std::filesystem::path firstExisting(const std::vector<std::optional<std::filesystem::path>>& candidates,
                                    const std::filesystem::path& fallback);

}  // namespace VellamResourceFolders
