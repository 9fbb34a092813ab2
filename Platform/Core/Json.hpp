#pragma once
// JSON conventions:
// - Records whose keys follow their declared order are built as `ordered_json`; reports, receipts
//   and snapshots as `json` (keys sorted).
// - 32-bit floats are written in their shortest form (0.78, not 0.7799999713897705): store them
//   through `jsonFloat`.
// - Non-finite numbers are refused with a JsonError, never written as null.
// - Readers are strict: a missing key, a wrong type or an unknown enumeration text fails the read.

#include "Platform/Core/DomainError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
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

// Parses text; throws JsonError(parseFailed) with the parser's message.
json parseJson(std::string_view text);
ordered_json parseOrderedJson(std::string_view text);

// Strict field readers over either json flavour.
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
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected) {
    throw JsonError(JsonErrorCode::wrongType, "key \"" + std::string(key) + "\" is not " + std::string(expected));
}

template <typename J>
int64_t readInt64(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (v.is_number_unsigned()) {
        const auto u = v.template get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) throwWrongType<J>(key, "a 64-bit signed integer");
        return static_cast<int64_t>(u);
    }
    if (!v.is_number_integer()) throwWrongType<J>(key, "an integer");
    return v.template get<int64_t>();
}

template <typename J>
uint64_t readUInt64(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (v.is_number_unsigned()) return v.template get<uint64_t>();
    if (v.is_number_integer()) {
        const auto s = v.template get<int64_t>();
        if (s < 0) throwWrongType<J>(key, "an unsigned integer");
        return static_cast<uint64_t>(s);
    }
    throwWrongType<J>(key, "an unsigned integer");
}

template <typename J>
double readDouble(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (!v.is_number()) throwWrongType<J>(key, "a number");
    return v.template get<double>();
}

template <typename J>
float readFloat(const J& object, std::string_view key) {
    return static_cast<float>(readDouble(object, key));
}

template <typename J>
bool readBool(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (!v.is_boolean()) throwWrongType<J>(key, "a Boolean");
    return v.template get<bool>();
}

template <typename J>
std::string readString(const J& object, std::string_view key) {
    const J& v = requireKey(object, key);
    if (!v.is_string()) throwWrongType<J>(key, "a text");
    return v.template get<std::string>();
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
