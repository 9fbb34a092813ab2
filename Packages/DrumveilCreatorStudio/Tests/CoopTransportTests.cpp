// The co-op wire: the state packet's pinned bytes and strict reader, the remote avatar built from it, and
// the voice codec's pinned packets, error bound and refusal of what is not a voice packet.
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Packet = KivCoopPlayerStatePacketV1170;
using Avatar = KivRemoteCoopAvatarV1170;
using Bytes = std::vector<uint8_t>;

// The shared good packet. Most tests below start from its bytes and break one thing, so changing
// any value here also changes the pinned bytes and the repaired callsign expected further down.
Packet korin() { return Packet(42, {-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1, "KORIN-M6"); }

// Writes the word low byte first whatever the host's byte order, matching the wire. There is no
// bounds check, so at + 4 must lie within the buffer.
void putWord(Bytes& bytes, size_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
}

TEST(CoopStatePacket, WritesTheKnownPacketByteForByte) {
    const Packet p = korin();
    // Bits 0 and 1 are the two booleans, giving 3. The seat is stored plus one from bit 2 up, so
    // seat 1 adds 2 << 2 = 8, and the sum is 11.
    EXPECT_EQ(p.flags, 11u);
    // The layout is 48 bytes: tag at 0, seq at 4, position at 8, yaw at 20, voice level at 24,
    // flags at 28 and a 16-byte callsign at 32, padded with zeros. Numbers are little-endian.
    const Bytes expected = {
        'P', 'C', 'V', 'D', 0x2A, 0, 0, 0,                 // tag, seq 42
        0x00, 0x00, 0x8C, 0xC1, 0x00, 0x00, 0xB0, 0x40,    // -17.5, 5.5
        0x66, 0x66, 0x8E, 0xC2, 0x8F, 0xC2, 0xB5, 0x3F,    // -71.2, 1.42
        0x0A, 0xD7, 0x23, 0x3F, 0x0B, 0, 0, 0,             // 0.64, flags 11
        'K', 'O', 'R', 'I', 'N', '-', 'M', '6', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(p.encodeBinary(), expected);
    EXPECT_EQ(Packet::decodeBinary(expected), p);
}

TEST(CoopStatePacket, ReaderAcceptsOnlyWholeTaggedFinitePackets) {
    const Bytes good = korin().encodeBinary();
    Bytes longer = good;
    // 48 bytes is a minimum, not an exact size: twelve filler bytes follow the packet here and
    // must change nothing in the result.
    longer.resize(60, 0xEE);
    EXPECT_EQ(Packet::decodeBinary(longer), korin()) << "bytes after the 48th are ignored";

    // Each row writes word at offset at, then cuts the packet to keep bytes. A row that tests only
    // the length has to write back a value that was already there.
    struct Case { const char* name; size_t at; uint32_t word; size_t keep; };
    const uint32_t nan = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
    const uint32_t inf = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
    // 0x44564350 is the correct tag as a little-endian word, so the first row differs from a good
    // packet by its missing byte alone. The other rows keep all 48 bytes and spoil the tag or one
    // of the five floats.
    const Case refused[] = {
        {"47 bytes", 0, 0x44564350, 47},
        {"tag in the wrong byte order", 0, 0x50435644, 48},
        {"NaN position x", 8, nan, 48},
        {"infinite position y", 12, inf, 48},
        {"negative infinite position z", 16, inf | 0x80000000u, 48},
        {"NaN yaw", 20, nan, 48},
        {"infinite voice level", 24, inf, 48},
    };
    for (const auto& c : refused) {
        Bytes bytes = good;
        // Patch first and cut second: putWord needs its four bytes to exist.
        putWord(bytes, c.at, c.word);
        bytes.resize(c.keep);
        EXPECT_EQ(Packet::decodeBinary(bytes), std::nullopt) << c.name;
    }
    EXPECT_EQ(Packet::decodeBinary({}), std::nullopt);
}

TEST(CoopStatePacket, SeatsAndFlagsStayInTheirBits) {
    struct Case { int64_t seat; uint32_t seatBits; int64_t readBack; };
    // The seat field is seat + 1 held to 0..7, with 0 meaning no seat. So 9 is sent as 7 and reads
    // back as 6, and -7 is sent as 0 and reads back as -1. The two INT64 extremes check that the
    // limiting happens without overflow.
    const Case cases[] = {{-1, 0, -1}, {0, 1, 0}, {5, 6, 5}, {6, 7, 6}, {9, 7, 6}, {-7, 0, -1},
                          {INT64_MAX, 7, 6}, {INT64_MIN, 0, -1}};
    for (const auto& c : cases) {
        const Packet p(1, {}, 0, 0, false, false, c.seat, "A");
        // Both booleans are false, so the flags word holds nothing but the seat field.
        EXPECT_EQ(p.flags, c.seatBits << 2) << c.seat;
        EXPECT_EQ(Packet::decodeBinary(p.encodeBinary())->warthogSeat(), c.readBack) << c.seat;
    }
    Bytes bytes = korin().encodeBinary();
    // Sets all 32 flag bits. The reader keeps only the five it knows, 0x1F, and a full seat field
    // of 7 reads as seat 6.
    putWord(bytes, 28, 0xFFFFFFFFu);
    const auto all = Packet::decodeBinary(bytes);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->flags, 0x1Fu);
    EXPECT_TRUE(all->carryingCore());
    EXPECT_TRUE(all->insideMercy());
    EXPECT_EQ(all->warthogSeat(), 6);
}

TEST(CoopStatePacket, CallsignsAreCutByCharactersThenByBytes) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    std::string sixteenE;
    for (int i = 0; i < 16; ++i) sixteenE += e;
    const std::string decomposed = "e\xCC\x81";  // e + combining acute: one character, three bytes
    std::string seventeenDecomposed;
    for (int i = 0; i < 17; ++i) seventeenDecomposed += decomposed;
    // Fifteen bytes of whole characters plus a bare e: what the first 16 bytes of the decomposed
    // name hold once the sixteenth byte parts the last e from its accent.
    std::string fiveDecomposedAndE;
    for (int i = 0; i < 5; ++i) fiveDecomposedAndE += decomposed;
    fiveDecomposedAndE += "e";
    struct Case { std::string given, kept, received; };
    // The constructor keeps 16 characters, then the wire keeps 16 bytes of those. Seventeen é
    // become sixteen (32 bytes) in the packet, and eight arrive. An empty callsign stays empty in
    // the sender's packet and gets its default name only when read.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {sixteenE + e, sixteenE, sixteenE.substr(0, 16)},
        // The 16th byte falls inside the euro sign, which arrives as one replacement character.
        {"ABCDEFGHIJKLMN\xE2\x82\xAC", "ABCDEFGHIJKLMN\xE2\x82\xAC", "ABCDEFGHIJKLMN\xEF\xBF\xBD"},
        {seventeenDecomposed, seventeenDecomposed.substr(0, 48), fiveDecomposedAndE},
        {"", "", "OPERATOR"},
    };
    for (const auto& c : cases) {
        const Packet p(7, {}, 0, 0, false, false, -1, c.given);
        EXPECT_EQ(p.callsign16, c.kept) << c.given;
        const auto back = Packet::decodeBinary(p.encodeBinary());
        ASSERT_TRUE(back) << c.given;
        EXPECT_EQ(back->callsign16, c.received) << c.given;
    }
    // Ill-formed bytes from a peer are repaired, never refused.
    Bytes bytes = korin().encodeBinary();
    // These overwrite K and O. 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte but
    // is followed by R, so each becomes one replacement character and RIN-M6 survives.
    bytes[32] = 0xFF;
    bytes[33] = 0xC3;
    EXPECT_EQ(Packet::decodeBinary(bytes)->callsign16, "\xEF\xBF\xBD\xEF\xBF\xBDRIN-M6");
}

