/*
 * Packs replay clips into bytes and back, derives a daily challenge from a date's hash, and plays
 * weapon haptics. A clip's writer and reader mirror each other field by field, so a layout change
 * must be made in both. The daily record flows from instant to UTC date text to hash, and each
 * varying value is taken from that one hash, so equal dates give equal records. Haptic requests go
 * through a signature table to a replaceable device, and accepted events enter a bounded history.
 */
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"

#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Services/GameCenter.hpp"
#include "Platform/Core/Fnv1a.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <array>
#include <cmath>

namespace {

// Rounds half away from zero in 32-bit floats and clamps into the integer's range.
template <typename Int>
Int quantise(float scaled) {
    // Not-a-number fails both range tests below and would reach the cast, which is undefined for
    // it; infinities are caught by the range tests.
    if (std::isnan(scaled)) return 0;
    const float r = std::round(scaled);
    constexpr float lo = static_cast<float>(std::numeric_limits<Int>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<Int>::max());
    if (r <= lo) return std::numeric_limits<Int>::min();
    if (r >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

constexpr std::array<std::string_view, 5> kBossCallsigns = {
    "IRON JAW", "MERCY SCALPEL", "CONED REAPER", "SUBWAY BUTCHER", "TIMES SQUARE HOWLER"};

}  // namespace

KivReplayInputFrameV1250::KivReplayInputFrameV1250(uint16_t dtMs_, float moveForward, float moveStrafe,
                                                   float yawDeltaRad, uint8_t actionMask_)
    : dtMs(dtMs_),
      moveForwardQ(quantise<int8_t>(moveForward * 100.0f)),
      moveStrafeQ(quantise<int8_t>(moveStrafe * 100.0f)),
      yawDeltaQ(quantise<int16_t>(yawDeltaRad * 1000.0f)),
      actionMask(actionMask_),
      pad(0) {}

std::vector<uint8_t> KivDeterministicReplayClipV1250::encodeCompactBinary() const {
    if (frames.size() > UINT32_MAX || highlightTickBookmarks.size() > UINT32_MAX) {
        // A wrapped count would make a clip that reads back as something else.
        throw plat::DomainError("KivDeterministicReplayClipV1250", 1, "too many frames or bookmarks for a clip");
    }
    plat::ByteWriter out;
    // Two frames and one bookmark take 20 + 16 + 4 = 40 bytes, the same sum the reader checks
    // against.
    out.reserve(kHeaderBytes + kFrameBytes * frames.size() + kBookmarkBytes * highlightTickBookmarks.size());
    out.write<uint32_t>(magic);
    out.write<uint64_t>(seed);
    out.write<uint32_t>(static_cast<uint32_t>(frames.size()));
    out.write<uint32_t>(static_cast<uint32_t>(highlightTickBookmarks.size()));
    for (const auto& f : frames) {
        out.write<uint16_t>(f.dtMs);
        out.write<int8_t>(f.moveForwardQ);
        out.write<int8_t>(f.moveStrafeQ);
        out.write<int16_t>(f.yawDeltaQ);
        out.write<uint8_t>(f.actionMask);
        out.write<uint8_t>(f.pad);
    }
    for (const int64_t bookmark : highlightTickBookmarks) {
        // Clamping is lossy: a bookmark of -5 reads back as 0, so a clip with out-of-range
        // bookmarks does not compare equal after a round trip.
        const uint32_t stored = bookmark < 0 ? 0u
                                : bookmark > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX
                                                                               : static_cast<uint32_t>(bookmark);
        out.write<uint32_t>(stored);
    }
    return std::move(out).take();
}

std::optional<KivDeterministicReplayClipV1250> KivDeterministicReplayClipV1250::decodeCompactBinary(
    std::span<const uint8_t> bytes, std::string title) {
    plat::ByteReader in(bytes);
    const auto tag = in.read<uint32_t>();
    const auto seed = in.read<uint64_t>();
    const auto frameCount = in.read<uint32_t>();
    const auto bookmarkCount = in.read<uint32_t>();
    // A header cut short leaves at least one of these reads empty, so all four are tested before
    // any is dereferenced.
    if (!tag || !seed || !frameCount || !bookmarkCount || *tag != magic) return std::nullopt;
    // Both counts are below 2^32, so the promised size fits 64 bits without overflow.
    const uint64_t promised = kHeaderBytes + uint64_t{kFrameBytes} * *frameCount + uint64_t{kBookmarkBytes} * *bookmarkCount;
    // Every unchecked dereference below relies on this test, and it must precede the reserves: a
    // bare 20-byte header claiming four billion frames is turned away before any memory is
    // requested for them.
    if (bytes.size() < promised) return std::nullopt;

    KivDeterministicReplayClipV1250 clip;
    clip.seed = *seed;
    clip.title = std::move(title);
    clip.frames.reserve(*frameCount);
    for (uint32_t i = 0; i < *frameCount; ++i) {
        KivReplayInputFrameV1250 f;
        f.dtMs = *in.read<uint16_t>();
        f.moveForwardQ = *in.read<int8_t>();
        f.moveStrafeQ = *in.read<int8_t>();
        f.yawDeltaQ = *in.read<int16_t>();
        f.actionMask = *in.read<uint8_t>();
        in.skip(1);  // the pad byte is always read as 0
        clip.frames.push_back(f);
    }
    clip.highlightTickBookmarks.reserve(*bookmarkCount);
    for (uint32_t i = 0; i < *bookmarkCount; ++i) clip.highlightTickBookmarks.push_back(*in.read<uint32_t>());
    return clip;
}

std::string KivDailySeededManhattanRaidV1250::utcDateText(std::chrono::system_clock::time_point instant) {
    // Digits are always ASCII, whatever the locale, so every machine derives the same seed; the scores
    // are filed under the same day text.
    return plat::utcDateText(instant);
}

KivDailySeededManhattanRaidV1250 KivDailySeededManhattanRaidV1250::forDateText(std::string dateISO) {
    KivDailySeededManhattanRaidV1250 r;
    // Hash first, because the next line moves the text away.
    const uint64_t h = plat::fnv1a64(dateISO);
    r.dateISO = std::move(dateISO);
    r.globalSeed = h;
    // The remainder 0 to 44 gives a cycle of 95 to 139. Because 45 is a multiple of 5, the cycle
    // also fixes the callsign below: a remainder of 7 gives 102 and index 2, CONED REAPER.
    r.squallCycleSec = static_cast<int64_t>(h % 45 + 95);
    r.featuredBossCallsign = std::string(kBossCallsigns[h % 5]);
    // The two lowest bits choose 1.5, 1.75, 2.0 or 2.25, all exact in binary, so equality and JSON
    // see no rounding noise.
    r.bonusScrapMultiplier = static_cast<double>(h & 3) * 0.25 + 1.5;
    r.leaderboardID = std::string(kLeaderboardID);
    return r;
}

KivDailySeededManhattanRaidV1250 KivDailySeededManhattanRaidV1250::today(
    std::chrono::system_clock::time_point instant) {
    return forDateText(utcDateText(instant));
}

void KivDailySeededManhattanRaidV1250::submitDailyScoreToGameCenter(int64_t score) const {
    submitDailyScoreToGameCenter(score, plat::GameCenter::shared());
}

void KivDailySeededManhattanRaidV1250::submitDailyScoreToGameCenter(int64_t score,
                                                                    plat::GameCenter& gameCenter) const {
    // The player is read once, so the sign-in test and the submission concern the same one.
    const auto player = gameCenter.localPlayer();
    if (!player.isAuthenticated) return;  // no sign-in attempt, nothing queued
    gameCenter.submitScore(score, globalSeed & 0xFFFF, player, {leaderboardID}, [](const std::optional<plat::DomainError>&) {});
}

namespace {

struct SignatureRow {
    plat::HapticEventType type;
    double duration;
    float intensity;
    float sharpness;
};

// Rows are found by position, so they must keep the order of kWeaponHapticSignatureTextV1250; a
// swapped row would silently give a signature another one's feel.
constexpr SignatureRow kSignatureRows[] = {
    {plat::HapticEventType::transient, 0.04, 0.65f, 0.85f},
    {plat::HapticEventType::continuous, 0.11, 1.0f, 0.35f},
    {plat::HapticEventType::transient, 0.08, 0.92f, 0.60f},
    {plat::HapticEventType::transient, 0.06, 0.95f, 0.95f},
    {plat::HapticEventType::continuous, 0.18, 0.32f, 0.72f},
    {plat::HapticEventType::continuous, 0.35, 1.0f, 0.80f},
};

}  // namespace

KivWeaponCoreHapticsV1250& KivWeaponCoreHapticsV1250::shared() {
    // The instance is deliberately never deleted, so code running during static destruction at
    // exit can still reach it.
    static KivWeaponCoreHapticsV1250* const instance = new KivWeaponCoreHapticsV1250(plat::openSystemHapticDevice());
    return *instance;
}

KivWeaponCoreHapticsV1250::KivWeaponCoreHapticsV1250(std::unique_ptr<plat::HapticDevice> engine)
    : engine_(std::move(engine)) {}

plat::HapticEvent KivWeaponCoreHapticsV1250::hapticEvent(KivWeaponHapticSignatureV1250 signature) {
    const auto& row = kSignatureRows[kWeaponHapticSignatureTextV1250.indexOf(signature)];
    // The event takes its duration last while the row holds it second, so the fields are passed by
    // name rather than in row order. For example, magnum50HandCannon is index 2: a transient with
    // intensity 0.92, sharpness 0.60 and duration 0.08.
    return {row.type, row.intensity, row.sharpness, 0.0, row.duration};
}

void KivWeaponCoreHapticsV1250::play(KivWeaponHapticSignatureV1250 signature) {
    triggeredCount_ += 1;
    if (!engine_) return;
    const plat::HapticEvent pattern[] = {hapticEvent(signature)};
    if (!engine_->play(pattern)) return;  // a refused pattern is lost, never retried
    played_.push_back(pattern[0]);
    // Each call adds at most one event, so dropping a single one is enough: the 65th pushes out
    // the oldest and 64 remain.
    if (played_.size() > kPlayedHistory) played_.pop_front();
}
