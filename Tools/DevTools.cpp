// The export and authoring tools from the command line, for a developer.
//
//   vellam-devtools export <title> <steam-app-id> <folder>
//       writes one title's portable export into the folder and prints its launch manifest.
//   vellam-devtools package <folder>
//       lays out the four titles for Steam under the folder and prints the receipt.
//   vellam-devtools audit <source-root> <project-file> <modular-build-sec> <monolithic-build-sec>
//       audits the package graph under the source root and prints the audit.
//   vellam-devtools recipe <prompt> [--json]
//       prints the Blender Python recipe for the prompt (--json: the whole recipe record).
//   vellam-devtools clip <frames.json> <fps> <out.dvan> [clip-name]
//   vellam-devtools clip --self-test <out.dvan>
//       bakes pose frames (a JSON array of frame records) or the synthetic self-test clip into a DVAN
//       clip and prints the receipt.
//
// Records are printed as JSON with sorted keys. Exit status: 0 done, 1 the work failed or its output could
// not be written (the reason on standard error), 2 the command line is wrong.

#include "DrumveilAssetIO/Export/KivModularTargetBuildProfilerV1055.hpp"
#include "DrumveilAssetIO/Authoring/KivPromptToBlenderRecipeV1265.hpp"
#include "DrumveilAssetIO/Export/KivSteamDeckCrossCompilerV1095.hpp"
#include "DrumveilAssetIO/Export/KivSteamSlangCrossPlatformExporterV1010.hpp"
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/NumberText.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Pose-frame files beyond this are not hand-made or captured clips.
constexpr uint64_t kMaxFramesFileBytes = uint64_t(1) << 30;

// The fault first, naming the argument, then the usage.
int usage(const std::string& fault) {
    std::cerr << "vellam-devtools: " << fault << "\n"
              << "usage: vellam-devtools export <title> <steam-app-id> <folder>\n"
                 "       vellam-devtools package <folder>\n"
                 "       vellam-devtools audit <source-root> <project-file> <modular-build-sec> <monolithic-build-sec>\n"
                 "       vellam-devtools recipe <prompt> [--json]\n"
                 "       vellam-devtools clip <frames.json> <fps> <out.dvan> [clip-name]\n"
                 "       vellam-devtools clip --self-test <out.dvan>\n";
    return kUsage;
}

std::string argumentCount(std::string_view command, size_t expected, size_t given) {
    return std::string(command) + " takes " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") +
           ", not " + std::to_string(given);
}

template <typename R>
int printRecord(const R& record) {
    std::cout << plat::dumpChecked(plat::writeRecord(record), 2) << "\n";
    return kDone;
}

int exportTitle(const std::vector<std::string>& args) {
    if (args.size() != 3) return usage(argumentCount("export", 3, args.size()));
    const auto id = plat::readNumber<int64_t>(args[1]);
    if (id.fault == plat::NumberFault::tooLarge) return usage("the Steam app id " + plat::quotedShownText(args[1]) + " is too large");
    if (!id || id.value <= 0) return usage("the Steam app id " + plat::quotedShownText(args[1]) + " is not a whole number above 0");
    return printRecord(KivSteamSlangCrossPlatformExporterV1010::exportSteamPortableBundle(args[0], id.value, args[2]));
}

int package(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage(argumentCount("package", 1, args.size()));
    return printRecord(KivSteamDeckCrossCompilerV1095::packageAllFourTitlesForSteamAndSteamDeck(args[0]));
}

int audit(const std::vector<std::string>& args) {
    if (args.size() != 4) return usage(argumentCount("audit", 4, args.size()));
    // A measured build time: from 0 up to a week, since no release build runs longer; a figure beyond that
    // or below 0 is a slip of the keyboard that the audit would print as if it had been measured.
    constexpr double kMaxBuildSeconds = 7 * 24 * 3600;
    const auto modular = plat::readNumber<double>(args[2]);
    const auto monolithic = plat::readNumber<double>(args[3]);
    for (const auto& [which, text, seconds] : {std::tuple{"modular", args[2], modular}, std::tuple{"monolithic", args[3], monolithic}}) {
        if (!seconds || seconds.value < 0 || seconds.value > kMaxBuildSeconds) {
            return usage("the " + std::string(which) + " build time " + plat::quotedShownText(text) +
                         " is not a number of seconds from 0 to 604800 (a week)");
        }
    }
    // The audit itself counts what it cannot read as absent; a path given wrongly is said instead.
    std::error_code error;
    if (!std::filesystem::is_directory(args[0], error)) {
        std::cerr << "vellam-devtools: no folder at " << plat::quotedShownText(args[0]) << "\n";
        return kFailed;
    }
    if (!std::filesystem::is_regular_file(args[1], error)) {
        std::cerr << "vellam-devtools: no project file at " << plat::quotedShownText(args[1]) << "\n";
        return kFailed;
    }
    return printRecord(KivModularTargetBuildProfilerV1055::auditModularPackageGraph(args[0], args[1], modular.value, monolithic.value));
}

int recipe(const std::vector<std::string>& args) {
    if (args.empty()) return usage("recipe takes a prompt");
    if (args.size() > 2) return usage("recipe takes a prompt and --json, not " + std::to_string(args.size()) + " arguments");
    if (args.size() == 2 && args[1] != "--json") return usage("recipe's second argument is --json, not " + plat::quotedShownText(args[1]));
    const auto compiled = KivPromptToBlenderRecipeV1265::compileRecipe(args[0]);
    if (args.size() == 2) return printRecord(compiled);
    std::cout << compiled.blenderPythonScript << "\n";
    return kDone;
}

int clip(const std::vector<std::string>& args) {
    namespace Clip = KivVisionPoseToDVAnimCompilerV1265;
    if (args.size() == 2 && args[0] == "--self-test") return printRecord(Clip::runSelfTestMoCapBake(args[1]));
    if (args.size() == 1 && args[0] == "--self-test") return usage("clip --self-test takes the output file");
    if (args.size() != 3 && args.size() != 4) {
        return usage("clip takes 3 or 4 arguments, not " + std::to_string(args.size()));
    }
    const auto fps = plat::readNumber<float>(args[1]);
    if (fps.fault == plat::NumberFault::tooLarge || fps.fault == plat::NumberFault::tooCloseToZero) {
        return usage("the frame rate " + plat::quotedShownText(args[1]) + " " + std::string(plat::describe(fps.fault)));
    }
    if (!fps || !(fps.value > 0)) return usage("the frame rate " + plat::quotedShownText(args[1]) + " is not a finite number above 0");
    const auto bytes = plat::readFileBytes(args[0], kMaxFramesFileBytes);
    if (!bytes) {
        std::cerr << "vellam-devtools: cannot read " << plat::quotedShownText(args[0]) << " (missing, unreadable or over 1 GiB)\n";
        return kFailed;
    }
    const auto frames = Clip::poseFramesFromJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const std::string name = args.size() == 4 ? args[3] : std::filesystem::path(args[2]).stem().string();
    return printRecord(Clip::compilePoseFramesToDVAnim(name, frames, fps.value, args[2]));
}

int run(int argc, char** argv) {
    if (argc < 2) return usage("no command given");
    const std::string_view command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "export") return exportTitle(args);
    if (command == "package") return package(args);
    if (command == "audit") return audit(args);
    if (command == "recipe") return recipe(args);
    if (command == "clip") return clip(args);
    return usage("unknown command " + plat::quotedShownText(command));
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-devtools", kFailed, [&] { return run(argc, argv); });
}
