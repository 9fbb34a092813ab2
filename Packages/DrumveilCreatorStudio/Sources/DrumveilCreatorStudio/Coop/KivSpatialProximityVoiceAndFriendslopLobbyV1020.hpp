#pragma once
// Spatial proximity voice: one mono clip rendered as the stereo clip a listener hears from a speaker
// elsewhere in the world (distance fade, equal-power pan, wall low-pass, Doppler, short echo), and the
// two-tone test voice; and the simulated four-player voice lobby.
// - Pure static maths in 32-bit floats, in a fixed order of operations: the same arguments give the same
//   bits on every run. No state, no device; the only allocations are the echo ring and the result.
// - Values may come from peers, so nothing here can go wrong on bad ones: every output sample is within
//   -1…1 and never NaN. A sample rate that is not a number from 1 Hz to 768 kHz (beyond, the echo ring would
//   be absurd) gives silence; non-finite samples are heard as 0 and loud ones are limited; an
//   unplaceable speaker (a non-finite position or a NaN hearing radius) is not heard; a non-finite velocity gives
//   no Doppler shift; the echo wetness is limited to 0…1 so its feedback can never grow.

#include "Platform/Core/MathTypes.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One spatialised clip and the values that shaped it.
struct KivSpatialVoiceMixResultV1020 {
    std::vector<float> stereoInterleavedPCM;  // L0, R0, L1, R1, … each within -1…1
    float leftRMS = 0;
    float rightRMS = 0;
    float distanceAttenuation = 0;
    float wallCutoffHz = 0;
    float dopplerPitchRatio = 1;
    float echoEnergy = 0;  // RMS of the echo added, before gain and pan

    bool operator==(const KivSpatialVoiceMixResultV1020&) const = default;
};

struct KivSpatialProximityVoiceDSPV1020 {
    KivSpatialProximityVoiceDSPV1020() = delete;

    // Sample rates outside these give silence: the echo ring is sized from the rate, and the filter's
    // time step is its inverse.
    static constexpr float kMinSampleRate = 1.0f;
    static constexpr float kMaxSampleRate = 768000.0f;
    // Input samples are limited to this magnitude so the filter and echo stay finite.
    static constexpr float kMaxInputMagnitude = 32768.0f;

    // `listenerRight` may have any length; `occludingWalls` below 0 count as 0.
    static KivSpatialVoiceMixResultV1020 spatializeMonoVoice(std::span<const float> monoSamples, float sampleRate,
                                                             plat::float3 listenerPos, plat::float3 listenerRight,
                                                             plat::float3 speakerPos, plat::float3 speakerVel,
                                                             int64_t occludingWalls, float echoWetness,
                                                             float maxHearingRadiusM);
    // 0.55·sin(2πft) + 0.22·sin(2π·2.15ft) for trunc(duration × rate) samples; empty when that count is
    // not a finite number from 0 to 2^31.
    static std::vector<float> generateTestVoiceWave(float frequencyHz, float durationSec, float sampleRate);
};

// ---- Simulated voice lobby ----------------------------------------------------------------------------
// Local only: nothing goes over a network and no audio is captured or played. The lobby is a main-thread
// observable object; every write of a property notifies observers with the property's name.

struct KivProximityVoiceSpeakerV1020 {
    std::string id;
    std::string displayName;
    plat::float3 worldPosition{0.0f};
    plat::float3 worldVelocity{0.0f};
    int64_t occludingWalls = 0;
    bool isMuted = false;
    bool isLocalPlayer = false;
    float voiceActivityLevel = 0;

    KivProximityVoiceSpeakerV1020(std::string id, std::string displayName, plat::float3 worldPosition,
                                  plat::float3 worldVelocity, int64_t occludingWalls, bool isMuted, bool isLocalPlayer,
                                  float voiceActivityLevel);

    bool operator==(const KivProximityVoiceSpeakerV1020&) const = default;
};

class KivFriendslopLobbyControllerV1020 {
public:
    // The room code is `prefix`, "-" and a random number from 1000 to 9999; the speakers are the local
    // player ("p1", named `localName`) and three simulated co-op players.
    KivFriendslopLobbyControllerV1020(std::string_view prefix, std::string localName);

    const std::string& roomCode() const { return roomCode_; }
    bool isProximityVoiceEnabled() const { return isProximityVoiceEnabled_; }
    bool isMicLive() const { return isMicLive_; }
    bool pushToTalkEnabled() const { return pushToTalkEnabled_; }
    const std::vector<KivProximityVoiceSpeakerV1020>& speakers() const { return speakers_; }
    const std::string& connectionBanner() const { return connectionBanner_; }

    void setProximityVoiceEnabled(bool enabled);
    void setMicLive(bool live);
    void setPushToTalkEnabled(bool enabled);

    // A new room number under `prefix`, announced in the banner.
    void regenerateRoomCode(std::string_view prefix);
    // Flips the mute of the first speaker whose id is exactly `speakerID`; no match changes nothing.
    void toggleMute(std::string_view speakerID);
    // Sets every speaker's activity from the time `time` (seconds), one change notification per speaker.
    void pulseSimulatedChatter(float time);
    // A speaker shows as speaking when its level is above 0.2, it is not muted and voice is on.
    bool isSpeaking(const KivProximityVoiceSpeakerV1020& speaker) const;

    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) {
        return changed_.connect(std::move(onChange));
    }

private:
    static std::string newRoomCode(std::string_view prefix);

    std::string roomCode_;
    bool isProximityVoiceEnabled_ = true;
    bool isMicLive_ = true;
    bool pushToTalkEnabled_ = false;
    std::vector<KivProximityVoiceSpeakerV1020> speakers_;
    std::string connectionBanner_ = "4P Drop-In Ready · Spatial Voice ON";
    plat::PropertyChangeCallbacks changed_;
};
