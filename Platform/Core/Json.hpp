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
#include "Platform/Core/MathTypes.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
// JsonError(parseFailed) carrying the parser's message with control bytes and bytes that are not
// UTF-8 shown as "\xNN"; a document nested deeper than kMaxJsonDepth is refused the same way. Only
// std::bad_alloc escapes besides, and the partly built document is released first (see releaseJson).
inline constexpr size_t kMaxJsonDepth = 512;
json parseJson(std::string_view text);
ordered_json parseOrderedJson(std::string_view text);

// Takes a document apart without allocating. The library's destructor gathers a wide document's
// children into a new list first: when memory has run out that allocation throws inside a noexcept
// destructor and ends the process. Recursive, so for documents no deeper than the parser allows.
void releaseJson(json& value) noexcept;
void releaseJson(ordered_json& value) noexcept;

// Parses text and returns `read(document)`, releasing the document on every path: running out of
// memory while the document lives leaves as std::bad_alloc, for the caller to report.
template <typename Read>
auto readJsonText(std::string_view text, Read&& read) {
    struct Released {
        json& document;
        ~Released() { releaseJson(document); }
    };
    json document = parseJson(text);
    const Released released{document};
    return std::forward<Read>(read)(std::as_const(document));
}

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

// ---- Field tables ------------------------------------------------------------------------------
// A record states its coded form once, in a table beside the struct; the same table writes it,
// reads it strictly and drives the checks of its tests (Platform/Core/Tests/JsonRecordChecks.hpp):
//
//   struct VellamLadderLink {
//       int64_t startTile = 1;
//       std::string title;
//       plat::float3 tintRGB{0.0f};
//       VellamRulesetMode ruleset = VellamRulesetMode::classicPure;
//
//       static constexpr auto jsonFields() {
//           using R = VellamLadderLink;
//           return plat::jsonFields(plat::declaredOrder,
//                                   plat::field("startTile", &R::startTile),
//                                   plat::field("title", &R::title),
//                                   plat::field("tintRGB", &R::tintRGB),
//                                   plat::field("ruleset", &R::ruleset, VellamEnumTexts<VellamRulesetMode>::table));
//       }
//   };
//   plat::ordered_json coded = plat::writeRecord(link);       // declaredOrder gives an ordered_json
//   auto back = plat::readRecord<VellamLadderLink>(coded);  // from either flavour
//
// - Key order is the record's: `declaredOrder` (an ordered_json, keys as the table lists them) or
//   `sortedOrder` (a json, for reports, receipts and snapshots). A nested record takes its parent's.
// - The member's type gives its kind: float (32-bit: shortest text, read back only within float
//   range), double, signed and unsigned integers (no fraction, within the member's range), bool,
//   std::string, plat::float2/3/4 (an array of that many floats), a record with its own table
//   (nested), std::vector of any of these (a list) and std::optional of any (written only when
//   present; a missing key reads as empty).
// - A third argument refines the kind: an enumeration (or a list or optional of one) passes its
//   EnumTextTable and travels as its case's exact text; `plat::wholeNumber` lets an integer (signed or
//   unsigned) also be read from a whole number written with a fraction (5.0); `plat::nullAsAbsent` lets
//   an optional also be read from null, as empty, and may come before another option
//   (`field("misses", &R::misses, plat::nullAsAbsent, plat::wholeNumber)`).
// - Writing refuses non-finite numbers (JsonError notFinite). Reading requires every key that is not
//   optional, passes over keys the table does not name, and fails only with JsonError.
// - The table goes right after the data members: a member function defined in the class body that
//   writes or reads the record must come after it, since its deduced type is known only from there.
// - A record whose header must stay free of JSON gives its table beside its readers instead:
//     template <> struct plat::JsonFieldsOf<SimGloamfallVec3> {
//         static constexpr auto jsonFields() { ... same table ... }
//     };
//   declared before the record is first written or read.

// The table of a record that cannot hold one itself; the primary template has none.
template <typename T>
struct JsonFieldsOf {};

struct DeclaredKeyOrder {
    using Json = ordered_json;
};
struct SortedKeyOrder {
    using Json = json;
};
inline constexpr DeclaredKeyOrder declaredOrder{};
inline constexpr SortedKeyOrder sortedOrder{};

struct WholeNumberOption {};
inline constexpr WholeNumberOption wholeNumber{};

struct NullAsAbsentOption {};
inline constexpr NullAsAbsentOption nullAsAbsent{};

