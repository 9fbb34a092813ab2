#pragma once
// Checks from the source tree that the engine is split into modular packages: the portable simulation
// package includes no platform media or interface layer, the creator-studio package includes nothing
// of the old monolithic engine package, and a sibling title's project file names only the modular
// packages; also turns two measured release-build times into a speed-up figure.
// - Reads only; writes nothing, runs no build and never fails: a folder that cannot be listed counts as
//   empty, a file that cannot be read is skipped, an unreadable project file reads as empty text.
// - Source files are the C and C++ files directly inside each package's source folder (".cpp", ".hpp",
//   ".c", ".h"; not sub-folders). A forbidden include or import line is found by plain substring search,
//   so one inside a comment counts too. A file whose text is not UTF-8 reads as unreadable.
// - Thread: the caller's.

#include "Platform/Core/Json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct KivModularPackageAuditV1055 {
    bool simCoreZeroAppleImports = false;
    bool creatorStudioZeroMonolithImports = false;
    int64_t creatorStudioFileCount = 0;
    int64_t simCoreFileCount = 0;
    bool tarnwhistleUsesModularOnly = false;
    double monolithicReleaseBuildSec = 0;
    double modularReleaseBuildSec = 0;
    double verifiedSpeedupMultiplier = 0;

    static constexpr auto jsonFields() {
        using R = KivModularPackageAuditV1055;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("simCoreZeroAppleImports", &R::simCoreZeroAppleImports),
                                plat::field("creatorStudioZeroMonolithImports", &R::creatorStudioZeroMonolithImports),
                                plat::field("creatorStudioFileCount", &R::creatorStudioFileCount),
                                plat::field("simCoreFileCount", &R::simCoreFileCount),
                                plat::field("tarnwhistleUsesModularOnly", &R::tarnwhistleUsesModularOnly),
                                plat::field("monolithicReleaseBuildSec", &R::monolithicReleaseBuildSec),
                                plat::field("modularReleaseBuildSec", &R::modularReleaseBuildSec),
                                plat::field("verifiedSpeedupMultiplier", &R::verifiedSpeedupMultiplier));
    }

    bool operator==(const KivModularPackageAuditV1055&) const = default;
};

namespace KivModularTargetBuildProfilerV1055 {

// The includes of this system's platform media and interface layers and of the libraries behind them
// (GPU, windows and input, 2-D drawing and text, audio and video, camera and vision, capture), and the
// import lines of the frameworks they stand in for.
inline constexpr std::array<std::string_view, 23> kForbiddenSimCoreIncludes{
    "#include \"Platform/GPU/",   "#include <vulkan/",         "#include \"Platform/Draw2D/", "#include <SDL",
    "#include <cairo",            "#include <pango",           "#include \"Platform/Audio/",  "#include \"Platform/Video/",
    "#include <libavcodec/",      "#include <libavformat/",    "#include \"Platform/Vision/", "#include <opencv2/",
    "#include <tesseract/",       "#include \"Platform/Speech/", "#include <pocketsphinx",  "#include \"Platform/Haptics/",
    "import Metal",               "import UIKit",              "import AppKit",              "import SwiftUI",
    "import AVFoundation",        "import Vision",             "import ReplayKit",
};
inline constexpr std::array<std::string_view, 2> kMonolithIncludes{"#include \"DrumveilEngineKit/", "import DrumveilEngineKit"};

KivModularPackageAuditV1055 auditModularPackageGraph(std::string_view kivRootPath, std::string_view tarnwhistleProjectPath,
                                                     double measuredModularBuildSec, double measuredMonolithicBuildSec);

}  // namespace KivModularTargetBuildProfilerV1055
