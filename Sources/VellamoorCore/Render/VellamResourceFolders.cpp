/*
 * Turns a program's place and the build's resource settings into optional folders, and picks the
 * first usable path from an ordered list of candidates. The product folder comes from a
 * compile-time setting, while the engine folder is delegated.
 */
#include "VellamoorCore/Render/VellamResourceFolders.hpp"

#include <system_error>

#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"

namespace VellamResourceFolders {

namespace {

bool pathExists(const std::filesystem::path& path) {
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable candidate is passed over.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::optional<std::filesystem::path> productDeveloperResourceDirectory(const KivEngineResourceFolders::ResourcePlace& place) {
    if (!place.fromBuildTree) return std::nullopt;
    return std::filesystem::path(VELLAM_PRODUCT_DEV_RESOURCES_DIR);
}

std::optional<std::filesystem::path> engineDeveloperResourceDirectory(const KivEngineResourceFolders::ResourcePlace& place) {
    return KivEngineResourceFolders::engineDeveloperResourceDirectory(place);
}

std::filesystem::path firstExisting(const std::vector<std::optional<std::filesystem::path>>& candidates,
                                    const std::filesystem::path& fallback) {
    for (const auto& candidate : candidates) {
        if (candidate && !candidate->empty() && pathExists(*candidate)) return *candidate;
    }
    return fallback;
}

}  // namespace VellamResourceFolders
