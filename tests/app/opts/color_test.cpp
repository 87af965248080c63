/*
 * Checks that parse_hex_color accepts only '#' followed by six hex digits in either case, and
 * returns no value for any other form in the table. A second test runs all 256 byte values through
 * the red and blue channels.
 */
#include "app/opts/color.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvo::opts {
namespace {

TEST(ParseHexColor, ExactlyHashAndSixDigits) {
    struct Case {
        std::string_view text;
        std::optional<Rgb> want;
    };
    using namespace std::string_view_literals;
    // The NUL row needs the sv suffix: a plain literal would end at the NUL, while this one keeps
    // all seven characters and must fail on the digit check.
    const Case cases[] = {
        {"#FFaa00", Rgb{255, 170, 0}},
        {"#000000", Rgb{0, 0, 0}},
        {"#0a1B2c", Rgb{10, 27, 44}},
        {"#fFfFfF", Rgb{255, 255, 255}},
        {"#9f8e7d", Rgb{159, 142, 125}},
        {"FFaa00", std::nullopt},      // no '#'
        {"#FFaa0", std::nullopt},      // six characters
        {" #FFaa00", std::nullopt},    // leading space
        {"#FFaa00 ", std::nullopt},    // trailing space
        {"#fa0", std::nullopt},        // three-digit form
        {"#FFaa0011", std::nullopt},   // alpha digits
        {"0xFFaa00", std::nullopt},    // other prefix
        {"#FFaa0g", std::nullopt},     // not a hex digit
        {"#+1aa00", std::nullopt},     // a sign is not a digit
        {"# 1aa00", std::nullopt},
        {"#FF\0a00"sv, std::nullopt},  // NUL inside
        {"", std::nullopt},
        {"#", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_hex_color(c.text), c.want) << std::string(c.text);
    }
}

TEST(ParseHexColor, EveryByteValueRoundTrips) {
    const char* digits = "0123456789abcdef";
    for (int v = 0; v < 256; ++v) {
        const char hi = digits[v >> 4];
        const char lo = digits[v & 15];
        // Blue gets the digits of red swapped, so mixed-up nibbles or channels show: 0x9f gives
        // "#9f00f9" and the expected colour {159, 0, 249}.
        const std::string lower{'#', hi, lo, '0', '0', lo, hi};
        std::string upper = lower;
        // The cast to unsigned char meets the precondition of toupper; '#' and decimal digits pass
        // through unchanged.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto want = Rgb{static_cast<std::uint8_t>(v), 0,
                              static_cast<std::uint8_t>(((v & 15) << 4) | (v >> 4))};
        EXPECT_EQ(parse_hex_color(lower), want) << lower;
        EXPECT_EQ(parse_hex_color(upper), want) << upper;
    }
}

}  // namespace
}  // namespace mirvo::opts
