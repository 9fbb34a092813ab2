#pragma once
// Replay input frames, the compact replay clip, the daily seeded challenge and its leaderboard, and the
// haptic signatures with their shared player.
// - Frames, clips and records are plain values; building them never fails and needs no clock or device.
// - The clip reader never trusts its bytes: a short header, a wrong tag or a body shorter than its counts
//   gives nothing, and nothing is allocated beyond what the bytes themselves hold.
// - The day's record depends only on the UTC calendar day of the instant given, never on the local zone
//   or locale: the date text is always ASCII "yyyy-MM-dd".
// - The haptic player is process-wide and main-thread only; without rumble hardware it plays nothing and
//   still counts every request. Failures there are silent by design: feedback is never worth an error.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Haptics/Haptics.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
class GameCenter;
}

// One recorded step of input, quantised to eight bytes.
struct KivReplayInputFrameV1250 {
    uint16_t dtMs = 0;
    int8_t moveForwardQ = 0;
    int8_t moveStrafeQ = 0;
    int16_t yawDeltaQ = 0;
    uint8_t actionMask = 0;
    uint8_t pad = 0;

    KivReplayInputFrameV1250() = default;
    // Axes are quantised to hundredths (forward, strafe) and milliradians (yaw), rounded half away from
    // zero and clamped to the field's range; a not-a-number axis is stored as 0.
    KivReplayInputFrameV1250(uint16_t dtMs, float moveForward, float moveStrafe, float yawDeltaRad,
                             uint8_t actionMask);

    bool operator==(const KivReplayInputFrameV1250&) const = default;
};

// A deterministic replay: the simulation's seed plus one input frame per recorded step.
// Compact form, little-endian: tag, seed, frame count, bookmark count (20 bytes), then 8 bytes per frame
// and 4 per bookmark. The title is not stored.
struct KivDeterministicReplayClipV1250 {
    static constexpr uint32_t magic = 0x44565250;  // the bytes "PRVD" on disk
    static constexpr size_t kHeaderBytes = 20;
    static constexpr size_t kFrameBytes = 8;
    static constexpr size_t kBookmarkBytes = 4;

    uint64_t seed = 0;
    std::string title;
    std::vector<KivReplayInputFrameV1250> frames;
    std::vector<int64_t> highlightTickBookmarks;

    // Bookmarks are stored as unsigned 32-bit values: negative ones as 0, larger ones as 4,294,967,295.
    // Throws plat::DomainError when the frames or bookmarks outnumber what a 32-bit count can say.
    std::vector<uint8_t> encodeCompactBinary() const;
    // The clip in `bytes`, or nothing for a malformed input; bytes after the promised body are ignored.
    static std::optional<KivDeterministicReplayClipV1250> decodeCompactBinary(std::span<const uint8_t> bytes,
                                                                              std::string title);

    bool operator==(const KivDeterministicReplayClipV1250&) const = default;
};

// The daily challenge, computed without a server from the UTC calendar day.
struct KivDailySeededManhattanRaidV1250 {
    std::string dateISO;
    uint64_t globalSeed = 0;
    int64_t squallCycleSec = 0;
    std::string featuredBossCallsign;
    double bonusScrapMultiplier = 0;
    std::string leaderboardID;

