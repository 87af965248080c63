#pragma once

#include <cmath>
#include <cstdint>

namespace mirvo::draw {

/// Rounds half away from zero and saturates into 0..4294967295 (NaN and negatives give 0).
inline std::uint32_t round_sat_u32(double v) {
    const double r = std::round(v);
    if (!(r > 0.0))
        return 0;
    if (r >= 4294967295.0)
        return 4294967295U;
    return static_cast<std::uint32_t>(r);
}

}  // namespace mirvo::draw
