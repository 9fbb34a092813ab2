#pragma once
// Replay input frames and the daily seeded challenge.
// - Frames and records are plain values; building them never fails and needs no clock or device.
// - The day's record depends only on the UTC calendar day of the instant given, never on the local zone
//   or locale: the date text is always ASCII "yyyy-MM-dd".

#include "Platform/Core/Json.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// The daily challenge, computed without a server from the UTC calendar day.
struct KivDailySeededManhattanRaidV1250 {
    std::string dateISO;
    uint64_t globalSeed = 0;
    int64_t squallCycleSec = 0;
    std::string featuredBossCallsign;
    double bonusScrapMultiplier = 0;
    std::string leaderboardID;

    static constexpr std::string_view kLeaderboardID = "com.drumveil.gloamfall.daily_raid_score";

    // The record of the UTC calendar day containing `instant`.
    static KivDailySeededManhattanRaidV1250 today(std::chrono::system_clock::time_point instant);
    // The record of a date text as `today` would format it.
    static KivDailySeededManhattanRaidV1250 forDateText(std::string dateISO);
    // "yyyy-MM-dd" of the UTC calendar day containing `instant` (Gregorian calendar).
    static std::string utcDateText(std::chrono::system_clock::time_point instant);
    // 64-bit FNV-1a over the bytes of `text`.
    static uint64_t fnv1a64(std::string_view text);

    // JSON with the field names as keys in declared order; reading requires all six keys.
    plat::ordered_json toJSON() const;
    static KivDailySeededManhattanRaidV1250 fromJSON(const plat::ordered_json& object);

    bool operator==(const KivDailySeededManhattanRaidV1250&) const = default;
};
