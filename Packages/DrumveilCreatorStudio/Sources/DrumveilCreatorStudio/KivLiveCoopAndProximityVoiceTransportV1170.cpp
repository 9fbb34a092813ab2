/*
 * Player state and voice are converted to and from compact bytes for exchange between peers. A
 * state packet is built from live values, encoded to a fixed layout, then decoded and checked at
 * the other end, where it becomes an avatar that can also be saved as JSON. Voice takes a separate
 * path: float samples become 4-bit codes behind a small header, and the decoder rebuilds them by
 * repeating the encoder's own prediction steps. Each writer and its reader must therefore change
 * together, in field order as well as in arithmetic.
 */
#include "DrumveilCreatorStudio/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include "DrumveilCreatorStudio/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/JsonVectors.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

// ---- State packet -------------------------------------------------------------------------------------

KivCoopPlayerStatePacketV1170::KivCoopPlayerStatePacketV1170(uint32_t seq_, plat::float3 pos, float yaw_,
                                                             float voiceRMS_, bool carryingCore_, bool insideMercy_,
                                                             int64_t warthogSeat_, std::string_view callsign)
    : seq(seq_), posX(pos.x), posY(pos.y), posZ(pos.z), yaw(yaw_), voiceRMS(voiceRMS_) {
    // Clamped before adding one, so INT64_MAX cannot overflow.
    const int64_t storedSeat = std::clamp<int64_t>(warthogSeat_, -1, 6) + 1;
    // Bit 0 is the core, bit 1 is indoors, and bits 2 to 4 hold the seat plus one, so that no seat
    // (-1) is stored as 0. Carrying the core in seat 2 gives 1 + 0 + 4 × 3 = 13; the largest value
    // is 3 + 28 = 31.
    flags = (carryingCore_ ? 1u : 0u) + (insideMercy_ ? 2u : 0u) + 4u * static_cast<uint32_t>(storedSeat);
    callsign16 = plat::leadingGraphemes(callsign, kCallsignCharacters);
}

std::vector<uint8_t> KivCoopPlayerStatePacketV1170::encodeBinary() const {
    plat::ByteWriter out;
    out.reserve(kWireBytes);
    // The write order is the wire format: magic, sequence, five floats, flags, then the callsign
    // area. decodeBinary reads in the same order, so a field moved here must move there too.
    out.write(magic);
    out.write(seq);
    for (float v : {posX, posY, posZ, yaw, voiceRMS}) out.write(v);
    out.write(flags);
    // Zero-filled, so a short callsign is padded and the decoder can find its end. One that fills
    // the area has no terminator, and the cut is made by bytes, so it may split a multi-byte
    // character; the decoder repairs that.
    std::array<uint8_t, kCallsignBytes> callsign{};
    std::copy_n(callsign16.begin(), std::min(callsign16.size(), kCallsignBytes), callsign.begin());
    out.writeBytes(callsign);
    return std::move(out).take();
}

std::optional<KivCoopPlayerStatePacketV1170> KivCoopPlayerStatePacketV1170::decodeBinary(
    std::span<const uint8_t> bytes) {
    // A longer buffer is accepted and its tail ignored. This length test is also what lets the
    // reads below be dereferenced without checking each one.
    if (bytes.size() < kWireBytes) return std::nullopt;
    plat::ByteReader in(bytes.first(kWireBytes));
    if (in.read<uint32_t>() != magic) return std::nullopt;
    KivCoopPlayerStatePacketV1170 p;
    p.seq = *in.read<uint32_t>();
    for (float* v : {&p.posX, &p.posY, &p.posZ, &p.yaw, &p.voiceRMS}) {
        *v = *in.read<float>();
        // A peer's NaN or infinity would spread through distances, gains and the avatar's pose.
        if (!std::isfinite(*v)) return std::nullopt;
    }
    // Keeps just the five bits the constructor can set, so unknown higher bits from a peer are
    // dropped.
    p.flags = *in.read<uint32_t>() & 0x1Fu;
    const auto area = *in.bytes(kCallsignBytes);
    // With no zero byte in the area, find returns its end and the whole area is used.
    const auto used = static_cast<size_t>(std::find(area.begin(), area.end(), uint8_t{0}) - area.begin());
    std::string callsign = plat::repairedUTF8({reinterpret_cast<const char*>(area.data()), used});
    // Reached when the area starts with a zero byte, so a nameless peer still has something to
    // show.
    if (callsign.empty()) callsign = "OPERATOR";
    p.callsign16 = plat::leadingGraphemes(callsign, kCallsignCharacters);
    return p;
}

// ---- Remote avatar ------------------------------------------------------------------------------------

