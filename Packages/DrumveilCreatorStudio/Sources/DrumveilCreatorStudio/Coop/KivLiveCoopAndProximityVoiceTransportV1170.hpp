#pragma once
// Co-op transport: the 48-byte player state packet, the remote avatar built from it, the IMA ADPCM
// voice packet codec and the live proximity voice engine.
// - Every record here is a plain value and every operation is pure: any thread may call them; the
//   capture thread encodes voice, the main thread reads packets and keeps the avatars.
// - Both packet readers take bytes straight from peers and trust none of them: a short buffer, a wrong
//   tag or a value that could poison the listener's maths (a non-finite position, heading or voice level;
//   a voice sample rate of 0) gives nothing. Nothing is allocated beyond what the bytes can fill.
// - Writers never fail. State floats travel bit for bit; voice samples are limited to 16-bit PCM.
// - The voice engine is owned by the co-op manager and driven from the main thread; its microphone tap
//   runs on the capture thread and calls the packet callback there. It plays through the one process
//   mixer, one player node per peer, and never queues more than about 250 ms of any peer's voice, so two
//   people talking at once cannot make latency or memory grow. Nothing it does reports an error: no
//   microphone means playback only, and a packet that does not decode is dropped.

#include "Platform/Audio/AudioMixer.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"
#include "Platform/Speech/AudioInput.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One player's state as it travels to the other peers.
// Wire form, little-endian: tag, seq, posX, posY, posZ, yaw, voiceRMS, flags (4 bytes each), then the
// callsign's first 16 UTF-8 bytes padded with zero bytes.
struct KivCoopPlayerStatePacketV1170 {
    static constexpr uint32_t magic = 0x44564350;  // the bytes "PCVD" on the wire
    static constexpr size_t kWireBytes = 48;
    static constexpr size_t kCallsignBytes = 16;
    static constexpr size_t kCallsignCharacters = 16;

    uint32_t seq = 0;
    float posX = 0;
    float posY = 0;
    float posZ = 0;
    float yaw = 0;
    float voiceRMS = 0;
    // Bit 0 carries the core, bit 1 inside Mercy, bits 2-4 the seat plus one (0 = none).
    uint32_t flags = 0;
    std::string callsign16;

    KivCoopPlayerStatePacketV1170() = default;
    // Seats below -1 are stored as no seat and seats above 6 as seat 6; the callsign keeps its first 16
    // characters (grapheme clusters).
    KivCoopPlayerStatePacketV1170(uint32_t seq, plat::float3 pos, float yaw, float voiceRMS, bool carryingCore,
                                  bool insideMercy, int64_t warthogSeat, std::string_view callsign);

    bool carryingCore() const { return (flags & 1u) != 0; }
    bool insideMercy() const { return (flags & 2u) != 0; }
    int64_t warthogSeat() const { return static_cast<int64_t>((flags >> 2) & 7u) - 1; }
    plat::float3 worldPos() const { return {posX, posY, posZ}; }

    // Always 48 bytes. The callsign is cut on bytes, so a multi-byte character can lose its tail.
    std::vector<uint8_t> encodeBinary() const;
    // The packet in the first 48 bytes, or nothing: fewer bytes, another tag, or a non-finite position,
    // yaw or voice level. Flag bits above bit 4 are dropped; a malformed callsign is repaired with U+FFFD
    // and an empty one reads as "OPERATOR".
    static std::optional<KivCoopPlayerStatePacketV1170> decodeBinary(std::span<const uint8_t> bytes);

    bool operator==(const KivCoopPlayerStatePacketV1170&) const = default;
};

// What this peer knows of another player, identified by `id` (the sender's display name).
struct KivRemoteCoopAvatarV1170 {
    std::string id;
    std::string callsign;
    plat::float3 worldPos{0.0f};
    float yaw = 0;
    bool carryingConEdCore = false;
    int64_t inWarthogSeat = -1;
    bool isIndoorsMercy = false;
    float voiceRMS = 0;
    plat::float3 accentRGB{0.0f};

