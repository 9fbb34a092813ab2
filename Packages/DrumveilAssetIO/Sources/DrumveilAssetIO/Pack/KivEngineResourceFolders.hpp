#pragma once
// Where the engine finds its resources: the application's resources folder (installed beside the
// binary as <prefix>/share/vellamoor, or the build's resources folder when run from a build tree) and
// the engine's developer resource folder, a setting of the build (the build's own resources folder,
// where the bundle's meshes are written).

#include <filesystem>
#include <optional>

namespace KivEngineResourceFolders {

// The application's resources folder, found relative to the running executable once per process;
// nothing when the executable has none.
std::optional<std::filesystem::path> bundleResourceDirectory();

std::filesystem::path engineDeveloperResourceDirectory();

}  // namespace KivEngineResourceFolders
