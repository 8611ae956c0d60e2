/*
 * Checks number conversions whose results must be the same on every platform. The text conversions
 * follow std::stoll and std::stoul with fixed error messages and, for the unsigned one, a 32-bit
 * range. The JSON conversions reduce integers and doubles modulo the target width instead of
 * relying on casts the language leaves undefined.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "blocks/decimal_conversion.hpp"

namespace korvel {
namespace {

// Returns the message of the expected exception type. Another type passes through and fails the
// test, and a call that throws nothing yields a text no expectation matches.
template <typename Exception, typename Call>
std::string thrown_text(Call&& call) {
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    }
    return "no exception";
}

TEST(DecimalConversion, StollLikeConversion) {
    std::size_t consumed = 0;
    EXPECT_EQ(convert_stoll(" \t-42xyz", &consumed), -42);
    // Space, tab, sign and two digits make five characters; the count includes the skipped blanks
    // and stops at "x".
    EXPECT_EQ(consumed, 5u);
    EXPECT_EQ(convert_stoll("+7"), 7);
    EXPECT_EQ(convert_stoll("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { convert_stoll("true"); }), "invalid stoll argument");
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { convert_stoll("-"); }), "invalid stoll argument");
    EXPECT_EQ(thrown_text<std::out_of_range>([] { convert_stoll("9223372036854775808"); }),
              "stoll argument out of range");
}

TEST(DecimalConversion, StoulLikeConversion) {
    std::size_t consumed = 0;
    EXPECT_EQ(convert_stoul("15a", &consumed), 15u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(convert_stoul(" +15"), 15u);
    // A minus sign is accepted and the value wraps at 32 bits, so -1 becomes 4294967295, while
    // 4294967296 is out of range.
    EXPECT_EQ(convert_stoul("-1"), 4294967295u);
    EXPECT_EQ(convert_stoul("4294967295"), 4294967295u);
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { convert_stoul("x"); }), "invalid stoul argument");
    EXPECT_EQ(thrown_text<std::out_of_range>([] { convert_stoul("4294967296"); }), "stoul argument out of range");
}

TEST(DecimalConversion, JsonNumbersWrapWithoutUndefinedBehaviour) {
    using nlohmann::json;
    // 4294967297 is 2^32 + 1, so 1 remains.
    EXPECT_EQ(json_number_as_u32(json(4294967297ull)), 1u);
    EXPECT_EQ(json_number_as_u32(json(-1)), 4294967295u);
    EXPECT_EQ(json_number_as_u32(json(2.9)), 2u);
    // The fraction is cut towards zero before wrapping: -2.9 becomes -2, and 2^32 - 2 is
    // 4294967294.
    EXPECT_EQ(json_number_as_u32(json(-2.9)), 4294967294u);
    EXPECT_EQ(json_number_as_u32(json(1e300)), static_cast<std::uint32_t>(wrap_double_to_u64(1e300)));
    EXPECT_EQ(json_number_as_u32(json(true)), 1u);
    EXPECT_THROW(json_number_as_u32(json("1")), json::type_error);
    EXPECT_EQ(json_number_as_u64(json(-1)), 18446744073709551615ull);
    EXPECT_EQ(json_number_as_u64(json(2.5)), 2u);
    // Booleans count as numbers for the 32-bit conversion above but are a type error here.
    EXPECT_THROW(json_number_as_u64(json(false)), json::type_error);
    // 4096 is the spacing of doubles just above 2^64, so this sum is exact and leaves 4096 after
    // wrapping.
    EXPECT_EQ(wrap_double_to_u64(18446744073709551616.0 + 4096.0), 4096u);
    EXPECT_EQ(wrap_double_to_u64(-1.0), 18446744073709551615ull);
    EXPECT_EQ(wrap_double_to_u64(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(wrap_double_to_u64(std::numeric_limits<double>::infinity()), 0u);
}

}  // namespace
}  // namespace korvel