    static constexpr auto jsonFields() {
        using R = KivRemoteCoopAvatarV1170;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("id", &R::id),
                                plat::field("callsign", &R::callsign),
                                plat::field("worldPos", &R::worldPos),
                                plat::field("yaw", &R::yaw),
                                plat::field("carryingConEdCore", &R::carryingConEdCore),
                                plat::field("inWarthogSeat", &R::inWarthogSeat),
                                plat::field("isIndoorsMercy", &R::isIndoorsMercy),
                                plat::field("voiceRMS", &R::voiceRMS),
                                plat::field("accentRGB", &R::accentRGB));
    }

    // The reader fills an avatar member by member.
    KivRemoteCoopAvatarV1170() = default;
    KivRemoteCoopAvatarV1170(std::string id, std::string callsign, plat::float3 worldPos, float yaw,
                             bool carryingConEdCore, int64_t inWarthogSeat, bool isIndoorsMercy, float voiceRMS,
                             plat::float3 accentRGB);

    // The avatar of a packet received from the peer named `peerName`.
    static KivRemoteCoopAvatarV1170 fromPacket(const KivCoopPlayerStatePacketV1170& packet, std::string peerName);
    // Cyan, amber or green, chosen by a hash of the name: stable for a name on every run and machine.
    static plat::float3 accentColor(std::string_view peerName);

    // Keys are the field names in declared order; vectors are arrays of three numbers. The reader needs
    // every key with its type and throws plat::JsonError otherwise.
    plat::ordered_json toJSON() const;
    static KivRemoteCoopAvatarV1170 fromJSON(const plat::ordered_json& object);

    bool operator==(const KivRemoteCoopAvatarV1170&) const = default;
};

// One voice packet per captured buffer: a 12-byte header (tag, sample count, sample rate, first sample
// as 16-bit PCM, initial step index, reserved) and then 4-bit IMA ADPCM codes for the later samples, two
// per byte, the earlier sample in the low nibble.
struct KivIMAADPCMVoiceCodecV1170 {
    KivIMAADPCMVoiceCodecV1170() = delete;

    static constexpr uint32_t packetMagic = 0x44565643;  // the bytes "CVVD" on the wire
    static constexpr size_t kHeaderBytes = 12;
    static constexpr size_t kMaxCountedSamples = 65535;

    struct Decoded {
        std::vector<float> samples;
        double sampleRate = 0;
        bool operator==(const Decoded&) const = default;
    };

    // Empty input gives no bytes. Samples become PCM by s × 32767 truncated toward zero and limited to
    // the 16-bit range (NaN is full scale positive). Beyond 65,535 samples the count says 65,535 while
    // the codes of every sample are still written.
    static std::vector<uint8_t> encodeFloat32Packet(std::span<const float> samples, uint16_t sampleRate);
    // The samples (PCM / 32767) and the header's rate, or nothing: fewer than 12 bytes, another tag, a
    // count of 0 or a rate of 0. A packet shorter than its count decodes to the samples its codes hold.
    static std::optional<Decoded> decodeToFloat32(std::span<const uint8_t> packet);
    // 10·log10(signal / noise) over the common length; 99 when the noise is below 1e-12, 0 when empty.
    static double measureSNRDB(std::span<const float> original, std::span<const float> decoded);
};

// The voice self-test's result.
struct KivLiveVoiceLoopbackAuditV1170 {
    int64_t rawPCMBytes = 0;
    int64_t adpcmPacketBytes = 0;
    double compressionRatio = 0;  // rounded to 2 decimals
    double decodedSNRDB = 0;      // rounded to 1 decimal
    float spatialLeftRMS = 0;
    float spatialRightRMS = 0;
    float wallOccludedCutoffHz = 0;
    bool packetRoundTripOK = false;
    bool passed = false;

    static constexpr auto jsonFields() {
        using R = KivLiveVoiceLoopbackAuditV1170;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("rawPCMBytes", &R::rawPCMBytes),
                                plat::field("adpcmPacketBytes", &R::adpcmPacketBytes),
                                plat::field("compressionRatio", &R::compressionRatio),
                                plat::field("decodedSNRDB", &R::decodedSNRDB),
                                plat::field("spatialLeftRMS", &R::spatialLeftRMS),
                                plat::field("spatialRightRMS", &R::spatialRightRMS),
                                plat::field("wallOccludedCutoffHz", &R::wallOccludedCutoffHz),
                                plat::field("packetRoundTripOK", &R::packetRoundTripOK),
                                plat::field("passed", &R::passed));
    }

    // Keys are the field names in declared order; the reader needs every key with its type.
    plat::ordered_json toJSON() const;
    static KivLiveVoiceLoopbackAuditV1170 fromJSON(const plat::ordered_json& object);

    bool operator==(const KivLiveVoiceLoopbackAuditV1170&) const = default;
};

