/*
 * Follows a voice from the microphone to the listener's ears. Captured 16-bit buffers are brought
 * to 16 kHz, gated for silence and packed as ADPCM; received packets are decoded, placed in space
 * and queued per peer on a shared mixer. The first tests call the static stages directly with
 * computed signals. The engine tests then drive a whole engine with a scripted microphone and an
 * output that needs no sound device, where packets count only between start and stop.
 */
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/Json.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using VoiceEngine = KivLive3DProximityVoiceEngineV1170;
using Codec = KivIMAADPCMVoiceCodecV1170;

// A microphone whose buffers the test hands to the tap on its own thread.
using testsupport::ScriptedMicrophone;

std::vector<int16_t> tone(float hz, int rate, size_t frames, float amplitude) {
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        // Amplitude is a share of full scale and must not exceed 1, or the value no longer fits 16
        // bits.
        out[i] = static_cast<int16_t>(amplitude * 32767.0f *
                                      std::sin(6.283185f * hz * static_cast<float>(i) / static_cast<float>(rate)));
    }
    return out;
}

// Rising zero crossings per second of 16 kHz voice: the pitch a listener hears.
double heardFrequency(const std::vector<float>& voice) {
    int rising = 0;
    for (size_t i = 1; i < voice.size(); ++i) rising += (voice[i - 1] < 0 && voice[i] >= 0) ? 1 : 0;
    // The result moves in steps of 16000 / size: 15.6 Hz for 1024 samples but 46.8 Hz for 342,
    // which is why callers need a wide tolerance. The voice must not be empty.
    return rising * 16000.0 / static_cast<double>(voice.size());
}

TEST(ProximityVoiceCapture, EveryMicrophoneRateBecomesSixteenKilohertzVoice) {
    struct Case { int rate; size_t samples; };
    // The counts are 1024 · 16000 / rate, but rounding depends on the rate: 48 kHz gives 341.3 and
    // yields 342, while 44.1 kHz gives 371.5 and yields 371.
    const Case cases[] = {{16000, 1024}, {48000, 342}, {32000, 512}, {44100, 371}, {8000, 2048}, {22050, 743}};
    for (const auto& c : cases) {
        const auto captured = VoiceEngine::encodeCapturedBuffer(tone(500, c.rate, 1024, 0.1f), c.rate);
        ASSERT_TRUE(captured) << c.rate;
        const auto decoded = Codec::decodeToFloat32(captured->packet);
        ASSERT_TRUE(decoded) << c.rate;
        EXPECT_EQ(decoded->sampleRate, 16000.0) << c.rate;
        EXPECT_EQ(decoded->samples.size(), c.samples) << c.rate;
        // Stamped 16 kHz, a 500 Hz voice still sounds at 500 Hz: no pitch or tempo error.
        EXPECT_NEAR(heardFrequency(decoded->samples), 500.0, 35.0) << c.rate;
        // A sine's RMS is its amplitude over √2, so 0.1 gives 0.0707 and a level of about 0.424.
        EXPECT_NEAR(captured->level, 6.0f * 0.1f / std::sqrt(2.0f), 0.02f) << c.rate;
    }
    const auto loud = VoiceEngine::encodeCapturedBuffer(tone(500, 48000, 1024, 0.3f), 48000);
    EXPECT_EQ(loud->level, 1.0f) << "level is 6 × RMS, at most 1";
    struct Silent { std::vector<int16_t> samples; int rate; };
    // The first row is a real tone, but its RMS of about 0.011 falls under the silence gate. An
    // empty buffer and a zero or negative rate are refused the same way, with no packet.
    const Silent silent[] = {{tone(500, 16000, 1024, 0.016f), 16000}, {std::vector<int16_t>(1024, 0), 48000},
                             {{}, 16000}, {tone(500, 16000, 1024, 0.3f), 0}, {tone(500, 16000, 1024, 0.3f), -8000}};
    for (const auto& s : silent) EXPECT_FALSE(VoiceEngine::encodeCapturedBuffer(s.samples, s.rate)) << s.rate;
}

