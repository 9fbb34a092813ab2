#include "VellamoorCore/Render/VellamResourceFolders.hpp"

#include <system_error>

#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"

namespace VellamResourceFolders {

namespace {

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

// The engine package finds the bundle and keeps the engine's setting; the game shares both.
std::optional<std::filesystem::path> bundleResourceDirectory() { return KivEngineResourceFolders::bundleResourceDirectory(); }

std::filesystem::path productDeveloperResourceDirectory() { return VELLAM_PRODUCT_DEV_RESOURCES_DIR; }

std::filesystem::path engineDeveloperResourceDirectory() {
    return KivEngineResourceFolders::engineDeveloperResourceDirectory();
}

std::filesystem::path firstExisting(const std::vector<std::optional<std::filesystem::path>>& candidates,
                                    const std::filesystem::path& fallback) {
    for (const auto& candidate : candidates) {
        if (candidate && !candidate->empty() && pathExists(*candidate)) return *candidate;
    }
    return fallback;
}

}  // namespace VellamResourceFolders
