/*
 * Writes a JSON tree as compact text by one recursive walk that appends to a single string. Object
 * keys and string values share one text path, and all numbers share one formatter, so equal
 * content takes one form wherever it occurs.
 */
#include "DrumveilSimCore/SimDeterministicJSON.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <charconv>
#include <cmath>

namespace {

// Malformed bytes are refused before normalising. An e followed by a combining acute accent is
// written as the single character é, and dump also adds the surrounding quotes.
void appendText(std::string_view text, std::string& out) {
    if (!plat::isWellFormedUTF8(text)) {
        throw plat::JsonError(plat::JsonErrorCode::badValue, "a text is not well-formed UTF-8");
    }
    out += plat::json(plat::toNFC(text)).dump();  // nlohmann's escaping: quotes, backslash, controls
}

template <typename Number>
void appendNumber(Number value, std::string& out) {
    // Without a precision, to_chars gives the shortest text that reads back to the same value,
    // independent of locale. A double needs at most 24 characters and a 64-bit integer 20, so the
    // buffer suffices. A double of 1.0 comes out as 1.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

void append(const plat::json& value, std::string& out) {
    using Type = plat::json::value_t;
    switch (value.type()) {
        case Type::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {  // std::map: ascending byte order
                if (!first) out += ',';
                first = false;
                appendText(it.key(), out);
                out += ':';
                append(it.value(), out);
            }
            out += '}';
            break;
        }
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append(element, out);
            }
            out += ']';
            break;
        }
        case Type::string:
            appendText(value.get_ref<const std::string&>(), out);
            break;
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Type::number_integer:
            appendNumber(value.get<int64_t>(), out);
            break;
        case Type::number_unsigned:
            appendNumber(value.get<uint64_t>(), out);
            break;
        case Type::number_float: {
            double d = value.get<double>();
            // to_chars would write nan or inf here, which JSON does not allow.
            if (!std::isfinite(d)) {
                throw plat::JsonError(plat::JsonErrorCode::notFinite, "non-finite number cannot be written as JSON");
            }
            if (d == 0) d = 0;  // −0 equals 0, so it must not write differently
            appendNumber(d, out);
            break;
        }
        case Type::null:
            out += "null";
            break;
        case Type::binary:
        case Type::discarded:
            throw plat::JsonError(plat::JsonErrorCode::badValue, "value has no JSON text");
    }
}

}  // namespace

// If the walk throws, the partly filled string is discarded with the call.
std::string simDeterministicJSON(const plat::json& value) {
    std::string out;
    append(value, out);
    return out;
}