TEST(CoopStatePacket, EqualityComparesEveryField) {
    EXPECT_EQ(korin(), korin());
    Packet later = korin();
    later.seq = 43;
    EXPECT_NE(later, korin());
}

TEST(RemoteCoopAvatar, IsBuiltFromEachPacket) {
    struct Case { Packet packet; const char* peer; };
    // The rows reach for the ends of the ranges: seq 0 and its maximum, a huge coordinate, no seat
    // and the highest seat, an empty callsign, a two-code-point character and an empty peer name.
    const Case cases[] = {
        {korin(), "Mac Studio"},
        {Packet(0, {1e30f, -0.0f, 3}, -3.1f, 0, false, false, -1, ""), "iPad"},
        {Packet(UINT32_MAX, {0, 0, 0}, 0, 0.35f, false, true, 6, "\xE0\xA4\x95\xE0\xA4\xBF"), ""},
    };
    for (const auto& c : cases) {
        const auto received = Packet::decodeBinary(c.packet.encodeBinary());
        ASSERT_TRUE(received);
        const Avatar a = Avatar::fromPacket(*received, c.peer);
        EXPECT_EQ(a.id, c.peer);
        // Compared with the received callsign rather than the sent one, because the wire may
        // shorten it or replace an empty one. The remaining packet fields must match what was
        // sent.
        EXPECT_EQ(a.callsign, received->callsign16);
        EXPECT_EQ(a.worldPos, c.packet.worldPos());
        EXPECT_EQ(a.yaw, c.packet.yaw);
        EXPECT_EQ(a.carryingConEdCore, c.packet.carryingCore());
        EXPECT_EQ(a.inWarthogSeat, c.packet.warthogSeat());
        EXPECT_EQ(a.isIndoorsMercy, c.packet.insideMercy());
        EXPECT_EQ(a.voiceRMS, c.packet.voiceRMS);
        EXPECT_EQ(a.accentRGB, Avatar::accentColor(c.peer));
    }
}

