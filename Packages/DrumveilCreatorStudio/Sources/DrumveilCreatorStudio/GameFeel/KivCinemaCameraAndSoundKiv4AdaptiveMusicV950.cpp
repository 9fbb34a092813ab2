// The lens table and the cinematographer's camera maths, then the adaptive music engine that synthesises
// each intensity's loop: the two halves of the header they implement.
#include "DrumveilCreatorStudio/GameFeel/KivCinemaCameraAndSoundKiv4AdaptiveMusicV950.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/FloatMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// `metres` repeats `millimetres` as its own literal rather than being derived from it, so a
// changed focal length has to be edited in both columns.
struct LensRow {
    float millimetres;
    float fStop;
    float metres;
};

// Every lens accessor below reads its value from this one switch. The return after the switch
// gives a value outside the four cases the same row as the 35 mm lens.
LensRow lensRow(KivCinemaLensMMV950 lens) {
    switch (lens) {
        case KivCinemaLensMMV950::wide24mm: return {24.0f, 4.0f, 0.024f};
        case KivCinemaLensMMV950::cinema35mm: return {35.0f, 2.0f, 0.035f};
        case KivCinemaLensMMV950::standard50mm: return {50.0f, 1.4f, 0.05f};
        case KivCinemaLensMMV950::portrait85mm: return {85.0f, 1.2f, 0.085f};
    }
    return {35.0f, 2.0f, 0.035f};
}

}  // namespace

float rawValue(KivCinemaLensMMV950 lens) { return lensRow(lens).millimetres; }
float fStopAperture(KivCinemaLensMMV950 lens) { return lensRow(lens).fStop; }
float focalLengthMeters(KivCinemaLensMMV950 lens) { return lensRow(lens).metres; }

// Twice the angle whose tangent is half the 24 mm gate over the focal length. At 24 mm that is 2 ×
// atan(24 / 48), about 53.1 degrees; at 85 mm it narrows to about 16.1.
float verticalFOVDegrees(KivCinemaLensMMV950 lens) {
    const float mm = rawValue(lens);
    return 2.0f * std::atan(24.0f / (2.0f * mm)) * 180.0f / plat::kPiF;
}

// Exact float comparison works here because the four focal lengths are whole numbers that a float
// holds exactly. Not-a-number equals no preset and gives nothing.
std::optional<KivCinemaLensMMV950> cinemaLensFromRawValue(float millimetres) {
    for (const auto lens : kAllCinemaLensesV950) {
        if (rawValue(lens) == millimetres) return lens;
    }
    return std::nullopt;
}

plat::json cinemaLensToJSON(KivCinemaLensMMV950 lens) { return plat::json(plat::jsonFloat(rawValue(lens))); }

KivCinemaLensMMV950 cinemaLensFromJSON(const plat::json& value) {
    // Any number beyond a float's range fails here, before it is narrowed.
    const double mm = plat::asDouble(value, "lens");
    const auto lens = cinemaLensFromRawValue(plat::asFloat(value, "lens"));
    // The second comparison is made in double because narrowing can round a near miss onto a
    // preset: 35.0000000001 becomes 35 as a float and would otherwise be accepted.
    if (!lens || static_cast<double>(rawValue(*lens)) != mm) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "no lens preset of " + value.dump() + " mm");
    }
    return *lens;
}

float KivVirtualCinematographerV950::circleOfConfusion01(float depthMeters, float focusMeters,
                                                         KivCinemaLensMMV950 lens) {
    const float f = focalLengthMeters(lens);
    const float n = fStopAperture(lens);
    const float d = depthMeters;
    const float s = focusMeters;
    // Aperture diameter is f / n. The floors of 0.15 and 0.25 keep both divisors positive, so the
    // result cannot go below zero and needs only the upper clamp. With the 50 mm lens focused at 5
    // m, a subject at 10 m gives 0.0025 / 1.4 / 4.95 × 0.5 × 180, about 0.032.
    const float c = f * (f / n) / std::max(s - f, 0.15f) * (std::fabs(d - s) / std::max(d, 0.25f)) * 180.0f;
    return std::min(c, 1.0f);
}

