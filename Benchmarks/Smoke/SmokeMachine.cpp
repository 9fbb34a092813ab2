// What this machine offers the benchmark programs' smoke runs, found once before them (the CTest
// fixture bench-smoke.machine): whether the project's own device check makes a Vulkan device, and
// whether a window can be shown (on a private Xvfb or, where Xvfb does not start, on the display
// DISPLAY names, as the smoke runs do). The pass rule (cmake/BenchSmokeRun.cmake) lets a case skip for a missing
// device or display only where this found none.
//
//   vellam-bench-smoke-machine <facts.cmake>
//       writes the facts as CMake variables and prints them; exit 1 when the file cannot be written.

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Testing/VirtualDisplay.hpp"

#include <SDL.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// A CMake bracket argument holds any text without a closing bracket of its own level.
std::string bracketed(std::string text) {
    for (size_t at = 0; (at = text.find("]==]", at)) != std::string::npos;) text.replace(at, 4, "]= =]");
    return "[==[" + text + "]==]";
}

int probe(const char* factsPath) {
    const auto device = plat::gpu::Device::systemDefault();
    const std::string deviceWhy = device ? device->name() : plat::gpu::Device::systemDefaultFailure();

    bool shows = false;
    std::string displayWhy;
    {
        const plat::gpu::testing::VirtualDisplay display(plat::gpu::testing::VirtualDisplay::Use::always);
        const char* given = std::getenv("DISPLAY");
        const std::string name = display.ready() ? display.name() : given ? given : "";
        if (name.empty()) {
            displayWhy = "Xvfb does not start and no DISPLAY is named";
        } else if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            displayWhy = "DISPLAY=" + name + " does not open: " + SDL_GetError();
        } else {
            shows = true;
            displayWhy = "DISPLAY=" + name + (display.ready() ? " (Xvfb)" : "");
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    const std::string facts = "set(VELLAM_SMOKE_VULKAN_DEVICE " + std::string(device ? "ON" : "OFF") + ")\n" +
                              "set(VELLAM_SMOKE_VULKAN_WHY " + bracketed(deviceWhy) + ")\n" +
                              "set(VELLAM_SMOKE_DISPLAY " + (shows ? "ON" : "OFF") + ")\n" +
                              "set(VELLAM_SMOKE_DISPLAY_WHY " + bracketed(displayWhy) + ")\n";
    plat::writeFileAtomically(factsPath, facts);
    std::cout << "Vulkan device: " << (device ? "yes, " : "none: ") << deviceWhy << "\n"
              << "display: " << (shows ? "yes, " : "none: ") << displayWhy << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-bench-smoke-machine", 1, [&] {
        if (argc != 2) {
            std::cerr << "usage: vellam-bench-smoke-machine <facts.cmake>\n";
            return 2;
        }
        return probe(argv[1]);
    });
}
