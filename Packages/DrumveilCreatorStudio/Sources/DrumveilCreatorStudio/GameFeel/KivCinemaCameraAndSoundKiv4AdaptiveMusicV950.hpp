#pragma once
// Cinema lens presets, the music intensity states, the stateless camera maths of the cinematographer and
// the adaptive music engine.
// - Everything but the music engine is a pure value or a pure function: no state, no threads, never fails
//   on finite input.
// - Maths is done in 32-bit floats in the written order of operations so results match across machines.
// - The music engine is process-wide and never released. It synthesises each loop on the calling thread and
//   hands it to a player node of the shared audio output, whose audio thread only reads finished buffers.
//   Failures are silent: no audio device means the loop plays to silence.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include "Platform/Audio/AudioMixer.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

// Prime-lens presets; each case's value is its focal length in millimetres.
enum class KivCinemaLensMMV950 { wide24mm, cinema35mm, standard50mm, portrait85mm };

inline constexpr std::array<KivCinemaLensMMV950, 4> kAllCinemaLensesV950 = {
    KivCinemaLensMMV950::wide24mm, KivCinemaLensMMV950::cinema35mm, KivCinemaLensMMV950::standard50mm,
    KivCinemaLensMMV950::portrait85mm};

// Focal length in millimetres.
float rawValue(KivCinemaLensMMV950 lens);
// The preset of exactly 24, 35, 50 or 85 mm; nothing for any other value.
std::optional<KivCinemaLensMMV950> cinemaLensFromRawValue(float millimetres);
float fStopAperture(KivCinemaLensMMV950 lens);
// Focal length in metres, as the blur formula takes it.
float focalLengthMeters(KivCinemaLensMMV950 lens);
// Vertical angle of view in degrees for a 24 mm-high film gate.
float verticalFOVDegrees(KivCinemaLensMMV950 lens);

// JSON form: the focal length as a number; reading refuses any number that names no preset.
plat::json cinemaLensToJSON(KivCinemaLensMMV950 lens);
KivCinemaLensMMV950 cinemaLensFromJSON(const plat::json& value);

// The music's intensity states; each text equals its case name.
enum class KivMusicIntensityStateV950 {
    ambientExploration,
    coastalSerene,
    tensionPulse,
    combatDrive,
    heroicBossBrass,
    victoryResolve,
};

inline constexpr auto kMusicIntensityStateTextV950 = plat::makeEnumTextTable<KivMusicIntensityStateV950>(
    std::pair{KivMusicIntensityStateV950::ambientExploration, std::string_view("ambientExploration")},
    std::pair{KivMusicIntensityStateV950::coastalSerene, std::string_view("coastalSerene")},
    std::pair{KivMusicIntensityStateV950::tensionPulse, std::string_view("tensionPulse")},
    std::pair{KivMusicIntensityStateV950::combatDrive, std::string_view("combatDrive")},
    std::pair{KivMusicIntensityStateV950::heroicBossBrass, std::string_view("heroicBossBrass")},
    std::pair{KivMusicIntensityStateV950::victoryResolve, std::string_view("victoryResolve")});

// Where a non-player character's eyes point and how far its lids are closed.
struct KivNPCEyeGazeStateV950 {
    float eyeYawRad = 0;                // horizontal, relative to the head
    float eyePitchRad = 0;              // vertical, positive up
    float blinkClosed01 = 0;            // 0 open, 1 closed
    float suspiciousDartOffsetRad = 0;  // the stress dart already contained in eyeYawRad

    bool operator==(const KivNPCEyeGazeStateV950&) const = default;
};

// A documentary-style score of one framed subject.
struct KivDocumentaryShotScoreV950 {
    float compositionScore01 = 0;
    float proximityScore01 = 0;
    float rarityMultiplier = 0;
    int64_t totalViralScore = 0;
    int64_t estimatedPayoutUSD = 0;
    std::string verdict;

    static constexpr auto jsonFields() {
        using R = KivDocumentaryShotScoreV950;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("compositionScore01", &R::compositionScore01),
                                plat::field("proximityScore01", &R::proximityScore01),
                                plat::field("rarityMultiplier", &R::rarityMultiplier),
                                plat::field("totalViralScore", &R::totalViralScore),
                                plat::field("estimatedPayoutUSD", &R::estimatedPayoutUSD),
                                plat::field("verdict", &R::verdict));
    }

    // JSON with the field names as keys in declared order; reading requires all six keys.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivDocumentaryShotScoreV950 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivDocumentaryShotScoreV950>(object);
    }

    bool operator==(const KivDocumentaryShotScoreV950&) const = default;
};

// Stateless camera maths; pure functions that never fail on finite input.
struct KivVirtualCinematographerV950 {
    KivVirtualCinematographerV950() = delete;

