/*
 * Turns a mono clip into the stereo a listener would hear from a placed speaker, and drives a
 * make-believe voice lobby. The rendering works out direction, gains, pitch ratio and wall cut-off
 * once per clip, then runs each sample through resampling, low-pass, echo and gain in that order.
 * Filter and echo memory are local to the call, so consecutive clips share nothing. The lobby
 * keeps its speakers in one list: the chatter pulse writes their activity levels, and the speaking
 * test reads them along with the mute and voice switches.
 */
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace {

// The voice maths takes π and 2π at these single-precision values on every peer.
constexpr float kPi = 3.1415926f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kTwoPi = 6.283185f;

bool isFinite(plat::float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Written out so the order of operations is ours, not the vector library's.
float dotOf(plat::float3 a, plat::float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Can be infinite for a finite vector: a component of 1e20 squares past the float range. Callers
// that need a usable distance must test the result too.
float lengthOf(plat::float3 v) { return std::sqrt(dotOf(v, v)); }

// The finite test has to come first, since std::clamp hands a NaN straight back. Infinities become
// 0 as well, not the limit.
float safeSample(float x) {
    using DSP = KivSpatialProximityVoiceDSPV1020;
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -DSP::kMaxInputMagnitude, DSP::kMaxInputMagnitude);
}

// `u` points from listener to speaker, so a positive dot product means moving away and a lower
// pitch. Receding at 10 gives 343 / 385 ≈ 0.89, approaching at 10 gives 343 / 301 ≈ 1.14. A zero
// `u` gives exactly 1.
float dopplerRatio(plat::float3 speakerVel, plat::float3 u) {
    if (!isFinite(speakerVel)) return 1.0f;
    const float v = 343.0f + 4.2f * dotOf(speakerVel, u);
    // A speaker too far away to place has no direction to move along.
    if (std::isnan(v)) return 1.0f;
    // Speeds below 120, zero and negatives included, skip the division, which would otherwise blow
    // up or flip the sign. The cap already holds from about 248.6 down, so there is no jump at
    // 120.
    const float ratio = v >= 120.0f ? std::min(343.0f / v, 1.38f) : 1.38f;
    return std::max(ratio, 0.65f);
}

// 0, 1 and 2 walls give 11000, 3520 and about 1126 Hz; a third would give 360 and is raised to
// 480. Clamping the count also bounds the loop for huge values.
float wallCutoff(int64_t walls) {
    // From the third wall on the cut-off is already at its 480 Hz floor.
    const int64_t w = std::clamp<int64_t>(walls, 0, 4);
    float power = 1.0f;
    for (int64_t k = 0; k < w; ++k) power *= 0.32f;
    return std::max(11000.0f * power, 480.0f);
}

}  // namespace

KivSpatialVoiceMixResultV1020 KivSpatialProximityVoiceDSPV1020::spatializeMonoVoice(
    std::span<const float> monoSamples, float sampleRate, plat::float3 listenerPos, plat::float3 listenerRight,
    plat::float3 speakerPos, plat::float3 speakerVel, int64_t occludingWalls, float echoWetness,
    float maxHearingRadiusM) {
    KivSpatialVoiceMixResultV1020 out;
    const size_t n = monoSamples.size();
    // Filled with zeros before any check, so an early return still yields silence of the full
    // stereo length, with attenuation, cut-off and pitch ratio already reported.
    out.stereoInterleavedPCM.assign(2 * n, 0.0f);

    // A speaker whose distance overflows is as unplaceable as one at a non-finite position.
    const plat::float3 offset = speakerPos - listenerPos;
    const bool placeable = isFinite(offset) && std::isfinite(lengthOf(offset)) && !std::isnan(maxHearingRadiusM);
    // The 0.35 floor prevents a division by zero when both stand on one spot. Closer than that,
    // `u` is shorter than a unit vector, so the pan eases to the centre: 0.07 to the right gives p
    // = 0.2, not 1.
    const float d = placeable ? std::max(lengthOf(offset), 0.35f) : 0.35f;
    const plat::float3 u = placeable ? offset / d : plat::float3(0.0f);
    const plat::float3 rightUnit = listenerRight / lengthOf(listenerRight);
    const float p = dotOf(u, rightUnit);
    // Not a number (a zero-length right vector) pans hard right, as p ≥ 1 does.
    const float theta = p < 1.0f ? (std::max(p, -1.0f) + 1.0f) * 0.25f * kPi : kHalfPi;
    // Equal-power pan: p of -1, 0 and 1 gives angles 0, π/4 and π/2, so left only, about 0.707 on
    // both sides, and right only. The squares of the gains add up to 1.
    const float leftGain = std::cos(theta);
    const float rightGain = std::sin(theta);

    out.dopplerPitchRatio = dopplerRatio(speakerVel, u);
    // Full level until 4.5 inside the hearing radius, then a straight line to 0 at the edge. With
    // radius 12 and d = 10 the fade is 2 / 4.5 ≈ 0.44, and the distance law multiplies it by 1 /
    // 15.
    const float fade = placeable ? std::clamp((maxHearingRadiusM - d) / 4.5f, 0.0f, 1.0f) : 0.0f;
    out.distanceAttenuation = 1.0f / (1.0f + 0.14f * (d * d)) * fade;
    out.wallCutoffHz = wallCutoff(occludingWalls);

    // Written as a negated range so that a NaN rate fails too. An empty clip must leave here,
    // because `n - 1` below would wrap around.
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate) || n == 0) return out;

    const float wetness = std::isnan(echoWetness) ? 0.0f : std::clamp(echoWetness, 0.0f, 1.0f);
    // The echo delay is 58 ms, 2784 slots at 48000 Hz. Very low rates truncate to 0, and the
    // minimum of 1 keeps the ring index and its modulo valid.
    const auto ringSize = static_cast<size_t>(std::max(std::trunc(sampleRate * 0.058f), 1.0f));
    std::vector<float> ring(ringSize, 0.0f);
    size_t j = 0;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (kTwoPi * out.wallCutoffHz);
    // One-pole low-pass coefficient, between 0 and 1; smaller means duller. At 48000 Hz it is
    // about 0.59 with no walls and 0.059 at the 480 Hz floor.
    const float alpha = dt / (dt + rc);
    const float ratio = out.dopplerPitchRatio;
    const float g = out.distanceAttenuation;
    const float gl = g * leftGain;
    const float gr = g * rightGain;
    const auto last = static_cast<int64_t>(n - 1);
    float lowPassed = 0.0f;
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    float sumEcho = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        // The read position is computed from `i`, not accumulated, so rounding does not build up.
        // With ratio 1.25, frame 3 reads at 3.75: a quarter of sample 3 and three quarters of
        // sample 4. Above 1 the clip runs out early and its last sample is held; below 1 its tail
        // is not reached.
        const float q = ratio * static_cast<float>(i);
        const int64_t k = std::clamp<int64_t>(static_cast<int64_t>(q), 0, last);
        const int64_t k2 = std::min<int64_t>(k + 1, last);
        const float phi = q - static_cast<float>(k);
        const float s = (1.0f - phi) * safeSample(monoSamples[static_cast<size_t>(k)]) +
                        phi * safeSample(monoSamples[static_cast<size_t>(k2)]);
        lowPassed = lowPassed + alpha * (s - lowPassed);
        // The slot must be read before it is overwritten: it holds the value from one full ring
        // ago. Each further repeat shrinks by 0.35 times the wetness, so at wetness 0.5 the echoes
        // are 0.5, then 0.0875 of the sound.
        const float e = wetness * ring[j];
        ring[j] = lowPassed + 0.35f * e;
        const float y = lowPassed + e;
        const float left = std::clamp(gl * y, -1.0f, 1.0f);
        const float right = std::clamp(gr * y, -1.0f, 1.0f);
        out.stereoInterleavedPCM[2 * i] = left;
        out.stereoInterleavedPCM[2 * i + 1] = right;
        // Sums the limited output, so neither channel's RMS reflects level lost to clipping.
        sumLeft += left * left;
        sumRight += right * right;
        sumEcho += e * e;
        j = (j + 1) % ringSize;
    }
    const auto frames = static_cast<float>(n);
    out.leftRMS = std::sqrt(sumLeft / frames);
    out.rightRMS = std::sqrt(sumRight / frames);
    out.echoEnergy = std::sqrt(sumEcho / frames);
    return out;
}