TEST(ProximityVoiceRender, PlacesTheVoiceInTheListenersSpace) {
    const std::vector<float> dc(2000, 0.5f);
    struct Case { const char* name; plat::float3 right, speaker; float left, rightGain; };
    // Distance is not taken below 0.35 m, so a speaker on top of the listener gets 1 / (1 + 0.14 ·
    // 0.35²). An equal-power pan then gives each ear cos(π/4) of that, about 0.695.
    const float centre = std::cos(3.1415926f / 4.0f) / (1.0f + 0.14f * 0.35f * 0.35f);
    // The last 4.5 m before 32 m fade out in a straight line: at 30 m the factor is 2 / 4.5 ≈
    // 0.444, on top of the distance gain of 1/127.
    const float at30 = (32.0f - 30.0f) / 4.5f / (1.0f + 0.14f * 900.0f);
    const Case cases[] = {
        {"at the listener", {1, 0, 0}, {0, 0, 0}, centre, centre},
        {"on the right", {1, 0, 0}, {3, 0, 0}, 0.0f, 1.0f / (1.0f + 0.14f * 9.0f)},
        {"on the left", {1, 0, 0}, {-3, 0, 0}, 1.0f / (1.0f + 0.14f * 9.0f), 0.0f},
        {"30 m ahead", {1, 0, 0}, {0, 0, -30}, at30 * std::cos(3.1415926f / 4.0f), at30 * std::sin(3.1415926f / 4.0f)},
        {"32 m ahead", {1, 0, 0}, {0, 0, -32}, 0.0f, 0.0f},
        {"no right vector", {0, 0, 0}, {0, 0, -2}, 0.0f, 1.0f / (1.0f + 0.14f * 4.0f)},
        {"speaker nowhere", {1, 0, 0}, {NAN, 0, 0}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // With a zero right vector the whole voice goes to the right ear, and a NaN position gives
        // silence, so neither case puts NaN into the output.
        const auto out = VoiceEngine::renderSpatialVoice(dc, 16000, {0, 0, 0}, c.right, c.speaker, 0);
        ASSERT_EQ(out.left.size(), dc.size()) << c.name;
        // A steady input settles to 0.5 through the low-pass before the echo returns at frame 928.
        EXPECT_NEAR(out.left[900], 0.5f * c.left, 1e-5f) << c.name;
        EXPECT_NEAR(out.right[900], 0.5f * c.rightGain, 1e-5f) << c.name;
        for (size_t i = 0; i < dc.size(); ++i) {
            ASSERT_TRUE(out.left[i] >= -1.0f && out.left[i] <= 1.0f && out.right[i] >= -1.0f && out.right[i] <= 1.0f);
        }
    }
    // The echo line is 58 ms of the packet's own rate and starts empty for every packet.
    const std::vector<float> impulse = [] {
        std::vector<float> v(1024, 0.0f);
        v[0] = 1.0f;
        return v;
    }();
    for (auto [rate, line] : {std::pair{16000.0f, 928u}, std::pair{8000.0f, 464u}}) {
        const auto out = VoiceEngine::renderSpatialVoice(impulse, rate, {}, {1, 0, 0}, {0, 0, -1}, 3);
        float beforeEcho = std::fabs(out.left[line - 1]);
        // Just before the echo the impulse has died away in the low-pass, so a tenfold jump marks
        // its return. 0.058 · 8000 = 464, so a line sized for 16 kHz whatever the packet's rate
        // would miss the second case.
        EXPECT_GT(std::fabs(out.left[line]), 10.0f * beforeEcho) << rate;
    }
}

TEST(ProximityVoiceSelfTest, ReportsTheLoopbackOfCodecRenderAndStatePacket) {
    const auto audit = VoiceEngine::runSelfTestLoopbackVerification();
    EXPECT_EQ(audit.rawPCMBytes, 1920);
    // 1920 bytes are 960 samples of 16 bits. At 4 bits each they take 480 bytes, which leaves 12
    // for the rest of the packet, and 1920 / 492 is 3.9 after rounding.
    EXPECT_EQ(audit.adpcmPacketBytes, 492);
    EXPECT_EQ(audit.compressionRatio, 3.9);
    EXPECT_GE(audit.decodedSNRDB, 18.0);
    // The comparison is exact, so the brackets matter: multiplying in another order could differ
    // in the last bit of the float.
    EXPECT_EQ(audit.wallOccludedCutoffHz, 11000.0f * (0.32f * 0.32f));
    EXPECT_GT(audit.spatialRightRMS, 2.0f * audit.spatialLeftRMS);
    EXPECT_TRUE(audit.packetRoundTripOK);
    EXPECT_TRUE(audit.passed);
    EXPECT_EQ(KivLiveVoiceLoopbackAuditV1170::fromJSON(plat::parseOrderedJson(plat::dumpChecked(audit.toJSON()))),
              audit);
    plat::ordered_json missing = audit.toJSON();
    // A missing key must raise an error and not read as a default, which could pass for a real
    // result.
    missing.erase("passed");
    EXPECT_THROW(KivLiveVoiceLoopbackAuditV1170::fromJSON(missing), plat::JsonError);
}

TEST(ProximityVoiceEngine, CapturesOnlyWhileRunningAndNeverTapsTwice) {
    plat::NullAudioOutput output;
    auto mic = std::make_unique<ScriptedMicrophone>(48000);
    ScriptedMicrophone* microphone = mic.get();
    VoiceEngine engine(output.mixer(), std::move(mic));
    std::vector<std::vector<uint8_t>> sent;
    engine.setOnEncodedVoicePacket([&](std::vector<uint8_t> packet, float) { sent.push_back(std::move(packet)); });
    const auto speech = tone(300, 48000, 1024, 0.4f);
    microphone->push(speech);
    EXPECT_TRUE(sent.empty());
    engine.startLiveCaptureAndPlayback();
    engine.startLiveCaptureAndPlayback();
    EXPECT_TRUE(engine.isRunning());
    // The second start must find the engine running and leave the existing tap alone, or each
    // buffer would be sent twice.
    EXPECT_EQ(microphone->taps, 1);
    microphone->push(speech);
    microphone->push(std::vector<int16_t>(1024, 3));  // silence sends nothing
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Codec::decodeToFloat32(sent[0])->samples.size(), 342u);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(microphone->running);
    microphone->push(speech);
    EXPECT_EQ(sent.size(), 1u);
}

