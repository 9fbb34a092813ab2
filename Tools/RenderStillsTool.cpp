// Renders the board offscreen in a set of situations and writes each frame as a PNG, so a person
// can look at what the renderer draws: the default match from the default camera, a twin throw in
// flight, a ladder climb, the anamorphic scope, and every realm.
//
//   vellam-render-stills <output folder> [width height]

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/Draw2D/Image.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

void stepFor(VellamoorWorld& world, float seconds) {
    for (float t = 0; t < seconds; t += 1.0f / 60.0f) world.step(1.0f / 60.0f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: vellam-render-stills <output folder> [width height]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int width = argc == 4 ? std::stoi(argv[2]) : 1280;
    const int height = argc == 4 ? std::stoi(argv[3]) : 720;
    std::filesystem::create_directories(folder);

    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        std::cerr << "no Vulkan device\n";
        return 1;
    }
    auto vault = std::make_shared<VellamoorMeshVault>(device);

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
    int failures = 0;
    for (const auto& still : stills) {
        VellamoorWorld world(0xB0A4Du, device);
        world.convergeCameraImmediately();
        still.setUp(world);
        auto renderer = VellamoorMetalRenderer::create(device, world, vault);
        if (!renderer) {
            std::cerr << still.name << ": no renderer\n";
            return 1;
        }
        // Two frames, so the second carries the first's view-projection as a real previous frame.
        (void)renderer->renderOffscreenRetinaFrame(width, height);
        auto frame = renderer->renderOffscreenRetinaFrame(width, height);
        const auto file = folder / (still.name + ".png");
        if (!frame.image || !plat::draw2d::writePNG(plat::draw2d::fromCoreImage(*frame.image), file)) {
            std::cerr << still.name << ": no image\n";
            ++failures;
            continue;
        }
        std::cout << file.string() << "  (" << frame.gpuMs << " ms, shot "
                  << static_cast<int>(world.activeCinemaCamera.shotKind) << ")\n";
    }
    return failures == 0 ? 0 : 1;
}
