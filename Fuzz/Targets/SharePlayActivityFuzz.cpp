// The activity decoder (what a device offers the group): any text gives an activity or
// plat::JsonError, and an activity it gives survives its encoder.

#include "FuzzTarget.hpp"

#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<VellamoorSharePlayActivity> activity;
    try {
        activity = VellamoorSharePlayActivity::decodeCompactJSON(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    const auto again = VellamoorSharePlayActivity::decodeCompactJSON(activity->encodedCompactJSON());
    vellamfuzz::check(again == *activity, "activity does not survive its encoder");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    const VellamoorSharePlayActivity activities[] = {
        {0, VellamRulesetMode::classicPure},
        {UINT64_MAX, VellamRulesetMode::elementalVellam},
        {20240611, VellamRulesetMode::classicPure},
    };
    std::vector<Input> out;
    for (const auto& a : activities) out.push_back(bytesOf(a.encodedCompactJSON()));
    return out;
}
