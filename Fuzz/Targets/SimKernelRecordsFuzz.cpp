// The kernels' JSON records (arena kernel and snapshot, golf shot, chip-board evaluation): each reader
// gives a record or plat::JsonError, and a record read survives its writer. An arena read from JSON,
// whatever its numbers, steps, shoots and interacts without a fault.

#include "FuzzTarget.hpp"

#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"
#include "DrumveilSimCore/SimDeterministicJSON.hpp"
#include "DrumveilSimCore/SimGloamfallArenaJSON.hpp"
#include "DrumveilSimCore/SimGolfFlightKernel.hpp"

#include <optional>

namespace {

// One parsed JSON value is offered to four readers in turn, and each record that comes back is
// written to text, parsed and read again by the same reader. A reader's refusal ends only its own
// round trip, so the others still see the value. The arena is then read afresh and driven for a
// few steps. The seeds are written with the same deterministic writer that the round trip uses.
template <typename Read>
void kernelRecordRoundTrip(const char* what, const plat::json& coded, Read read) {
    using Record = std::decay_t<decltype(read(coded))>;
    std::optional<Record> record;
    try {
        record.emplace(read(coded));
    } catch (const plat::JsonError&) {
        return;
    }
    // Going through text, not just the JSON value, puts the writer's number and string forms under
    // test as well.
    const plat::json written = plat::parseJson(simDeterministicJSON(toJSON(*record)));
    // The second read is outside the try block, so a refusal of the written record escapes as an
    // uncaught exception instead of passing as bad input.
    if (!(read(written) == *record)) {
        // The failure message is the same for all four readers, so the record's kind is printed
        // first.
        std::fprintf(stderr, "%s: ", what);
        vellamfuzz::fail("record does not survive its writer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::json coded;
    try {
        coded = plat::parseJson(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    kernelRecordRoundTrip("arena", coded, simGloamfallArenaKernelFromJSON);
    kernelRecordRoundTrip("arena snapshot", coded, simGloamfallSnapshotFromJSON);
    kernelRecordRoundTrip("golf shot", coded, simGolfShotResultFromJSON);
    kernelRecordRoundTrip("board evaluation", coded, simCascadeEvaluationFromJSON);
    try {
        // The round trip keeps its record to itself, so the arena is read again; input that is no
        // arena throws here and skips the steps.
        SimGloamfallArenaKernel arena = simGloamfallArenaKernelFromJSON(coded);
        // Firing alternates its flag over the four rounds: true, false, true, false.
        for (int i = 0; i < 4; ++i) {
            arena.step(0.05f, 1, -1, 0.3f);
            (void)arena.triggerInteract();
            (void)arena.triggerFire(i % 2 == 0);
        }
        (void)arena.snapshot();
    } catch (const plat::JsonError&) {
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    SimGloamfallArenaKernel arena;
    for (int i = 0; i < 30; ++i) arena.step(0.05f, 1, 0.2f, 0.01f);
    (void)arena.triggerFire(true);
    const auto board = SimCircuitCascadeKernel::evaluateBoard(
        {SimPlacedChip("a", SimChipModuleKind::amxTensorCore, 0, 0, 2), SimPlacedChip("l", SimChipModuleKind::l2CacheTile, 0, 1, 1)},
        40, 1);
    // A fresh arena and one stepped 30 times and fired give the arena reader two different states;
    // the other three readers get one record each.
    const plat::json records[] = {
        toJSON(SimGloamfallArenaKernel()),
        toJSON(arena),
        toJSON(arena.snapshot()),
        toJSON(SimGolfFlightKernel::simulateDrive(70, 12, 2700, 9.81, 1.225, SimVec3{1, 0, -2})),
        toJSON(board),
    };
    std::vector<Input> out;
    for (const auto& r : records) out.push_back(bytesOf(simDeterministicJSON(r)));
    return out;
}
