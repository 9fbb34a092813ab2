// The sync message decoder two devices exchange: any text gives a message or plat::JsonError, and a
// message it gives survives its encoder.

#include "FuzzTarget.hpp"

#include "VellamoorCore/SharePlay/SharePlayActivity.hpp"

#include <optional>

// Text the decoder refuses ends the run quietly, while a message it gives must come back equal
// after one trip through the encoder. The seeds are encoded messages of both kinds built here,
// match resets and turn rolls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<VellamSharePlaySyncMessage> message;
    try {
        message = VellamSharePlaySyncMessage::decodeCompactJSON(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    // This read stands outside the try block on purpose of the check: a JsonError for the
    // encoder's own text goes uncaught and ends the run as a failure.
    const auto again = VellamSharePlaySyncMessage::decodeCompactJSON(message->encodedCompactJSON());
    vellamfuzz::check(again == *message, "message does not survive its encoder");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using M = VellamSharePlaySyncMessage;
    // The numbers sit at the edges: zero and the largest 64-bit seed, a negative first argument,
    // and floats from 1e-30 up to 3.4e38, just under the largest finite float.
    const M messages[] = {
        M::matchReset(0, VellamRulesetMode::classicPure, VellamWorldRealm::jadeCanopy),
        M::matchReset(UINT64_MAX, VellamRulesetMode::elementalVellam, VellamWorldRealm::astralStarlight),
        M::turnRoll(3, 0, 0x9e3779b97f4a7c15ULL, 0.0f, -1.5f, VellamTacticalDieKind::ivoryClassic),
        M::turnRoll(-7, 3, 1, 1e-30f, 3.4e38f, VellamTacticalDieKind::twinRoyalSurge),
    };
    std::vector<Input> out;
    for (const auto& m : messages) out.push_back(bytesOf(m.encodedCompactJSON()));
    return out;
}