    static constexpr auto jsonFields() {
        using R = KivDailySeededManhattanRaidV1250;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("dateISO", &R::dateISO),
                                plat::field("globalSeed", &R::globalSeed),
                                plat::field("squallCycleSec", &R::squallCycleSec),
                                plat::field("featuredBossCallsign", &R::featuredBossCallsign),
                                plat::field("bonusScrapMultiplier", &R::bonusScrapMultiplier),
                                plat::field("leaderboardID", &R::leaderboardID));
    }

    static constexpr std::string_view kLeaderboardID = "com.drumveil.gloamfall.daily_raid_score";

    // The record of the UTC calendar day containing `instant`.
    static KivDailySeededManhattanRaidV1250 today(std::chrono::system_clock::time_point instant);
    // The record of a date text as `today` would format it.
    static KivDailySeededManhattanRaidV1250 forDateText(std::string dateISO);
    // "yyyy-MM-dd" of the UTC calendar day containing `instant` (Gregorian calendar).
    static std::string utcDateText(std::chrono::system_clock::time_point instant);

    // JSON with the field names as keys in declared order; reading requires all six keys.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivDailySeededManhattanRaidV1250 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivDailySeededManhattanRaidV1250>(object);
    }

    // Submits `score` to the day's leaderboard as the local player, with the low 16 bits of the seed as
    // context; does nothing when no local player is signed in. Outcomes are ignored.
    void submitDailyScoreToGameCenter(int64_t score) const;
    void submitDailyScoreToGameCenter(int64_t score, plat::GameCenter& gameCenter) const;

    bool operator==(const KivDailySeededManhattanRaidV1250&) const = default;
};

// The six haptic signatures; each text equals its case name.
enum class KivWeaponHapticSignatureV1250 {
    mk18CrispSear,
    benelliM4HeavyThump,
    magnum50HandCannon,
    headshotSkullPopCrunch,
    conEdCoreElectricHum,
    substationPowerSurge,
};

inline constexpr auto kWeaponHapticSignatureTextV1250 = plat::makeEnumTextTable<KivWeaponHapticSignatureV1250>(
    std::pair{KivWeaponHapticSignatureV1250::mk18CrispSear, std::string_view("mk18CrispSear")},
    std::pair{KivWeaponHapticSignatureV1250::benelliM4HeavyThump, std::string_view("benelliM4HeavyThump")},
    std::pair{KivWeaponHapticSignatureV1250::magnum50HandCannon, std::string_view("magnum50HandCannon")},
    std::pair{KivWeaponHapticSignatureV1250::headshotSkullPopCrunch, std::string_view("headshotSkullPopCrunch")},
    std::pair{KivWeaponHapticSignatureV1250::conEdCoreElectricHum, std::string_view("conEdCoreElectricHum")},
    std::pair{KivWeaponHapticSignatureV1250::substationPowerSurge, std::string_view("substationPowerSurge")});

// The process-wide haptic player. Main thread only.
class KivWeaponCoreHapticsV1250 {
public:
    static constexpr size_t kPlayedHistory = 64;

    // Created on first use with the machine's rumble hardware, if any; never released.
    static KivWeaponCoreHapticsV1250& shared();

    // A player on the given device (none = silent).
    explicit KivWeaponCoreHapticsV1250(std::unique_ptr<plat::HapticDevice> engine);
    KivWeaponCoreHapticsV1250(const KivWeaponCoreHapticsV1250&) = delete;
    KivWeaponCoreHapticsV1250& operator=(const KivWeaponCoreHapticsV1250&) = delete;

    // The single event a signature plays.
    static plat::HapticEvent hapticEvent(KivWeaponHapticSignatureV1250 signature);

    // Counts the request, then plays the signature's event when there is a device.
    void play(KivWeaponHapticSignatureV1250 signature);
    int64_t triggeredCount() const { return triggeredCount_; }
    bool hasEngine() const { return engine_ != nullptr; }
    // The device's name, empty when there is none.
    std::string engineName() const { return engine_ ? engine_->name() : std::string(); }
    // The events the device accepted, oldest first, the last 64 at most.
    const std::deque<plat::HapticEvent>& playedEvents() const { return played_; }
    // Replaces the device (none = silent); the count and history are kept.
    void replaceEngine(std::unique_ptr<plat::HapticDevice> engine) { engine_ = std::move(engine); }

private:
    std::unique_ptr<plat::HapticDevice> engine_;
    int64_t triggeredCount_ = 0;
    std::deque<plat::HapticEvent> played_;
};
