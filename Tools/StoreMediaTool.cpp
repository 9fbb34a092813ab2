// Writes the store media pack into a folder:
//   vellam-store-media <output folder>
// The four-locale listing, the eight screenshots with the HUD laid over and the 15-second trailer, rendered
// from a fresh match. Prints a progress line per screenshot and per 60 trailer frames, then the pack's
// receipt as JSON; exit 0 when the whole pack passes, 1 when it does not or cannot be made or standard
// output cannot be written, 2 on a wrong command line. The pack replaces the folder's earlier one only
// when every file of it was written; a failed or interrupted run leaves the folder as it was. Board
// meshes that cannot all be loaded are refused before any rendering, naming the folder they were looked
// for in.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vellam-store-media <output folder>\n";
        return 2;
    }
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        std::cerr << "vellam-store-media: no Vulkan device: " << plat::gpu::Device::systemDefaultFailure() << "\n";
        return 1;
    }
    // Screenshots and a trailer of ground and sky without the board would pass for the board's.
    auto vault = std::make_shared<VellamoorMeshVault>(device);
    if (!vault->missingBoardMeshes().empty()) {
        std::cerr << "vellam-store-media: the board's meshes are missing: " << vault->missingBoardMeshes()
                  << "; nothing published, " << plat::shownText(argv[1]) << " is as it was\n";
        return 1;
    }
    VellamoorWorld world(0x5707E, device);
    const uint64_t failuresBefore = plat::failureCount();
    auto renderer = VellamoorMetalRenderer::create(device, world, vault);
    if (!renderer) {
        const std::string why = plat::latestFailureSince(failuresBefore);
        std::cerr << "vellam-store-media: the renderer could not be made"
                  << (why.empty() ? std::string() : ": " + plat::shownText(why)) << "\n";
        return 1;
    }
    const auto receipt = VellamoorSubmissionMediaForge::generateCompleteSubmissionPack(
        world, *renderer, argv[1], [](const std::string& line) { std::cout << line << std::endl; });
    std::cout << plat::dumpChecked(receipt.toJSON(), 2) << "\n";
    if (!receipt.allPassed) std::cerr << "vellam-store-media: the pack does not pass (see the receipt)\n";
    return receipt.allPassed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-store-media", 1, [&] { return run(argc, argv); });
}
