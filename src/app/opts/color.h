#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirvo::opts {

/// An sRGB colour.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

/// Reads "#rrggbb": exactly seven bytes, "#" then six hex digits in either case.
std::optional<Rgb> parse_hex_color(std::string_view text);

}  // namespace mirvo::opts