TEST(RemoteCoopAvatar, AccentIsAPaletteColourStablePerName) {
    // Matched by exact float equality, so these literals have to change together with the palette
    // in the avatar code.
    const plat::float3 palette[] = {{0.18f, 0.92f, 1.0f}, {1.0f, 0.72f, 0.16f}, {0.32f, 1.0f, 0.56f}};
    bool used[3] = {};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "Peer " + std::to_string(i);
        const plat::float3 accent = Avatar::accentColor(name);
        EXPECT_EQ(accent, Avatar::accentColor(name));
        int found = -1;
        for (int k = 0; k < 3; ++k) {
            if (accent == palette[k]) found = k;
        }
        // Stops the test before a colour outside the palette, found = -1, could index used.
        ASSERT_GE(found, 0) << name;
        used[found] = true;
    }
    EXPECT_TRUE(used[0] && used[1] && used[2]) << "forty names should reach every colour";
}

TEST(RemoteCoopAvatar, JsonRoundTripsAndRefusesMissingOrMistypedKeys) {
    const Avatar a = Avatar::fromPacket(korin(), "Mac Studio");
    const plat::ordered_json j = a.toJSON();
    ASSERT_TRUE(j["worldPos"].is_array());
    EXPECT_EQ(j["worldPos"].size(), 3u);
    EXPECT_EQ(Avatar::fromJSON(plat::parseOrderedJson(plat::dumpChecked(j))), a);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    // The ordered JSON type keeps insertion order, so this pins the order of the keys as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "callsign", "worldPos", "yaw", "carryingConEdCore",
                                              "inWarthogSeat", "isIndoorsMercy", "voiceRMS", "accentRGB"}));
    for (const auto& key : keys) {
        // A fresh copy for each key, so exactly one is absent at a time; no key may fall back to a
        // default.
        plat::ordered_json missing = j;
        missing.erase(key);
        EXPECT_THROW(Avatar::fromJSON(missing), plat::JsonError) << key;
    }
    plat::ordered_json mistyped = j;
    mistyped["worldPos"] = plat::ordered_json::array({1, 2});
    EXPECT_THROW(Avatar::fromJSON(mistyped), plat::JsonError);
    mistyped = j;
    // A number does not pass for a boolean, not even 1.
    mistyped["carryingConEdCore"] = 1;
    EXPECT_THROW(Avatar::fromJSON(mistyped), plat::JsonError);
}

