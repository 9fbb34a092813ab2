#pragma once
// Rounding "to nearest" in this system is half away from zero (std::round), never banker's rounding.

#include <cmath>
#include <cstdint>
#include <limits>

namespace plat {

inline double roundHalfAwayFromZero(double value) { return std::round(value); }
inline float roundHalfAwayFromZero(float value) { return std::round(value); }

// Rounds to a fixed number of decimals, half away from zero (used for reported figures). A value whose
// scaled form is 2^52 or more has no fraction left to round and stays as it is: scaling it could
// overflow to infinity and turn a finite figure into one that cannot be written.
inline double roundToDecimals(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    if (!(std::fabs(scaled) < 0x1p52)) return value;
    return std::round(scaled) / scale;
}

// A measured figure rounded to a fixed number of decimals: a positive value too small for the last
// decimal shows that smallest step instead of 0, since 0 means "no measurement" to a reader of it.
inline double roundMeasured(double value, int decimals) {
    const double shown = roundToDecimals(value, decimals);
    return value > 0 && shown == 0 ? std::pow(10.0, -decimals) : shown;
}

// Rounds half away from zero and clamps into [lo, hi]; non-finite input maps to 0 before clamping.
template <typename Int>
Int roundClamped(double value, Int lo, Int hi) {
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    const double r = std::round(value);
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<Int>(r);
}

}  // namespace plat
