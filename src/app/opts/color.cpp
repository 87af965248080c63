/*
 * Parses "#rrggbb" into three bytes and yields nothing on a wrong length, lead character or digit.
 */
#include "app/opts/color.h"

#include <cstddef>

#include "base/text.h"

namespace mirvo::opts {

std::optional<Rgb> parse_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint8_t v[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        int hi = hex_digit_value(text[1 + 2 * i]);
        int lo = hex_digit_value(text[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "fF" gives 15 * 16 + 15 = 255, so a pair fits one byte.
        v[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{v[0], v[1], v[2]};
}

}  // namespace mirvo::opts
