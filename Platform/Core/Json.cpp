#include "Platform/Core/Json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plat {
namespace {

template <typename J>
void checkFinite(const J& value) {
    switch (value.type()) {
        case J::value_t::number_float:
            if (!std::isfinite(value.template get<double>())) {
                throw JsonError(JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
            }
            break;
        case J::value_t::object:
        case J::value_t::array:
            for (const auto& child : value) checkFinite(child);
            break;
        default:
            break;
    }
}

}  // namespace

double jsonFloat(float value) {
    if (!std::isfinite(value)) {
        throw JsonError(JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

double jsonDouble(double value) {
    if (!std::isfinite(value)) {
        throw JsonError(JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
    }
    return value;
}

std::string dumpChecked(const json& value, int indent) {
    checkFinite(value);
    return value.dump(indent);
}

std::string dumpChecked(const ordered_json& value, int indent) {
    checkFinite(value);
    return value.dump(indent);
}

json parseJson(std::string_view text) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // parse_error, and out_of_range for a number beyond double's range.
        throw JsonError(JsonErrorCode::parseFailed, e.what());
    }
}

ordered_json parseOrderedJson(std::string_view text) {
    try {
        return ordered_json::parse(text.begin(), text.end());
    } catch (const ordered_json::exception& e) {
        throw JsonError(JsonErrorCode::parseFailed, e.what());
    }
}

}  // namespace plat