std::vector<float> KivSpatialProximityVoiceDSPV1020::generateTestVoiceWave(float frequencyHz, float durationSec,
                                                                           float sampleRate) {
    const float count = std::trunc(durationSec * sampleRate);
    // Rejects NaN, negative and oversized counts before the cast, since converting an out-of-range
    // float to an integer is undefined. A zero rate gives an empty wave, so the division below
    // never runs with it.
    if (!(count >= 0.0f && count < 2147483648.0f)) return {};
    std::vector<float> wave(static_cast<size_t>(count));
    for (size_t i = 0; i < wave.size(); ++i) {
        const float t = static_cast<float>(i) / sampleRate;
        wave[i] = 0.55f * std::sin(kTwoPi * frequencyHz * t) + 0.22f * std::sin(kTwoPi * 2.15f * frequencyHz * t);
    }
    return wave;
}

// ---- Simulated voice lobby ----------------------------------------------------------------------------

KivProximityVoiceSpeakerV1020::KivProximityVoiceSpeakerV1020(std::string id_, std::string displayName_,
                                                             plat::float3 worldPosition_, plat::float3 worldVelocity_,
                                                             int64_t occludingWalls_, bool isMuted_,
                                                             bool isLocalPlayer_, float voiceActivityLevel_)
    : id(std::move(id_)),
      displayName(std::move(displayName_)),
      worldPosition(worldPosition_),
      worldVelocity(worldVelocity_),
      occludingWalls(occludingWalls_),
      isMuted(isMuted_),
      isLocalPlayer(isLocalPlayer_),
      voiceActivityLevel(voiceActivityLevel_) {}