// The kinds a field can have. Each writes one value and reads one back strictly; `key` names the
// field in errors.
namespace jsonkind {

struct Float32 {
    template <typename J> J write(float v) const { return J(jsonFloat(v)); }
    template <typename J> float read(const J& v, std::string_view key) const { return asFloat(v, key); }
};

struct Double {
    template <typename J> J write(double v) const { return J(jsonDouble(v)); }
    template <typename J> double read(const J& v, std::string_view key) const { return asDouble(v, key); }
};

// `acceptsWholeFraction`: 5.0 reads as 5 (for records other writers may emit that way).
template <typename T, bool acceptsWholeFraction = false>
struct Integer {
    template <typename J> J write(T v) const { return J(static_cast<int64_t>(v)); }
    template <typename J> T read(const J& v, std::string_view key) const {
        int64_t value = 0;
        if (acceptsWholeFraction && v.is_number_float()) {
            const double d = v.template get<double>();
            // 2^63 is exact as a double; anything at or above it does not fit.
            if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
                throwWrongType<J>(key, "a whole number in the signed 64-bit range");
            }
            value = static_cast<int64_t>(d);
        } else {
            value = asInt64(v, key);
        }
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
            throw JsonError(JsonErrorCode::badValue, "key \"" + std::string(key) + "\" is out of range");
        }
        return static_cast<T>(value);
    }
};

template <typename T, bool acceptsWholeFraction = false>
struct Unsigned {
    template <typename J> J write(T v) const { return J(static_cast<uint64_t>(v)); }
    template <typename J> T read(const J& v, std::string_view key) const {
        uint64_t value = 0;
        if (acceptsWholeFraction && v.is_number_float()) {
            const double d = v.template get<double>();
            // 2^64 is exact as a double; anything at or above it does not fit.
            if (!std::isfinite(d) || d != std::trunc(d) || d < 0.0 || d >= 18446744073709551616.0) {
                throwWrongType<J>(key, "a whole number in the unsigned 64-bit range");
            }
            value = static_cast<uint64_t>(d);
        } else {
            value = asUInt64(v, key);
        }
        if (value > std::numeric_limits<T>::max()) {
            throw JsonError(JsonErrorCode::badValue, "key \"" + std::string(key) + "\" is out of range");
        }
        return static_cast<T>(value);
    }
};

struct Boolean {
    template <typename J> J write(bool v) const { return J(v); }
    template <typename J> bool read(const J& v, std::string_view key) const { return asBool(v, key); }
};

struct Text {
    template <typename J> J write(const std::string& v) const { return J(v); }
    template <typename J> std::string read(const J& v, std::string_view key) const { return asString(v, key); }
};

template <typename Table>
struct Enumeration {
    Table table;
    template <typename J, typename E> J write(E v) const { return J(std::string(table.text(v))); }
    template <typename J> auto read(const J& v, std::string_view key) const {
        const std::string text = asString(v, key);
        const auto value = table.fromText(text);
        if (!value) {
            throw JsonError(JsonErrorCode::badValue, "key \"" + std::string(key) + "\" has unknown value \"" + text + "\"");
        }
        return *value;
    }
};

template <glm::length_t N>
struct FloatVector {
    template <typename J> J write(const glm::vec<N, float>& v) const {
        J out = J::array();
        for (glm::length_t i = 0; i < N; ++i) out.push_back(jsonFloat(v[i]));
        return out;
    }
    template <typename J> glm::vec<N, float> read(const J& v, std::string_view key) const {
        if (!v.is_array() || v.size() != static_cast<size_t>(N)) {
            throwWrongType<J>(key, "an array of " + std::to_string(N) + " numbers");
        }
        glm::vec<N, float> out;
        for (glm::length_t i = 0; i < N; ++i) out[i] = asFloat(v[static_cast<size_t>(i)], key);
        return out;
    }
};

// A nested record with its own table (defined below, after the table walkers).
template <typename R>
struct Record {
    template <typename J> J write(const R& v) const;
    template <typename J> R read(const J& v, std::string_view key) const;
};

template <typename Element>
struct List {
    Element element;
    template <typename J, typename T> J write(const std::vector<T>& values) const {
        J out = J::array();
        for (const auto& value : values) out.push_back(element.template write<J>(value));
        return out;
    }
    template <typename J> auto read(const J& v, std::string_view key) const {
        if (!v.is_array()) throwWrongType<J>(key, "an array");
        std::vector<decltype(element.read(v, key))> out;
        out.reserve(v.size());  // bounded by the parsed document, not by a length field
        for (const auto& item : v) out.push_back(element.read(item, key));
        return out;
    }
};

// Only a field itself is optional (its key left out when empty); a list of optionals has no form.
// `nullReadsEmpty`: null reads as empty too.
template <typename Inner, bool nullReadsEmpty = false>
struct Optional {
    Inner inner;
};

