// Renders the board offscreen in a set of situations and writes each frame as a PNG, so a person
// can look at what the renderer draws: the default match from the default camera, a twin throw in
// flight, a ladder climb, the anamorphic scope, and every realm.
//
//   vellam-render-stills <output folder> [width height]

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

bool writePNG(const std::filesystem::path& file, const plat::Image& image) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.pixel(x, y);  // B, G, R, ignored
            row[x * 3 + 0] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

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
        if (!frame.image || !writePNG(file, *frame.image)) {
            std::cerr << still.name << ": no image\n";
            ++failures;
            continue;
        }
        std::cout << file.string() << "  (" << frame.gpuMs << " ms, shot "
                  << static_cast<int>(world.activeCinemaCamera.shotKind) << ")\n";
    }
    return failures == 0 ? 0 : 1;
}
