#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"

#include <system_error>

#include "Platform/Core/Folders.hpp"

namespace KivEngineResourceFolders {
namespace {

std::optional<std::filesystem::path> findBundleResources() {
    const auto executable = plat::runningProgram();
    if (executable.empty()) return std::nullopt;
    // Installed: <prefix>/bin/vellamoor and <prefix>/share/vellamoor; a build tree: the build root keeps
    // the resources the build wrote.
    return plat::findProgramCompanion(executable, std::filesystem::path("share") / "vellamoor", "Resources",
                                      [](const std::filesystem::path& folder) {
                                          std::error_code error;
                                          return std::filesystem::is_directory(folder, error);
                                      });
}

}  // namespace

std::optional<std::filesystem::path> bundleResourceDirectory() {
    static const std::optional<std::filesystem::path> found = findBundleResources();
    return found;
}

std::filesystem::path engineDeveloperResourceDirectory() { return VELLAM_ENGINE_DEV_RESOURCES_DIR; }

}  // namespace KivEngineResourceFolders
