// Runs the hero kit and the poster compositor into a folder, so their output can be looked at:
//   vellam-hero-kit <output folder>
// Writes the showcase proof (hero_showcase.png) with the audit of every hero mesh it loaded
// (hero_showcase_audit.json), the hero-kit and sibling hero archives with their receipts, and a poster
// laid over an offscreen frame of the default match (poster.png). The files are written aside and
// replace the folder's earlier ones together once all were written: a run that fails (the showcase or
// the poster not written) or is interrupted leaves the folder as it was. Prints one line per file it
// published; an archive with no meshes found is not written and not named. A folder whose name the
// receipts cannot hold (not UTF-8), and board meshes that cannot all be loaded for the poster, are
// refused before anything is written. Exit status: 0 done, 1 failed or standard output could not be
// written (the reason on standard error), 2 wrong command line.

#include <cstdio>
#include <exception>
#include <optional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"
#include "DrumveilAssetIO/HeroKit/KivMetal4HeroShowcaseRendererV1040.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/Render/VellamoorRetinaPosterCompositor.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;
namespace fs = std::filesystem;

constexpr const char* kShowcaseFile = "hero_showcase.png";
constexpr const char* kAuditFile = "hero_showcase_audit.json";
constexpr const char* kHeroKitFile = "HeroKit.dvpak";
constexpr const char* kHeroKitReceiptFile = "hero_kit_receipt.json";
constexpr const char* kGloamfallReceiptFile = "gloamfall_heroes_receipt.json";
constexpr const char* kPosterFile = "poster.png";

void writeJson(const plat::OpenFolder& folder, const fs::path& file, const plat::json& value) {
    folder.writeFile(file, plat::dumpChecked(value, 2) + "\n");
}

// The poster over an offscreen frame of the default match; why not when it cannot be made.
std::optional<std::string> writePoster(const std::shared_ptr<plat::gpu::Device>& device,
                                       const std::shared_ptr<VellamoorMeshVault>& vault, const plat::OpenFolder& folder,
                                       const fs::path& file) {
    VellamoorWorld world(0xB0A4Du, device);
    world.convergeCameraImmediately();
    for (int i = 0; i < 60; ++i) world.step(1.0f / 60.0f);
    const uint64_t failuresBefore = plat::failureCount();
    auto renderer = VellamoorMetalRenderer::create(device, world, vault);
    if (!renderer) {
        const std::string why = plat::latestFailureSince(failuresBefore);
        return "the renderer could not be made" + (why.empty() ? std::string() : ": " + why);
    }
    const auto frame = renderer->renderOffscreenRetinaFrame(2266, 1488);
    if (!frame.image) return std::string("the frame could not be rendered");
    const auto& seat = world.players[static_cast<size_t>(world.activePlayerIndex)];
    int64_t leaderTile = 1;
    for (const auto& player : world.players) leaderTile = std::max(leaderTile, player.currentTile);
    const auto poster = VellamoorRetinaPosterCompositor::compositeConsumerHUD(
        *frame.image, subtitle(world.realm), seat.name, leaderTile, seat.fateSparks,
        VellamEnumTexts<VellamTacticalDieKind>::table.text(world.selectedDieKind), world.activeBannerText,
        world.jungleProphecyRhyme, std::string("35MM"));
    if (!poster) return std::string("the HUD could not be laid over the frame");
    if (std::string why; !plat::writePNG(*poster, folder, file, &why)) return why;
    return std::nullopt;
}

int failed(const std::string& why) {
    std::cerr << "vellam-hero-kit: " << plat::shownText(why) << "\n";
    return 1;
}

int run(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "vellam-hero-kit: " << (argc < 2 ? "no output folder given" : "one output folder only") << "\n"
                  << "usage: vellam-hero-kit <output folder>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    try {
        // Every receipt names files in the folder: refused here, not after the showcase is written.
        plat::requireJsonText(folder.string(), "output folder");
    } catch (const plat::DomainError& e) {
        return failed(e.message());
    }
    auto device = plat::gpu::Device::systemDefault();
    if (!device) return failed("no Vulkan device: " + plat::gpu::Device::systemDefaultFailure());
    // A poster of ground and sky without the board would pass for the board's.
    auto vault = std::make_shared<VellamoorMeshVault>(device);
    if (!vault->missingBoardMeshes().empty()) {
        return failed("the board's meshes are missing: " + vault->missingBoardMeshes() + "; nothing published, " + folder.string() +
                      " is as it was");
    }
    const uint64_t failuresBefore = plat::failureCount();
    const auto showcase = KivMetal4HeroShowcaseRendererV1040::create(device);
    if (!showcase) {
        const std::string why = plat::latestFailureSince(failuresBefore);
        return failed("the showcase renderer could not be made" + (why.empty() ? std::string() : ": " + why));
    }

    // The kit is written aside and published whole at the end, so a failed or interrupted run leaves the
    // folder's earlier kit as it was; what would stand in the way is refused before any render.
    plat::StagedFolder stage(folder);
    stage.requireRoomFor({kShowcaseFile, kAuditFile, kHeroKitFile, kHeroKitReceiptFile, dvpak::kGloamfallHeroArchiveName,
                          kGloamfallReceiptFile, kPosterFile});
    std::vector<std::string> lines;  // what was written, said once it is published
    std::optional<std::string> failure;
    stage.fill([&](const plat::OpenFolder& staged) {
        std::string pngWhyNot;
        const auto audits = showcase->auditAndRenderShowcaseProof(staged, kShowcaseFile, &pngWhyNot);
        if (!pngWhyNot.empty()) {
            failure = std::string(kShowcaseFile) + " could not be written: " + pngWhyNot;
            return;
        }
        lines.push_back(plat::shownText((folder / kShowcaseFile).string()) + "  (" + std::to_string(audits.size()) +
                        " hero meshes)");
        plat::json list = plat::json::array();
        for (const auto& audit : audits) list.push_back(audit.toJson());
        writeJson(staged, kAuditFile, list);
        lines.push_back(plat::shownText((folder / kAuditFile).string()));

        KivDVPakVulkanStreamDevice stream(device);
        // An archive with no meshes found is not written and not named; its receipt always is.
        const auto archive = [&](const fs::path& name, const fs::path& receiptName, const auto& pack) {
            auto receipt = pack(name);
            receipt.archivePath = (folder / name).string();
            if (staged.holds(name)) lines.push_back(plat::shownText((folder / name).string()));
            writeJson(staged, receiptName, receipt.toJson());
            lines.push_back(plat::shownText((folder / receiptName).string()));
        };
        archive(kHeroKitFile, kHeroKitReceiptFile,
                [&](const fs::path& file) { return dvpak::packVerifyAndStreamHeroKits(stream, staged, file); });
        archive(dvpak::kGloamfallHeroArchiveName, kGloamfallReceiptFile,
                [&](const fs::path& file) { return dvpak::packGloamfallV90HeroesArchive(&stream, staged, file); });

        if (const auto why = writePoster(device, vault, staged, kPosterFile)) {
            failure = std::string(kPosterFile) + " could not be made: " + *why;
            return;
        }
        lines.push_back(plat::shownText((folder / kPosterFile).string()));
    });
    if (failure) return failed(*failure + "; nothing published, the folder is as it was");
    stage.commit();
    for (const auto& line : lines) std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-hero-kit", 1, [&] { return run(argc, argv); });
}
