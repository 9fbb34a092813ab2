/*
 * Formats instants as UTC text through gmtime_r and strftime, and calendar days through the chrono
 * calendar types.
 */
#include "Platform/Core/UtcTime.hpp"

#include <cstdio>

namespace plat {

std::string utcISO8601(std::time_t instant, IsoForm form) {
    std::tm utc{};
    // A year too large for tm's int makes gmtime_r return null; the caller then gets an empty
    // string.
    if (gmtime_r(&instant, &utc) == nullptr) return {};
    char text[64] = {};
    const char* pattern = form == IsoForm::basic ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ";
    std::strftime(text, sizeof(text), pattern, &utc);
    return text;
}

std::string utcNowISO8601(IsoForm form) { return utcISO8601(std::time(nullptr), form); }

std::string utcDateText(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // floor rounds towards the past, so one second before the epoch gives 1969-12-31, not
    // 1970-01-01.
    const year_month_day ymd{floor<days>(instant)};
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buffer;
}

}  // namespace plat
