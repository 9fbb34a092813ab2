#include "Platform/Core/UtcTime.hpp"

namespace plat {

std::string utcISO8601(std::time_t instant, IsoForm form) {
    std::tm utc{};
    if (gmtime_r(&instant, &utc) == nullptr) return {};
    char text[64] = {};
    const char* pattern = form == IsoForm::basic ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ";
    std::strftime(text, sizeof(text), pattern, &utc);
    return text;
}

std::string utcNowISO8601(IsoForm form) { return utcISO8601(std::time(nullptr), form); }

}  // namespace plat
