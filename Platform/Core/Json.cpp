#include "Platform/Core/Json.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plat {
namespace {

// Where a value sits, for the error: "placements[2].label"; "" for the top level.
std::string shownPath(const std::string& path) { return path.empty() ? std::string("the top level") : "\"" + shownText(path) + "\""; }

// The refused text in a message: its start only (a prompt or a file can be long), one clean line.
std::string shownValue(std::string_view text) {
    constexpr size_t kShown = 120;
    return text.size() <= kShown ? shownText(text) : shownText(text.substr(0, kShown)) + "\u2026";
}

// Every number finite and every text (keys too) well-formed UTF-8; the library would throw its own
// type_error on the text and write a non-finite number as null.
template <typename J>
void checkWritable(const J& value, std::string& path) {
    switch (value.type()) {
        case J::value_t::number_float:
            if (!std::isfinite(value.template get<double>())) {
                throw JsonError(JsonErrorCode::notFinite,
                                "non-finite number cannot be written as JSON (key " + shownPath(path) + ")");
            }
            break;
        case J::value_t::string:
            if (!isWellFormedUTF8(value.template get_ref<const typename J::string_t&>())) {
                throw JsonError(JsonErrorCode::badValue, "key " + shownPath(path) + " holds text that is not UTF-8: \"" +
                                                            shownValue(value.template get_ref<const typename J::string_t&>()) + "\"");
            }
            break;
        case J::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                const size_t size = path.size();
                if (!isWellFormedUTF8(it.key())) {
                    throw JsonError(JsonErrorCode::badValue, "a key that is not UTF-8 (\"" + shownValue(it.key()) + "\") under " + shownPath(path));
                }
                if (!path.empty()) path += '.';
                path += it.key();
                checkWritable(it.value(), path);
                path.resize(size);
            }
            break;
        case J::value_t::array: {
            size_t index = 0;
            for (const auto& child : value) {
                const size_t size = path.size();
                path += "[" + std::to_string(index++) + "]";
                checkWritable(child, path);
                path.resize(size);
            }
            break;
        }
        default:
            break;
    }
}

template <typename J>
std::string dumpWritable(const J& value, int indent) {
    std::string path;
    checkWritable(value, path);
    try {
        return value.dump(indent);
    } catch (const typename J::exception& e) {
        // Nothing above lets one through; kept so the library's type never leaves this writer.
        throw JsonError(JsonErrorCode::badValue, e.what());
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

// Text that is not well-formed UTF-8 is refused like a non-finite number, as a JsonError(badValue) naming
// the key ("placements[2].label"), never passed on as the library's own exception.
std::string dumpChecked(const json& value, int indent) { return dumpWritable(value, indent); }

std::string dumpChecked(const ordered_json& value, int indent) { return dumpWritable(value, indent); }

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
