#pragma once
// The checks every record with a field table passes, for any package's tests:
//
//   plat::expectStrictRecord(VellamLadderLink{2, 38, "Banyan Vine Bridge", {0.86f, 0.72f, 0.42f}});
//
// - Written, dumped, parsed (as either flavour) and read back, the record equals the sample, and
//   writing it again gives the same bytes.
// - Removing any key the table requires fails the read; removing an optional one does not.
// - Each key given a value its kind must refuse (another JSON type, null, a number beyond the
//   member's range, a fraction for an integer, an unknown enumeration text, a vector of the wrong
//   length) fails the read with JsonError and nothing else. Keys of nested records and the first
//   element of every list are probed the same way.
// Give samples whose lists are not empty and whose optionals are set, so that every key is reached.

#include "Platform/Core/Json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace plat::recordchecks {

template <typename J>
std::vector<J> refusedValues(const jsonkind::Float32&) {
    return {J("1"), J(nullptr), J(true), J::array(), J(1e39), J(-1e39), J(1.7976931348623157e308)};
}
template <typename J>
std::vector<J> refusedValues(const jsonkind::Double&) {
    return {J("1"), J(nullptr), J(true), J::array()};
}
template <typename J, typename T, bool whole>
std::vector<J> refusedValues(const jsonkind::Integer<T, whole>&) {
    std::vector<J> out{J("1"), J(nullptr), J(true), J(3.5), J(1e30), J(-1e30), J(9223372036854775808ull)};
    if (!whole) out.push_back(J(2.0));
    if constexpr (sizeof(T) < sizeof(int64_t)) {
        out.push_back(J(static_cast<int64_t>(std::numeric_limits<T>::max()) + 1));
        out.push_back(J(static_cast<int64_t>(std::numeric_limits<T>::min()) - 1));
    }
    return out;
}
template <typename J, typename T, bool whole>
std::vector<J> refusedValues(const jsonkind::Unsigned<T, whole>&) {
    std::vector<J> out{J("1"), J(nullptr), J(true), J(-1), J(3.5), J(1e30), J(-2.0)};
    if (!whole) out.push_back(J(2.0));
    if constexpr (sizeof(T) < sizeof(uint64_t)) {
        out.push_back(J(static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1));
    }
    return out;
}
template <typename J>
std::vector<J> refusedValues(const jsonkind::Boolean&) {
    return {J(1), J(0), J("true"), J(nullptr)};
}
template <typename J>
std::vector<J> refusedValues(const jsonkind::Text&) {
    return {J(1), J(nullptr), J(false), J::array(), J::object()};
}
template <typename J, typename Table>
std::vector<J> refusedValues(const jsonkind::Enumeration<Table>& kind) {
    // A case's text with its letter case swapped, or with a trailing space, names no case.
    const std::string text(kind.table.entries[0].second);
    std::string swapped = text;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return {J(0), J(nullptr), J(""), J(swapped), J(text + " ")};
}

template <typename J, glm::length_t N>
std::vector<J> refusedValues(const jsonkind::FloatVector<N>&) {
    J shorter = J::array();
    J longer = J::array();
    J mistyped = J::array();
    J huge = J::array();
    for (glm::length_t i = 0; i < N; ++i) {
        if (i + 1 < N) shorter.push_back(1.0);
        longer.push_back(1.0);
        mistyped.push_back(i == 0 ? J("1") : J(1.0));
        huge.push_back(i == 0 ? 1e39 : 1.0);
    }
    longer.push_back(1.0);
    return {J("1"), J(nullptr), J::object(), shorter, longer, mistyped, huge};
}
template <typename J, typename R>
std::vector<J> refusedValues(const jsonkind::Record<R>&) {
    return {J("1"), J(nullptr), J::array(), J(1)};
}
template <typename J, typename Element>
std::vector<J> refusedValues(const jsonkind::List<Element>&) {
    return {J("1"), J(nullptr), J::object(), J(1)};
}

// Reads the mutated document as the record; the read must fail with JsonError, or succeed when
// `mustFail` is false.
template <typename R, typename J>
void expectRead(const J& document, bool mustFail, const std::string& what) {
    try {
        (void)readRecord<R>(document);
        if (mustFail) ADD_FAILURE() << "read accepted " << what;
    } catch (const JsonError& e) {
        if (!mustFail) ADD_FAILURE() << "read refused " << what << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << " escaped the reader as another exception: " << e.what();
    }
}

template <typename R, typename Record, typename J>
void probeRecordAt(const J& top, const typename J::json_pointer& at);