    // Normalised depth-of-field blur in [0, 1].
    static float circleOfConfusion01(float depthMeters, float focusMeters, KivCinemaLensMMV950 lens);
    static KivDocumentaryShotScoreV950 scoreFootageFrame(plat::float2 subjectScreenUV, float distanceMeters,
                                                         float subjectRarity01, float actionVelocityMPS);
    // `npcForwardXZ` is the head's facing in the ground plane as (x, z).
    static KivNPCEyeGazeStateV950 evaluateNPCEyeGaze(plat::float3 npcHeadPos, plat::float2 npcForwardXZ,
                                                     plat::float3 playerEyePos, float timeSec, float stress01);
};

// ---- Adaptive music ---------------------------------------------------------------------------------

// One synthesised buffer: what was asked for and how loud it came out.
struct KivAdaptiveMusicMixSnapshotV950 {
    KivMusicIntensityStateV950 state = KivMusicIntensityStateV950::ambientExploration;
    double bpm = 0;               // the engine's target tempo when the buffer was finished
    float padGain = 0;
    float pulseBassGain = 0;
    float percussionGain = 0;
    float leadBrassGain = 0;
    double sampleRateHz = 0;      // the rate asked for
    float synthesizedPeakRMS = 0;  // root-mean-square of the whole buffer over both channels (not a peak)

    bool operator==(const KivAdaptiveMusicMixSnapshotV950&) const = default;
};

struct KivMusicStemGainsV950 {
    float pad = 0;
    float bass = 0;
    float perc = 0;
    float lead = 0;

    bool operator==(const KivMusicStemGainsV950&) const = default;
};

struct KivMusicStemBufferV950 {
    std::vector<float> samplesL;
    std::vector<float> samplesR;
    KivAdaptiveMusicMixSnapshotV950 snapshot;
};

// The four-stem procedural score: a stereo pad, a pulsing bass, a kick and a lead, looped without end.
class KivSoundKiv4AdaptiveMusicEngineV950 {
public:
    static constexpr double kLoopSeconds = 4.0;
    static constexpr double kLoopSampleRate = 44100.0;
    static constexpr float kLoopVolume = 0.24f;
    // Longest buffer synthesised, in frames: what a PCM buffer can hold.
    static constexpr int64_t kMaxSynthesisFrames = plat::PcmBuffer::kMaxFrameCapacity;

    // Plays through the process-wide audio output; made on first use, never released.
    static KivSoundKiv4AdaptiveMusicEngineV950& shared();
    // Plays through `mixer`, which must outlive the engine.
    explicit KivSoundKiv4AdaptiveMusicEngineV950(plat::AudioMixer& mixer);
    KivSoundKiv4AdaptiveMusicEngineV950(const KivSoundKiv4AdaptiveMusicEngineV950&) = delete;
    KivSoundKiv4AdaptiveMusicEngineV950& operator=(const KivSoundKiv4AdaptiveMusicEngineV950&) = delete;

    static double targetBPM(KivMusicIntensityStateV950 state);
    static KivMusicStemGainsV950 stemGains(KivMusicIntensityStateV950 state);

    // Under the lock: the state and its tempo.
    void setIntensity(KivMusicIntensityStateV950 state);

    // Sets the intensity, then synthesises max(1024, duration × rate truncated) frames per channel. A
    // duration or rate that is not finite and positive gives 1024 silent frames; more than
    // kMaxSynthesisFrames gives kMaxSynthesisFrames.
    KivMusicStemBufferV950 synthesizeStemBuffer(KivMusicIntensityStateV950 state, double durationSec, double sampleRate);

    // Sets the intensity; unless a dry run, synthesises the state's 4-second loop and plays it on endless
    // repeat at volume 0.24 from its start, replacing the loop that was playing. A dry run leaves what is
    // playing untouched.
    void startAdaptiveScore(KivMusicIntensityStateV950 state, bool dryRun);

    double targetBPM() const;
    KivMusicIntensityStateV950 currentState() const;
    // True once a loop has been started; never cleared.
    bool isPlaying() const { return isPlaying_.load(); }
    // The player node, made on the first real start; none before.
    const plat::AudioPlayerNode* playerNode() const;

private:
    plat::AudioMixer& mixer_;
    mutable std::mutex lock_;  // the state and its tempo
    KivMusicIntensityStateV950 currentState_ = KivMusicIntensityStateV950::ambientExploration;
    double targetBPM_ = 92.0;
    std::atomic<bool> isPlaying_{false};

    mutable std::mutex audioLock_;  // the player and what it plays
    std::unique_ptr<plat::AudioPlayerNode> playerNode_;
};
