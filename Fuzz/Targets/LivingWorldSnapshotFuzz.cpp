// Living-world snapshot files and the living world's benchmark receipt: each reader gives a record or
// plat::JsonError, and a record read survives its writer (the snapshot byte for byte).

#include "FuzzTarget.hpp"

#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldSnapshot.hpp"

// Both readers get the same bytes, each in its own try block, so a snapshot refusal does not keep
// the receipt reader from running. Only plat::JsonError counts as a refusal; another exception
// type leaves the function and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = vellamfuzz::textOf({data, size});
    try {
        const auto snapshot = DSRLivingWorldSnapshot::decode(text);
        std::string again;
        // Needs its own catch: the outer one takes a JsonError for refused input, so a writer's
        // refusal would pass unnoticed there.
        try {
            again = snapshot.encoded();
        } catch (const plat::JsonError&) {
            vellamfuzz::fail("the snapshot writer refuses a snapshot its reader gave");
        }
        vellamfuzz::check(DSRLivingWorldSnapshot::decode(again) == snapshot, "snapshot does not survive its writer");
        // Compares the writer's text with its own second writing, not with the input, whose
        // spacing may differ.
        vellamfuzz::check(DSRLivingWorldSnapshot::decode(again).encoded() == again, "snapshot bytes are not stable");
    } catch (const plat::JsonError&) {
    }
    try {
        const auto receipt = DSRLivingWorldBenchmarkReceipt::fromJSON(plat::parseJson(text));
        const std::string written = plat::dumpChecked(receipt.toJSON(), 2);
        vellamfuzz::check(DSRLivingWorldBenchmarkReceipt::fromJSON(plat::parseJson(written)) == receipt,
                          "receipt does not survive its writer");
    } catch (const plat::JsonError&) {
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    DSRLivingWorldSnapshot s;
    // 2^64 - 1, which a double cannot hold: a reader going through one would lose the exact value.
    s.worldSeed = 18446744073709551615ull;
    s.simulatedHoursElapsed = 24.003;
    // Only index 1 is filled in below, so district 0 goes out with its default values.
    s.districts.resize(2);
    s.districts[1] = {1, 1, 0, "Hudson Yards North", 0.62f, 0.85f, 29, 256, 0.11f, DSRWorldFaction::raiders, {0.2f, 0.65f, 0.2f, 0.2f}};
    s.historyEvents.push_back({12.5, 1, "migration", "5 entities migrated"});
    DSRLivingWorldBenchmarkReceipt r;
    r.receiptID = "dsr_lw_x86_64_0a1b2c3d";
    r.energyWhPerHour = 1.5;
    r.integratedFrameStatsMs = {10, 1, 2, 3, 4, 5};
    return {bytesOf(s.encoded()), bytesOf(plat::dumpChecked(r.toJSON(), 2))};
}