// The exact bytes of the coop records, so a change of their coding shows here first.
TEST(CoopRecords, WrittenBytesArePinned) {
    const Avatar avatar("Mac Studio", "KORIN-M6", {-17.5f, 5.5f, -71.2f}, 1.42f, true, 1, false, 0.64f,
                        {0.18f, 0.92f, 1.0f});
    // The sizes agree with the codec: 1920 bytes are 960 samples of 16 bits. The first travels in
    // the 12-byte header and the other 959 take four bits each, 480 bytes, which makes 492.
    const KivLiveVoiceLoopbackAuditV1170 audit{1920, 492, 3.9, 18.4, 0.12f, 0.5f, 1126.4f, true, true};
    // The text is compared exactly, so key order and number format both count: 0.64f must print as
    // 0.64 without the extra digits of its double value, and 1.0 keeps its decimal.
    const struct {
        const char* name;
        std::string written;
        const char* expected;
    } cases[] = {
        {"avatar", plat::dumpChecked(avatar.toJSON()), R"json({"id":"Mac Studio","callsign":"KORIN-M6","worldPos":[-17.5,5.5,-71.2],"yaw":1.42,"carryingConEdCore":true,"inWarthogSeat":1,"isIndoorsMercy":false,"voiceRMS":0.64,"accentRGB":[0.18,0.92,1.0]})json"},
        {"loopback audit", plat::dumpChecked(audit.toJSON()), R"json({"rawPCMBytes":1920,"adpcmPacketBytes":492,"compressionRatio":3.9,"decodedSNRDB":18.4,"spatialLeftRMS":0.12,"spatialRightRMS":0.5,"wallOccludedCutoffHz":1126.4,"packetRoundTripOK":true,"passed":true})json"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
    plat::expectStrictRecord(avatar);
    plat::expectStrictRecord(audit);
}

// ---- Voice codec ----------------------------------------------------------------------------------------

using Codec = KivIMAADPCMVoiceCodecV1170;

TEST(VoiceCodec, WritesKnownPacketsByteForByte) {
    struct Case { std::vector<float> samples; uint16_t rate; Bytes bytes; std::vector<float> decoded; };
    // The 12-byte header holds the tag, the sample count at 4, the rate at 6, the first sample as
    // PCM at 8 and the step index at 10. Codes follow, low nibble first, so 7 then 15 make 0xF7.
    // With step 7, code 7 adds 7 + 3 + 1 = 11; the step then grows to 16, and code 15 subtracts 16
    // + 8 + 4 + 2 = 30, giving -19.
    const Case cases[] = {
        {{0.5f}, 16000, {'C', 'V', 'V', 'D', 1, 0, 0x80, 0x3E, 0xFF, 0x3F, 0, 0}, {16383.0f / 32767.0f}},
        // PCM 0, 327, -327: codes 7 then 15, predictor 11 then -19.
        {{0.0f, 0.01f, -0.01f}, 8000, {'C', 'V', 'V', 'D', 3, 0, 0x40, 0x1F, 0, 0, 0, 0, 0xF7},
         {0.0f, 11.0f / 32767.0f, -19.0f / 32767.0f}},
        // Two samples: the lone code sits in the low nibble.
        {{0.0f, 0.01f}, 44100, {'C', 'V', 'V', 'D', 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0x07}, {0.0f, 11.0f / 32767.0f}},
    };
    for (const auto& c : cases) {
        const Bytes packet = Codec::encodeFloat32Packet(c.samples, c.rate);
        EXPECT_EQ(packet, c.bytes);
        const auto decoded = Codec::decodeToFloat32(packet);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->samples, c.decoded);
        EXPECT_EQ(decoded->sampleRate, c.rate);
    }
    EXPECT_TRUE(Codec::encodeFloat32Packet({}, 16000).empty());
}

TEST(VoiceCodec, LimitsSamplesToSixteenBitPCM) {
    struct Case { float sample; int16_t pcm; };
    // Samples are scaled by 32767, limited to the 16-bit range and truncated toward zero: -1.0
    // gives -32767, -2.0 stops at -32768, and -0.00001 scales to about -0.33 and gives 0. NaN has
    // to be settled before the integer conversion, which is undefined for it.
    const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {-2.0f, -32768}, {2.0f, 32767},
                          {std::numeric_limits<float>::quiet_NaN(), 32767},
                          {-std::numeric_limits<float>::infinity(), -32768}, {-0.00001f, 0}};
    for (const auto& c : cases) {
        // A single sample sits uncompressed in the header, so the PCM value can be read without
        // any coding error.
        const float one[] = {c.sample};
        const Bytes packet = Codec::encodeFloat32Packet(one, 16000);
        int16_t pcm = 0;
        std::memcpy(&pcm, packet.data() + 8, 2);
        EXPECT_EQ(pcm, c.pcm) << c.sample;
    }
}

TEST(VoiceCodec, RoundTripStaysWithinItsErrorBound) {
    std::vector<float> voice(1024);
    for (size_t i = 0; i < voice.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        voice[i] = 0.5f * std::sin(6.283185f * 300.0f * t) + 0.2f * std::sin(6.283185f * 1100.0f * t);
    }
    const Bytes packet = Codec::encodeFloat32Packet(voice, 16000);
    // 12 header bytes plus 1023 codes at two per byte, rounded up to 512.
    EXPECT_EQ(packet.size(), 524u);
    const auto decoded = Codec::decodeToFloat32(packet);
    ASSERT_TRUE(decoded);
    // The measurement below uses only the common length, so a decode that came out short could
    // still score well without this check.
    ASSERT_EQ(decoded->samples.size(), voice.size());
    EXPECT_GE(Codec::measureSNRDB(voice, decoded->samples), 18.0);
    // The lowest PCM value, -32768, decodes to slightly below -1 because the divisor is 32767; the
    // margin allows for that.
    for (float s : decoded->samples) EXPECT_LE(std::fabs(s), 1.0001f);
}

