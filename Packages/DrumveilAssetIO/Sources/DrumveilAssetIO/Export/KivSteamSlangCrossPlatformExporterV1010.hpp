#pragma once
// The portable export of one title: a cross-API Slang shader, a CMake project file, the Steam
// application-id file and a JSON launch manifest, written into one folder after a short proof of the
// portable simulation kernels. A developer tool: it writes text files only, compiles nothing and runs
// no program.
// - Thread: the caller's; no state is kept between calls, and each call rewrites its folder's four files.
// - Files: all four are written into a hidden folder first and moved into place together
//   (plat::StagedFolder), so a failed export leaves the folder and its other files as they were, and
//   nothing new behind.
// - Failure: plat::DomainError("plat.file", ...) for a folder or file that cannot be written,
//   plat::JsonError for a snapshot or manifest that cannot be coded, and
//   DomainError(kSteamExportErrorDomain, ...) for a title that would break the files it is written into;
//   that check comes first, so a refused title writes nothing.
// - The proof is deterministic: two exports of one title and id give byte-identical files.

#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct KivSteamExportBundleV1010 {
    std::string title;
    int64_t steamAppIDPlaceholder = 0;
    std::string outputDirectory;
    std::string slangShaderPath;
    std::string cmakeProjectPath;
    std::string manifestPath;
    bool portableSimCoreVerified = false;
    double lunarCarryYards = 0;
    double tarnwhistleGFLOPS = 0;
    int64_t snapshotBytes = 0;
    bool snapshotExactRoundTrip = false;

    static constexpr auto jsonFields() {
        using R = KivSteamExportBundleV1010;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("title", &R::title),
                                plat::field("steamAppIDPlaceholder", &R::steamAppIDPlaceholder),
                                plat::field("outputDirectory", &R::outputDirectory),
                                plat::field("slangShaderPath", &R::slangShaderPath),
                                plat::field("cmakeProjectPath", &R::cmakeProjectPath),
                                plat::field("manifestPath", &R::manifestPath),
                                plat::field("portableSimCoreVerified", &R::portableSimCoreVerified),
                                plat::field("lunarCarryYards", &R::lunarCarryYards),
                                plat::field("tarnwhistleGFLOPS", &R::tarnwhistleGFLOPS),
                                plat::field("snapshotBytes", &R::snapshotBytes),
                                plat::field("snapshotExactRoundTrip", &R::snapshotExactRoundTrip));
    }

    bool operator==(const KivSteamExportBundleV1010&) const = default;
};

inline constexpr std::string_view kSteamExportErrorDomain = "KivSteamExport";

enum class KivSteamExportErrorCode : int64_t {
    unsafeTitle = 1,  // the title holds a character that would break or inject into a generated file
};

namespace KivSteamSlangCrossPlatformExporterV1010 {

inline constexpr std::string_view kShaderFileName = "drumveil_pbr_rhi.slang";
inline constexpr std::string_view kCMakeFileName = "CMakeLists.txt";
inline constexpr std::string_view kAppIDFileName = "steam_appid.txt";
inline constexpr std::string_view kManifestFileName = "steam_launch_manifest.json";

// Throws DomainError(kSteamExportErrorDomain, unsafeTitle) when `title` cannot stand in the generated
// CMake, app-build and JSON texts as written: text that is not well-formed UTF-8, a control character
// (C0, DEL, C1, U+2028, U+2029), or one of " \ $ ( ) # ; [ ] (quoting, escapes, variable references,
// argument and list breaks, comments and bracket arguments in CMake; quoting in the other two).
void checkTitle(std::string_view title);

// The texts written, exactly.
std::string shaderText();
std::string cmakeProjectText(std::string_view title);

KivSteamExportBundleV1010 exportSteamPortableBundle(std::string_view title, int64_t steamAppID,
                                                    const std::filesystem::path& to);

// The export for a caller that publishes a larger tree itself: the files are written into the open folder
// `into`, and the manifest records them as in `folder` (absolute, as exportFolderPath gives it), where they
// will be.
KivSteamExportBundleV1010 writePortableBundle(std::string_view title, int64_t steamAppID,
                                              const std::filesystem::path& folder, const plat::OpenFolder& into);

}  // namespace KivSteamSlangCrossPlatformExporterV1010
