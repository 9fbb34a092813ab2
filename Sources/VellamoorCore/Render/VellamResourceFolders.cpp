#include "VellamoorCore/Render/VellamResourceFolders.hpp"

#include <system_error>

namespace VellamResourceFolders {

namespace {

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<std::filesystem::path> findBundleResources() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    const auto binDir = executable.parent_path();
    // Installed: <prefix>/bin/vellamoor and <prefix>/share/vellamoor.
    const auto installed = binDir.parent_path() / "share" / "vellamoor";
    if (std::filesystem::is_directory(installed, error)) return installed;
    // A build tree: the build root (the folder holding CMakeCache.txt) keeps the resources the
    // build wrote.
    for (auto dir = binDir; !dir.empty(); dir = dir.parent_path()) {
        if (pathExists(dir / "CMakeCache.txt")) {
            const auto resources = dir / "Resources";
            if (std::filesystem::is_directory(resources, error)) return resources;
            return std::nullopt;
        }
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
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
