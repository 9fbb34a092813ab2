// Renders the board offscreen in a set of situations and writes each frame as a PNG, so a person
// can look at what the renderer draws: the default match from the default camera, a twin throw in
// flight, a ladder climb, the anamorphic scope, and every realm.
//
//   vellam-render-stills <output folder> [width height]
//
// Sizes are whole numbers from 16 to 8192 (1280 x 720 by default). The stills are written aside and
// replace the folder's earlier ones together once every one was written: a run that fails or is
// interrupted leaves the folder as it was. Board meshes that cannot all be loaded are refused before any
// rendering, naming the folder they were looked for in. Exit status: 0 every still written, 1 the board's
// meshes missing, a still, the folder or standard output could not be written, 2 wrong command line.

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/NumberText.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

constexpr int kMinSide = 16;
constexpr int kMaxSide = 8192;

// The whole text as a side length within the limits; nothing otherwise.
std::optional<int> side(std::string_view text) {
    const auto value = plat::readNumber<int>(text);
    if (!value || value.value < kMinSide || value.value > kMaxSide) return std::nullopt;
    return value.value;
}

int usage(const std::string& fault) {
    std::cerr << "vellam-render-stills: " << fault << "\n"
              << "usage: vellam-render-stills <output folder> [width height]\n";
    return 2;
}

void stepFor(VellamoorWorld& world, float seconds) {
    for (float t = 0; t < seconds; t += 1.0f / 60.0f) world.step(1.0f / 60.0f);
}

int run(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        return usage(argc < 2 ? "no output folder given" : "give the output folder, or the folder, a width and a height");
    }
    const std::filesystem::path folder = argv[1];
    const auto width = argc == 4 ? side(argv[2]) : std::optional<int>(1280);
    const auto height = argc == 4 ? side(argv[3]) : std::optional<int>(720);
    if (!width) return usage("the width " + plat::quotedShownText(argv[2]) + " is not a whole number from 16 to 8192");
    if (!height) return usage("the height " + plat::quotedShownText(argv[3]) + " is not a whole number from 16 to 8192");

    struct Still {
        std::string name;
        std::function<void(VellamoorWorld&)> setUp;
    };
    const std::vector<Still> stills{
        {"default-match", [](VellamoorWorld& w) { stepFor(w, 1.0f); }},
        {"twin-throw-in-flight",
         [](VellamoorWorld& w) {
             w.throw3DDice(plat::float2(1.2f, -5.5f), VellamTacticalDieKind::twinRoyalSurge);
             stepFor(w, 0.35f);
         }},
        {"ladder-climb",
         [](VellamoorWorld& w) {
             auto& seat = w.players[static_cast<size_t>(w.activePlayerIndex)];
             seat.currentTile = w.ladders[0].startTile;
             seat.visualWorldPos = VellamoorWorld::tileTopSurfacePosition(seat.currentTile);
             w.turnPhase = VellamTurnPhase::climbingLadder(0, 0.0f);
             stepFor(w, 0.55f);
         }},
        {"anamorphic-scope",
         [](VellamoorWorld& w) {
             w.vcam.anamorphicScopeEnabled = true;
             stepFor(w, 1.0f);
         }},
        {"realm-jadeCanopy", [](VellamoorWorld& w) { w.realm = VellamWorldRealm::jadeCanopy; stepFor(w, 1.0f); }},
        {"realm-maharajaGold", [](VellamoorWorld& w) { w.realm = VellamWorldRealm::maharajaGold; stepFor(w, 1.0f); }},
        {"realm-obsidianCaldera",
         [](VellamoorWorld& w) { w.realm = VellamWorldRealm::obsidianCaldera; stepFor(w, 1.0f); }},
        {"realm-astralStarlight",
         [](VellamoorWorld& w) { w.realm = VellamWorldRealm::astralStarlight; stepFor(w, 1.0f); }},
    };
    // A folder that cannot be written, or an entry in the way of a still, is told before any rendering.
    std::unique_ptr<plat::StagedFolder> stage;
    try {
        stage = std::make_unique<plat::StagedFolder>(folder);
        std::vector<std::filesystem::path> files;
        for (const auto& still : stills) files.push_back(still.name + ".png");
        stage->requireRoomFor(files);
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-render-stills: " << plat::shownText(e.message()) << "\n";
        return 1;
    }
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        std::cerr << "vellam-render-stills: no Vulkan device: " << plat::gpu::Device::systemDefaultFailure() << "\n";
        return 1;
    }
    auto vault = std::make_shared<VellamoorMeshVault>(device);
    // Stills of ground and sky without the board would pass for the board's.
    if (!vault->missingBoardMeshes().empty()) {
        std::cerr << "vellam-render-stills: the board's meshes are missing: " << vault->missingBoardMeshes()
                  << "; nothing published, " << plat::shownText(folder.string()) << " is as it was\n";
        return 1;
    }
    std::vector<std::string> lines;  // what was written, said once it is published
    int failures = 0;
    bool rendererMade = true;
    stage->fill([&](const plat::OpenFolder& staged) {
        for (const auto& still : stills) {
            VellamoorWorld world(0xB0A4Du, device);
            world.convergeCameraImmediately();
            still.setUp(world);
            auto renderer = VellamoorMetalRenderer::create(device, world, vault);
            if (!renderer) {
                std::cerr << "vellam-render-stills: " << still.name << ": the renderer could not be made\n";
                rendererMade = false;
                return;
            }
            // Two frames, so the second carries the first's view-projection as a real previous frame.
            (void)renderer->renderOffscreenRetinaFrame(*width, *height);
            auto frame = renderer->renderOffscreenRetinaFrame(*width, *height);
            const std::string name = still.name + ".png";
            const auto file = folder / name;
            std::string why = "the frame could not be rendered";
            if (!frame.image || !plat::writePNG(*frame.image, staged, name, &why)) {
                std::cerr << "vellam-render-stills: " << still.name << ": no image written to " << plat::shownText(file.string())
                          << ": " << plat::shownText(why) << "\n";
                ++failures;
                continue;
            }
            std::ostringstream line;
            line << plat::shownText(file.string()) << "  (" << frame.gpuMs << " ms, shot "
                 << static_cast<int>(world.activeCinemaCamera.shotKind) << ")";
            lines.push_back(line.str());
        }
    });
    if (!rendererMade) return 1;
    if (failures > 0) {
        std::cerr << "vellam-render-stills: " << failures << " of " << stills.size()
                  << " stills not written; nothing published, " << plat::shownText(folder.string()) << " is as it was\n";
        return 1;
    }
    stage->commit();
    for (const auto& line : lines) std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-render-stills", 1, [&] { return run(argc, argv); });
}
