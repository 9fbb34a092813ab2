#pragma once
// Where the engine finds its resources: the application's resources folder (installed beside the
// binary as <prefix>/share/vellamoor, or the build's resources folder when run from a build tree) and
// the engine's developer resource folder, a setting of the build (the build's own resources folder,
// where the bundle's meshes are written), which serves only programs run from a build tree: an
// installed program reads and writes nothing outside its installation.

#include <filesystem>
#include <optional>

namespace KivEngineResourceFolders {

// Where a program's resources are.
struct ResourcePlace {
    // Its resources folder: <prefix>/share/vellamoor for a program installed as <prefix>/bin/<name> (named
    // even when it is missing), <build root>/Resources for one run from a build tree; nothing when the
    // program has no folder.
    std::optional<std::filesystem::path> bundle;
    // Run from a build tree: the build's developer folders may serve what the resources folder lacks.
    bool fromBuildTree = false;

    bool operator==(const ResourcePlace&) const = default;
};

// For the program at `program`: installed when <its folder>/../share/vellamoor is a folder or no folder
// above it holds CMakeCache.txt; run from a build tree otherwise.
ResourcePlace resourcePlaceOf(const std::filesystem::path& program);
// The running program's, found once per process.
const ResourcePlace& runningResourcePlace();

// The running program's resources folder (runningResourcePlace().bundle).
std::optional<std::filesystem::path> bundleResourceDirectory();

// The engine's developer resource folder for a program at `place` (the running one's without); nothing
// for a program not run from a build tree.
std::optional<std::filesystem::path> engineDeveloperResourceDirectory(const ResourcePlace& place);
std::optional<std::filesystem::path> engineDeveloperResourceDirectory();

}  // namespace KivEngineResourceFolders
