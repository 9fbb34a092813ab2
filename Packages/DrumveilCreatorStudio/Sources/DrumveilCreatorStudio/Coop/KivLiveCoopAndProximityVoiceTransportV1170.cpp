// What co-op peers exchange and how it is played: the state packet, the remote avatar made from it, the
// IMA ADPCM voice codec and the proximity voice engine that encodes the microphone and places each
// peer's voice in stereo.
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Audio/PcmBuffer.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Fnv1a.hpp"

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
    // Seat 1 while carrying the core inside Mercy packs as 1 + 2 + 4 × 2 = 11. The clamp holds the
    // stored seat to 0 through 7, so the largest value is 31, exactly the five bits that
    // decodeBinary keeps.
    flags = (carryingCore_ ? 1u : 0u) + (insideMercy_ ? 2u : 0u) + 4u * static_cast<uint32_t>(storedSeat);
    // The limit here counts characters, while the wire area counts bytes. Sixteen accented or
    // emoji characters can fit this field and still be cut by encodeBinary, so such a callsign may
    // come back different.
    callsign16 = plat::leadingGraphemes(callsign, kCallsignCharacters);
}

// The order of the writes is the wire format and must match the reads in decodeBinary: 4 bytes of
// tag, 4 of seq, 20 of floats, 4 of flags and 16 of callsign make 48.
std::vector<uint8_t> KivCoopPlayerStatePacketV1170::encodeBinary() const {
    plat::ByteWriter out;
    out.reserve(kWireBytes);
    out.write(magic);
    out.write(seq);
    for (float v : {posX, posY, posZ, yaw, voiceRMS}) out.write(v);
    out.write(flags);
    // The array starts zeroed, so a short callsign gets its padding without further work. One that
    // fills all 16 bytes has no terminator, and the reader must accept that.
    std::array<uint8_t, kCallsignBytes> callsign{};
    std::copy_n(callsign16.begin(), std::min(callsign16.size(), kCallsignBytes), callsign.begin());
    out.writeBytes(callsign);
    return std::move(out).take();
}

