#pragma once
// Sine, cosine and exponential of 32-bit floats from plain IEEE double arithmetic: the same bits on
// every machine (libm's results vary between versions and vendors), and, free of branches and calls,
// loops over them vectorise. The double-precision result is rounded once to float, so it is the
// correctly rounded value but for rare near-ties.

#include <bit>
#include <cstdint>

namespace plat {

namespace floatmath {
// Adding 1.5 * 2^52 rounds a double of magnitude below 2^51 to an integer, which then sits in the low bits.
inline constexpr double kRoundMagic = 6755399441055744.0;

// sin(x + quarterTurns * pi/2): a quarter turn is added to the quadrant exactly, so cosF costs no
// accuracy over sinF.
inline float sinQuarterTurned(float x, uint64_t quarterTurns) {
    const double xd = x;
    constexpr double kTwoOverPi = 0.63661977236758134308;
    // pi/2 in two parts; the first has 33 significant bits, so k * kPio2Hi is exact for |k| < 2^20.
    constexpr double kPio2Hi = 1.57079632673412561417e+00;
    constexpr double kPio2Lo = 6.07710050650619224932e-11;
    const double shifted = xd * kTwoOverPi + kRoundMagic;
    const double k = shifted - kRoundMagic;
    const double r = (xd - k * kPio2Hi) - k * kPio2Lo;  // |r| <= pi/4
    const double r2 = r * r;
    // Taylor series to the degree that leaves an error far below a float's ulp on |r| <= pi/4.
    const double s = r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800)))));
    const double c = 1.0 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800)))));
    // The quadrant is in the low bits of `shifted`: odd ones take the cosine, the upper two are negative.
    const uint64_t quadrant = std::bit_cast<uint64_t>(shifted) + quarterTurns;
    const uint64_t useCos = 0 - (quadrant & 1u);
    const uint64_t bits = (std::bit_cast<uint64_t>(c) & useCos) | (std::bit_cast<uint64_t>(s) & ~useCos);
    return static_cast<float>(std::bit_cast<double>(bits ^ ((quadrant & 2u) << 62)));
}
}  // namespace floatmath

// Full accuracy for |x| up to about 1e6 radians; the reduction loses accuracy beyond that.
inline float sinF(float x) { return floatmath::sinQuarterTurned(x, 0); }
inline float cosF(float x) { return floatmath::sinQuarterTurned(x, 1); }

// 0 below -104 (where a float is 0 anyway), +infinity above 89, NaN for NaN.
inline float expF(float x) {
    using floatmath::kRoundMagic;
    const double xd = x;
    const double xc = xd < -104.0 ? -104.0 : (xd > 89.0 ? 89.0 : xd);  // keeps 2^n a normal double
    constexpr double kLog2e = 1.44269504088896340736;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 with its low bits cleared: n * kLn2Hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double shifted = xc * kLog2e + kRoundMagic;
    const double n = shifted - kRoundMagic;
    const double r = (xc - n * kLn2Hi) - n * kLn2Lo;  // |r| <= ln2 / 2
    const double p = 1.0 + r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720 + r * (1.0 / 5040 + r * (1.0 / 40320 + r * (1.0 / 362880)))))))));
    // 2^n from n in the low bits of `shifted`.
    const double scale = std::bit_cast<double>((std::bit_cast<uint64_t>(shifted) + 1023u) << 52);
    const double v = xd < -104.0 ? 0.0 : (xd > 89.0 ? 1e300 * 1e300 : p * scale);
    return static_cast<float>(xd == xd ? v : xd);
}

}  // namespace plat