// The order of the list matters: a speaker's index sets the rhythm of its simulated chatter.
KivFriendslopLobbyControllerV1020::KivFriendslopLobbyControllerV1020(std::string_view prefix, std::string localName)
    : roomCode_(newRoomCode(prefix)) {
    const plat::float3 still{0.0f};
    speakers_ = {
        {"p1", std::move(localName), {0.0f, 1.4f, 0.0f}, still, 0, false, true, 0.18f},
        {"p2", "Vav (Co-Op)", {-2.4f, 1.4f, -1.2f}, still, 0, false, false, 0.42f},
        {"p3", "Dozu (Co-Op)", {3.1f, 1.4f, -2.5f}, still, 0, false, false, 0.12f},
        {"p4", "Duz (Winch)", {0.5f, 4.2f, -5.0f}, still, 1, false, false, 0.3f},
    };
}

std::string KivFriendslopLobbyControllerV1020::newRoomCode(std::string_view prefix) {
    std::random_device source;
    // Both bounds are inclusive, so adding 1000 always gives four digits.
    std::uniform_int_distribution<int> below9000(0, 8999);
    return std::string(prefix) + "-" + std::to_string(1000 + below9000(source));
}

// Stored activity levels stay as they were until the next pulse; `isSpeaking` checks this switch
// itself, so indicators go off at once.
void KivFriendslopLobbyControllerV1020::setProximityVoiceEnabled(bool enabled) {
    isProximityVoiceEnabled_ = enabled;
    changed_.emit("isProximityVoiceEnabled");
}

// Reaches the local speaker's level only at the next `pulseSimulatedChatter`.
void KivFriendslopLobbyControllerV1020::setMicLive(bool live) {
    isMicLive_ = live;
    changed_.emit("isMicLive");
}

void KivFriendslopLobbyControllerV1020::setPushToTalkEnabled(bool enabled) {
    pushToTalkEnabled_ = enabled;
    changed_.emit("pushToTalkEnabled");
}

void KivFriendslopLobbyControllerV1020::regenerateRoomCode(std::string_view prefix) {
    roomCode_ = newRoomCode(prefix);
    // Sent before the banner is rewritten, so an observer reacting to this name still reads the
    // previous banner.
    changed_.emit("roomCode");
    connectionBanner_ = "New 4P Room " + roomCode_ + " Open!";
    changed_.emit("connectionBanner");
}

void KivFriendslopLobbyControllerV1020::toggleMute(std::string_view speakerID) {
    const auto it = std::find_if(speakers_.begin(), speakers_.end(), [&](const auto& s) { return s.id == speakerID; });
    if (it == speakers_.end()) return;
    it->isMuted = !it->isMuted;
    changed_.emit("speakers");
}

void KivFriendslopLobbyControllerV1020::pulseSimulatedChatter(float time) {
    if (speakers_.empty()) return;
    // Ranges from 0.18 to 0.43, so an open mic hovers around or above the 0.2 speaking threshold.
    const float localLevel = std::fabs(std::sin(3.1f * time)) * 0.25f + 0.18f;
    for (size_t i = 0; i < speakers_.size(); ++i) {
        auto& speaker = speakers_[i];
        float level = 0.0f;
        if (speaker.isMuted || !isProximityVoiceEnabled_) {
            level = 0.0f;
        } else if (speaker.isLocalPlayer) {
            level = isMicLive_ ? localLevel : 0.0f;
        } else {
            const auto index = static_cast<float>(i);
            // Index shifts both phase and speed (2.5, 3.2 and 3.9 for indexes 1 to 3), which keeps
            // the simulated players from talking in step.
            const float s = std::sin(index * 2.1f + time * (index * 0.7f + 1.8f));
            // Only the top of the wave counts as speech: s = 0.8 gives 0.525, while anything up to
            // 0.55 idles at 0.04. The speaking threshold is passed from about s = 0.645.
            level = s > 0.55f ? (s - 0.55f) * 2.1f : 0.04f;
        }
        speaker.voiceActivityLevel = level;
        changed_.emit("speakers");
    }
}

// Mute and the voice switch are tested here as well because the stored level may predate them.
bool KivFriendslopLobbyControllerV1020::isSpeaking(const KivProximityVoiceSpeakerV1020& speaker) const {
    return speaker.voiceActivityLevel > 0.2f && !speaker.isMuted && isProximityVoiceEnabled_;
}