std::optional<KivCoopPlayerStatePacketV1170> KivCoopPlayerStatePacketV1170::decodeBinary(
    std::span<const uint8_t> bytes) {
    // This one length check is what allows the later reads to be dereferenced without testing
    // each: 48 bytes cover them all. Bytes after the 48th are ignored.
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
    // Dropping the unknown bits keeps the defaulted equality meaningful and limits the seat to -1
    // through 6. A peer sending all ones reads as 31: core carried, inside Mercy, seat 6.
    p.flags = *in.read<uint32_t>() & 0x1Fu;
    const auto area = *in.bytes(kCallsignBytes);
    // The callsign ends at the first zero byte, or at the full 16 when there is none. Anything a
    // peer puts after that zero is not read.
    const auto used = static_cast<size_t>(std::find(area.begin(), area.end(), uint8_t{0}) - area.begin());
    std::string callsign = plat::repairedUTF8({reinterpret_cast<const char*>(area.data()), used});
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

// The identity comes from the connection's peer name and not from the callsign in the packet, so
// two peers with the same callsign remain two avatars.
KivRemoteCoopAvatarV1170 KivRemoteCoopAvatarV1170::fromPacket(const KivCoopPlayerStatePacketV1170& packet,
                                                              std::string peerName) {
    // Computed before the return because the braced list is evaluated left to right: once its
    // first element has moved peerName away, the name could no longer be hashed.
    plat::float3 accent = accentColor(peerName);
    return {std::move(peerName), packet.callsign16, packet.worldPos(),    packet.yaw,     packet.carryingCore(),
            packet.warthogSeat(), packet.insideMercy(), packet.voiceRMS, accent};
}

plat::float3 KivRemoteCoopAvatarV1170::accentColor(std::string_view peerName) {
    static constexpr std::array<plat::float3, 3> kPalette = {
        plat::float3{0.18f, 0.92f, 1.0f}, plat::float3{1.0f, 0.72f, 0.16f}, plat::float3{0.32f, 1.0f, 0.56f}};
    // An unsigned hash: no absolute value of the smallest integer to overflow on.
    return kPalette[plat::fnv1a64(peerName) % kPalette.size()];
}

plat::ordered_json KivRemoteCoopAvatarV1170::toJSON() const { return plat::writeRecord(*this); }

KivRemoteCoopAvatarV1170 KivRemoteCoopAvatarV1170::fromJSON(const plat::ordered_json& object) {
    return plat::readRecord<KivRemoteCoopAvatarV1170>(object);
}

// ---- IMA ADPCM voice codec ----------------------------------------------------------------------------

namespace {

// Indexed 0 through 88. The step in use is never sent beyond the header's initial index, so both
// ends must walk the same table; changing one entry makes older and newer peers drift apart.
constexpr std::array<int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Codes with magnitude 0 to 3 shrink the step by one place, and 4 to 7 grow it by 2, 4, 6 or 8.
// Bit 3 is only the sign, which is why the two halves are equal.
constexpr std::array<int32_t, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr float kPCMScale = 32767.0f;

// The range tests come before the cast because converting an out-of-range or NaN float to an
// integer is undefined in C++. A sample of 0.5 scales to 16383.5 and becomes 16383.
int32_t toPCM(float sample) {
    const float scaled = sample * kPCMScale;
    if (std::isnan(scaled) || scaled >= 32767.0f) return 32767;
    if (scaled < -32768.0f) return -32768;
    return static_cast<int32_t>(scaled);
}

int32_t clampPCM(int32_t v) { return std::clamp(v, -32768, 32767); }

int32_t nextIndex(int32_t index, uint8_t code) { return std::clamp(index + kIndexTable[code], 0, 88); }

// The difference the code stands for at this step, as both ends compute it.
int32_t codeDelta(int32_t step, uint8_t code) {
    // The eighth of a step is added to every code, which puts the result near the middle of the
    // range the code covers. With step 16, code 5 gives 2 + 16 + 4 = 22 and code 13 gives -22.
    // Each shift truncates separately, so merging them into one multiplication would change the
    // values.
    int32_t vpdiff = step >> 3;
    if (code & 4) vpdiff += step;
    if (code & 2) vpdiff += step >> 1;
    if (code & 1) vpdiff += step >> 2;
    return (code & 8) ? -vpdiff : vpdiff;
}

}  // namespace

// The encoder runs the decoder's arithmetic alongside its own and measures each new sample against
// what the listener will have reconstructed, so rounding errors are corrected by later codes and
// do not pile up. The first sample travels whole in the header; 1024 samples take 12 + 512 = 524
// bytes.
std::vector<uint8_t> KivIMAADPCMVoiceCodecV1170::encodeFloat32Packet(std::span<const float> samples,
                                                                    uint16_t sampleRate) {
    if (samples.empty()) return {};
    const size_t m = samples.size();
    int32_t predictor = toPCM(samples[0]);
    // Every packet restarts from the smallest step, so it decodes without its predecessors and a
    // lost one harms nothing after it. A loud onset catches up quickly: successive codes of
    // magnitude 7 take the step from 7 to 16, 34 and 73.
    int32_t index = 0;
    plat::ByteWriter header;
    header.reserve(kHeaderBytes + (m + 1) / 2);
    header.write(packetMagic);
    // Without the limit, 65,536 samples would wrap to a count of 0, which the decoder rejects as
    // no packet at all.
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
        // Successive halving turns the difference into three bits. With step 16, a difference of
        // 30 leaves 14, then 6, and gives code 7, which decodes to exactly 30. A difference of 20
        // leaves 4 and gives code 5, which decodes to 22; the surplus of 2 is then part of the
        // next difference.
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        if (diff >= (step >> 1)) {
            code |= 2;
            diff -= step >> 1;
        }
        if (diff >= (step >> 2)) code |= 1;
        // The predictor moves by the decoded difference and not by the true one, with the same
        // clamp as the decoder. Using the real sample here would let the two ends diverge.
        predictor = clampPCM(predictor + codeDelta(step, code));
        index = nextIndex(index, code);
        if (low) {
            pending = code;
        } else {
            out.push_back(static_cast<uint8_t>(pending | (code << 4)));
        }
        low = !low;
    }
    // An odd number of codes leaves the last byte half full, with zero in its high nibble. The
    // decoder stops at the header's count and does not turn that filler into a sample.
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
    // The reads above are checked together here. Passing means that all 12 header bytes were
    // present, which the subspan below requires.
    if (!in.skip(1) || !count || !rate || !first || !startIndex) return std::nullopt;
    // A rate of 0 would divide by zero wherever the samples are timed or filtered.
    if (*count == 0 || *rate == 0) return std::nullopt;
    const std::span<const uint8_t> codes = packet.subspan(kHeaderBytes);
    // No more room than the codes present can fill, whatever the count claims.
    const size_t n = std::min<size_t>(*count, 1 + 2 * codes.size());
    Decoded out;
    out.sampleRate = *rate;
    out.samples.reserve(n);
    int32_t predictor = *first;
    // The index comes from the peer and can be as high as 255; limiting it to 88 keeps the first
    // table lookup within bounds, and nextIndex does so for the rest.
    int32_t index = std::min<int32_t>(*startIndex, 88);
    out.samples.push_back(static_cast<float>(predictor) / kPCMScale);
    for (size_t i = 1; i < n; ++i) {
        // Sample 1 is the low nibble of byte 0, sample 2 its high nibble, sample 3 the low nibble
        // of byte 1. Three code bytes with a claimed count of 10 give n = 7, so the last byte read
        // is number 2.
        const uint8_t byte = codes[(i - 1) / 2];
        const auto code = static_cast<uint8_t>((i % 2 == 1) ? (byte & 0x0F) : (byte >> 4));
        predictor = clampPCM(predictor + codeDelta(kStepTable[static_cast<size_t>(index)], code));
        index = nextIndex(index, code);
        out.samples.push_back(static_cast<float>(predictor) / kPCMScale);
    }
    return out;
}

