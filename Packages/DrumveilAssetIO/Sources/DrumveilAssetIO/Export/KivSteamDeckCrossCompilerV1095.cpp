// The four-title Steam layout: exports, SPIR-V modules, app-build scripts, Deck profiles, driver script.
#include "DrumveilAssetIO/Export/KivSteamDeckCrossCompilerV1095.hpp"

#include "DrumveilAssetIO/Export/ExportPaths.hpp"
#include "DrumveilAssetIO/Export/KivSteamSlangCrossPlatformExporterV1010.hpp"

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"

#include <cerrno>
#include <string>

namespace KivSteamDeckCrossCompilerV1095 {

namespace {

// Adds the surrounding quotes and escapes nothing, so the text must hold no quote or backslash of
// its own. Titles meet this because packageTitle runs the title check before it builds any script.
std::string vdfQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string depotLine(int64_t depotID, std::string_view localPath) {
    return "        " + vdfQuoted(std::to_string(depotID)) + " { \"FileMapping\" { \"LocalPath\" " + vdfQuoted(localPath) +
           " \"DepotPath\" \".\" \"recursive\" \"1\" } }";
}

// Replaces spaces only, so "Pellbrook Gloamfall" becomes "Pellbrook_Gloamfall". Titles that differ
// only in space against underscore would share one folder.
std::string titleFolderName(std::string_view title) {
    std::string name(title);
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
}

// One title's folder, written into the open folder `stagedRoot` and recorded where it will be, under `root`.
KivSteamTitleDistEntryV1095 packageTitle(const TitleRow& row, const std::filesystem::path& root,
                                         const plat::OpenFolder& stagedRoot, const std::vector<uint8_t>& module) {
    // Two views of one folder: `folder` is the final place and serves only for recorded paths and
    // messages, `staged` takes the writes. Both names must come from titleFolderName, or the
    // receipt would point at a folder that does not exist after publishing.
    const std::filesystem::path folder = root / titleFolderName(row.title);
    const plat::OpenFolder staged = stagedRoot.makeFolder(titleFolderName(row.title));
    // Must stay ahead of the script texts below: it throws on a title that cannot stand unescaped
    // in them. Its returned bundle is dropped here, since the manifest it writes holds the same
    // record.
    KivSteamSlangCrossPlatformExporterV1010::writePortableBundle(row.title, row.steamAppID, folder, staged);

    staged.writeFile(kSPIRVFileName, module);
    // A few kilobytes at most; anything larger is not the module written.
    const auto readBack = staged.readFile(kSPIRVFileName, 1 << 20);
    if (!readBack) throw plat::DomainError("plat.file", EIO, "cannot read back " + plat::shownText((folder / kSPIRVFileName).string()));
    uint32_t magic = 0;
    // Joins the first four bytes low byte first, so 03 02 23 07 becomes 0x07230203. A file shorter
    // than four bytes never enters the loop, which keeps the indexing in range and leaves magic at
    // 0.
    for (size_t i = 0; i < 4 && readBack->size() >= 4; ++i) magic |= static_cast<uint32_t>((*readBack)[i]) << (8 * i);

    const std::string vdfName = "app_build_" + std::to_string(row.steamAppID) + ".vdf";
    staged.writeFile(vdfName, std::string_view(appBuildScriptText(row.title, row.steamAppID)));
    staged.writeFile(kDeckProfileFileName, std::string_view(steamDeckProfileText(row.title)));
    // Filled by position in the entry's declaration order, with the Deck profile path before the
    // script path. Both are strings, so swapping the fields or the arguments would still compile
    // and mislabel the paths. The size is that of the bytes read back.
    return {std::string(row.title), row.steamAppID, row.priceUSD, (folder / kDeckProfileFileName).string(),
            (folder / vdfName).string(), static_cast<int64_t>(readBack->size()), readBack->size() >= 4 && magic == kSPIRVMagic};
}

}  // namespace

std::vector<uint8_t> synthesizeMinimalValidSPIRV13Module() {
    // Five header words come first, with 0x00010300 as version 1.3 and 8 as the id bound that
    // every id must stay below. Each instruction then packs its word count in the high half and
    // its opcode in the low half: 0x00020011 is two words, opcode 17. The total is 5 + 2 + 3 + 2 =
    // 12 words, or 48 bytes.
    constexpr uint32_t words[12] = {kSPIRVMagic, 0x00010300, 0x0044564B, 8, 0, 0x00020011, 1, 0x0003000E, 0, 1, 0x00020013, 1};
    std::vector<uint8_t> bytes;
    bytes.reserve(sizeof(words));
    for (uint32_t w : words) {
        // Low byte first on any host, the order that packageTitle's read-back loop undoes.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
    return bytes;
}

std::string appBuildScriptText(std::string_view title, int64_t steamAppID) {
    return "\"AppBuild\"\n"
           "{\n"
           "    \"AppID\" " + vdfQuoted(std::to_string(steamAppID)) + "\n"
           "    \"Desc\" " + vdfQuoted("Drumveil " + std::string(title) +
                                   " v1100 Multi-Platform Release (Windows DX12 + Steam Deck Vulkan + macOS Metal 4)") + "\n"
           "    \"ContentRoot\" \"./\"\n"
           "    \"BuildOutput\" \"./steam_output/\"\n"
           "    \"Depots\"\n"
           "    {\n" +
           depotLine(steamAppID + 1, "win64/*") + "\n" +
           depotLine(steamAppID + 2, "steamos_vulkan/*") + "\n" +
           depotLine(steamAppID + 3, "macos_arm64/*") + "\n"
           "    }\n"
           "}";
}

// JSON assembled by hand, with the title as its only variable part. The title check refuses
// quotes, backslashes and control characters, the characters JSON would need escaped.
std::string steamDeckProfileText(std::string_view title) {
    return "{\n"
           "  \"title\": \"" + std::string(title) + "\",\n"
           "  \"steam_deck_verified_target\": \"1280x800@60Hz\",\n"
           "  \"render_api\": \"Vulkan 1.3 (SPIR-V via Slang) / DX12 (Windows)\",\n"
           "  \"sim_core\": \"DrumveilSimCore (portable static library of the simulation core, no platform frameworks)\",\n"
           "  \"controller_layout\": {\n"
           "    \"left_stick\": \"Move / Aim\",\n"
           "    \"right_stick\": \"Camera / Orbit\",\n"
           "    \"south_button\": \"Interact / Swing / Place Chip\",\n"
           "    \"right_trigger\": \"Fire / Carry Grip / Run Benchmark\",\n"
           "    \"back_grip_l4\": \"Push-to-Talk 3D Proximity Voice\",\n"
           "    \"back_grip_r4\": \"Save 9:16 Viral Highlight Clip\"\n"
           "  }\n"
           "}";
}

std::string driverScriptText() {
    return "#!/usr/bin/env bash\n"
           "set -euo pipefail\n"
           "# DrumveilFab v1100.0 Cross-Platform Build Driver (Apple Silicon + SteamOS/Linux + Windows DX12)\n"
           "echo \"1. Testing portable DrumveilSimCore (zero Apple dependencies)...\"\n"
           "ctest --test-dir \"${DRUMVEIL_BUILD_DIR:?set DRUMVEIL_BUILD_DIR to a built Vellamoor build folder}"
           "/Packages/DrumveilSimCore\" --output-on-failure\n"
           "echo \"2. Compiling Slang shaders -> SPIR-V (Vulkan 1.3) & DXIL (DX12) when slangc is installed...\"\n"
           "if command -v slangc >/dev/null 2>&1; then\n"
           "  for s in */drumveil_pbr_rhi.slang; do\n"
           "    slangc \"$s\" -target spirv -profile glsl_460 -o \"${s%.slang}.spv\"\n"
           "    slangc \"$s\" -target dxil  -profile sm_6_6   -o \"${s%.slang}.dxil\"\n"
           "  done\n"
           "fi\n"
           "echo \"3. Ready for Valve steamcmd +run_app_build on all 4 Drumveil flagship titles!\"";
}

KivSteamMultiTitleDistReceiptV1095 packageAllFourTitlesForSteamAndSteamDeck(const std::filesystem::path& to) {
    const std::filesystem::path root = exportFolderPath(to);
    KivSteamMultiTitleDistReceiptV1095 receipt;
    receipt.distRootPath = root.string();
    // Every path of the layout and its receipts starts with the root: a root the receipts cannot hold (not
    // UTF-8) is refused before anything is written.
    plat::requireJsonText(receipt.distRootPath, "distRootPath");
    // The whole tree is written aside and published at the end, so a failed run leaves the root as it was.
    plat::StagedFolder stage(root);
    // Built once; every title gets the same bytes.
    const std::vector<uint8_t> module = synthesizeMinimalValidSPIRV13Module();
    stage.fill([&](const plat::OpenFolder& staged) {
        // Entries follow the order of kTitles. An exception from any title leaves the function
        // before the commit.
        for (const TitleRow& row : kTitles) receipt.packagedTitles.push_back(packageTitle(row, root, staged, module));
        staged.writeFile(kDriverScriptFileName, std::string_view(driverScriptText()));
    });
    stage.commit();

    // packageTitle returns an entry or throws, so this count is the number of rows in kTitles; the
    // 4 has to change together with that table.
    receipt.allFourTitlesReady = receipt.packagedTitles.size() == 4;
    receipt.allSPIRVMagicValid = true;
    // Starts true and is and-ed, so one entry with a bad magic number keeps it false to the end.
    for (const auto& entry : receipt.packagedTitles) receipt.allSPIRVMagicValid = receipt.allSPIRVMagicValid && entry.spirvMagicValid;
    receipt.buildDriverScriptPath = (root / kDriverScriptFileName).string();
    return receipt;
}

}  // namespace KivSteamDeckCrossCompilerV1095
