// A raid-map vault file: whatever the bytes, the vault reader gives a map or nothing and never throws,
// and a map it gives survives the vault's writer and the public database's compact form unchanged.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto map = KivUGCVaultStorageV1175::decodeVaultFile(vellamfuzz::textOf({data, size}));
    if (!map) return 0;
    // A map read holds only finite floats, so both writers must take it.
    vellamfuzz::check(KivUGCVaultStorageV1175::decodeVaultFile(map->vaultJSON()) == map,
                      "a vault file read does not survive the vault's writer");
    vellamfuzz::check(KivUGCRaidMapRecordV1175::decodeJSON(map->compactJSON()) == *map,
                      "a vault file read does not survive the compact form");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::vector<Input> seeds;
    for (const auto& map : KivUGCVaultStorageV1175::flagshipRaidPacks()) {
        seeds.push_back(bytesOf(map.vaultJSON()));
        seeds.push_back(bytesOf(map.compactJSON()));
    }
    seeds.push_back(bytesOf(R"({"id":"x","title":"","authorCallsign":"","district":"","summary":"","placements":[],)"
                            R"("likes":-9223372036854775808,"syncedToCloudKit":false,"createdISO":"","extra":[1]})"));
    seeds.push_back(bytesOf(R"({"id":"x","placements":[{"x":3.4028235e38,"scale":1e39}]})"));
    return seeds;
}