template <typename Kind>
inline constexpr bool isOptional = false;
template <typename Inner, bool nullReadsEmpty>
inline constexpr bool isOptional<Optional<Inner, nullReadsEmpty>> = true;
template <typename Kind>
inline constexpr bool readsNull = false;
template <typename Inner>
inline constexpr bool readsNull<Optional<Inner, true>> = true;

template <typename T>
inline constexpr bool isFloatVector = false;
template <glm::length_t N>
inline constexpr bool isFloatVector<glm::vec<N, float>> = true;
template <typename T>
inline constexpr bool isVector = false;
template <typename T>
inline constexpr bool isVector<std::vector<T>> = true;
template <typename T>
inline constexpr bool isOptionalValue = false;
template <typename T>
inline constexpr bool isOptionalValue<std::optional<T>> = true;

template <typename T>
concept HasOwnFieldTable = requires { T::jsonFields(); };
template <typename T>
concept HasFieldTable = HasOwnFieldTable<T> || requires { JsonFieldsOf<T>::jsonFields(); };

// The record's table, wherever it is stated.
template <HasFieldTable T>
constexpr auto fieldTableOf() {
    if constexpr (HasOwnFieldTable<T>) {
        return T::jsonFields();
    } else {
        return JsonFieldsOf<T>::jsonFields();
    }
}

// The kind a member's type gives.
template <typename M>
constexpr auto kindOf() {
    if constexpr (std::is_same_v<M, bool>) {
        return Boolean{};
    } else if constexpr (std::is_same_v<M, float>) {
        return Float32{};
    } else if constexpr (std::is_same_v<M, double>) {
        return Double{};
    } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
        return Integer<M>{};
    } else if constexpr (std::is_integral_v<M>) {
        return Unsigned<M>{};
    } else if constexpr (std::is_same_v<M, std::string>) {
        return Text{};
    } else if constexpr (isFloatVector<M>) {
        return FloatVector<M::length()>{};
    } else if constexpr (HasFieldTable<M>) {
        return Record<M>{};
    } else if constexpr (isVector<M>) {
        using Element = decltype(kindOf<typename M::value_type>());
        return List<Element>{kindOf<typename M::value_type>()};
    } else if constexpr (isOptionalValue<M>) {
        using Inner = decltype(kindOf<typename M::value_type>());
        return Optional<Inner>{kindOf<typename M::value_type>()};
    } else {
        static_assert(std::is_enum_v<M>, "this member type has no JSON kind");
        static_assert(!std::is_enum_v<M>, "an enumeration field passes its EnumTextTable as the third argument");
    }
}

// The kind a member's type gives, refined by a field's third argument.
template <typename M, typename Option>
constexpr auto kindOf(const Option& option) {
    if constexpr (std::is_same_v<Option, NullAsAbsentOption>) {
        static_assert(isOptionalValue<M>, "nullAsAbsent applies to optional fields");
        using Inner = decltype(kindOf<typename M::value_type>());
        return Optional<Inner, true>{kindOf<typename M::value_type>()};
    } else if constexpr (isVector<M>) {
        using Element = decltype(kindOf<typename M::value_type>(option));
        return List<Element>{kindOf<typename M::value_type>(option)};
    } else if constexpr (isOptionalValue<M>) {
        using Inner = decltype(kindOf<typename M::value_type>(option));
        return Optional<Inner>{kindOf<typename M::value_type>(option)};
    } else if constexpr (std::is_same_v<Option, WholeNumberOption>) {
        static_assert(std::is_integral_v<M> && !std::is_same_v<M, bool>, "wholeNumber applies to integers");
        if constexpr (std::is_signed_v<M>) {
            return Integer<M, true>{};
        } else {
            return Unsigned<M, true>{};
        }
    } else {
        static_assert(std::is_enum_v<M>, "a table refines only an enumeration field");
        static_assert(std::is_same_v<decltype(option.fromText("")), std::optional<M>>, "the table is not this enumeration's");
        return Enumeration<Option>{option};
    }
}

// An optional that reads null as empty, its value refined by another option.
template <typename M, typename Option>
constexpr auto kindOf(NullAsAbsentOption, const Option& option) {
    static_assert(isOptionalValue<M>, "nullAsAbsent applies to optional fields");
    using Inner = decltype(kindOf<typename M::value_type>(option));
    return Optional<Inner, true>{kindOf<typename M::value_type>(option)};
}

}  // namespace jsonkind

template <typename R, typename M, typename Kind>
struct JsonField {
    std::string_view key;
    M R::*member;
    Kind kind;
};

template <typename R, typename M>
constexpr auto field(std::string_view key, M R::*member) {
    return JsonField<R, M, decltype(jsonkind::kindOf<M>())>{key, member, jsonkind::kindOf<M>()};
}

