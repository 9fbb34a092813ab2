#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/Rounding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

TEST(ByteIO, ReadsLittleEndianAndStopsAtTheEnd) {
    plat::ByteWriter w;
    w.write<uint32_t>(0x50525644u);
    w.write<int16_t>(-2);
    w.write<float>(1.5f);
    const auto bytes = std::move(w).take();
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 0x44);  // low byte first
    plat::ByteReader r(bytes);
    EXPECT_EQ(r.read<uint32_t>(), 0x50525644u);
    EXPECT_EQ(r.read<int16_t>(), -2);
    EXPECT_EQ(r.read<float>(), 1.5f);
    EXPECT_FALSE(r.read<uint8_t>());
    plat::ByteReader shortReader(std::span<const uint8_t>(bytes.data(), 3));
    EXPECT_FALSE(shortReader.read<uint32_t>());
    EXPECT_EQ(shortReader.offset(), 0u);
    EXPECT_FALSE(shortReader.bytes(4));
}

TEST(Rounding, HalvesGoAwayFromZero) {
    EXPECT_EQ(plat::roundHalfAwayFromZero(2.5), 3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(-2.5), -3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(0.5f), 1.0f);
    EXPECT_EQ(plat::roundToDecimals(1.005, 1), 1.0);
    EXPECT_EQ(plat::roundToDecimals(-0.25, 1), -0.3);
    EXPECT_EQ(plat::roundClamped<int8_t>(127.5, -128, 127), 127);
    EXPECT_EQ(plat::roundClamped<int8_t>(-300.0, -128, 127), -128);
    EXPECT_EQ(plat::roundClamped<int8_t>(-0.5, -128, 127), -1);
}

// A finite figure stays finite: one too large to hold a fraction at that precision is kept as it is,
// where scaling it up first would overflow to infinity.
TEST(Rounding, FiguresTooLargeToRoundStayAsTheyAre) {
    struct Case {
        double value;
        int decimals;
        double rounded;
    };
    const Case cases[] = {
        {1.7e308, 1, 1.7e308},
        {-1.7e308, 1, -1.7e308},
        {1e306, 3, 1e306},
        {std::numeric_limits<double>::max(), 2, std::numeric_limits<double>::max()},
        {2251799813685247.5, 0, 2251799813685248.0},  // below 2^52 when scaled: still rounded
        {123456789012345.67, 2, 123456789012345.67},
        {1234.5678, 2, 1234.57},
        {-2.25, 1, -2.3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::roundToDecimals(c.value, c.decimals), c.rounded) << c.value << " to " << c.decimals;
    }
}

// A measured figure is never shown as none: 0 means "not measured" to whoever reads it, so a positive one
// too small for the last decimal shows that decimal's smallest step; 0, negatives and NaN stay as they are.
TEST(Rounding, AMeasuredFigureNeverRoundsToZero) {
    struct Case {
        double value;
        int decimals;
        double shown;
    };
    const Case cases[] = {
        {0.004, 2, 0.01},  {0.005, 2, 0.01},  {0.0049, 2, 0.01}, {1e-300, 2, 0.01}, {0.0004, 3, 0.001},
        {0.00049, 3, 0.001}, {0.0006, 3, 0.001}, {0.78, 2, 0.78},  {12.345, 2, 12.35}, {0.0, 2, 0.0},
        {-0.004, 2, -0.0}, {-1.234, 2, -1.23},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::roundMeasured(c.value, c.decimals), c.shown) << c.value << " to " << c.decimals;
    }
    EXPECT_TRUE(std::isnan(plat::roundMeasured(std::numeric_limits<double>::quiet_NaN(), 2)));
}

}  // namespace