KivRemoteCoopAvatarV1170::KivRemoteCoopAvatarV1170(std::string id_, std::string callsign_, plat::float3 worldPos_,
                                                   float yaw_, bool carryingConEdCore_, int64_t inWarthogSeat_,
                                                   bool isIndoorsMercy_, float voiceRMS_, plat::float3 accentRGB_)
    : id(std::move(id_)),
      callsign(std::move(callsign_)),
      worldPos(worldPos_),
      yaw(yaw_),
      carryingConEdCore(carryingConEdCore_),
      inWarthogSeat(inWarthogSeat_),
      isIndoorsMercy(isIndoorsMercy_),
      voiceRMS(voiceRMS_),
      accentRGB(accentRGB_) {}

KivRemoteCoopAvatarV1170 KivRemoteCoopAvatarV1170::fromPacket(const KivCoopPlayerStatePacketV1170& packet,
                                                              std::string peerName) {
    // Must be computed before peerName is moved into the result. Colour and id both come from the
    // peer name, not the callsign, so a changed callsign leaves them alone.
    plat::float3 accent = accentColor(peerName);
    return {std::move(peerName), packet.callsign16, packet.worldPos(),    packet.yaw,     packet.carryingCore(),
            packet.warthogSeat(), packet.insideMercy(), packet.voiceRMS, accent};
}

plat::float3 KivRemoteCoopAvatarV1170::accentColor(std::string_view peerName) {
    static constexpr std::array<plat::float3, 3> kPalette = {
        plat::float3{0.18f, 0.92f, 1.0f}, plat::float3{1.0f, 0.72f, 0.16f}, plat::float3{0.32f, 1.0f, 0.56f}};
    // An unsigned hash: no absolute value of the smallest integer to overflow on.
    return kPalette[KivDailySeededManhattanRaidV1250::fnv1a64(peerName) % kPalette.size()];
}

plat::ordered_json KivRemoteCoopAvatarV1170::toJSON() const {
    plat::ordered_json j;
    j["id"] = id;
    j["callsign"] = callsign;
    j["worldPos"] = plat::float3ToJSON(worldPos);
    j["yaw"] = plat::jsonFloat(yaw);
    j["carryingConEdCore"] = carryingConEdCore;
    j["inWarthogSeat"] = inWarthogSeat;
    j["isIndoorsMercy"] = isIndoorsMercy;
    j["voiceRMS"] = plat::jsonFloat(voiceRMS);
    j["accentRGB"] = plat::float3ToJSON(accentRGB);
    return j;
}

// The values are listed in the constructor's parameter order, and the keys must match those
// written by toJSON.
KivRemoteCoopAvatarV1170 KivRemoteCoopAvatarV1170::fromJSON(const plat::ordered_json& object) {
    return {plat::readString(object, "id"),
            plat::readString(object, "callsign"),
            plat::float3FromJSON(plat::readArray(object, "worldPos"), "worldPos"),
            plat::readFloat(object, "yaw"),
            plat::readBool(object, "carryingConEdCore"),
            plat::readInt64(object, "inWarthogSeat"),
            plat::readBool(object, "isIndoorsMercy"),
            plat::readFloat(object, "voiceRMS"),
            plat::float3FromJSON(plat::readArray(object, "accentRGB"), "accentRGB")};
}

// ---- IMA ADPCM voice codec ----------------------------------------------------------------------------

namespace {

constexpr std::array<int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole 4-bit code. The two halves are equal because bit 3 is just the sign: small
// differences (0 to 3) shorten the step by one entry, larger ones lengthen it by 2 to 8.
constexpr std::array<int32_t, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr float kPCMScale = 32767.0f;

// Truncates toward zero, so 0.5 becomes 16383. NaN and out-of-range values are caught before the
// cast, whose result would otherwise be undefined.
int32_t toPCM(float sample) {
    const float scaled = sample * kPCMScale;
    if (std::isnan(scaled) || scaled >= 32767.0f) return 32767;
    if (scaled < -32768.0f) return -32768;
    return static_cast<int32_t>(scaled);
}

int32_t clampPCM(int32_t v) { return std::clamp(v, -32768, 32767); }

// The limits 0 and 88 are the ends of the step table, so the result can index it directly.
int32_t nextIndex(int32_t index, uint8_t code) { return std::clamp(index + kIndexTable[code], 0, 88); }

// The difference the code stands for at this step, as both ends compute it.
int32_t codeDelta(int32_t step, uint8_t code) {
    // Each shift truncates by itself, so the sum must not be folded into one multiplication: step
    // 7 with code 7 gives 0 + 7 + 3 + 1 = 11, while 7 × 15 / 8 would give 13.
    int32_t vpdiff = step >> 3;
    if (code & 4) vpdiff += step;
    if (code & 2) vpdiff += step >> 1;
    if (code & 1) vpdiff += step >> 2;
    return (code & 8) ? -vpdiff : vpdiff;
}

}  // namespace

