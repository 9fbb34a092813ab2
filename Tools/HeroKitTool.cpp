// Runs the hero kit and the poster compositor into a folder, so their output can be looked at:
//   vellam-hero-kit <output folder>
// Writes the showcase proof (hero_showcase.png) with the audit of every hero mesh it loaded
// (hero_showcase_audit.json), the hero-kit and sibling hero archives with their receipts, and a poster
// laid over an offscreen frame of the default match (poster.png). Prints one line per file it wrote; a
// step that writes nothing (no Vulkan frame, no meshes found) is not named. A folder whose name the
// receipts cannot hold (not UTF-8) is refused before anything is written. Exit status: 0 done, 1 failed
// or standard output could not be written (the reason on standard error), 2 wrong command line.

#include <cstdio>
#include <exception>
#include <optional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"
#include "DrumveilAssetIO/HeroKit/KivMetal4HeroShowcaseRendererV1040.hpp"
#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Json.hpp"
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

std::optional<fs::file_time_type> modified(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

// A file counts as written by a step when it exists afterwards and is new or newer than before it.
class WrittenCheck {
public:
    explicit WrittenCheck(fs::path file) : file_(std::move(file)), before_(modified(file_)) {}
    bool written() const {
        const auto after = modified(file_);
        return after && (!before_ || *after != *before_);
    }

private:
    fs::path file_;
    std::optional<fs::file_time_type> before_;
};

void writeJson(const std::filesystem::path& file, const plat::json& value) {
    plat::writeFileAtomically(file, plat::dumpChecked(value, 2) + "\n");
    std::cout << plat::shownText(file.string()) << "\n";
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
    if (!poster || !plat::writePNG(*poster, file)) return false;
    std::cout << plat::shownText(file.string()) << "\n";
    return true;
}

int run(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "vellam-hero-kit: " << (argc < 2 ? "no output folder given" : "one output folder only") << "\n"
                  << "usage: vellam-hero-kit <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        // Every receipt names files in the folder: refused here, not after the showcase is written.
        plat::requireJsonText(folder.string(), "output folder");
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hero-kit: " << e.what() << "\n";
        return 1;
    }
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        std::cerr << "vellam-hero-kit: no Vulkan device: " << plat::gpu::Device::systemDefaultFailure() << "\n";
        return 1;
    }
    const auto showcase = KivMetal4HeroShowcaseRendererV1040::create(device);
    if (!showcase) {
        std::cerr << "the showcase renderer could not be made\n";
        return 1;
    }
    const auto png = folder / "hero_showcase.png";
    const WrittenCheck pngWritten(png);
    const auto audits = showcase->auditAndRenderShowcaseProof(png);
    if (pngWritten.written()) {
        std::cout << plat::shownText(png.string()) << "  (" << audits.size() << " hero meshes)\n";
    } else {
        std::cerr << "the showcase frame was not written (" << audits.size() << " hero meshes)\n";
    }
    plat::json list = plat::json::array();
    for (const auto& audit : audits) list.push_back(audit.toJson());
    writeJson(folder / "hero_showcase_audit.json", list);

    KivDVPakVulkanStreamDevice stream(device);
    const auto archive = [&](const fs::path& file, const fs::path& receiptFile, const auto& pack) {
        const WrittenCheck written(file);
        const auto receipt = pack(file);
        if (written.written()) std::cout << plat::shownText(file.string()) << "\n";
        writeJson(receiptFile, receipt.toJson());
    };
    archive(folder / "HeroKit.dvpak", folder / "hero_kit_receipt.json",
            [&](const fs::path& file) { return dvpak::packVerifyAndStreamHeroKits(stream, file); });
    archive(folder / dvpak::kGloamfallHeroArchiveName, folder / "gloamfall_heroes_receipt.json",
            [&](const fs::path& file) { return dvpak::packGloamfallV90HeroesArchive(&stream, file); });

    if (!writePoster(device, folder / "poster.png")) {
        std::cerr << "the poster could not be made\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-hero-kit", 1, [&] { return run(argc, argv); });
}
