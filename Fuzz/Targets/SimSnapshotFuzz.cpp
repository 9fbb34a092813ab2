// The portable world snapshot reader: any bytes give a snapshot or plat::JsonError. A snapshot read is
// written back in its one textual form, which reads to an equal snapshot and is itself stable; its
// chips, whatever their rows, columns and tiers, score without a fault.

#include "FuzzTarget.hpp"

#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"
#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include <limits>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<SimWorldSnapshot> snapshot;
    try {
        snapshot = SimWorldSnapshot::decodeDeterministicJSON(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    // Everything a reader gives is finite and well-formed, so writing cannot fail here.
    const std::string bytes = snapshot->encodeDeterministicJSON();
    const SimWorldSnapshot again = SimWorldSnapshot::decodeDeterministicJSON(bytes);
    vellamfuzz::check(again == *snapshot, "snapshot does not survive its writer");
    vellamfuzz::check(again.encodeDeterministicJSON() == bytes, "equal snapshots write different bytes");
    (void)SimCircuitCascadeKernel::evaluateBoard(snapshot->chips, 25, 1.5);
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    SimCargoBody piano("Grand Piano", {1.5, 0, -2}, 320, 250000, 2.4);
    piano.velocity = {0.1, -3.25, 1e-7};
    SimCargoBody vase("Caf\xC3\xA9 vase", {0, 1e300, -5e-324}, 2, 45.5, 0);
    vase.integrity = 1.0 / 3.0;
    vase.crackCount = std::numeric_limits<int64_t>::max();
    const SimWorldSnapshot snapshots[] = {
        SimWorldSnapshot(0, "", 0, {}, {}),
        SimWorldSnapshot(3, "gloamfall", std::numeric_limits<uint64_t>::max(), {piano, vase},
                         {SimPlacedChip("q", SimChipModuleKind::quantumJunction, 0, 2, 1),
                          SimPlacedChip("a", SimChipModuleKind::amxTensorCore, 1, 2, 3),
                          SimPlacedChip("l", SimChipModuleKind::l2CacheTile, 1, 1, 1)}),
        SimWorldSnapshot(-1, "edge", 1, {},
                         {SimPlacedChip("x", SimChipModuleKind::overclockBus, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()),
                          SimPlacedChip("y", SimChipModuleKind::cryoHeatPipe, std::numeric_limits<int64_t>::min(),
                                        std::numeric_limits<int64_t>::max() - 1, 1)}),
    };
    std::vector<Input> out;
    for (const auto& s : snapshots) out.push_back(bytesOf(s.encodeDeterministicJSON()));
    return out;
}
