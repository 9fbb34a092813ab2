// A row of the record store's public records, as a server shared with other machines hands it back: the
// fields text decodes to an object of texts or to nothing, never throwing, and what decodes survives the
// store's writer; a map record built from those fields is the named map or nothing.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/RaidMaps/KivCloudKitUGCBrowserStoreV1175.hpp"
#include "Platform/Services/RecordStore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = vellamfuzz::textOf({data, size});
    const auto fields = plat::decodeRecordFields(text);
    if (fields) {
        try {
            vellamfuzz::check(plat::decodeRecordFields(plat::encodeRecordFields(*fields)) == fields,
                              "decoded fields do not survive the store's writer");
        } catch (const plat::DomainError&) {
            // Texts the store refuses (NUL characters) may be read from another writer's row; refusing them
            // on the way back is the writer's promise.
        }
    }
    // The same bytes as a record's payload, under the name they claim.
    std::map<std::string, std::string> asPayload{{"payloadJSON", std::string(text)}};
    if (const auto named = KivUGCVaultStorageV1175::decodeVaultFile(text)) asPayload["mapID"] = named->id;
    const std::string name = asPayload.contains("mapID") ? asPayload["mapID"] : "";
    const auto map = KivCloudKitUGCBrowserStoreV1175::decodePublishedMap({"KivUGCStageBlueprint", name, asPayload, 1, 1});
    if (map) vellamfuzz::check(map->id == name && map->syncedToCloudKit, "a listed map is not the record's own");
    if (fields) {
        (void)KivCloudKitUGCBrowserStoreV1175::decodePublishedMap({"KivUGCStageBlueprint", name, *fields, 1, 1});
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::vector<Input> seeds;
    for (const auto& map : KivUGCVaultStorageV1175::flagshipRaidPacks()) {
        seeds.push_back(bytesOf(plat::encodeRecordFields(KivCloudKitUGCBrowserStoreV1175::publicRecordFields(map))));
        seeds.push_back(bytesOf(map.compactJSON()));
    }
    seeds.push_back(bytesOf(R"({"a":"\u0000","b":"\ud83d\ude00"})"));
    seeds.push_back(bytesOf(R"({"a":1})"));
    return seeds;
}
