#pragma once
// JSON conventions:
// - Records whose keys follow their declared order are built as `ordered_json`; reports, receipts
//   and snapshots as `json` (keys sorted).
// - 32-bit floats are written in their shortest form (0.78, not 0.7799999713897705): store them
//   through `jsonFloat`.
// - Non-finite numbers are refused with a JsonError, never written as null.
// - Readers are strict: a missing key, a wrong type, a number the field cannot hold or an unknown
//   enumeration text fails the read, and every failure of parsing or reading is a JsonError.

#include "Platform/Core/DomainError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

enum class JsonErrorCode : int64_t {
    parseFailed = 1,
    missingKey = 2,
    wrongType = 3,
    notFinite = 4,
    badValue = 5,
};

class JsonError : public DomainError {
public:
    JsonError(JsonErrorCode code, const std::string& message)
        : DomainError("plat.json", static_cast<int64_t>(code), message) {}
};

// A double that nlohmann prints with the float's shortest decimal text. Throws on non-finite.
double jsonFloat(float value);
// Throws on non-finite.
double jsonDouble(double value);

// Serialises after checking every number is finite. indent < 0 gives the compact form.
std::string dumpChecked(const json& value, int indent = -1);
std::string dumpChecked(const ordered_json& value, int indent = -1);

// Parses text. Every failure, the parser's number overflow ("1e400") included, is a
// JsonError(parseFailed) carrying the parser's message: nothing else escapes.
json parseJson(std::string_view text);
ordered_json parseOrderedJson(std::string_view text);

// Strict readers of one value over either json flavour; `key` names the value in the error. Each
// checks the type before it converts, so only JsonError leaves them.
template <typename J>
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected) {
    throw JsonError(JsonErrorCode::wrongType, "key \"" + std::string(key) + "\" is not " + std::string(expected));
}

// A whole number without a fraction part that fits int64_t.
template <typename J>
int64_t asInt64(const J& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        const auto u = v.template get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) throwWrongType<J>(key, "a 64-bit signed integer");
        return static_cast<int64_t>(u);
    }
    if (!v.is_number_integer()) throwWrongType<J>(key, "an integer");
    return v.template get<int64_t>();
}

// A whole number without a fraction part that fits uint64_t.
template <typename J>
uint64_t asUInt64(const J& v, std::string_view key) {
    if (v.is_number_unsigned()) return v.template get<uint64_t>();
    if (v.is_number_integer()) {
        const auto s = v.template get<int64_t>();
        if (s < 0) throwWrongType<J>(key, "an unsigned integer");
        return static_cast<uint64_t>(s);
    }
    throwWrongType<J>(key, "an unsigned integer");
}

// A finite number (a parsed document holds no other; one built in memory may).
template <typename J>
double asDouble(const J& v, std::string_view key) {
    if (!v.is_number()) throwWrongType<J>(key, "a number");
    const double d = v.template get<double>();
    if (!std::isfinite(d)) throwWrongType<J>(key, "a finite number");
    return d;
}

// A number within the 32-bit float's range, rounded to the nearest float; beyond it the read fails
// rather than turning the value into infinity.
template <typename J>
float asFloat(const J& v, std::string_view key) {
    const double d = asDouble(v, key);
    // Below the midpoint between the largest float and 2^128 a double rounds to a finite float; the
    // shortest text of the largest float itself ("3.4028235e+38") reads as a double just above it.
    if (!(std::fabs(d) < 0x1.ffffffp+127)) {
        throw JsonError(JsonErrorCode::badValue, "key \"" + std::string(key) + "\" does not fit a 32-bit float");
    }
    // Converting a double beyond the largest float is not defined by the language; round it here.
    constexpr float kMax = std::numeric_limits<float>::max();
    if (std::fabs(d) > static_cast<double>(kMax)) return d < 0 ? -kMax : kMax;
    return static_cast<float>(d);
}

template <typename J>
bool asBool(const J& v, std::string_view key) {
    if (!v.is_boolean()) throwWrongType<J>(key, "a Boolean");
    return v.template get<bool>();
}

template <typename J>
std::string asString(const J& v, std::string_view key) {
    if (!v.is_string()) throwWrongType<J>(key, "a text");
    return v.template get<std::string>();
}

// Strict field readers: the key must be present in an object and hold a value of the type read.
template <typename J>
const J& requireKey(const J& object, std::string_view key) {
    if (!object.is_object()) {
        throw JsonError(JsonErrorCode::wrongType, "expected an object holding \"" + std::string(key) + "\"");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw JsonError(JsonErrorCode::missingKey, "missing key \"" + std::string(key) + "\"");
    }
    return *it;
}

template <typename J>
int64_t readInt64(const J& object, std::string_view key) {
    return asInt64(requireKey(object, key), key);
}

template <typename J>
uint64_t readUInt64(const J& object, std::string_view key) {
    return asUInt64(requireKey(object, key), key);
}

template <typename J>
double readDouble(const J& object, std::string_view key) {
    return asDouble(requireKey(object, key), key);
}

template <typename J>
float readFloat(const J& object, std::string_view key) {
    return asFloat(requireKey(object, key), key);
}

template <typename J>
bool readBool(const J& object, std::string_view key) {
    return asBool(requireKey(object, key), key);
}

template <typename J>
std::string readString(const J& object, std::string_view key) {
    return asString(requireKey(object, key), key);
}

template <typename J>
const J& readObject(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (!v.is_object()) throwWrongType<J>(key, "an object");
    return v;
}

template <typename J>
const J& readArray(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (!v.is_array()) throwWrongType<J>(key, "an array");
    return v;
}

// Reads an enumeration's text through its EnumTextTable; unknown texts fail the read.
template <typename J, typename Table>
auto readEnum(const J& object, std::string_view key, const Table& table) {
    const std::string text = readString(object, key);
    const auto value = table.fromText(text);
    if (!value) {
        throw JsonError(JsonErrorCode::badValue, "key \"" + std::string(key) + "\" has unknown value \"" + text + "\"");
    }
    return *value;
}

}  // namespace plat