// Captures the microphone into voice packets and plays peers' packets placed in the listener's space.
class KivLive3DProximityVoiceEngineV1170 {
public:
    using PacketCallback = std::function<void(std::vector<uint8_t> packet, float level)>;

    static constexpr double kVoiceRate = 16000.0;
    static constexpr size_t kCaptureFrames = 1024;
    // About 250 ms at the voice rate: beyond it a peer's oldest queued voice is dropped.
    static constexpr size_t kMaxQueuedFramesPerPeer = 4000;

    // Plays through the process-wide output and captures the default microphone.
    KivLive3DProximityVoiceEngineV1170();
    KivLive3DProximityVoiceEngineV1170(plat::AudioMixer& mixer, std::unique_ptr<plat::AudioInput> microphone);
    ~KivLive3DProximityVoiceEngineV1170();
    KivLive3DProximityVoiceEngineV1170(const KivLive3DProximityVoiceEngineV1170&) = delete;
    KivLive3DProximityVoiceEngineV1170& operator=(const KivLive3DProximityVoiceEngineV1170&) = delete;

    bool isRunning() const { return isRunning_; }
    // Set only while stopped: the capture thread reads it without a lock while running.
    void setOnEncodedVoicePacket(PacketCallback callback);

    // Starts playback, and capture when there is a microphone; does nothing when running.
    void startLiveCaptureAndPlayback();
    // Stops capture and drops every queued peer buffer; does nothing when stopped.
    void stop();
    // Decodes, places and queues one packet from `peerID` on that peer's own node; drops it while stopped
    // or when it does not decode.
    void ingestRemoteVoicePacket(std::string_view peerID, std::span<const uint8_t> packet, plat::float3 listenerPos,
                                 plat::float3 listenerRight, plat::float3 speakerPos, int64_t occludingWalls);
    // Releases a departed peer's node.
    void forgetPeer(std::string_view peerID);
    // Frames of `peerID`'s voice scheduled and not yet played.
    size_t queuedFrames(std::string_view peerID) const;

    // The capture step for one buffer of 16-bit mono samples at `inputRate`: brought to 16 kHz (exact
    // multiples of 16 kHz by keeping every n-th sample, other rates by linear interpolation, so the voice
    // keeps its pitch and tempo), then a packet and its level min(6 × RMS, 1) when the RMS is above 0.012.
    struct CapturedVoice {
        std::vector<uint8_t> packet;
        float level = 0;
    };
    static std::optional<CapturedVoice> encodeCapturedBuffer(std::span<const int16_t> samples, int inputRate);
    // Planar stereo of decoded voice as the listener hears it: distance fade to silence at 32 m, equal-power
    // pan, wall low-pass and a short echo; no Doppler. Every sample within -1…1; an unplaceable speaker is
    // silent.
    struct StereoVoice {
        std::vector<float> left;
        std::vector<float> right;
    };
    static StereoVoice renderSpatialVoice(std::span<const float> samples, float sampleRate, plat::float3 listenerPos,
                                          plat::float3 listenerRight, plat::float3 speakerPos, int64_t occludingWalls);
    // Runs the codec, the spatial render and the state packet once on the test voice.
    static KivLiveVoiceLoopbackAuditV1170 runSelfTestLoopbackVerification();

private:
    struct PeerPlayback {
        std::unique_ptr<plat::AudioPlayerNode> node;
        std::deque<size_t> scheduledFrames;  // oldest first, as the node plays them
    };

    void onCapturedBuffer(std::span<const int16_t> samples);

    plat::AudioMixer& mixer_;
    std::unique_ptr<plat::AudioInput> microphone_;
    int captureRate_ = 0;
    bool isRunning_ = false;
    PacketCallback onEncodedVoicePacket_;
    std::map<std::string, PeerPlayback, std::less<>> peers_;
};
