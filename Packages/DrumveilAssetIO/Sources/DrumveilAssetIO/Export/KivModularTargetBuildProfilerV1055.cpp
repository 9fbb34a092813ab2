// The package-graph audit: listings and substring checks over the packages' source folders.
#include "DrumveilAssetIO/Export/KivModularTargetBuildProfilerV1055.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace KivModularTargetBuildProfilerV1055 {

namespace {

// Source files beyond this size are not hand-written package sources; they are skipped like unreadable ones.
constexpr uint64_t kMaxSourceBytes = uint64_t(64) << 20;

bool isSourceName(const std::string& name) {
    for (std::string_view suffix : {".cpp", ".hpp", ".c", ".h"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
    }
    return false;
}

// Names directly inside `folder` that are source files, in listing order; none when it cannot be listed.
std::vector<std::string> sourceNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (isSourceName(name)) names.push_back(name);
    }
    return names;
}

std::optional<std::string> readText(const std::string& path) {
    std::error_code ec;
    // A folder named like a source file cannot be read as one.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    const auto bytes = plat::readFileBytes(path, kMaxSourceBytes);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // Read as UTF-8 text: bytes that are not UTF-8 make the file unreadable.
    if (!plat::isWellFormedUTF8(text)) return std::nullopt;
    return text;
}

}  // namespace

KivModularPackageAuditV1055 auditModularPackageGraph(std::string_view kivRootPath, std::string_view tarnwhistleProjectPath,
                                                     double measuredModularBuildSec, double measuredMonolithicBuildSec) {
    const std::string simFolder = std::string(kivRootPath) + "/Packages/DrumveilSimCore/Sources/DrumveilSimCore";
    const std::string studioFolder = std::string(kivRootPath) + "/Packages/DrumveilCreatorStudio/Sources/DrumveilCreatorStudio";
    const auto simNames = sourceNames(simFolder);
    const auto studioNames = sourceNames(studioFolder);

    KivModularPackageAuditV1055 audit;
    audit.simCoreFileCount = static_cast<int64_t>(simNames.size());
    audit.creatorStudioFileCount = static_cast<int64_t>(studioNames.size());

    audit.simCoreZeroAppleImports = !simNames.empty();
    for (const auto& name : simNames) {
        const auto text = readText(simFolder + "/" + name);
        if (!text) continue;
        for (std::string_view include : kForbiddenSimCoreIncludes) {
            if (text->find(include) != std::string::npos) audit.simCoreZeroAppleImports = false;
        }
    }

    audit.creatorStudioZeroMonolithImports = studioNames.size() > 3;
    for (const auto& name : studioNames) {
        const auto text = readText(studioFolder + "/" + name);
        if (!text) continue;
        for (std::string_view include : kMonolithIncludes) {
            if (text->find(include) != std::string::npos) audit.creatorStudioZeroMonolithImports = false;
        }
    }

    const std::string project = readText(std::string(tarnwhistleProjectPath)).value_or(std::string());
    audit.tarnwhistleUsesModularOnly = project.find("DrumveilSimCore") != std::string::npos &&
                                       project.find("DrumveilCreatorStudio") != std::string::npos &&
                                       project.find("DrumveilEngineKit") == std::string::npos;

    audit.monolithicReleaseBuildSec = measuredMonolithicBuildSec;
    audit.modularReleaseBuildSec = measuredModularBuildSec;
    // Below 1 s, or not a number, the modular time counts as 1 s. A positive speed-up never shows as 0.
    const double modular = measuredModularBuildSec >= 1 ? measuredModularBuildSec : 1.0;
    audit.verifiedSpeedupMultiplier = plat::roundMeasured(measuredMonolithicBuildSec / modular, 1);
    return audit;
}

}  // namespace KivModularTargetBuildProfilerV1055
