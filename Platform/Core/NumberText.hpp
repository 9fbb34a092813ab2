#pragma once
// A whole text (a command-line argument) read as a number of one type, telling text that is no number
// apart from a number the type cannot hold: "1.7e308" is a finite number, only too large for a float,
// and "99999999999999999999" is a whole number, only too large for 64 bits.

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace plat {

enum class NumberFault {
    none,
    notANumber,       // empty, blanks, a leading "+", trailing text
    notFinite,        // "inf", "nan"
    tooLarge,         // beyond the type's largest
    tooFarBelowZero,  // beyond the type's most negative
    tooCloseToZero,   // not zero, but nearer to it than the type's smallest step
};

template <typename T>
struct NumberReading {
    T value{};
    NumberFault fault = NumberFault::none;
    explicit operator bool() const { return fault == NumberFault::none; }
};

// What is wrong with the text, to follow it in a message ("the frame rate \"1e999\" is too large"); ""
// for none.
constexpr std::string_view describe(NumberFault fault) {
    switch (fault) {
    case NumberFault::none: return "";
    case NumberFault::notANumber: return "is not a number";
    case NumberFault::notFinite: return "is not a finite number";
    case NumberFault::tooLarge: return "is too large";
    case NumberFault::tooFarBelowZero: return "is too far below 0";
    case NumberFault::tooCloseToZero: return "is too close to 0";
    }
    return "is not a number";
}

template <typename T>
NumberReading<T> readNumber(std::string_view text) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    NumberReading<T> reading;
    const char* const first = text.data();
    const char* const last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, reading.value);
    if (ec == std::errc::invalid_argument || end != last) {
        reading.fault = NumberFault::notANumber;
    } else if (ec == std::errc::result_out_of_range) {
        const bool negative = !text.empty() && text.front() == '-';
        if constexpr (std::is_floating_point_v<T>) {
            // Out of a floating type's range is too large or too small in size: read in a wider type
            // where it fits, or else from the sign of its exponent.
            long double wide = 0;
            const auto [wideEnd, wideEc] = std::from_chars(first, last, wide);
            bool large = false;
            if (wideEc == std::errc() && wideEnd == last) {
                large = std::fabs(wide) >= 1.0L;
            } else {
                const auto e = text.find_first_of("eE");
                large = e == std::string_view::npos || e + 1 >= text.size() || text[e + 1] != '-';
            }
            reading.fault = !large ? NumberFault::tooCloseToZero
                            : negative ? NumberFault::tooFarBelowZero
                                       : NumberFault::tooLarge;
        } else {
            reading.fault = negative ? NumberFault::tooFarBelowZero : NumberFault::tooLarge;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(reading.value)) reading.fault = NumberFault::notFinite;
    }
    if (reading.fault != NumberFault::none) reading.value = T{};
    return reading;
}

}  // namespace plat
