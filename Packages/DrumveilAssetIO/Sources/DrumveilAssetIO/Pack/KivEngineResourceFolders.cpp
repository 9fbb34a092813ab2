#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"

#include <system_error>

#include "Platform/Core/Folders.hpp"

namespace KivEngineResourceFolders {

ResourcePlace resourcePlaceOf(const std::filesystem::path& program) {
    const auto binDir = program.parent_path();
    if (binDir.empty()) return {};
    // Installed: <prefix>/bin/vellamoor and <prefix>/share/vellamoor; a build tree: the build root keeps
    // the resources the build wrote.
    const auto installed = binDir.parent_path() / "share" / "vellamoor";
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) return {installed, false};
    for (auto dir = binDir; !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "CMakeCache.txt", error)) return {dir / "Resources", true};
        if (dir == dir.root_path()) break;
    }
    // Anywhere else the program is an installed one whose resources are missing: it names its own
    // folder, so the loss is seen, rather than borrowing a build's.
    return {installed, false};
}

const ResourcePlace& runningResourcePlace() {
    static const ResourcePlace found = [] {
        const auto executable = plat::runningProgram();
        return executable.empty() ? ResourcePlace{} : resourcePlaceOf(executable);
    }();
    return found;
}

std::optional<std::filesystem::path> bundleResourceDirectory() { return runningResourcePlace().bundle; }

std::optional<std::filesystem::path> engineDeveloperResourceDirectory(const ResourcePlace& place) {
    if (!place.fromBuildTree) return std::nullopt;
    return std::filesystem::path(VELLAM_ENGINE_DEV_RESOURCES_DIR);
}

std::optional<std::filesystem::path> engineDeveloperResourceDirectory() {
    return engineDeveloperResourceDirectory(runningResourcePlace());
}

}  // namespace KivEngineResourceFolders
