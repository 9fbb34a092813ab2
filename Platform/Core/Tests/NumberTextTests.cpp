/*
 * Checks the parsing of plain text into float, double and int64_t. readNumber returns a value
 * together with a NumberFault, and describe turns the fault into words for a message. One table
 * runs each text through the three types, since the same text can be fine for one and fail
 * differently for another.
 */
#include "Platform/Core/NumberText.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A number the type cannot hold is told apart from text that is no number at all.
TEST(NumberText, SaysWhyATextIsNotANumberOfItsType) {
    using plat::NumberFault;
    struct Case {
        const char* text;
        NumberFault asFloat, asDouble, asInt64;
    };
    // 1.7e308 fits a double but not a float, whose limit is about 3.4e38. An int64_t takes no
    // fraction or exponent, so 1e400 is notANumber there and not tooLarge, while twenty nines are
    // well-formed and exceed its limit of about 9.2e18. Unlike the JSON readers, which round 1e-50
    // to a zero float, this one reports tooCloseToZero.
    const Case cases[] = {
        {"12", NumberFault::none, NumberFault::none, NumberFault::none},
        {"-5", NumberFault::none, NumberFault::none, NumberFault::none},
        {"2.5", NumberFault::none, NumberFault::none, NumberFault::notANumber},
        {"", NumberFault::notANumber, NumberFault::notANumber, NumberFault::notANumber},
        {"+1", NumberFault::notANumber, NumberFault::notANumber, NumberFault::notANumber},
        {" 1", NumberFault::notANumber, NumberFault::notANumber, NumberFault::notANumber},
        {"1x", NumberFault::notANumber, NumberFault::notANumber, NumberFault::notANumber},
        {"inf", NumberFault::notFinite, NumberFault::notFinite, NumberFault::notANumber},
        {"nan", NumberFault::notFinite, NumberFault::notFinite, NumberFault::notANumber},
        {"1.7e308", NumberFault::tooLarge, NumberFault::none, NumberFault::notANumber},
        {"-1.7e308", NumberFault::tooFarBelowZero, NumberFault::none, NumberFault::notANumber},
        {"1e400", NumberFault::tooLarge, NumberFault::tooLarge, NumberFault::notANumber},
        {"1e99999", NumberFault::tooLarge, NumberFault::tooLarge, NumberFault::notANumber},
        {"1e-50", NumberFault::tooCloseToZero, NumberFault::none, NumberFault::notANumber},
        {"1e-400", NumberFault::tooCloseToZero, NumberFault::tooCloseToZero, NumberFault::notANumber},
        {"-1e-99999", NumberFault::tooCloseToZero, NumberFault::tooCloseToZero, NumberFault::notANumber},
        {"99999999999999999999", NumberFault::none, NumberFault::none, NumberFault::tooLarge},
        {"-99999999999999999999", NumberFault::none, NumberFault::none, NumberFault::tooFarBelowZero},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::readNumber<float>(c.text).fault, c.asFloat) << c.text << " as a float";
        EXPECT_EQ(plat::readNumber<double>(c.text).fault, c.asDouble) << c.text << " as a double";
        EXPECT_EQ(plat::readNumber<int64_t>(c.text).fault, c.asInt64) << c.text << " as an int64";
    }
    EXPECT_EQ(plat::readNumber<int64_t>("-5").value, -5);
    EXPECT_DOUBLE_EQ(plat::readNumber<double>("1.7e308").value, 1.7e308);
    // After a fault the value is zero and not a clamped maximum, so callers must look at `fault`
    // to tell it from a real 0.
    EXPECT_EQ(plat::readNumber<float>("1.7e308").value, 0.0f);
    EXPECT_EQ(plat::describe(NumberFault::tooLarge), "is too large");
    EXPECT_EQ(plat::describe(NumberFault::notFinite), "is not a finite number");
}

}  // namespace
