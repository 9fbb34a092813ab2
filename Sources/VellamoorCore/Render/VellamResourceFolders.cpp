#include "VellamoorCore/Render/VellamResourceFolders.hpp"

#include <system_error>

#include "Platform/Core/Folders.hpp"

namespace VellamResourceFolders {

namespace {

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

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

std::filesystem::path productDeveloperResourceDirectory() { return VELLAM_PRODUCT_DEV_RESOURCES_DIR; }

std::filesystem::path engineDeveloperResourceDirectory() { return VELLAM_ENGINE_DEV_RESOURCES_DIR; }

std::filesystem::path firstExisting(const std::vector<std::optional<std::filesystem::path>>& candidates,
                                    const std::filesystem::path& fallback) {
    for (const auto& candidate : candidates) {
        if (candidate && !candidate->empty() && pathExists(*candidate)) return *candidate;
    }
    return fallback;
}

}  // namespace VellamResourceFolders
