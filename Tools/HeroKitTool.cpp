// Runs the hero kit and the poster compositor into a folder, so their output can be looked at:
//   vellam-hero-kit <output folder>
// Writes the showcase proof (hero_showcase.png) with the audit of every hero mesh it loaded
// (hero_showcase_audit.json), the hero-kit and sibling hero archives with their receipts, and a poster
// laid over an offscreen frame of the default match (poster.png). Prints one line per file.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "DrumveilAssetIO/DVPakGPUStream.hpp"
#include "DrumveilAssetIO/DVPakHeroArchives.hpp"
#include "DrumveilAssetIO/KivMetal4HeroShowcaseRendererV1040.hpp"
#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/Render/VellamoorRetinaPosterCompositor.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;

void writeJson(const std::filesystem::path& file, const plat::json& value) {
    plat::writeFileAtomically(file, plat::dumpChecked(value, 2) + "\n");
    std::cout << file.string() << "\n";
}

bool writePoster(const std::shared_ptr<plat::gpu::Device>& device, const std::filesystem::path& file) {
    VellamoorWorld world(0xB0A4Du, device);
    world.convergeCameraImmediately();
    for (int i = 0; i < 60; ++i) world.step(1.0f / 60.0f);
    auto vault = std::make_shared<VellamoorMeshVault>(device);
    auto renderer = VellamoorMetalRenderer::create(device, world, vault);
    if (!renderer) return false;
    const auto frame = renderer->renderOffscreenRetinaFrame(2266, 1488);
    if (!frame.image) return false;
    const auto& seat = world.players[static_cast<size_t>(world.activePlayerIndex)];
    int64_t leaderTile = 1;
    for (const auto& player : world.players) leaderTile = std::max(leaderTile, player.currentTile);
    const auto poster = VellamoorRetinaPosterCompositor::compositeConsumerHUD(
        *frame.image, subtitle(world.realm), seat.name, leaderTile, seat.fateSparks,
        VellamEnumTexts<VellamTacticalDieKind>::table.text(world.selectedDieKind), world.activeBannerText,
        world.jungleProphecyRhyme, std::string("35MM"));
    if (!poster || !VellamoorRetinaPosterCompositor::savePNG(*poster, file)) return false;
    std::cout << file.string() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vellam-hero-kit <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        std::cerr << "no Vulkan device\n";
        return 1;
    }
    try {
        const auto showcase = KivMetal4HeroShowcaseRendererV1040::create(device);
        if (!showcase) {
            std::cerr << "the showcase renderer could not be made\n";
            return 1;
        }
        const auto png = folder / "hero_showcase.png";
        const auto audits = showcase->auditAndRenderShowcaseProof(png);
        std::cout << png.string() << "  (" << audits.size() << " hero meshes)\n";
        plat::json list = plat::json::array();
        for (const auto& audit : audits) list.push_back(audit.toJson());
        writeJson(folder / "hero_showcase_audit.json", list);

        KivDVPakVulkanStreamDevice stream(device);
        writeJson(folder / "hero_kit_receipt.json",
                  dvpak::packVerifyAndStreamHeroKits(stream, folder / "HeroKit.dvpak").toJson());
        writeJson(folder / "gloamfall_heroes_receipt.json",
                  dvpak::packGloamfallV90HeroesArchive(&stream, folder / dvpak::kGloamfallHeroArchiveName).toJson());

        if (!writePoster(device, folder / "poster.png")) {
            std::cerr << "the poster could not be made\n";
            return 1;
        }
    } catch (const plat::DomainError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