template <typename R, typename M, typename Option>
constexpr auto field(std::string_view key, M R::*member, const Option& option) {
    return JsonField<R, M, decltype(jsonkind::kindOf<M>(option))>{key, member, jsonkind::kindOf<M>(option)};
}

// `nullAsAbsent` together with another option (an optional whole number that may also be null).
template <typename R, typename M, typename Option>
constexpr auto field(std::string_view key, M R::*member, NullAsAbsentOption nullOption, const Option& option) {
    return JsonField<R, M, decltype(jsonkind::kindOf<M>(nullOption, option))>{key, member,
                                                                             jsonkind::kindOf<M>(nullOption, option)};
}

template <typename Order, typename... Fields>
struct JsonFieldTable {
    using Json = typename Order::Json;
    std::tuple<Fields...> fields;

    // Two fields of one key would write one and read it twice.
    constexpr bool hasDistinctKeys() const {
        const std::array<std::string_view, sizeof...(Fields)> keys =
            std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(Fields)>{f.key...}; }, fields);
        for (size_t i = 0; i < keys.size(); ++i) {
            for (size_t j = i + 1; j < keys.size(); ++j) {
                if (keys[i] == keys[j]) return false;
            }
        }
        return true;
    }
};

template <typename Order, typename... Fields>
constexpr JsonFieldTable<Order, Fields...> jsonFields(Order, Fields... fields) {
    return {{fields...}};
}

// A type with a field table, and the JSON flavour (key order) it is written in.
template <typename R>
concept JsonRecord = jsonkind::HasFieldTable<R>;

template <JsonRecord R>
using JsonRecordForm = typename decltype(jsonkind::fieldTableOf<R>())::Json;

namespace jsondetail {

template <typename R>
constexpr auto fieldsOf() {
    constexpr auto table = jsonkind::fieldTableOf<R>();
    static_assert(table.hasDistinctKeys(), "a field table names a key twice");
    return table.fields;
}

template <typename J, typename R>
J writeFields(const R& record) {
    J out = J::object();
    std::apply(
        [&](const auto&... field) {
            const auto writeOne = [&](const auto& f) {
                const auto& value = record.*(f.member);
                if constexpr (jsonkind::isOptional<std::remove_cvref_t<decltype(f.kind)>>) {
                    if (value) out[std::string(f.key)] = f.kind.inner.template write<J>(*value);
                } else {
                    out[std::string(f.key)] = f.kind.template write<J>(value);
                }
            };
            (writeOne(field), ...);
        },
        fieldsOf<R>());
    return out;
}

template <typename R, typename J>
R readFields(const J& object, std::string_view key) {
    if (!object.is_object()) {
        if (key.empty()) throw JsonError(JsonErrorCode::wrongType, "expected a keyed object");
        throwWrongType<J>(key, "an object");
    }
    R out{};
    std::apply(
        [&](const auto&... field) {
            const auto readOne = [&](const auto& f) {
                using Kind = std::remove_cvref_t<decltype(f.kind)>;
                if constexpr (jsonkind::isOptional<Kind>) {
                    const auto it = object.find(f.key);
                    if (it == object.end() || (jsonkind::readsNull<Kind> && it->is_null())) {
                        out.*(f.member) = std::nullopt;
                    } else {
                        out.*(f.member) = f.kind.inner.read(*it, f.key);
                    }
                } else {
                    out.*(f.member) = f.kind.read(requireKey(object, f.key), f.key);
                }
            };
            (readOne(field), ...);
        },
        fieldsOf<R>());
    return out;
}

}  // namespace jsondetail

template <typename R>
template <typename J>
J jsonkind::Record<R>::write(const R& v) const {
    return jsondetail::writeFields<J>(v);
}

template <typename R>
template <typename J>
R jsonkind::Record<R>::read(const J& v, std::string_view key) const {
    return jsondetail::readFields<R>(v, key);
}

// The record's coded form, in its table's key order. Throws JsonError for a non-finite number.
template <JsonRecord R>
JsonRecordForm<R> writeRecord(const R& record) {
    return jsondetail::writeFields<JsonRecordForm<R>>(record);
}

// Reads a record from either flavour; every failure is a JsonError.
template <JsonRecord R, typename J>
R readRecord(const J& object) {
    try {
        return jsondetail::readFields<R>(object, {});
    } catch (const typename J::exception& e) {
        // The kinds check every type before converting; this keeps the promise should one miss.
        throw JsonError(JsonErrorCode::wrongType, e.what());
    }
}

// Compact text of a record, and a record from text (parse failures included, only JsonError).
template <JsonRecord R>
std::string encodeRecord(const R& record) {
    return dumpChecked(writeRecord(record));
}

template <JsonRecord R>
R decodeRecord(std::string_view text) {
    return readJsonText(text, [](const json& document) { return readRecord<R>(document); });
}

}  // namespace plat
