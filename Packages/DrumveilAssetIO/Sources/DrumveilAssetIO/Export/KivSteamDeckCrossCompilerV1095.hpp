#pragma once
// The four sibling titles laid out for Steam in one call: per title the portable export, a SPIR-V 1.3
// module, an app-build script and a Steam Deck profile; at the root a shell script that drives the
// cross-platform build. A developer tool: it compiles nothing and runs no program.
// - Thread: the caller's; no state is kept, and a second call rewrites every file of the tree.
// - Failure: the first error (a folder or file that cannot be made, written or read, or any error of
//   the export) ends the call with that error and later titles are not packaged. The tree is written
//   into a hidden folder first and moved into place at the end (plat::StagedFolder), so a failed call
//   leaves the root as it was and nothing new behind.
// - The SPIR-V module is a 48-byte header with one capability, a memory model and one type: its check
//   here reads back the magic number only. It has no entry point, so a SPIR-V validator refuses it;
//   it marks the place of the real modules the driver script compiles, nothing more.
// - The depot ids are the application id plus 1, 2 and 3, as laid out for these titles: for the first
//   title they are the other titles' application ids, so these scripts cannot be uploaded as they stand.

#include "Platform/Core/Json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct KivSteamTitleDistEntryV1095 {
    std::string title;
    int64_t steamAppID = 0;
    double priceUSD = 0;
    std::string steamDeckProfilePath;
    std::string vdfScriptPath;
    int64_t spirvModuleBytes = 0;
    bool spirvMagicValid = false;

    static constexpr auto jsonFields() {
        using R = KivSteamTitleDistEntryV1095;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("title", &R::title),
                                plat::field("steamAppID", &R::steamAppID),
                                plat::field("priceUSD", &R::priceUSD),
                                plat::field("steamDeckProfilePath", &R::steamDeckProfilePath),
                                plat::field("vdfScriptPath", &R::vdfScriptPath),
                                plat::field("spirvModuleBytes", &R::spirvModuleBytes),
                                plat::field("spirvMagicValid", &R::spirvMagicValid));
    }

    bool operator==(const KivSteamTitleDistEntryV1095&) const = default;
};

struct KivSteamMultiTitleDistReceiptV1095 {
    std::string distRootPath;
    std::vector<KivSteamTitleDistEntryV1095> packagedTitles;
    bool allFourTitlesReady = false;
    bool allSPIRVMagicValid = false;
    std::string buildDriverScriptPath;

    static constexpr auto jsonFields() {
        using R = KivSteamMultiTitleDistReceiptV1095;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("distRootPath", &R::distRootPath),
                                plat::field("packagedTitles", &R::packagedTitles),
                                plat::field("allFourTitlesReady", &R::allFourTitlesReady),
                                plat::field("allSPIRVMagicValid", &R::allSPIRVMagicValid),
                                plat::field("buildDriverScriptPath", &R::buildDriverScriptPath));
    }

    bool operator==(const KivSteamMultiTitleDistReceiptV1095&) const = default;
};

namespace KivSteamDeckCrossCompilerV1095 {

struct TitleRow {
    std::string_view title;
    int64_t steamAppID;
    double priceUSD;
};

inline constexpr std::array<TitleRow, 4> kTitles{{
    {"Ombrith", 48001, 9.99},
    {"Tarnwhistle", 48002, 9.99},
    {"Pimbleton", 48003, 14.99},
    {"Pellbrook Gloamfall", 48004, 24.99},
}};

inline constexpr std::string_view kSPIRVFileName = "drumveil_pbr_vulkan13.spv";
inline constexpr std::string_view kDeckProfileFileName = "steam_deck_profile.json";
inline constexpr std::string_view kDriverScriptFileName = "build_steam_all_4_titles.sh";
inline constexpr uint32_t kSPIRVMagic = 0x07230203;

// The 48-byte module described above (a header check's worth, not validated SPIR-V).
std::vector<uint8_t> synthesizeMinimalValidSPIRV13Module();

// The texts written, exactly. The title goes in unescaped: callers pass titles that
// KivSteamSlangCrossPlatformExporterV1010::checkTitle accepts.
std::string appBuildScriptText(std::string_view title, int64_t steamAppID);
std::string steamDeckProfileText(std::string_view title);
std::string driverScriptText();

KivSteamMultiTitleDistReceiptV1095 packageAllFourTitlesForSteamAndSteamDeck(const std::filesystem::path& to);

}  // namespace KivSteamDeckCrossCompilerV1095