TEST(VoiceCodec, ReaderRefusesWhatIsNotAVoicePacket) {
    const float two[] = {0.25f, -0.25f};
    // Two samples make 13 bytes: the header and one byte for the lone code. Rows that keep 13 are
    // therefore whole packets with only the named field spoiled.
    const Bytes good = Codec::encodeFloat32Packet(two, 16000);
    struct Case { const char* name; size_t keep; size_t at; std::vector<uint8_t> bytes; };
    const Case refused[] = {
        {"empty", 0, 0, {}},
        {"11 bytes", 11, 0, {}},
        {"tag in the wrong byte order", 13, 0, {'D', 'V', 'V', 'C'}},
        {"count of 0", 13, 4, {0, 0}},
        {"sample rate of 0", 13, 6, {0, 0}},
    };
    for (const auto& c : refused) {
        Bytes bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        bytes.resize(c.keep);
        EXPECT_EQ(Codec::decodeToFloat32(bytes), std::nullopt) << c.name;
    }
}

TEST(VoiceCodec, ShortPacketsAndLargeStepIndicesDecodeSafely) {
    std::vector<float> voice(199);
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = std::sin(static_cast<float>(i) * 0.3f) * 0.4f;
    Bytes packet = Codec::encodeFloat32Packet(voice, 16000);
    // 199 fits in the low count byte, so the high byte is already 0 and this alone sets the count.
    packet[4] = 100;  // claims 100 samples
    packet.resize(12 + 10);
    // Ten code bytes hold 20 codes, and the header's sample makes 21. The reader returns what is
    // present instead of refusing the packet or reading past its end.
    EXPECT_EQ(Codec::decodeToFloat32(packet)->samples.size(), 21u);

    Bytes at200 = Codec::encodeFloat32Packet(voice, 16000);
    Bytes at88 = at200;
    // Byte 10 is the starting step index. 88 is the last entry of the IMA step table, so 200 must
    // be limited to it and decode exactly as 88 does.
    at200[10] = 200;
    at88[10] = 88;
    const auto a = Codec::decodeToFloat32(at200);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, Codec::decodeToFloat32(at88));
    for (float s : a->samples) {
        EXPECT_GE(s, -32768.0f / 32767.0f);
        EXPECT_LE(s, 1.0f);
    }
}

TEST(VoiceCodec, CountStopsAt65535WhileEveryCodeIsWritten) {
    const std::vector<float> many(70000, 0.1f);
    const Bytes packet = Codec::encodeFloat32Packet(many, 16000);
    // 69999 codes take 35000 bytes after the 12-byte header. The count field has 16 bits and stops
    // at its maximum instead of wrapping, so the reader leaves the surplus codes alone.
    EXPECT_EQ(packet.size(), 35012u);
    EXPECT_EQ(packet[4] | (packet[5] << 8), 65535);
    EXPECT_EQ(Codec::decodeToFloat32(packet)->samples.size(), 65535u);
    // The largest length the count can state exactly, where nothing is lost.
    const std::vector<float> exact(65535, -0.1f);
    EXPECT_EQ(Codec::decodeToFloat32(Codec::encodeFloat32Packet(exact, 8000))->samples.size(), 65535u);
}

TEST(VoiceCodec, SignalToNoiseEdges) {
    const float voice[] = {0.5f, -0.25f, 0.125f};
    const float silent[] = {0.0f, 0.0f};
    // The original comes first and the decoded samples second. No noise gives a fixed 99 instead
    // of infinity, no samples give 0, and noise over a silent original gives minus infinity.
    EXPECT_EQ(Codec::measureSNRDB(voice, voice), 99.0);
    EXPECT_EQ(Codec::measureSNRDB({}, {}), 0.0);
    EXPECT_EQ(Codec::measureSNRDB(silent, voice), -std::numeric_limits<double>::infinity());
    // The first two values are half of the voice's, so the error is half the signal and the power
    // ratio is 4, about 6.02 dB. The 99 has no partner and must not count.
    const float half[] = {0.25f, -0.125f, 99.0f};
    // Only the common length counts: signal 0.3125, noise 0.078125.
    EXPECT_NEAR(Codec::measureSNRDB(std::span(voice, 2), half), 10.0 * std::log10(4.0), 1e-12);
}

}  // namespace