double KivIMAADPCMVoiceCodecV1170::measureSNRDB(std::span<const float> original, std::span<const float> decoded) {
    // Only the common length is compared, so a decode that stopped early is judged on the samples
    // it has and its missing tail does not lower the result.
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
    if (noise > 1e-12) return 10.0 * std::log10(signal / noise);
    return 99;
}

// ---- Live proximity voice engine ----------------------------------------------------------------------

plat::ordered_json KivLiveVoiceLoopbackAuditV1170::toJSON() const { return plat::writeRecord(*this); }

KivLiveVoiceLoopbackAuditV1170 KivLiveVoiceLoopbackAuditV1170::fromJSON(const plat::ordered_json& object) {
    return plat::readRecord<KivLiveVoiceLoopbackAuditV1170>(object);
}

namespace {

constexpr float kVoicePi = 3.1415926f;
constexpr float kVoiceHalfPi = 1.5707963f;

bool finiteVector(plat::float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
float dot3(plat::float3 a, plat::float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Voice at 16 kHz from a capture at `rate`.
std::vector<float> toVoiceRate(std::span<const int16_t> samples, int rate) {
    std::vector<float> out;
    if (rate >= 16000 && rate % 16000 == 0) {
        // At 48 kHz the step is 3, so 1024 captured samples give 342; at 16 kHz it is 1 and each
        // sample is kept.
        const size_t step = static_cast<size_t>(rate / 16000);
        out.reserve(samples.size() / step + 1);
        for (size_t i = 0; i < samples.size(); i += step) out.push_back(static_cast<float>(samples[i]) / 32768.0f);
        return out;
    }
    // Keeping every n-th sample of 44.1 or 8 kHz would stamp the voice at the wrong rate and shift its
    // pitch and tempo: interpolate at the 16 kHz instants instead.
    const double ratio = static_cast<double>(rate) / 16000.0;
    // At 44.1 kHz the ratio is 2.75625 and 1024 samples give 371, the last one read at position
    // 1019.8. Two samples at that rate give none, a case encodeCapturedBuffer has to handle.
    const auto count = static_cast<size_t>(static_cast<double>(samples.size()) / ratio);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const double at = static_cast<double>(i) * ratio;
        // Both limits matter when the input is slower than 16 kHz. From 1024 samples at 8 kHz the
        // last position is 1023.5, which has no right-hand neighbour, so the final sample is held.
        const auto k = std::min(static_cast<size_t>(at), samples.size() - 1);
        const size_t k2 = std::min(k + 1, samples.size() - 1);
        const auto phi = static_cast<float>(at - static_cast<double>(k));
        out.push_back(((1.0f - phi) * static_cast<float>(samples[k]) + phi * static_cast<float>(samples[k2])) /
                      32768.0f);
    }
    return out;
}

}  // namespace

KivLive3DProximityVoiceEngineV1170::KivLive3DProximityVoiceEngineV1170()
    : KivLive3DProximityVoiceEngineV1170(plat::AudioOutput::shared().mixer(), plat::makeMicrophoneInput()) {}

KivLive3DProximityVoiceEngineV1170::KivLive3DProximityVoiceEngineV1170(plat::AudioMixer& mixer,
                                                                       std::unique_ptr<plat::AudioInput> microphone)
    : mixer_(mixer), microphone_(std::move(microphone)) {}

KivLive3DProximityVoiceEngineV1170::~KivLive3DProximityVoiceEngineV1170() {
    // Once the tap is removed no capture call is in flight, so the callback can go with the engine.
    stop();
    if (microphone_) microphone_->removeTap();
}

void KivLive3DProximityVoiceEngineV1170::setOnEncodedVoicePacket(PacketCallback callback) {
    // A call while running is ignored without any sign and the earlier callback stays, so the
    // caller has to stop the engine first.
    if (!isRunning_) onEncodedVoicePacket_ = std::move(callback);
}

void KivLive3DProximityVoiceEngineV1170::startLiveCaptureAndPlayback() {
    if (isRunning_) return;
    // Stored before the tap is installed, because the capture thread reads it in onCapturedBuffer.
    // No microphone counts as a rate of 0 and skips capture altogether.
    captureRate_ = microphone_ ? microphone_->inputSampleRate() : 0;
    if (captureRate_ > 0) {
        // A tap left by an earlier start whose capture failed goes first: never two on one input.
        microphone_->removeTap();
        microphone_->installTap(kCaptureFrames,
                                [this](std::span<const int16_t> samples) { onCapturedBuffer(samples); });
        if (!microphone_->start()) microphone_->removeTap();  // playback still runs without a microphone
    }
    // Peers and their nodes survive stop(), so a restart has to set them playing again; a peer
    // first heard later is started by ingestRemoteVoicePacket.
    for (auto& [id, peer] : peers_) peer.node->play();
    isRunning_ = true;
}

void KivLive3DProximityVoiceEngineV1170::stop() {
    if (!isRunning_) return;
    if (microphone_) {
        // The tap goes first so that the capture thread is out of the callback before isRunning_
        // falls and setOnEncodedVoicePacket may replace it.
        microphone_->removeTap();
        microphone_->stop();
    }
    for (auto& [id, peer] : peers_) {
        peer.node->stop();
        // The frame counts mirror the node's queue, so they have to be emptied together with it;
        // stale entries would count as latency that no longer exists.
        peer.scheduledFrames.clear();
    }
    isRunning_ = false;
}

void KivLive3DProximityVoiceEngineV1170::onCapturedBuffer(std::span<const int16_t> samples) {
    auto voice = encodeCapturedBuffer(samples, captureRate_);
    if (voice && onEncodedVoicePacket_) onEncodedVoicePacket_(std::move(voice->packet), voice->level);
}

std::optional<KivLive3DProximityVoiceEngineV1170::CapturedVoice>
KivLive3DProximityVoiceEngineV1170::encodeCapturedBuffer(std::span<const int16_t> samples, int inputRate) {
    if (samples.empty() || inputRate <= 0) return std::nullopt;
    const std::vector<float> voice = toVoiceRate(samples, inputRate);
    if (voice.empty()) return std::nullopt;
    float sum = 0.0f;
    for (float s : voice) sum += s * s;
    const float level = std::sqrt(sum / static_cast<float>(voice.size()));
    // The gate looks at the plain RMS, while the reported level is scaled up by 6. An RMS of 0.05
    // reports 0.3, and from about 0.167 upward the level stays at 1.
    if (!(level > 0.012f)) return std::nullopt;
    return CapturedVoice{KivIMAADPCMVoiceCodecV1170::encodeFloat32Packet(voice, 16000), std::min(level * 6.0f, 1.0f)};
}

KivLive3DProximityVoiceEngineV1170::StereoVoice KivLive3DProximityVoiceEngineV1170::renderSpatialVoice(
    std::span<const float> samples, float sampleRate, plat::float3 listenerPos, plat::float3 listenerRight,
    plat::float3 speakerPos, int64_t occludingWalls) {
    const size_t n = samples.size();
    // The early returns below hand back this silence at full length, so an unplaceable speaker
    // still occupies its time in the peer's queue.
    StereoVoice out{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    const plat::float3 delta = speakerPos - listenerPos;
    const float length = std::sqrt(dot3(delta, delta));
    // A speaker at a non-finite place, or one whose distance overflows, cannot be placed: not heard.
    if (!finiteVector(delta) || !std::isfinite(length)) return out;
    // Written as a negated range so that a NaN rate fails as well. The accepted range also bounds
    // the echo buffer allocated further down.
    if (!(sampleRate >= KivSpatialProximityVoiceDSPV1020::kMinSampleRate &&
          sampleRate <= KivSpatialProximityVoiceDSPV1020::kMaxSampleRate)) {
        return out;
    }
    // The floor avoids dividing by zero when speaker and listener coincide. Within it the
    // direction is shorter than one, which draws close voices to the centre: 0.07 m to the right
    // pans to 0.2, not 1.
    const float d = std::max(length, 0.35f);
    const plat::float3 dir = delta / d;
    const float pan = dot3(dir, listenerRight / std::sqrt(dot3(listenerRight, listenerRight)));
    // An undefined pan (no right vector) goes to the right channel.
    const float angle =
        std::isnan(pan) ? kVoiceHalfPi : (std::min(std::max(pan, -1.0f), 1.0f) + 1.0f) * kVoicePi / 4.0f;
    // The voice is unfaded up to 27.5 m, at half at 29.75 m and silent from 32 m. The distance law
    // below applies on top: at 5 m the gain is 1 / (1 + 0.14 × 25), about 0.22.
    const float fade = std::min(std::max((32.0f - d) / 4.5f, 0.0f), 1.0f);
    const float gain = fade / (1.0f + 0.14f * (d * d));
    // The angle runs from 0 at full left to a quarter turn at full right. The squares of the two
    // factors add up to one, so a voice keeps its power as it moves across; in the centre both are
    // about 0.71.
    const float gainLeft = gain * std::cos(angle);
    const float gainRight = gain * std::sin(angle);
    const int64_t walls = std::clamp<int64_t>(occludingWalls, 0, 4);
    float power = 1.0f;
    for (int64_t k = 0; k < walls; ++k) power *= 0.32f;
    // No wall gives 11000 Hz, one 3520 and two about 1126. Three would give 360 and meet the
    // floor, so three and four walls sound alike.
    const float cutoff = std::max(11000.0f * power, 480.0f);
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (2.0f * kVoicePi * cutoff);
    // This weight lies between 0 and 1, which keeps the one-pole filter stable. At 16 kHz it is
    // about 0.81 with no wall and 0.16 at the 480 Hz floor.
    const float alpha = dt / (dt + rc);
    const auto echoLength = static_cast<size_t>(std::max(std::floor(sampleRate * 0.058f), 1.0f));
    std::vector<float> echo(echoLength, 0.0f);
    size_t j = 0;
    float lp = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        lp = lp + alpha * (samples[i] - lp);
        // The slot is read before it is overwritten, so it holds the value from one echo length
        // ago, 58 ms or 928 samples at 16 kHz. Of that, 0.35 × 0.24 is fed back, so the first
        // repeat has 0.24 of the voice and the second about 0.02.
        const float wet = 0.24f * echo[j];
        echo[j] = lp + 0.35f * wet;
        const float y = lp + wet;
        out.left[i] = std::min(std::max(gainLeft * y, -1.0f), 1.0f);
        out.right[i] = std::min(std::max(gainRight * y, -1.0f), 1.0f);
        j = (j + 1) % echoLength;
    }
    return out;
}

void KivLive3DProximityVoiceEngineV1170::ingestRemoteVoicePacket(std::string_view peerID,
                                                                 std::span<const uint8_t> packet,
                                                                 plat::float3 listenerPos, plat::float3 listenerRight,
                                                                 plat::float3 speakerPos, int64_t occludingWalls) {
    if (!isRunning_) return;
    const auto decoded = KivIMAADPCMVoiceCodecV1170::decodeToFloat32(packet);
    if (!decoded) return;
    // The place is fixed into the samples on arrival. When someone moves afterwards, voice already
    // queued keeps its old position and only later packets follow.
    StereoVoice voice = renderSpatialVoice(decoded->samples, static_cast<float>(decoded->sampleRate), listenerPos,
                                           listenerRight, speakerPos, occludingWalls);
    size_t frames = voice.left.size();
    // A single packet longer than the cap keeps only its newest part.
    const size_t skip = frames > kMaxQueuedFramesPerPeer ? frames - kMaxQueuedFramesPerPeer : 0;
    frames -= skip;

    auto it = peers_.find(peerID);
    // The first packet from a peer creates its node, so one that arrives after forgetPeer brings
    // the peer back with a new node and an empty queue.
    if (it == peers_.end()) {
        PeerPlayback playback{mixer_.makePlayerNode({kVoiceRate, 2}), {}};
        playback.node->play();
        it = peers_.emplace(std::string(peerID), std::move(playback)).first;
    }
    PeerPlayback& peer = it->second;
    // Buffers the node has finished leave the front of the queue.
    while (peer.scheduledFrames.size() > peer.node->pendingBufferCount()) peer.scheduledFrames.pop_front();
    size_t queued = 0;
    for (size_t f : peer.scheduledFrames) queued += f;
    // With 342-frame packets, eleven waiting make 3762; a twelfth would reach 4104, so the eleven
    // are dropped and only the new one plays. A packet is at most 4000 frames by now and therefore
    // fits once the queue is empty.
    if (queued + frames > kMaxQueuedFramesPerPeer ||
        peer.scheduledFrames.size() >= plat::AudioPlayerNode::kMaxQueuedBuffers) {
        // The node drops its queue only as a whole: the older voice goes so latency stays bounded.
        peer.node->stop();
        peer.node->play();
        peer.scheduledFrames.clear();
    }
    if (frames == 0) return;
    auto buffer = plat::PcmBuffer::make({kVoiceRate, 2}, static_cast<uint32_t>(frames));
    if (!buffer) return;
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    float* left = buffer->channelData(0);
    float* right = buffer->channelData(1);
    if (!left || !right) return;
    std::copy_n(voice.left.begin() + static_cast<std::ptrdiff_t>(skip), frames, left);
    std::copy_n(voice.right.begin() + static_cast<std::ptrdiff_t>(skip), frames, right);
    // Counted only when the node accepted the buffer, since the trimming above and queuedFrames
    // both match these entries with the node's pending buffers one for one.
    if (peer.node->scheduleBuffer(std::move(buffer))) peer.scheduledFrames.push_back(frames);
}

void KivLive3DProximityVoiceEngineV1170::forgetPeer(std::string_view peerID) {
    const auto it = peers_.find(peerID);
    if (it != peers_.end()) peers_.erase(it);
}

size_t KivLive3DProximityVoiceEngineV1170::queuedFrames(std::string_view peerID) const {
    const auto it = peers_.find(peerID);
    if (it == peers_.end()) return 0;
    const PeerPlayback& peer = it->second;
    // Being const, this cannot trim finished entries as the ingest step does, so it counts from
    // the back: with five entries and two buffers pending, only the last two are added.
    const size_t pending = peer.node->pendingBufferCount();
    size_t queued = 0;
    // The node's pending buffers are the newest ones scheduled.
    const size_t count = peer.scheduledFrames.size();
    for (size_t k = count - std::min(pending, count); k < count; ++k) queued += peer.scheduledFrames[k];
    return queued;
}

KivLiveVoiceLoopbackAuditV1170 KivLive3DProximityVoiceEngineV1170::runSelfTestLoopbackVerification() {
    using Codec = KivIMAADPCMVoiceCodecV1170;
    const std::vector<float> voice = KivSpatialProximityVoiceDSPV1020::generateTestVoiceWave(420, 0.06f, 16000);
    const std::vector<uint8_t> packet = Codec::encodeFloat32Packet(voice, 16000);
    const auto decoded = Codec::decodeToFloat32(packet);
    // A failed decode becomes an empty voice, which measures 0 dB and renders to nothing, so the
    // audit reports a failure instead of reading an absent value.
    const std::vector<float> samples = decoded ? decoded->samples : std::vector<float>{};
    const double snr = Codec::measureSNRDB(voice, samples);
    // The speaker stands 5.2 m to the right and 1 m off that axis, a pan of about 0.98, so nearly
    // all the sound belongs in the right channel; the pass test below asks for more than twice the
    // left level.
    const StereoVoice render = renderSpatialVoice(samples, 16000, {0, 0, 0}, {1, 0, 0}, {5.2f, 0, -1.0f}, 0);
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (size_t i = 0; i < render.left.size(); ++i) {
        sumLeft += render.left[i] * render.left[i];
        sumRight += render.right[i] * render.right[i];
    }
    const float frames = render.left.empty() ? 1.0f : static_cast<float>(render.left.size());

    // The callsign is eight ASCII bytes and the seat is within range, so nothing is cut or clamped
    // and the decoded packet must equal this one exactly.
    const KivCoopPlayerStatePacketV1170 state(42, {-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1, "KORIN-M6");
    const std::vector<uint8_t> stateBytes = state.encodeBinary();
    const auto stateBack = KivCoopPlayerStatePacketV1170::decodeBinary(stateBytes);

    KivLiveVoiceLoopbackAuditV1170 audit;
    audit.rawPCMBytes = 2 * static_cast<int64_t>(voice.size());
    audit.adpcmPacketBytes = static_cast<int64_t>(packet.size());
    const double ratio = static_cast<double>(audit.rawPCMBytes) /
                         static_cast<double>(std::max<int64_t>(audit.adpcmPacketBytes, 1));
    audit.compressionRatio = std::round(ratio * 100.0) / 100.0;
    audit.decodedSNRDB = std::round(snr * 10.0) / 10.0;
    audit.spatialLeftRMS = std::sqrt(sumLeft / frames);
    audit.spatialRightRMS = std::sqrt(sumRight / frames);
    // The cutoff behind two walls, worked out here by the render's formula and not measured, as
    // the render above ran with none. It has to follow any change of the constants in
    // renderSpatialVoice and has no part in the verdict.
    audit.wallOccludedCutoffHz = std::max(11000.0f * (0.32f * 0.32f), 480.0f);
    audit.packetRoundTripOK = stateBack && *stateBack == state && stateBytes.size() == 48;
    // The verdict uses the unrounded ratio and SNR, so a displayed 3.4 can still fail. Two bytes
    // per sample shrink to half a byte plus the header, which keeps the ratio below 4: 1024
    // samples give 2048 / 524, about 3.91.
    audit.passed = ratio >= 3.4 && snr >= 18.0 && 2.0f * audit.spatialLeftRMS < audit.spatialRightRMS &&
                   audit.packetRoundTripOK;
    return audit;
}
