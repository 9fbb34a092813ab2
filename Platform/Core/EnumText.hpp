#pragma once
// Enumerations with text values: one table per enumeration gives each case's text, in declaration
// order. Text -> case is a lookup in the same table (exact, case-sensitive), never a second list.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace plat {

template <typename E, std::size_t N>
struct EnumTextTable {
    std::array<std::pair<E, std::string_view>, N> entries;

    constexpr std::string_view text(E value) const {
        for (const auto& [e, t] : entries) {
            if (e == value) return t;
        }
        return {};
    }

    constexpr std::optional<E> fromText(std::string_view text) const {
        for (const auto& [e, t] : entries) {
            if (t == text) return e;
        }
        return std::nullopt;
    }

    // Cases in declaration order (the order of "all cases" and of every cycle).
    constexpr std::array<E, N> allCases() const {
        std::array<E, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = entries[i].first;
        return out;
    }

    constexpr std::size_t indexOf(E value) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (entries[i].first == value) return i;
        }
        return 0;
    }

    // The case after `value`, wrapping to the first.
    constexpr E next(E value) const { return entries[(indexOf(value) + 1) % N].first; }
};

template <typename E, typename... Pairs>
constexpr auto makeEnumTextTable(Pairs... pairs) {
    return EnumTextTable<E, sizeof...(Pairs)>{{{pairs...}}};
}

}  // namespace plat
