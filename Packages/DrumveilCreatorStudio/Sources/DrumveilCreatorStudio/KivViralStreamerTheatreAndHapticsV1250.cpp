/*
 * Input axes are packed into small integers for replay frames, and a calendar date is turned into
 * a daily challenge. For the challenge, the instant becomes a UTC date text, the text is hashed,
 * and the seed, cycle, boss and multiplier are all derived from that one hash. Machines given the
 * same date text therefore agree without exchanging anything, as long as the hash, the boss list
 * and the formulas stay the same.
 */
#include "DrumveilCreatorStudio/KivViralStreamerTheatreAndHapticsV1250.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Rounds half away from zero in 32-bit floats and clamps into the integer's range.
template <typename Int>
Int quantise(float scaled) {
    // NaN passes both range comparisons below as false, and casting it to an integer is undefined,
    // so it is handled first.
    if (std::isnan(scaled)) return 0;
    const float r = std::round(scaled);
    constexpr float lo = static_cast<float>(std::numeric_limits<Int>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<Int>::max());
    if (r <= lo) return std::numeric_limits<Int>::min();
    if (r >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

// The order matters: the hash selects by position, so reordering changes which boss a given date
// gets.
constexpr std::array<std::string_view, 5> kBossCallsigns = {
    "IRON JAW", "MERCY SCALPEL", "CONED REAPER", "SUBWAY BUTCHER", "TIMES SQUARE HOWLER"};

}  // namespace

// A full forward move of 1.0 is stored as 100. The int8 axes saturate at 1.27 and -1.28, and yaw
// at about 32.77 radians either way.
KivReplayInputFrameV1250::KivReplayInputFrameV1250(uint16_t dtMs_, float moveForward, float moveStrafe,
                                                   float yawDeltaRad, uint8_t actionMask_)
    : dtMs(dtMs_),
      moveForwardQ(quantise<int8_t>(moveForward * 100.0f)),
      moveStrafeQ(quantise<int8_t>(moveStrafe * 100.0f)),
      yawDeltaQ(quantise<int16_t>(yawDeltaRad * 1000.0f)),
      actionMask(actionMask_),
      pad(0) {}

// The cast to uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed.
// Avatar accent colours use this hash too, so a change here also alters them.
uint64_t KivDailySeededManhattanRaidV1250::fnv1a64(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string KivDailySeededManhattanRaidV1250::utcDateText(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // floor, unlike a truncating cast, also picks the right day for instants before 1970.
    const year_month_day ymd{floor<days>(instant)};
    // Digits are always ASCII, whatever the locale, so every machine derives the same seed.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buffer;
}

KivDailySeededManhattanRaidV1250 KivDailySeededManhattanRaidV1250::forDateText(std::string dateISO) {
    KivDailySeededManhattanRaidV1250 r;
    // Hashed before the text is moved into the record. The text is not checked as a date; any
    // string yields a record.
    const uint64_t h = fnv1a64(dateISO);
    r.dateISO = std::move(dateISO);
    r.globalSeed = h;
    // Ranges from 95 to 139 seconds. As 45 is a multiple of 5, the boss follows from the cycle: 97
    // means remainder 2, hence list entry 2.
    r.squallCycleSec = static_cast<int64_t>(h % 45 + 95);
    r.featuredBossCallsign = std::string(kBossCallsigns[h % 5]);
    // The two lowest bits choose 1.5, 1.75, 2.0 or 2.25.
    r.bonusScrapMultiplier = static_cast<double>(h & 3) * 0.25 + 1.5;
    r.leaderboardID = std::string(kLeaderboardID);
    return r;
}

KivDailySeededManhattanRaidV1250 KivDailySeededManhattanRaidV1250::today(
    std::chrono::system_clock::time_point instant) {
    return forDateText(utcDateText(instant));
}

plat::ordered_json KivDailySeededManhattanRaidV1250::toJSON() const {
    plat::ordered_json j;
    j["dateISO"] = dateISO;
    j["globalSeed"] = globalSeed;
    j["squallCycleSec"] = squallCycleSec;
    j["featuredBossCallsign"] = featuredBossCallsign;
    j["bonusScrapMultiplier"] = plat::jsonDouble(bonusScrapMultiplier);
    j["leaderboardID"] = leaderboardID;
    return j;
}

// Takes the stored values as they are and does not derive them again from the date.
KivDailySeededManhattanRaidV1250 KivDailySeededManhattanRaidV1250::fromJSON(const plat::ordered_json& object) {
    KivDailySeededManhattanRaidV1250 r;
    r.dateISO = plat::readString(object, "dateISO");
    r.globalSeed = plat::readUInt64(object, "globalSeed");
    r.squallCycleSec = plat::readInt64(object, "squallCycleSec");
    r.featuredBossCallsign = plat::readString(object, "featuredBossCallsign");
    r.bonusScrapMultiplier = plat::readDouble(object, "bonusScrapMultiplier");
    r.leaderboardID = plat::readString(object, "leaderboardID");
    return r;
}
