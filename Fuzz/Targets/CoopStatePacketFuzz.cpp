// The co-op state packet reader: a packet it gives is finite, keeps its flags in five bits and a
// well-formed callsign of at most 16 characters, survives its writer, and makes an avatar whose JSON
// writes and reads back.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Packet = KivCoopPlayerStatePacketV1170;
    const auto packet = Packet::decodeBinary({data, size});
    if (!packet) return 0;
    for (float v : {packet->posX, packet->posY, packet->posZ, packet->yaw, packet->voiceRMS}) {
        vellamfuzz::check(std::isfinite(v), "a non-finite value passes the reader");
    }
    vellamfuzz::check(packet->flags <= 0x1F, "flag bits above bit 4 pass the reader");
    vellamfuzz::check(!packet->callsign16.empty() && plat::isWellFormedUTF8(packet->callsign16),
                      "callsign empty or ill-formed");
    vellamfuzz::check(plat::leadingGraphemes(packet->callsign16, 16) == packet->callsign16,
                      "callsign longer than 16 characters");
    const auto bytes = packet->encodeBinary();
    vellamfuzz::check(bytes.size() == Packet::kWireBytes, "written packet is not 48 bytes");
    auto again = Packet::decodeBinary(bytes);
    vellamfuzz::check(again.has_value(), "the reader refuses what its writer wrote");
    again->callsign16 = packet->callsign16;  // the cut to 16 bytes may shorten a long UTF-8 callsign
    vellamfuzz::check(again == packet, "packet does not survive its writer");
    const auto avatar = KivRemoteCoopAvatarV1170::fromPacket(*packet, "peer");
    try {
        const auto back = KivRemoteCoopAvatarV1170::fromJSON(plat::parseOrderedJson(plat::dumpChecked(avatar.toJSON())));
        vellamfuzz::check(back == avatar, "avatar does not survive its JSON");
    } catch (const plat::JsonError&) {
        vellamfuzz::fail("an avatar from an accepted packet cannot be written as JSON");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using Packet = KivCoopPlayerStatePacketV1170;
    std::vector<Input> out;
    out.push_back(Packet(42, {-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1, "KORIN-M6").encodeBinary());
    out.push_back(Packet(0, {}, 0, 0, false, false, -1, "").encodeBinary());
    out.push_back(Packet(UINT32_MAX, {3e38f, -3e38f, 1e-45f}, -6.2f, 0.35f, false, true, 6,
                         "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0\xE0\xA4\xA3 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")
                      .encodeBinary());
    return out;
}