namespace {

// Truncation toward zero; not-a-number gives 0 and the result saturates at the 64-bit range.
int64_t truncatedScore(float raw) {
    if (std::isnan(raw)) return 0;
    // The limit is 2^63, which a float holds exactly while the largest 64-bit integer does not fit
    // one. Converting a float at or beyond it would be undefined, so both ends are caught before
    // the cast.
    if (raw >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
    if (raw <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(raw);
}

// The limits are divided by four instead of multiplying first, since signed overflow is undefined
// and could not be detected afterwards.
int64_t saturatingTimesFour(int64_t v) {
    if (v > std::numeric_limits<int64_t>::max() / 4) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min() / 4) return std::numeric_limits<int64_t>::min();
    return v * 4;
}

}  // namespace

// Combines framing, distance, rarity and speed into one score. A still, common subject at the
// centre of the frame and 12 m away scores 1 for framing and 1 for distance, so raw is 280 + 420 =
// 700: broadcast grade, with a payout of 2800.
KivDocumentaryShotScoreV950 KivVirtualCinematographerV950::scoreFootageFrame(plat::float2 subjectScreenUV,
                                                                               float distanceMeters,
                                                                               float subjectRarity01,
                                                                               float actionVelocityMPS) {
    static constexpr plat::float2 kAnchors[] = {
        {0.333f, 0.333f}, {0.667f, 0.333f}, {0.333f, 0.667f}, {0.667f, 0.667f}, {0.5f, 0.5f}};
    float m = std::numeric_limits<float>::infinity();
    // Only the nearest anchor counts: the four crossings of the third lines or the centre of the
    // frame.
    for (const auto& anchor : kAnchors) {
        const float dx = subjectScreenUV.x - anchor.x;
        const float dy = subjectScreenUV.y - anchor.y;
        m = std::min(m, std::sqrt(dx * dx + dy * dy));
    }
    KivDocumentaryShotScoreV950 score;
    // Falls linearly from 1 on an anchor to 0 at a distance of 1 / 2.4, about 0.417 of the
    // normalised frame.
    score.compositionScore01 = std::clamp(1.0f - 2.4f * m, 0.0f, 1.0f);
    // Best at 12 m. The floor of 0.1 is reached 40.5 m away from that, at 52.5 m, so a distant
    // subject still earns something.
    score.proximityScore01 = std::clamp(1.0f - std::fabs(distanceMeters - 12.0f) / 45.0f, 0.1f, 1.0f);
    // Both branches meet at 3.5 for a rarity of 1. Higher rarities stay there and negative ones
    // count as 0, giving a multiplier of 1.
    score.rarityMultiplier = subjectRarity01 >= 1.0f ? 3.5f : 1.0f + 2.5f * std::max(subjectRarity01, 0.0f);
    // The speed bonus stops growing at 20 m/s, where 0.06 × 20 reaches 1.2 and the factor is 2.2.
    const float raw = (1.0f + std::min(0.06f * actionVelocityMPS, 1.2f)) * score.rarityMultiplier *
                      (280.0f * score.proximityScore01 + 420.0f * score.compositionScore01);
    score.totalViralScore = truncatedScore(raw);
    score.estimatedPayoutUSD = saturatingTimesFour(score.totalViralScore);
    score.verdict = score.totalViralScore >= 1200  ? "PULITZER / VIRAL FRONT-PAGE SHOT!"
                    : score.totalViralScore >= 700 ? "BROADCAST GRADE FOOTAGE"
                                                   : "B-ROLL COVERAGE";
    return score;
}

KivNPCEyeGazeStateV950 KivVirtualCinematographerV950::evaluateNPCEyeGaze(plat::float3 npcHeadPos,
                                                                         plat::float2 npcForwardXZ,
                                                                         plat::float3 playerEyePos, float timeSec,
                                                                         float stress01) {
    constexpr float pi = plat::kPiF;
    constexpr float twoPi = 6.283185f;
    const plat::float3 d = playerEyePos - npcHeadPos;
    // Both headings are measured from the -z axis towards +x, so their difference is the turn
    // relative to the head; `npcForwardXZ.y` holds the z component. The difference can reach a
    // full turn either way, hence the wrap into half a turn before clamping. Facing (0, -1) with
    // the player due +x gives about 1.57, later clamped to 0.55.
    float yaw = std::atan2(d.x, -d.z) - std::atan2(npcForwardXZ.x, -npcForwardXZ.y);
    while (yaw > pi) yaw -= twoPi;
    while (yaw < -pi) yaw += twoPi;

    KivNPCEyeGazeStateV950 gaze;
    const float p = std::fmod(timeSec, 3.8f);
    // The lids move only in the last 0.18 s of each 3.8 s cycle, along half a sine: open at 3.62,
    // fully closed at 3.71 and open again as the cycle wraps, so there is no jump.
    gaze.blinkClosed01 = p > 3.62f ? std::sin((p - 3.62f) / 0.18f * pi) : 0.0f;
    const float dart = stress01 > 0.55f ? stress01 * std::sin(5.2f * timeSec) * 0.24f : 0.0f;
    // The dart is added after the clamp, so a stressed character's eyes can pass the 0.55 limit,
    // by up to 0.24 at a stress of 1.
    gaze.eyeYawRad = std::clamp(yaw, -0.55f, 0.55f) + dart;
    gaze.suspiciousDartOffsetRad = dart;
    gaze.eyePitchRad = std::clamp(std::atan2(d.y, std::max(std::hypot(d.x, d.z), 0.01f)), -0.35f, 0.35f);
    return gaze;
}

// ---- Adaptive music ---------------------------------------------------------------------------------

namespace {

struct MusicStateRow {
    double bpm;
    bool brightKey;
};

// Tempo and key family per state, in declaration order.
constexpr std::array<MusicStateRow, 6> kMusicStates = {{
    {88.0, false},   // ambientExploration
    {78.0, true},    // coastalSerene
    {108.0, false},  // tensionPulse
    {128.0, false},  // combatDrive
    {138.0, false},  // heroicBossBrass
    {104.0, true},   // victoryResolve
}};

// Stem gains: rows pad, bass, percussion, lead; columns the states in declaration order.
constexpr std::array<std::array<float, 6>, 4> kStemGains = {{
    {0.48f, 0.42f, 0.52f, 0.64f, 0.78f, 0.68f},
    {0.24f, 0.14f, 0.78f, 0.92f, 1.0f, 0.42f},
    {0.08f, 0.0f, 0.48f, 0.95f, 1.0f, 0.35f},
    {0.14f, 0.18f, 0.30f, 0.78f, 1.0f, 0.75f},
}};

// Frequencies in hertz. `f1` is the highest of the three in both families; the lead plays it
// doubled and quadrupled, while the bass plays half of `f2`.
struct KeyFamily {
    float f1;  // root
    float f2;  // lower voice
    float f3;  // middle voice
};
constexpr KeyFamily kBrightKey{261.63f, 174.61f, 220.0f};
constexpr KeyFamily kLowKey{220.0f, 146.83f, 174.61f};

std::size_t stateIndex(KivMusicIntensityStateV950 state) { return kMusicIntensityStateTextV950.indexOf(state); }

// The fractional part of a non-negative x below 2^31; a truncating conversion, so the loop vectorises.
float fract(float x) { return x - static_cast<float>(static_cast<int32_t>(x)); }

float clampSample(float v) { return v < -0.95f ? -0.95f : (v > 0.95f ? 0.95f : v); }

}  // namespace

KivSoundKiv4AdaptiveMusicEngineV950& KivSoundKiv4AdaptiveMusicEngineV950::shared() {
    // Allocated once and never deleted, so no destructor runs at exit while another thread may
    // still be using the engine.
    static auto* const engine = new KivSoundKiv4AdaptiveMusicEngineV950(plat::AudioOutput::shared().mixer());
    return *engine;
}

KivSoundKiv4AdaptiveMusicEngineV950::KivSoundKiv4AdaptiveMusicEngineV950(plat::AudioMixer& mixer) : mixer_(mixer) {}

double KivSoundKiv4AdaptiveMusicEngineV950::targetBPM(KivMusicIntensityStateV950 state) {
    return kMusicStates[stateIndex(state)].bpm;
}

KivMusicStemGainsV950 KivSoundKiv4AdaptiveMusicEngineV950::stemGains(KivMusicIntensityStateV950 state) {
    const std::size_t i = stateIndex(state);
    return {kStemGains[0][i], kStemGains[1][i], kStemGains[2][i], kStemGains[3][i]};
}

void KivSoundKiv4AdaptiveMusicEngineV950::setIntensity(KivMusicIntensityStateV950 state) {
    std::lock_guard guard(lock_);
    currentState_ = state;
    // The one-argument `targetBPM` reads only the constant table. Calling the member overload here
    // would lock `lock_` a second time, which a plain mutex does not allow.
    targetBPM_ = targetBPM(state);
}

double KivSoundKiv4AdaptiveMusicEngineV950::targetBPM() const {
    std::lock_guard guard(lock_);
    return targetBPM_;
}

KivMusicIntensityStateV950 KivSoundKiv4AdaptiveMusicEngineV950::currentState() const {
    std::lock_guard guard(lock_);
    return currentState_;
}

const plat::AudioPlayerNode* KivSoundKiv4AdaptiveMusicEngineV950::playerNode() const {
    std::lock_guard guard(audioLock_);
    // The pointer remains valid after the lock is released because the node is created once and
    // not replaced during the engine's life.
    return playerNode_.get();
}

KivMusicStemBufferV950 KivSoundKiv4AdaptiveMusicEngineV950::synthesizeStemBuffer(KivMusicIntensityStateV950 state,
                                                                                  double durationSec, double sampleRate) {
    setIntensity(state);
    const double bpm = targetBPM();
    const float b = static_cast<float>(bpm / 60.0);

    // The length is worked out and bounded in double, so the conversion to an integer happens only
    // for values known to fit. The 4-second loop at 44100 Hz gives 176400 frames.
    const double wanted = durationSec * sampleRate;
    const bool valid = std::isfinite(wanted) && std::isfinite(sampleRate) && sampleRate > 0.0 && durationSec > 0.0;
    int64_t frames = 1024;
    if (valid && wanted > 1024.0) {
        frames = wanted >= static_cast<double>(kMaxSynthesisFrames) ? kMaxSynthesisFrames : static_cast<int64_t>(wanted);
    }
    const auto count = static_cast<std::size_t>(frames);

    const KivMusicStemGainsV950 gains = stemGains(state);
    const KeyFamily& key = kMusicStates[stateIndex(state)].brightKey ? kBrightKey : kLowKey;
    KivMusicStemBufferV950 out;
    out.samplesL.assign(count, 0.0f);
    out.samplesR.assign(count, 0.0f);

    double sum = 0.0;
    // Invalid requests skip synthesis altogether, which also keeps a zero rate out of the division
    // below; the buffers keep their zeros and the level is 0.
    if (valid) {
        // sinF and expF rather than libm: the same loop, bit for bit, on every machine, and faster.
        constexpr float twoPi = 6.283185f;
        const float rate = static_cast<float>(sampleRate);
        const float f1 = key.f1;
        const float f2 = key.f2;
        const float f3 = key.f3;
        float* const samplesL = out.samplesL.data();
        float* const samplesR = out.samplesR.data();
        for (std::size_t n = 0; n < count; ++n) {
            const float t = static_cast<float>(n) / rate;
            const float p = t * b;
            // `p` counts beats, `q` is the position within the beat and `h` within the half beat.
            // At 108 bpm, one second in, p is 1.8, q is 0.8 and h is 0.6.
            const float q = fract(p);
            const float h = fract(2.0f * p);

            // Each of the three voices is detuned by 0.2 or 0.3 % in just one channel, so left and
            // right drift apart and the pad sounds wide. Bass, kick and lead are identical in
            // both.
            const float padL = 0.45f * plat::sinF(twoPi * f2 * t) + 0.30f * plat::sinF(twoPi * f3 * t) +
                               0.25f * plat::sinF(1.003f * twoPi * f1 * t);
            const float padR = 0.45f * plat::sinF(0.998f * twoPi * f2 * t) + 0.30f * plat::sinF(1.002f * twoPi * f3 * t) +
                               0.25f * plat::sinF(twoPi * f1 * t);
            // An octave below `f2`, with the envelope restarting every half beat; by the end of
            // each it has decayed to about 1 %.
            const float bass = gains.bass * 0.55f * plat::expF(-4.5f * h) * plat::sinF(twoPi * (f2 / 2.0f) * t);
            // The phase runs on `q`, which is in beats and not seconds, so the kick's pitch rises
            // with the tempo. The inner exponential makes it start high and settle at 55 cycles
            // per beat.
            const float kick = gains.perc * 0.5f * plat::expF(-9.0f * q) * plat::sinF(twoPi * q * (55.0f + 95.0f * plat::expF(-24.0f * q)));
            // The last factor swells between 0.24 and 1 about every 2.9 s, independent of the
            // tempo.
            const float lead = gains.lead * 0.46f * (plat::sinF(twoPi * 2.0f * f1 * t) + 0.42f * plat::sinF(twoPi * 4.0f * f1 * t)) *
                               (0.62f + 0.38f * plat::sinF(2.2f * t));

            samplesL[n] = clampSample(0.55f * (gains.pad * padL + bass + kick + lead));
            samplesR[n] = clampSample(0.55f * (gains.pad * padR + bass + kick + lead));
        }
        // The level in sample order, apart from the synthesis loop so that loop can vectorise.
        for (std::size_t n = 0; n < count; ++n) {
            const double left = out.samplesL[n];
            const double right = out.samplesR[n];
            // Averages the power of the two channels: 0.6 on the left and silence on the right add
            // 0.18. Summing in double keeps quiet samples from being lost against a large total.
            sum += (left * left + right * right) / 2.0;
        }
    }

    // `count` is at least 1024, so the mean never divides by zero.
    out.snapshot = KivAdaptiveMusicMixSnapshotV950{
        state,     targetBPM(), gains.pad, gains.bass, gains.perc, gains.lead, sampleRate,
        static_cast<float>(std::sqrt(sum / static_cast<double>(count))),
    };
    return out;
}

void KivSoundKiv4AdaptiveMusicEngineV950::startAdaptiveScore(KivMusicIntensityStateV950 state, bool dryRun) {
    setIntensity(state);
    if (dryRun) return;  // whatever is playing keeps playing

    KivMusicStemBufferV950 loop = synthesizeStemBuffer(state, kLoopSeconds, kLoopSampleRate);
    const plat::AudioFormat format{kLoopSampleRate, 2};
    const auto frames = static_cast<uint32_t>(loop.samplesL.size());
    std::shared_ptr<plat::PcmBuffer> buffer = plat::PcmBuffer::make(format, frames);
    // The player has not been touched yet, so a loop already playing carries on when no buffer can
    // be made.
    if (!buffer) return;
    buffer->setFrameLength(frames);
    std::copy(loop.samplesL.begin(), loop.samplesL.end(), buffer->channelData(0));
    std::copy(loop.samplesR.begin(), loop.samplesR.end(), buffer->channelData(1));

    // Taken only after synthesis and copying, so callers of `playerNode()` do not wait while a
    // loop is computed.
    std::lock_guard guard(audioLock_);
    if (!playerNode_) playerNode_ = mixer_.makePlayerNode(format);
    // The output is always running; a node that found no room in the mixer stays silent, and a score
    // it refuses is not playing.
    playerNode_->stop();
    if (!playerNode_->scheduleBuffer(std::move(buffer), /*loops=*/true)) {
        // The previous loop was stopped just above, so after a refusal nothing is playing and the
        // flag must be cleared.
        isPlaying_.store(false);
        plat::noteFailure("kiv.adaptiveMusic", playerNode_->isAttached() ? "the score was refused by its player"
                                                                         : "the score has no player: the mixer is full");
        return;
    }
    playerNode_->setVolume(kLoopVolume);
    playerNode_->play();
    isPlaying_.store(true);
}