std::vector<uint8_t> KivIMAADPCMVoiceCodecV1170::encodeFloat32Packet(std::span<const float> samples,
                                                                    uint16_t sampleRate) {
    if (samples.empty()) return {};
    const size_t m = samples.size();
    // The first sample travels whole in the header, so coding starts at sample 1 and m samples
    // need m - 1 codes.
    int32_t predictor = toPCM(samples[0]);
    int32_t index = 0;
    plat::ByteWriter header;
    header.reserve(kHeaderBytes + (m + 1) / 2);
    header.write(packetMagic);
    header.write(static_cast<uint16_t>(std::min(m, kMaxCountedSamples)));
    header.write(sampleRate);
    header.write(static_cast<int16_t>(predictor));
    header.write(uint8_t{0});  // initial step index
    header.write(uint8_t{0});  // reserved
    std::vector<uint8_t> out = std::move(header).take();
    uint8_t pending = 0;
    bool low = true;
    for (size_t i = 1; i < m; ++i) {
        const int32_t step = kStepTable[static_cast<size_t>(index)];
        int32_t diff = toPCM(samples[i]) - predictor;
        uint8_t code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // Picks the code bits from large to small. With step 7 and difference 10, 7 fits and
        // leaves 3, then 3 fits and leaves 0, giving code 6; the index rises from 0 to 6 and the
        // next step is 13.
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        if (diff >= (step >> 1)) {
            code |= 2;
            diff -= step >> 1;
        }
        if (diff >= (step >> 2)) code |= 1;
        // Predicts from the decoded value, not the true sample, so both ends hold the same
        // predictor and rounding errors do not build up.
        predictor = clampPCM(predictor + codeDelta(step, code));
        index = nextIndex(index, code);
        if (low) {
            pending = code;
        } else {
            out.push_back(static_cast<uint8_t>(pending | (code << 4)));
        }
        low = !low;
    }
    // An odd number of codes leaves a half-filled byte: four samples make three codes and two
    // bytes, the last with a zero high half.
    if (!low) out.push_back(pending);
    return out;
}

std::optional<KivIMAADPCMVoiceCodecV1170::Decoded> KivIMAADPCMVoiceCodecV1170::decodeToFloat32(
    std::span<const uint8_t> packet) {
    plat::ByteReader in(packet);
    if (in.read<uint32_t>() != packetMagic) return std::nullopt;
    const auto count = in.read<uint16_t>();
    const auto rate = in.read<uint16_t>();
    const auto first = in.read<int16_t>();
    const auto startIndex = in.read<uint8_t>();
    if (!in.skip(1) || !count || !rate || !first || !startIndex) return std::nullopt;
    // A rate of 0 would divide by zero wherever the samples are timed or filtered.
    if (*count == 0 || *rate == 0) return std::nullopt;
    // Reached after the header reads have succeeded, so the offset lies within the packet. Three
    // code bytes allow at most 1 + 2 × 3 = 7 samples.
    const std::span<const uint8_t> codes = packet.subspan(kHeaderBytes);
    // No more room than the codes present can fill, whatever the count claims.
    const size_t n = std::min<size_t>(*count, 1 + 2 * codes.size());
    Decoded out;
    out.sampleRate = *rate;
    out.samples.reserve(n);
    int32_t predictor = *first;
    // The packet's byte can be as high as 255, which would read past the step table.
    int32_t index = std::min<int32_t>(*startIndex, 88);
    out.samples.push_back(static_cast<float>(predictor) / kPCMScale);
    for (size_t i = 1; i < n; ++i) {
        // Samples 1 and 2 share byte 0, low half first, and samples 3 and 4 share byte 1, matching
        // the encoder's packing.
        const uint8_t byte = codes[(i - 1) / 2];
        const auto code = static_cast<uint8_t>((i % 2 == 1) ? (byte & 0x0F) : (byte >> 4));
        predictor = clampPCM(predictor + codeDelta(kStepTable[static_cast<size_t>(index)], code));
        index = nextIndex(index, code);
        out.samples.push_back(static_cast<float>(predictor) / kPCMScale);
    }
    return out;
}

// Compares the common length of the two clips, in decibels: signal energy 100 times the noise
// energy gives 20. With nothing to compare the result is 0.
double KivIMAADPCMVoiceCodecV1170::measureSNRDB(std::span<const float> original, std::span<const float> decoded) {
    const size_t n = std::min(original.size(), decoded.size());
    if (n == 0) return 0;
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const double o = original[i];
        const double d = static_cast<double>(original[i] - decoded[i]);
        signal += o * o;
        noise += d * d;
    }
    // Near-zero noise would make the ratio blow up, so a practically exact match reports a fixed
    // 99.
    if (noise > 1e-12) return 10.0 * std::log10(signal / noise);
    return 99;
}
