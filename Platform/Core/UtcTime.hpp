#pragma once
// Wall-clock instants as the records stamp them: UTC, whole seconds, ISO 8601. The digits are always
// ASCII, whatever the locale.

#include <chrono>
#include <ctime>
#include <string>

namespace plat {

enum class IsoForm {
    extended,  // "2026-12-13T18:11:36Z", as records and receipts carry it
    basic,     // "20261213T181136Z", for file names
};

std::string utcISO8601(std::time_t instant, IsoForm form = IsoForm::extended);
std::string utcNowISO8601(IsoForm form = IsoForm::extended);
// The UTC calendar day holding `instant`, "yyyy-MM-dd" (the days of the daily challenge and the scores).
std::string utcDateText(std::chrono::system_clock::time_point instant);

}  // namespace plat
