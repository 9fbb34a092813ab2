#pragma once
// The JSON rules shared by the runtime's records (benchmark receipts, their blocks and proofs):
// - integers are whole numbers in range, written with or without a fraction part ("12" or "12.0");
// - an optional member may be missing or null and is then absent; when present it must read fully;
// - writers leave an absent optional member out and refuse non-finite numbers (plat::JsonError).

#include "Platform/Core/Json.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dsrjson {

// A whole number within the signed 64-bit range.
template <typename J>
int64_t asWholeInt64(const J& v, std::string_view key) {
    if (v.is_number_float()) {
        const double d = v.template get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            plat::throwWrongType<J>(key, "a whole number in the signed 64-bit range");
        }
        return static_cast<int64_t>(d);
    }
    return plat::asInt64(v, key);
}

// A whole number within the unsigned 64-bit range.
template <typename J>
uint64_t asWholeUInt64(const J& v, std::string_view key) {
    if (v.is_number_float()) {
        const double d = v.template get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0.0 || d >= 18446744073709551616.0) {
            plat::throwWrongType<J>(key, "a whole number in the unsigned 64-bit range");
        }
        return static_cast<uint64_t>(d);
    }
    return plat::asUInt64(v, key);
}

template <typename J>
int64_t readInt(const J& object, std::string_view key) {
    return asWholeInt64(plat::requireKey(object, key), key);
}

template <typename J>
uint64_t readUInt(const J& object, std::string_view key) {
    return asWholeUInt64(plat::requireKey(object, key), key);
}

// The member, or nullptr when it is missing or null.
inline const plat::json* optionalMember(const plat::json& object, std::string_view key) {
    if (!object.is_object()) {
        throw plat::JsonError(plat::JsonErrorCode::wrongType, "expected an object holding \"" + std::string(key) + "\"");
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Reads an optional member with `read(member, key)` when it is there.
template <typename Read>
auto readOptional(const plat::json& object, std::string_view key, Read read)
    -> std::optional<decltype(read(object, key))> {
    const plat::json* member = optionalMember(object, key);
    if (!member) return std::nullopt;
    return read(*member, key);
}

// A nested record read by its own fromJSON; the member must be an object.
template <typename Record>
Record readRecord(const plat::json& object, std::string_view key) {
    return Record::fromJSON(plat::readObject(object, key));
}

template <typename Record>
std::optional<Record> readOptionalRecord(const plat::json& object, std::string_view key) {
    const plat::json* member = optionalMember(object, key);
    if (!member) return std::nullopt;
    if (!member->is_object()) plat::throwWrongType<plat::json>(key, "an object");
    return Record::fromJSON(*member);
}

}  // namespace dsrjson