// The record's read, as the probes below call it: one per record type, whatever its fields.
template <typename J>
using ReadCheck = void (*)(const J& document, bool mustFail, const std::string& what);

// Each value in `refused` put at `path` must fail the read. Written once for each flavour of JSON, not
// for each field: a record of many fields would otherwise compile this for every one of them.
template <typename J>
void expectEachRefused(const J& top, const typename J::json_pointer& path, const std::vector<J>& refused,
                       bool skipNull, ReadCheck<J> read) {
    for (const J& bad : refused) {
        if (skipNull && bad.is_null()) continue;
        J mutated = top;
        mutated[path] = bad;
        read(mutated, true, path.to_string() + " = " + bad.dump());
    }
}

// Probes what lies inside a value of this kind at `at` (nested keys, list elements).
template <typename R, typename J, typename Kind>
void probeInside(const J&, const typename J::json_pointer&, const Kind&) {}

template <typename R, typename J, typename Nested>
void probeInside(const J& top, const typename J::json_pointer& at, const jsonkind::Record<Nested>&) {
    probeRecordAt<R, Nested>(top, at);
}

template <typename R, typename J, typename Element>
void probeInside(const J& top, const typename J::json_pointer& at, const jsonkind::List<Element>& kind) {
    if (top.at(at).empty()) return;
    const auto first = at / std::size_t{0};
    expectEachRefused<J>(top, first, refusedValues<J>(kind.element), false, &expectRead<R, J>);
    probeInside<R>(top, first, kind.element);
}

// The kind of the value a field holds when present.
template <typename Kind>
const Kind& valueKind(const Kind& kind) {
    return kind;
}
template <typename Inner, bool nullReadsEmpty>
const Inner& valueKind(const jsonkind::Optional<Inner, nullReadsEmpty>& kind) {
    return kind.inner;
}

// The probes of one key that do not depend on the record's type; false when the key is absent.
template <typename J>
bool probeKey(const J& top, const typename J::json_pointer& at, std::string_view key, bool optional,
              bool readsNull, const std::vector<J>& refused, ReadCheck<J> read) {
    const auto path = at / std::string(key);
    if (!top.contains(path)) {
        if (!optional) ADD_FAILURE() << "the written form lacks the required key " << path.to_string();
        return false;
    }
    J removed = top;
    removed.at(at).erase(std::string(key));
    read(removed, !optional, "without " + path.to_string());
    if (readsNull) {
        J nulled = top;
        nulled[path] = nullptr;
        read(nulled, false, path.to_string() + " = null");
    }
    expectEachRefused<J>(top, path, refused, readsNull, read);
    return true;
}

template <typename R, typename J, typename Record, typename Member, typename Kind>
void probeField(const J& top, const typename J::json_pointer& at, const JsonField<Record, Member, Kind>& field) {
    const auto& kind = valueKind(field.kind);
    if (!probeKey<J>(top, at, field.key, jsonkind::isOptional<Kind>, jsonkind::readsNull<Kind>,
                     refusedValues<J>(kind), &expectRead<R, J>)) {
        return;
    }
    probeInside<R>(top, at / std::string(field.key), kind);
}

template <typename R, typename Record, typename J>
void probeRecordAt(const J& top, const typename J::json_pointer& at) {
    std::apply([&](const auto&... field) { (probeField<R>(top, at, field), ...); }, jsonkind::fieldTableOf<Record>().fields);
}

}  // namespace plat::recordchecks

namespace plat {

template <JsonRecord R>
void expectStrictRecord(const R& sample) {
    using J = JsonRecordForm<R>;
    const J written = writeRecord(sample);
    const std::string text = dumpChecked(written);
    SCOPED_TRACE(text.substr(0, 400));
    try {
        const R fromOrdered = readRecord<R>(parseOrderedJson(text));
        const R fromSorted = readRecord<R>(parseJson(text));
        EXPECT_EQ(fromOrdered, sample) << "read back from declared order";
        EXPECT_EQ(fromSorted, sample) << "read back from sorted order";
        EXPECT_EQ(dumpChecked(writeRecord(fromOrdered)), text) << "written again";
    } catch (const JsonError& e) {
        ADD_FAILURE() << "the record's own form was refused: " << e.what();
        return;
    }
    recordchecks::expectRead<R>(J(written.dump()), true, "a text instead of the record");
    recordchecks::expectRead<R>(J::array({written}), true, "the record inside an array");
    recordchecks::probeRecordAt<R, R>(written, typename J::json_pointer());
}

}  // namespace plat