TEST(ProximityVoiceEngine, TwoPeersTalkingAtOnceKeepBoundedLatency) {
    // With the manual clock nothing is played until renderFrames() is called, so the queue lengths
    // below do not depend on timing.
    plat::NullAudioOutput output(plat::NullAudioOutput::Clock::manual, {16000.0, 2});
    VoiceEngine engine(output.mixer(), std::make_unique<ScriptedMicrophone>(0));
    const auto voice = KivSpatialProximityVoiceDSPV1020::generateTestVoiceWave(420, 0.064f, 16000);
    const auto packet = Codec::encodeFloat32Packet(voice, 16000);
    engine.ingestRemoteVoicePacket("vav", packet, {}, {1, 0, 0}, {-2, 0, 0}, 0);
    EXPECT_EQ(engine.queuedFrames("vav"), 0u) << "nothing plays while stopped";
    engine.startLiveCaptureAndPlayback();
    // Three bytes do not decode as a packet, so they are dropped without queueing anything or
    // stopping the engine.
    const uint8_t garbage[] = {1, 2, 3};
    engine.ingestRemoteVoicePacket("vav", garbage, {}, {1, 0, 0}, {-2, 0, 0}, 0);
    EXPECT_EQ(engine.queuedFrames("vav"), 0u);
    // Both peers send far faster than anything plays: each queue stays within about 250 ms.
    for (int i = 0; i < 40; ++i) {
        // Forty packets of 64 ms make 2.56 s of voice per peer, far above the limit, so older
        // frames have to be given up along the way.
        engine.ingestRemoteVoicePacket("vav", packet, {}, {1, 0, 0}, {-2, 0, 0}, 0);
        engine.ingestRemoteVoicePacket("dozu", packet, {}, {1, 0, 0}, {3, 0, -1}, 1);
        ASSERT_LE(engine.queuedFrames("vav"), VoiceEngine::kMaxQueuedFramesPerPeer);
        ASSERT_LE(engine.queuedFrames("dozu"), VoiceEngine::kMaxQueuedFramesPerPeer);
    }
    EXPECT_GE(engine.queuedFrames("vav"), voice.size()) << "the newest packet is always kept";
    const auto played = output.renderFrames(2048);
    float loudest = 0.0f;
    for (float s : played) loudest = std::max(loudest, std::fabs(s));
    EXPECT_GT(loudest, 0.01f) << "both peers are heard through the one mixer";
    // A single packet longer than the cap keeps only its newest part.
    const std::vector<float> longVoice(20000, 0.2f);
    engine.ingestRemoteVoicePacket("duz", Codec::encodeFloat32Packet(longVoice, 16000), {}, {1, 0, 0}, {1, 0, 0}, 0);
    // The 20000 frames are 1.25 s in one packet, so dropping whole older packets is not enough:
    // the packet itself has to be cut.
    EXPECT_EQ(engine.queuedFrames("duz"), VoiceEngine::kMaxQueuedFramesPerPeer);
    engine.forgetPeer("duz");
    EXPECT_EQ(engine.queuedFrames("duz"), 0u);
    engine.stop();
    EXPECT_EQ(engine.queuedFrames("vav"), 0u);
}

}  // namespace
